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
#include "platform/windows/X11HostTopLevel.h"
#include "platform/windows/X11ScreenPlaces.h"
#undef Window
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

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
    // It may take the keyboard: a user's action raised it, or the user clicked into it.
    bool takesInput = false;
    // The frame it was placed with before the window manager framed it, until its real one was checked.
    x11_places::Frame guessedFrame;
    bool settled = false;
};

// The editor an instance shows, and what became of the top-level window holding it.
struct OwnerEditor
{
    uintptr_t editor = 0;
    XWindowId top = 0;     // 0 until looked up, and while no managed window holds the editor
    bool resolved = false; // looked up (the editor's window may be gone already)
    bool mapped = false;   // the top-level shows: a window can only stay above one that does
    // The editor's window and its ancestors when looked up: a change to any of them looks it up again.
    std::vector<XWindowId> ancestors;
    // One of them was shown, moved, raised or lowered: its windows are checked to be above it still.
    bool restack = false;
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

// Finds the host's top-level window that holds an instance's editor and watches the way there: when the
// host moves the editor into another window, hides or destroys it (often without closing the editor
// first), the instance's windows follow.
void Resolve(WindowsState& state, OwnerEditor& editor)
{
    editor.resolved = true;
    editor.top = 0;
    editor.mapped = false;
    editor.ancestors.clear();
    if (editor.editor == 0)
        return;
    Display* display = state.display;
    const X11ErrorsForgiven forgiving(display);
    editor.ancestors = x11_top_level::AncestorsOf(display, XWindowId(editor.editor));
    x11_top_level::WatchAncestors(display, editor.ancestors);
    const XWindowId top =
        x11_top_level::TopLevelIn(display, editor.ancestors, x11_top_level::HasWindowManager(display));
    XWindowAttributes attributes{};
    if (top == 0 || XGetWindowAttributes(display, top, &attributes) == 0)
        return;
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

// Transient for `top`, or with none kept above every ordinary window.
void KeepAbove(Display* display, ShownBox& shown, XWindowId top, bool mapped)
{
    x11_top_level::BelongTo(display, shown.xid, top, mapped);
    shown.transientFor = top;
}

// The editor's window on the screen, while it shows there.
bool EditorPlace(WindowsState& state, const void* owner, KvRect& place)
{
    const auto found = state.editors.find(owner);
    if (owner == nullptr || found == state.editors.end() || found->second.editor == 0)
        return false;
    const X11ErrorsForgiven forgiving(state.display);
    return x11_places::ShownRect(state.display, XWindowId(found->second.editor), place);
}

// The window's input hint, its other hints (its group) kept.
void TakeInput(Display* display, XWindowId xid, bool input)
{
    XWMHints* had = XGetWMHints(display, xid);
    XWMHints hints = had != nullptr ? *had : XWMHints{};
    if (had != nullptr)
        XFree(had);
    hints.flags |= InputHint;
    hints.input = input ? True : False;
    XSetWMHints(display, xid, &hints);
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
    const XWindowId owner = TransientTarget(state, box.owner);
    // Other clients' windows may go while their places are read.
    const X11ErrorsForgiven forgiving(display);
    // Centred over its editor, else on the work area; the place is taken before anyone else looks.
    KvRect editor;
    const bool overEditor = EditorPlace(state, box.owner, editor);
    // Never over another instance's editor: that instance's window may be raised over it.
    std::vector<KvRect> otherEditors;
    for (const auto& [instance, other] : state.editors)
    {
        KvRect r;
        if (instance != box.owner && other.editor != 0 &&
            x11_places::EditorRect(display, XWindowId(other.editor), r))
            otherEditors.push_back(r);
    }
    std::optional<x11_places::PlaceLock> placing(std::in_place, display);
    const KvRect centreOf = overEditor ? editor : x11_places::WorkArea(display);
    shown->guessedFrame = x11_places::FrameGuess(display, owner);
    const KvRect place = x11_places::ChooseClientPlace(
        display, {width, height},
        {(centreOf.left + centreOf.right) / 2, (centreOf.top + centreOf.bottom) / 2}, shown->guessedFrame, 0,
        otherEditors);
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
    x11_places::Hold(display, shown->xid, place);
    // Held now: the server serves everyone again before anything could wait on another client.
    placing.reset();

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
    KeepAbove(display, *shown, owner, false);
    // A window nobody asked for never takes the keyboard from the host (a Return typed for the editor
    // must not close it), neither when it maps nor when its editor opens again: it takes the keyboard
    // only once clicked. User time 0 tells the window manager so too.
    shown->takesInput = box.userAsked;
    TakeInput(display, shown->xid, shown->takesInput);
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

// A window on the way from an editor to its top-level moved into another, went, was shown or hidden, or
// was taken into the window manager's care: that editor's owner is looked up again.
bool OwnerWayEvent(WindowsState& state, const XEvent& e)
{
    const bool changes = x11_top_level::ChangesOwner(state.display, e);
    if (!changes && e.type != ConfigureNotify)
        return false;
    bool watched = false;
    for (auto& [owner, editor] : state.editors)
    {
        if (std::find(editor.ancestors.begin(), editor.ancestors.end(), e.xany.window) ==
            editor.ancestors.end())
            continue;
        if (changes)
        {
            editor.resolved = false;
            state.ownersChanged = true;
        }
        editor.restack = true;
        watched = true;
    }
    return watched;
}

// A host may show or raise the window holding an editor over the instance's messages after they took it
// as their owner (Ardour maps and raises its plug-in window only once the editor opened in it), and a
// window manager may stack a newly shown window above its transients: each message is raised again
// wherever it lies below its owner.
void KeepAboveOwners(WindowsState& state)
{
    for (auto& [owner, editor] : state.editors)
    {
        if (!editor.restack || !editor.resolved)
            continue;
        editor.restack = false;
        if (editor.top == 0 || !editor.mapped)
            continue;
        const X11ErrorsForgiven forgiving(state.display);
        for (const auto& shown : state.shown)
        {
            if (shown->box.owner == owner && shown->transientFor == editor.top && !shown->closing &&
                !x11_places::Minimised(state.display, shown->xid) &&
                x11_top_level::StackedBelow(state.display, shown->xid, editor.top))
                XRaiseWindow(state.display, shown->xid);
        }
    }
}

void Handle(WindowsState& state, XEvent& e)
{
    if (OwnerWayEvent(state, e))
        return;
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
            if (!shown->takesInput)
            {
                // Clicked: the user turned to it, so its keys (Return, Escape) now reach it.
                shown->takesInput = true;
                TakeInput(state.display, shown->xid, true);
                XSetInputFocus(state.display, shown->xid, RevertToParent, e.xbutton.time);
            }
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
    KeepAboveOwners(state);
    for (const auto& shown : state.shown)
    {
        if (!shown->settled && !shown->closing)
        {
            const X11ErrorsForgiven forgiving(state.display);
            shown->settled = x11_places::Settle(state.display, shown->xid, shown->guessedFrame);
        }
    }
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
    OwnerEditor editor;
    editor.editor = editorWindow;
    state.editors[instance] = std::move(editor);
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
    // Its messages go with it: nobody could tell any more which plug-in speaks. The address may name
    // another instance later.
    state.editors.erase(instance);
    std::erase_if(state.shown,
                  [&](const std::unique_ptr<ShownBox>& shown)
                  {
                      if (shown->box.owner != instance)
                          return false;
                      XDestroyWindow(state.display, shown->xid);
                      return true;
                  });
    std::erase_if(state.waiting, [&](const MessageBoxRecord& box) { return box.owner == instance; });
    if (state.display != nullptr)
        XFlush(state.display);
    state.ownersChanged = true;
}

void MessageWindows::BringBackMinimised(const void* instance)
{
    if (instance == nullptr)
        return;
    WindowsState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.display == nullptr)
        return;
    const X11ErrorsForgiven forgiving(state.display);
    for (const auto& shown : state.shown)
    {
        if (shown->box.owner == instance && !shown->closing &&
            x11_places::Minimised(state.display, shown->xid))
            Raise(state, *shown);
    }
    XFlush(state.display);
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

void MessageWindows::BringBackMinimised(const void*) {}

void MessageWindows::ForgetOwner(const void*, uintptr_t) {}

void MessageWindows::ForgetInstance(const void* instance)
{
    MessageBoxSink::ForgetOwner(instance);
}
#endif
