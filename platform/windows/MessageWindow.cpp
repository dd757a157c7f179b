// Xlib's macros (None, Bool) clash with names in the layer's headers: those come first.
#include "platform/windows/MessageWindow.h"

#include "platform/gfx/Gdi.h"
#include "platform/win32/CodePages.h"

#if KV_HAVE_X11
// Xlib names its window id type Window, as the layer names its windows: Xlib's is renamed here.
#define Window XWindowId
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "platform/windows/X11FixedPlace.h"
#undef Window
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace
{
constexpr wchar_t kProductName[] = L"Korvane";

constexpr int32_t kMargin = 16;
constexpr int32_t kIconSize = 32;
constexpr int32_t kGap = 12;
// Text lines wrap at this width; a box with more lines than fit in kMaxTextHeight is cut there.
constexpr int32_t kTextWidth = 380;
constexpr int32_t kMaxTextHeight = 420;
constexpr int32_t kMinWidth = 220;
constexpr int32_t kButtonWidth = 80;
constexpr int32_t kButtonHeight = 26;

constexpr COLORREF kFace = RGB(240, 240, 240);
constexpr COLORREF kTextColour = RGB(0, 0, 0);
constexpr COLORREF kButtonFace = RGB(225, 225, 225);
constexpr COLORREF kButtonFrame = RGB(0, 120, 215);

struct IconLook
{
    COLORREF colour;
    const wchar_t* mark;
};

bool IconLookOf(MessageBoxIcon icon, IconLook& look)
{
    switch (icon)
    {
        case MessageBoxIcon::Error:
            look = {RGB(200, 30, 30), L"x"};
            return true;
        case MessageBoxIcon::Exclamation:
            look = {RGB(230, 160, 0), L"!"};
            return true;
        case MessageBoxIcon::Information:
            look = {RGB(30, 100, 200), L"i"};
            return true;
        case MessageBoxIcon::Question:
            look = {RGB(30, 100, 200), L"?"};
            return true;
        default: // a plain box has no icon
            break;
    }
    return false;
}

// The text in lines no wider than `limit`: broken at the text's own line ends, then between words, and a
// word wider than a line (a long file path) between characters. Lines past `maxLines` would not show and
// are not made.
std::vector<std::wstring> WrapLines(const CDC& dc, const std::wstring& text, int32_t limit, size_t maxLines)
{
    std::vector<std::wstring> lines;
    // Past this many characters nothing fits a line: a huge word is not measured whole.
    const size_t longest = size_t(limit);
    auto fits = [&](const std::wstring& s) { return s.size() <= longest && dc.GetTextExtent(s).cx <= limit; };
    size_t start = 0;
    while (start <= text.size() && lines.size() < maxLines)
    {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring paragraph = text.substr(start, end - start);
        if (!paragraph.empty() && paragraph.back() == L'\r')
            paragraph.pop_back();
        std::replace(paragraph.begin(), paragraph.end(), L'\t', L' ');
        std::wstring current;
        size_t i = 0;
        while (i < paragraph.size() && lines.size() < maxLines)
        {
            size_t wordEnd = paragraph.find(L' ', i);
            if (wordEnd == std::wstring::npos)
                wordEnd = paragraph.size();
            std::wstring word = paragraph.substr(i, wordEnd - i);
            i = wordEnd + 1;
            const std::wstring candidate = current.empty() ? word : current + L" " + word;
            if (fits(candidate))
            {
                current = candidate;
                continue;
            }
            if (!current.empty() && lines.size() < maxLines)
                lines.push_back(current);
            current.clear();
            while (!word.empty() && lines.size() < maxLines && !fits(word))
            {
                size_t take = 1;
                while (take < word.size() && fits(word.substr(0, take + 1)))
                    ++take;
                lines.push_back(word.substr(0, take));
                word.erase(0, take);
            }
            current = word;
        }
        if (lines.size() < maxLines)
            lines.push_back(current);
        start = end + 1;
    }
    return lines;
}

struct Layout
{
    int32_t width = 0;
    int32_t height = 0;
    CRect icon;
    CRect text;
    CRect button;
    std::vector<std::wstring> lines;
    int32_t lineHeight = 0;
};

Layout LayOut(const MessageBoxRecord& box, const CDC& dc)
{
    Layout layout;
    TEXTMETRIC metrics;
    dc.GetTextMetrics(&metrics);
    layout.lineHeight = std::max(metrics.tmHeight, 1);
    layout.lines = WrapLines(dc, box.text, kTextWidth, size_t(kMaxTextHeight / layout.lineHeight));
    int32_t textWidth = 0;
    for (const std::wstring& line : layout.lines)
        textWidth = std::max(textWidth, dc.GetTextExtent(line).cx);
    const int32_t textHeight = std::min(int32_t(layout.lines.size()) * layout.lineHeight,
                                        kMaxTextHeight / layout.lineHeight * layout.lineHeight);
    IconLook look{};
    const bool hasIcon = IconLookOf(box.icon, look);
    const int32_t textLeft = kMargin + (hasIcon ? kIconSize + kGap : 0);
    layout.width = std::max(kMinWidth, textLeft + textWidth + kMargin);
    const int32_t body = std::max(textHeight, hasIcon ? kIconSize : 0);
    layout.height = kMargin + body + kGap + kButtonHeight + kMargin;
    if (hasIcon)
        layout.icon = CRect{kMargin, kMargin, kMargin + kIconSize, kMargin + kIconSize};
    // A single line stands level with the icon's middle.
    const int32_t textTop = kMargin + (body - textHeight) / 2;
    layout.text = CRect{textLeft, textTop, textLeft + textWidth, textTop + textHeight};
    const int32_t buttonLeft = (layout.width - kButtonWidth) / 2;
    const int32_t buttonTop = layout.height - kMargin - kButtonHeight;
    layout.button = CRect{buttonLeft, buttonTop, buttonLeft + kButtonWidth, buttonTop + kButtonHeight};
    return layout;
}

CFont& TextFont()
{
    static CFont font;
    static const bool created = font.CreateFont(-13, FW_NORMAL, false, false, L"Liberation Sans");
    (void)created;
    return font;
}

CFont& MarkFont()
{
    static CFont font;
    static const bool created = font.CreateFont(-22, FW_BOLD, false, false, L"Liberation Sans");
    (void)created;
    return font;
}
} // namespace

std::wstring MessageWindows::TitleOf(const MessageBoxRecord& box)
{
    const std::wstring& name = box.ownerName;
    if (name.empty())
        return box.caption.empty() ? std::wstring(kProductName) : box.caption;
    // The caption most boxes have says nothing the instance's name does not.
    if (box.caption.empty() || box.caption == kProductName || box.caption == name)
        return name;
    return name + L" - " + box.caption;
}

KvRect MessageWindows::Draw(const MessageBoxRecord& box, CBitmap& picture)
{
    CDC dc;
    dc.CreateCompatibleDC();
    CFont* previousFont = dc.SelectObject(&TextFont());
    Layout layout = LayOut(box, dc);
    picture.CreateDIBSection(layout.width, layout.height);
    CBitmap* previousBitmap = dc.SelectObject(&picture);
    dc.FillSolidRect(CRect{0, 0, layout.width, layout.height}, kFace);
    dc.SetBkMode(TRANSPARENT);

    IconLook look{};
    if (IconLookOf(box.icon, look))
    {
        CBrush brush(look.colour);
        CBrush* previousBrush = dc.SelectObject(&brush);
        CPen* previousPen = dc.SelectObject(GetStockPen(true));
        dc.Ellipse(layout.icon.left, layout.icon.top, layout.icon.right, layout.icon.bottom);
        dc.SelectObject(previousPen);
        dc.SelectObject(previousBrush);
        dc.SelectObject(&MarkFont());
        dc.SetTextColor(RGB(255, 255, 255));
        CRect mark = layout.icon;
        dc.DrawText(look.mark, &mark, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        dc.SelectObject(&TextFont());
    }

    dc.SetTextColor(kTextColour);
    dc.SaveDC();
    dc.IntersectClipRect(layout.text);
    int32_t y = layout.text.top;
    for (const std::wstring& line : layout.lines)
    {
        if (y >= layout.text.bottom)
            break;
        dc.TextOut(layout.text.left, y, line);
        y += layout.lineHeight;
    }
    dc.RestoreDC(-1);

    dc.FillSolidRect(layout.button, kButtonFace);
    CBrush frame(kButtonFrame);
    dc.FrameRect(layout.button, &frame);
    CRect inner = layout.button;
    inner.DeflateRect(1, 1);
    dc.FrameRect(inner, &frame);
    CRect label = layout.button;
    dc.DrawText(L"OK", &label, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);

    dc.SelectObject(previousBitmap);
    dc.SelectObject(previousFont);
    return {layout.button.left, layout.button.top, layout.button.right, layout.button.bottom};
}

#if KV_HAVE_X11
namespace
{
struct ShownBox
{
    MessageBoxRecord box;
    XWindowId xid = 0;
    CBitmap picture;
    KvRect button;
    bool pressed = false; // the left button went down on OK
    bool closing = false;
    // The top-level window it is transient for; 0 while it is kept above every ordinary window.
    XWindowId transientFor = 0;
};

// The editor an instance shows, and what became of the top-level window holding it.
struct OwnerEditor
{
    uintptr_t editor = 0;
    XWindowId top = 0;     // 0 until looked up, and once it is gone
    bool resolved = false; // looked up (the editor's window may be gone already)
    bool mapped = false;   // the top-level shows: a window can only stay above one that does
};

struct WindowsState
{
    std::mutex mutex;
    Display* display = nullptr;
    Atom deleteWindow = 0;
    // The display name that could not be opened: not tried again for every box.
    std::string failedDisplay;
    std::vector<std::unique_ptr<ShownBox>> shown;
    std::deque<MessageBoxRecord> waiting; // past kMaxOpen, oldest first
    std::map<const void*, OwnerEditor> editors;
    // An editor opened or closed, or a top-level went: the windows are checked against their owners.
    bool ownersChanged = false;
};

WindowsState& State()
{
    static WindowsState state;
    return state;
}

std::string Latin1(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out += uint32_t(c) < 0x100 ? char(c) : '?';
    return out;
}

Atom AtomOf(Display* display, const char* name)
{
    return XInternAtom(display, name, False);
}

bool OpenDisplay(WindowsState& state)
{
    if (state.display != nullptr)
        return true;
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == 0 || state.failedDisplay == name)
        return false;
    state.display = XOpenDisplay(nullptr);
    if (state.display == nullptr)
    {
        state.failedDisplay = name;
        std::fprintf(stderr, "korvane: the X display %s cannot be opened; message boxes are only logged\n",
                     name);
        return false;
    }
    state.failedDisplay.clear();
    state.deleteWindow = AtomOf(state.display, "WM_DELETE_WINDOW");
    // The top-levels looked up belong to the connection that watched them.
    for (auto& [owner, editor] : state.editors)
        editor.resolved = false;
    state.ownersChanged = true;
    return true;
}

void CloseDisplay(WindowsState& state)
{
    if (state.display == nullptr)
        return;
    XSync(state.display, False);
    XCloseDisplay(state.display);
    state.display = nullptr;
}

void Present(WindowsState& state, ShownBox& shown)
{
    const int32_t width = shown.picture.Width();
    const int32_t height = shown.picture.Height();
    Display* display = state.display;
    const int screen = DefaultScreen(display);
    // The picture's words are 0x00RRGGBB, the layout of a 24-bit TrueColor ZPixmap on this side.
    auto* data = reinterpret_cast<char*>(shown.picture.Pixels());
    XImage* image =
        XCreateImage(display, DefaultVisual(display, screen), unsigned(DefaultDepth(display, screen)),
                     ZPixmap, 0, data, unsigned(width), unsigned(height), 32, 0);
    if (image == nullptr)
        return;
    XPutImage(display, shown.xid, DefaultGC(display, screen), image, 0, 0, 0, 0, unsigned(width),
              unsigned(height));
    image->data = nullptr; // the picture is not Xlib's to free
    XDestroyImage(image);
}

// One message of one instance opens one window; the same text of another instance is its own.
bool SameMessage(const MessageBoxRecord& a, const MessageBoxRecord& b)
{
    return a.text == b.text && a.caption == b.caption && a.owner == b.owner;
}

// The top-level window holding `window`: under a window manager the client window (the one it gave
// WM_STATE) inside its frame, on a bare server the root's child.
XWindowId TopLevelOf(Display* display, XWindowId window)
{
    const Atom wmState = AtomOf(display, "WM_STATE");
    XWindowId topmost = 0;
    XWindowId managed = 0;
    for (XWindowId w = window; w != 0;)
    {
        XWindowId root = 0;
        XWindowId up = 0;
        XWindowId* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, w, &root, &up, &children, &count) == 0)
            return 0;
        if (children != nullptr)
            XFree(children);
        if (w == root)
            break;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, w, wmState, 0, 0, False, AnyPropertyType, &type, &format, &items,
                               &after, &data) == Success &&
            type != 0)
            managed = w;
        if (data != nullptr)
            XFree(data);
        topmost = w;
        w = up;
    }
    return managed != 0 ? managed : topmost;
}

// Finds the top-level window of an instance's editor and watches it: when the host hides or destroys it
// (often without closing the editor first) the instance's windows are kept above the others instead.
void Resolve(WindowsState& state, OwnerEditor& editor)
{
    editor.resolved = true;
    editor.top = 0;
    editor.mapped = false;
    if (editor.editor == 0)
        return;
    Display* display = state.display;
    const X11ErrorsForgiven forgiving(display);
    const XWindowId top = TopLevelOf(display, XWindowId(editor.editor));
    XWindowAttributes attributes{};
    if (top == 0 || XGetWindowAttributes(display, top, &attributes) == 0)
        return;
    XSelectInput(display, top, StructureNotifyMask);
    editor.top = top;
    editor.mapped = attributes.map_state != IsUnmapped;
}

// The window a box of this instance stays above: its editor's top-level while that shows, else none.
XWindowId TransientTarget(WindowsState& state, const void* owner)
{
    if (owner == nullptr)
        return 0;
    const auto found = state.editors.find(owner);
    if (found == state.editors.end())
        return 0;
    if (!found->second.resolved)
        Resolve(state, found->second);
    return found->second.mapped ? found->second.top : 0;
}

bool HasWindowManager(Display* display)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool has =
        XGetWindowProperty(display, DefaultRootWindow(display), AtomOf(display, "_NET_SUPPORTING_WM_CHECK"),
                           0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
        data != nullptr && items == 1;
    if (data != nullptr)
        XFree(data);
    return has;
}

// _NET_WM_STATE_ABOVE on or off: written before the window maps; for a mapped window asked of the window
// manager, which owns the state then (and written where none runs, so that the property tells the truth).
void SetKeptAbove(Display* display, XWindowId xid, bool above, bool mapped)
{
    const Atom state = AtomOf(display, "_NET_WM_STATE");
    const Atom aboveAtom = AtomOf(display, "_NET_WM_STATE_ABOVE");
    if (mapped && HasWindowManager(display))
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = xid;
        e.xclient.message_type = state;
        e.xclient.format = 32;
        e.xclient.data.l[0] = above ? 1 : 0; // _NET_WM_STATE_ADD, _NET_WM_STATE_REMOVE
        e.xclient.data.l[1] = long(aboveAtom);
        e.xclient.data.l[3] = 1; // from an ordinary application
        XSendEvent(display, DefaultRootWindow(display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
        return;
    }
    if (above)
        XChangeProperty(display, xid, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&aboveAtom), 1);
    else
        XDeleteProperty(display, xid, state);
}

// Transient for `top` (the window manager keeps it above that window and raises it with it), or, with no
// top-level to belong to, above every ordinary window.
void KeepAbove(Display* display, ShownBox& shown, XWindowId top, bool mapped)
{
    if (top != 0)
        XSetTransientForHint(display, shown.xid, top);
    else
        XDeleteProperty(display, shown.xid, XA_WM_TRANSIENT_FOR);
    SetKeptAbove(display, shown.xid, top == 0, mapped);
    shown.transientFor = top;
}

std::vector<KvRect> TakenPlaces(Display* display)
{
    const XWindowId root = DefaultRootWindow(display);
    std::vector<XWindowId> candidates;
    {
        XWindowId rootReturn = 0;
        XWindowId up = 0;
        XWindowId* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, root, &rootReturn, &up, &children, &count) != 0 && children != nullptr)
        {
            candidates.assign(children, children + count);
            XFree(children);
        }
    }
    // Under a window manager the windows sit inside its frames: its client list names them.
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, root, AtomOf(display, "_NET_CLIENT_LIST"), 0, 4096, False, XA_WINDOW,
                           &type, &format, &items, &after, &data) == Success &&
        data != nullptr && format == 32)
    {
        // Items of format 32 come as longs.
        const auto* ids = reinterpret_cast<const unsigned long*>(data);
        candidates.insert(candidates.end(), ids, ids + items);
    }
    if (data != nullptr)
        XFree(data);
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    std::vector<KvRect> taken;
    const Atom place = AtomOf(display, MessageWindows::kPlaceProperty);
    for (XWindowId w : candidates)
    {
        data = nullptr;
        if (XGetWindowProperty(display, w, place, 0, 4, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            data != nullptr && format == 32 && items == 4)
        {
            const auto* v = reinterpret_cast<const long*>(data);
            taken.push_back({int32_t(v[0]), int32_t(v[1]), int32_t(v[0] + v[2]), int32_t(v[1] + v[3])});
        }
        if (data != nullptr)
            XFree(data);
    }
    return taken;
}

bool Inside(const KvRect& inner, const KvRect& outer)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

// Centred on the screen, or a step down and right of there for each place that would hide a message
// window showing already or be hidden by it (the same corner, or one inside the other).
KvRect ChoosePlace(Display* display, int width, int height)
{
    constexpr int kStep = 24;
    const int screen = DefaultScreen(display);
    const int screenWidth = DisplayWidth(display, screen);
    const int screenHeight = DisplayHeight(display, screen);
    const int x0 = std::max(0, (screenWidth - width) / 2);
    const int y0 = std::max(0, (screenHeight - height) / 2);
    const int fits =
        1 + std::max(0, std::min((screenWidth - width - x0) / kStep, (screenHeight - height - y0) / kStep));
    std::vector<KvRect> taken;
    {
        // Other clients' windows may go while they are read.
        const X11ErrorsForgiven forgiving(display);
        taken = TakenPlaces(display);
    }
    auto at = [&](int step)
    {
        return KvRect{x0 + kStep * step, y0 + kStep * step, x0 + kStep * step + width,
                      y0 + kStep * step + height};
    };
    for (int step = 0; step < fits; ++step)
    {
        const KvRect r = at(step);
        const bool hides =
            std::any_of(taken.begin(), taken.end(),
                        [&](const KvRect& t) {
                            return (std::abs(t.left - r.left) < 8 && std::abs(t.top - r.top) < 8) ||
                                   Inside(r, t) || Inside(t, r);
                        });
        if (!hides)
            return r;
    }
    // Every place is taken: the next in turn.
    return at(int(taken.size()) % fits);
}

void Raise(WindowsState& state, ShownBox& shown)
{
    // Mapped again too: the user may have minimised it.
    XMapRaised(state.display, shown.xid);
}

void Open(WindowsState& state, const MessageBoxRecord& box)
{
    for (const auto& shown : state.shown)
    {
        if (SameMessage(shown->box, box))
        {
            Raise(state, *shown);
            return;
        }
    }
    if (state.shown.size() >= MessageWindows::kMaxOpen)
    {
        const bool known = std::any_of(state.waiting.begin(), state.waiting.end(),
                                       [&](const MessageBoxRecord& w) { return SameMessage(w, box); });
        if (!known && state.waiting.size() < MessageWindows::kMaxWaiting)
            state.waiting.push_back(box);
        return;
    }
    if (!OpenDisplay(state))
        return;
    auto shown = std::make_unique<ShownBox>();
    shown->box = box;
    shown->button = MessageWindows::Draw(box, shown->picture);
    Display* display = state.display;
    const int screen = DefaultScreen(display);
    const int width = shown->picture.Width();
    const int height = shown->picture.Height();
    const KvRect place = ChoosePlace(display, width, height);
    const int x = place.left;
    const int y = place.top;
    XSetWindowAttributes attributes{};
    attributes.background_pixel = ColorRefToPixel(kFace);
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask;
    shown->xid =
        XCreateWindow(display, RootWindow(display, screen), x, y, unsigned(width), unsigned(height), 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    if (shown->xid == 0)
        return;

    const std::wstring title = MessageWindows::TitleOf(box);
    XStoreName(display, shown->xid, Latin1(title).c_str());
    const std::string utf8 = WStringToUtf8(title);
    const Atom utf8String = AtomOf(display, "UTF8_STRING");
    XChangeProperty(display, shown->xid, AtomOf(display, "_NET_WM_NAME"), utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()), int(utf8.size()));
    char resName[] = "korvane-message";
    char resClass[] = "Korvane";
    XClassHint classHint{resName, resClass};
    XSetClassHint(display, shown->xid, &classHint);
    Atom deleteWindow = state.deleteWindow;
    XSetWMProtocols(display, shown->xid, &deleteWindow, 1);
    const Atom dialogType = AtomOf(display, "_NET_WM_WINDOW_TYPE_DIALOG");
    XChangeProperty(display, shown->xid, AtomOf(display, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dialogType), 1);
    const long placeWords[4] = {x, y, width, height};
    XChangeProperty(display, shown->xid, AtomOf(display, MessageWindows::kPlaceProperty), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(placeWords), 4);
    KeepAbove(display, *shown, TransientTarget(state, box.owner), false);
    // Input stays possible (a click focuses it), but a window nobody asked for is not given the
    // keyboard when it maps: user time 0 tells the window manager so.
    XWMHints wmHints{};
    wmHints.flags = InputHint;
    wmHints.input = True;
    XSetWMHints(display, shown->xid, &wmHints);
    const unsigned long userTime = box.userAsked ? box.userTime : 0;
    if (!box.userAsked || userTime != 0)
    {
        const long time = long(userTime);
        XChangeProperty(display, shown->xid, AtomOf(display, "_NET_WM_USER_TIME"), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&time), 1);
    }
    SetFixedPlace(display, shown->xid, x, y, width, height);
    XMapRaised(display, shown->xid);
    state.shown.push_back(std::move(shown));
}

// Each window belongs where its instance's editor is now: an editor that opened again takes its
// instance's windows back and raises them, one that closed or whose top-level went leaves them above
// every ordinary window.
void FollowOwners(WindowsState& state)
{
    state.ownersChanged = false;
    for (const auto& shown : state.shown)
    {
        const XWindowId target = TransientTarget(state, shown->box.owner);
        if (target == shown->transientFor)
            continue;
        {
            // The window it was transient for may be gone.
            const X11ErrorsForgiven forgiving(state.display);
            KeepAbove(state.display, *shown, target, true);
        }
        Raise(state, *shown);
    }
}

ShownBox* Find(WindowsState& state, XWindowId xid)
{
    for (const auto& shown : state.shown)
    {
        if (shown->xid == xid)
            return shown.get();
    }
    return nullptr;
}

// A watched top-level was hidden, shown again or destroyed.
void OwnerTopEvent(WindowsState& state, const XEvent& e)
{
    for (auto& [owner, editor] : state.editors)
    {
        if (editor.top == 0)
            continue;
        if (e.type == DestroyNotify && e.xdestroywindow.window == editor.top)
            editor.top = 0;
        else if (e.type == UnmapNotify && e.xunmap.window == editor.top)
            editor.mapped = false;
        else if (e.type == MapNotify && e.xmap.window == editor.top)
            editor.mapped = true;
        else
            continue;
        state.ownersChanged = true;
    }
}

void Handle(WindowsState& state, XEvent& e)
{
    if (e.type == DestroyNotify || e.type == UnmapNotify || e.type == MapNotify)
    {
        OwnerTopEvent(state, e);
        return;
    }
    ShownBox* shown = Find(state, e.xany.window);
    if (shown == nullptr)
        return;
    switch (e.type)
    {
        case Expose:
            if (e.xexpose.count == 0)
                Present(state, *shown);
            break;
        case ButtonPress:
            if (e.xbutton.button == Button1)
                shown->pressed = shown->button.Contains(e.xbutton.x, e.xbutton.y);
            break;
        case ButtonRelease:
            if (e.xbutton.button == Button1 && shown->pressed &&
                shown->button.Contains(e.xbutton.x, e.xbutton.y))
                shown->closing = true;
            shown->pressed = false;
            break;
        case KeyPress:
        {
            char text[8] = {};
            KeySym sym = 0;
            XLookupString(&e.xkey, text, sizeof text, &sym, nullptr);
            if (sym == XK_Return || sym == XK_KP_Enter || sym == XK_Escape || sym == XK_space)
                shown->closing = true;
            break;
        }
        case ClientMessage:
            if (Atom(e.xclient.data.l[0]) == state.deleteWindow)
                shown->closing = true;
            break;
        default:
            break;
    }
}
} // namespace

void MessageWindows::Pump()
{
    WindowsState& state = State();
    std::unique_lock<std::mutex> lock(state.mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    for (const MessageBoxRecord& box : MessageBoxSink::TakePending())
        Open(state, box);
    if (state.display == nullptr)
        return;
    while (XPending(state.display) > 0)
    {
        XEvent e;
        XNextEvent(state.display, &e);
        Handle(state, e);
    }
    if (state.ownersChanged)
        FollowOwners(state);
    std::erase_if(state.shown,
                  [&](const std::unique_ptr<ShownBox>& shown)
                  {
                      if (shown->closing)
                          XDestroyWindow(state.display, shown->xid);
                      return shown->closing;
                  });
    // Boxes that waited take the places closed windows left.
    while (state.shown.size() < kMaxOpen && !state.waiting.empty())
    {
        const MessageBoxRecord next = state.waiting.front();
        state.waiting.pop_front();
        Open(state, next);
    }
    // No connection is kept while nothing shows.
    if (state.shown.empty())
        CloseDisplay(state);
    else
        XSync(state.display, False);
}

void MessageWindows::CloseAll()
{
    WindowsState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    MessageBoxSink::TakePending();
    if (state.display != nullptr)
    {
        for (const auto& shown : state.shown)
            XDestroyWindow(state.display, shown->xid);
    }
    state.shown.clear();
    state.waiting.clear();
    state.editors.clear();
    CloseDisplay(state);
    state.failedDisplay.clear();
}

void MessageWindows::SetOwner(const void* instance, uintptr_t editorWindow)
{
    if (instance == nullptr)
        return;
    WindowsState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.editors[instance] = OwnerEditor{editorWindow};
    state.ownersChanged = true;
}

void MessageWindows::ForgetOwner(const void* instance, uintptr_t editorWindow)
{
    WindowsState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    const auto found = state.editors.find(instance);
    if (found == state.editors.end() || found->second.editor != editorWindow)
        return;
    state.editors.erase(found);
    state.ownersChanged = true;
}

void MessageWindows::ForgetInstance(const void* instance)
{
    MessageBoxSink::ForgetOwner(instance);
    if (instance == nullptr)
        return;
    WindowsState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Its windows stay, above every ordinary window; the address may name another instance later.
    state.editors.erase(instance);
    for (const auto& shown : state.shown)
    {
        if (shown->box.owner == instance)
            shown->box.owner = nullptr;
    }
    for (MessageBoxRecord& box : state.waiting)
    {
        if (box.owner == instance)
            box.owner = nullptr;
    }
    state.ownersChanged = true;
}

std::vector<uintptr_t> MessageWindows::Shown()
{
    WindowsState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    std::vector<uintptr_t> ids;
    for (const auto& shown : state.shown)
        ids.push_back(uintptr_t(shown->xid));
    return ids;
}
#else
void MessageWindows::Pump()
{
    MessageBoxSink::TakePending();
}

void MessageWindows::CloseAll()
{
    MessageBoxSink::TakePending();
}

std::vector<uintptr_t> MessageWindows::Shown()
{
    return {};
}

void MessageWindows::SetOwner(const void*, uintptr_t) {}

void MessageWindows::ForgetOwner(const void*, uintptr_t) {}

void MessageWindows::ForgetInstance(const void* instance)
{
    MessageBoxSink::ForgetOwner(instance);
}
#endif
