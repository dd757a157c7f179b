#pragma once
// Where the plug-in's own top-level windows go (messages, dialogs, the file dialog program's window): each
// whole inside the screen's work area with the window manager's frame around it, and off every other one
// that shows, of this library, of another plug-in file in the process or of another process.
// Include it after Xlib, with Xlib's Window renamed as the including file does.

#include "platform/windows/MessageWindow.h"
#include "platform/windows/WindowGeometry.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/windows/X11HostTopLevel.h"

#include <algorithm>
#include <vector>

namespace x11_places
{
// What the window manager's frame adds on each side.
struct Frame
{
    long left = 0;
    long right = 0;
    long top = 0;
    long bottom = 0;

    KvRect Around(const KvRect& client) const
    {
        return {int32_t(client.left - left), int32_t(client.top - top), int32_t(client.right + right),
                int32_t(client.bottom + bottom)};
    }
    friend bool operator==(const Frame&, const Frame&) = default;
};

using x11_top_level::ReadLongs;

// The screen less the panels a window manager keeps (its work area on the current desktop, when it
// names one), in root coordinates.
inline KvRect WorkArea(Display* display)
{
    const int screen = DefaultScreen(display);
    const KvRect whole{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
    const XID root = RootWindow(display, screen);
    const std::vector<long> desktop = ReadLongs(display, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL, 1);
    const std::vector<long> areas = ReadLongs(display, root, "_NET_WORKAREA", XA_CARDINAL, 4 * 64);
    size_t first = desktop.size() == 1 ? size_t(desktop[0]) * 4 : 0;
    if (first + 4 > areas.size())
        first = 0;
    if (areas.size() < first + 4)
        return whole;
    const KvRect work =
        KvRect{int32_t(areas[first]), int32_t(areas[first + 1]), int32_t(areas[first] + areas[first + 2]),
               int32_t(areas[first + 1] + areas[first + 3])}
            .Intersect(whole);
    return work.IsEmpty() ? whole : work;
}

// The frame the window manager put around a window (_NET_FRAME_EXTENTS); false while it names none.
inline bool FrameOf(Display* display, XID window, Frame& frame)
{
    const std::vector<long> e = ReadLongs(display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
    if (e.size() != 4)
        return false;
    frame = {e[0], e[1], e[2], e[3]};
    return true;
}

// The last frame seen around a window of this library's; all 0 until one was.
inline Frame& LastFrameSeen()
{
    static Frame frame;
    return frame;
}

// The frame a window will get before the window manager has framed it: the last one seen around a window
// of ours, else the one around `near` (a host window the same window manager framed), else room for a
// usual title bar and border. None where no window manager runs.
inline Frame FrameGuess(Display* display, XID near = 0)
{
    if (!x11_top_level::HasWindowManager(display))
        return {};
    if (LastFrameSeen() != Frame{})
        return LastFrameSeen();
    Frame frame;
    if (near != 0 && FrameOf(display, near, frame) && frame != Frame{})
        return frame;
    return {6, 6, 32, 6};
}

// A window minimised by the window manager shows nothing and holds no place.
inline bool Minimised(Display* display, XID window)
{
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    const std::vector<long> state = ReadLongs(display, window, "WM_STATE", wmState, 1);
    return state.size() == 1 && state[0] == IconicState;
}

// The window's client rectangle on the screen where it is mapped, else the place it holds.
inline bool ClientPlace(Display* display, XID window, KvRect& client)
{
    const std::vector<long> held = ReadLongs(display, window, MessageWindows::kPlaceProperty, XA_CARDINAL, 4);
    if (held.size() != 4)
        return false;
    client =
        KvRect{int32_t(held[0]), int32_t(held[1]), int32_t(held[0] + held[2]), int32_t(held[1] + held[3])};
    XWindowAttributes attributes{};
    XID child = 0;
    int x = 0;
    int y = 0;
    if (XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable &&
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child) != 0)
        client = KvRect{x, y, x + attributes.width, y + attributes.height};
    return true;
}

// Where a window shows on the screen; false while it does not.
inline bool ShownRect(Display* display, XID window, KvRect& rect)
{
    XWindowAttributes attributes{};
    XID child = 0;
    int x = 0;
    int y = 0;
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable ||
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child) == 0)
        return false;
    rect = KvRect{x, y, x + attributes.width, y + attributes.height};
    return true;
}

// Where an editor shows, with the part of its host's frame (its title bar) along each side where the editor
// meets the edge of the host's window that holds it.
inline bool EditorRect(Display* display, XID editor, KvRect& rect)
{
    if (!ShownRect(display, editor, rect))
        return false;
    const XID top = x11_top_level::TopLevelIn(display, x11_top_level::AncestorsOf(display, editor),
                                              x11_top_level::HasWindowManager(display));
    KvRect holder;
    Frame frame;
    if (top == 0 || top == editor || !ShownRect(display, top, holder) || !FrameOf(display, top, frame))
        return true;
    rect = {int32_t(rect.left - (rect.left == holder.left ? frame.left : 0)),
            int32_t(rect.top - (rect.top == holder.top ? frame.top : 0)),
            int32_t(rect.right + (rect.right == holder.right ? frame.right : 0)),
            int32_t(rect.bottom + (rect.bottom == holder.bottom ? frame.bottom : 0))};
    return true;
}

// The windows that may hold a place: those listed on the root, the root's children (a window not yet
// framed) and the window manager's clients (windows of builds that list none on the root).
inline std::vector<XID> PlaceHolders(Display* display)
{
    const XID root = DefaultRootWindow(display);
    std::vector<XID> candidates;
    for (long w : ReadLongs(display, root, MessageWindows::kPlacesListProperty, XA_WINDOW, 1024))
        candidates.push_back(XID(w));
    for (long w : ReadLongs(display, root, "_NET_CLIENT_LIST", XA_WINDOW, 4096))
        candidates.push_back(XID(w));
    XID rootReturn = 0;
    XID up = 0;
    XID* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, root, &rootReturn, &up, &children, &count) != 0 && children != nullptr)
    {
        candidates.insert(candidates.end(), children, children + count);
        XFree(children);
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    return candidates;
}

// The places the plug-in's windows hold other than `self`'s, frames included.
inline std::vector<KvRect> TakenPlaces(Display* display, XID self)
{
    const bool managed = x11_top_level::HasWindowManager(display);
    std::vector<KvRect> taken;
    for (XID w : PlaceHolders(display))
    {
        KvRect client;
        if (w == self || !ClientPlace(display, w, client) || Minimised(display, w))
            continue;
        Frame frame;
        if (!FrameOf(display, w, frame) && managed)
            frame = FrameGuess(display);
        taken.push_back(frame.Around(client));
    }
    return taken;
}

// While one lives the server serves this connection alone: the places read and the one taken are one
// step for every client, so two windows raised at once (by this library, another plug-in file or another
// process) never take the same place. Nothing done while one lives may wait for another client (an input
// method, the window manager): that client waits for the server. Other clients' windows may have gone:
// their errors are forgiven by the caller.
class PlaceLock
{
public:
    explicit PlaceLock(Display* display) : m_display(display) { XGrabServer(display); }
    ~PlaceLock()
    {
        XUngrabServer(m_display);
        XFlush(m_display);
    }
    PlaceLock(const PlaceLock&) = delete;
    PlaceLock& operator=(const PlaceLock&) = delete;

private:
    Display* m_display;
};

// The client rectangle for a window of `size` whose middle should lie at `middle`, with `frame` around it.
// `besides` are more places to keep off (other instances' editors).
inline KvRect ChooseClientPlace(Display* display, KvSize size, KvPoint middle, const Frame& frame, XID self,
                                const std::vector<KvRect>& besides = {})
{
    const KvSize outer{int32_t(size.cx + frame.left + frame.right),
                       int32_t(size.cy + frame.top + frame.bottom)};
    const KvPoint corner{int32_t(middle.x - size.cx / 2 - frame.left),
                         int32_t(middle.y - size.cy / 2 - frame.top)};
    std::vector<KvRect> taken = TakenPlaces(display, self);
    taken.insert(taken.end(), besides.begin(), besides.end());
    const KvRect place = FreePlaceNear(outer, corner, WorkArea(display), taken);
    const int32_t x = int32_t(place.left + frame.left);
    const int32_t y = int32_t(place.top + frame.top);
    return {x, y, x + size.cx, y + size.cy};
}

// The window holds that client place (MessageWindows::kPlaceProperty) and is listed on the root; windows
// listed there that went are dropped from the list.
inline void Hold(Display* display, XID window, const KvRect& client)
{
    const long place[4] = {client.left, client.top, client.Width(), client.Height()};
    XChangeProperty(display, window, XInternAtom(display, MessageWindows::kPlaceProperty, False), XA_CARDINAL,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(place), 4);
    const XID root = DefaultRootWindow(display);
    std::vector<long> listed{long(window)};
    for (long w : ReadLongs(display, root, MessageWindows::kPlacesListProperty, XA_WINDOW, 1024))
    {
        if (XID(w) != window &&
            ReadLongs(display, XID(w), MessageWindows::kPlaceProperty, XA_CARDINAL, 4).size() == 4)
            listed.push_back(w);
    }
    XChangeProperty(display, root, XInternAtom(display, MessageWindows::kPlacesListProperty, False),
                    XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(listed.data()),
                    int(listed.size()));
}

// Asks the window manager to move a window's client area to (x, y), as its gravity reads a request: with
// static gravity the client's corner, else (north-west, what toolkits set) the frame's.
inline void MoveClientTo(Display* display, XID window, int x, int y, const Frame& frame)
{
    XSizeHints hints{};
    long supplied = 0;
    const bool statics = XGetWMNormalHints(display, window, &hints, &supplied) != 0 &&
                         (hints.flags & PWinGravity) != 0 && hints.win_gravity == StaticGravity;
    if (statics || !x11_top_level::HasWindowManager(display))
        XMoveWindow(display, window, x, y);
    else
        XMoveWindow(display, window, int(x - frame.left), int(y - frame.top));
}

// The size a window of `size` gets so that it lies whole inside the work area with `frame` around it, no
// smaller than the least size it asks for (its WM_NORMAL_HINTS) nor than one pixel.
inline KvSize FittedSize(Display* display, XID window, KvSize size, const Frame& frame)
{
    const KvRect area = WorkArea(display);
    int32_t width = std::min<int32_t>(size.cx, int32_t(area.Width() - frame.left - frame.right));
    int32_t height = std::min<int32_t>(size.cy, int32_t(area.Height() - frame.top - frame.bottom));
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(display, window, &hints, &supplied) != 0 && (hints.flags & PMinSize) != 0)
    {
        width = std::max(width, hints.min_width);
        height = std::max(height, hints.min_height);
    }
    return {std::max<int32_t>(width, 1), std::max<int32_t>(height, 1)};
}

// Another program's window (the file dialog program's) with its middle near `middle`: where it would not
// fit the work area with its frame it is made smaller (a file chooser opens at a size of its own, larger
// than a small screen, with its buttons along its far edges), then placed off the plug-in's other windows.
inline void PlaceProgramWindow(Display* display, XID window, KvPoint middle, const Frame& frame)
{
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0)
        return;
    const KvSize size = FittedSize(display, window, {attributes.width, attributes.height}, frame);
    const PlaceLock lock(display);
    const KvRect place = ChooseClientPlace(display, size, middle, frame, window);
    if (size.cx != attributes.width || size.cy != attributes.height)
        XResizeWindow(display, window, unsigned(size.cx), unsigned(size.cy));
    MoveClientTo(display, window, place.left, place.top, frame);
    Hold(display, window, place);
}

// Once the window manager has framed a window placed with a guessed frame: where its frame differs from the
// guess, lies outside the work area or over another window of the plug-in's, it moves to the nearest place
// that fits. True once it has been checked (or there is nothing to check); false while the frame is not
// known yet.
inline bool Settle(Display* display, XID window, const Frame& guessed)
{
    if (!x11_top_level::HasWindowManager(display))
        return true;
    Frame frame;
    XWindowAttributes attributes{};
    if (!FrameOf(display, window, frame) || XGetWindowAttributes(display, window, &attributes) == 0 ||
        attributes.map_state != IsViewable)
        return false;
    LastFrameSeen() = frame;
    const PlaceLock lock(display);
    KvRect client;
    if (!ClientPlace(display, window, client))
        return true;
    const KvRect outer = frame.Around(client);
    const KvRect area = WorkArea(display);
    const std::vector<KvRect> taken = TakenPlaces(display, window);
    const bool fits =
        area.Contains(outer) &&
        std::none_of(taken.begin(), taken.end(), [&](const KvRect& t) { return OverlapArea(outer, t) > 0; });
    if (fits && frame == guessed)
        return true;
    KvRect place = client;
    if (!fits)
    {
        place = FreePlaceNear({outer.Width(), outer.Height()}, {outer.left, outer.top}, area, taken)
                    .Offset(int32_t(frame.left), int32_t(frame.top));
        place = {place.left, place.top, place.left + client.Width(), place.top + client.Height()};
        MoveClientTo(display, window, place.left, place.top, frame);
    }
    Hold(display, window, place);
    return true;
}
} // namespace x11_places
