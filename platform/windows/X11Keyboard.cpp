#include "platform/windows/X11Presenter.h"

#if KV_HAVE_X11
// Xlib names its window id type Window, as the layer names its windows: Xlib's is renamed here.
#define Window XWindowId
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "platform/windows/X11FixedPlace.h"
#include "platform/windows/X11TextInput.h"
#undef Window
#endif

#include "platform/windows/Window.h"

#if KV_HAVE_X11
#include "platform/windows/X11Keyboard.h"

#include <xkbcommon/xkbcommon.h>
#endif

#include <algorithm>
#include <chrono>

X11KeyTranslation TranslateX11Key(unsigned long keysym, const char* text, int length)
{
    // Keysym values are fixed by the X protocol; spelt out so that a build without X11 maps the same.
    struct Row
    {
        unsigned long keysym;
        uint32_t virtualKey;
        uint32_t character;
    };
    static constexpr Row kKeys[] = {
        {0xFF09, VK_TAB, VK_TAB},
        {0xFE20, VK_TAB, VK_TAB}, // Tab, ISO_Left_Tab (Shift+Tab)
        {0xFF0D, VK_RETURN, VK_RETURN},
        {0xFF8D, VK_RETURN, VK_RETURN}, // Return, KP_Enter
        {0xFF08, VK_BACK, VK_BACK},
        {0xFF1B, VK_ESCAPE, VK_ESCAPE},
        {0xFF51, VK_LEFT, 0},
        {0xFF96, VK_LEFT, 0},
        {0xFF52, VK_UP, 0},
        {0xFF97, VK_UP, 0},
        {0xFF53, VK_RIGHT, 0},
        {0xFF98, VK_RIGHT, 0},
        {0xFF54, VK_DOWN, 0},
        {0xFF99, VK_DOWN, 0},
        {0xFF55, VK_PRIOR, 0},
        {0xFF9A, VK_PRIOR, 0},
        {0xFF56, VK_NEXT, 0},
        {0xFF9B, VK_NEXT, 0},
        {0xFF50, VK_HOME, 0},
        {0xFF95, VK_HOME, 0},
        {0xFF57, VK_END, 0},
        {0xFF9C, VK_END, 0},
        {0xFF63, VK_INSERT, 0},
        {0xFF9E, VK_INSERT, 0},
        {0xFFFF, VK_DELETE, 0},
        {0xFF9F, VK_DELETE, 0},
    };
    for (const Row& row : kKeys)
    {
        if (row.keysym == keysym)
            return {row.virtualKey, row.character != 0 ? std::u32string(1, row.character) : std::u32string()};
    }
    X11KeyTranslation t;
    // Invalid sequences are dropped, never guessed at.
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + (text != nullptr && length > 0 ? length : 0);
    while (p < end)
    {
        const unsigned lead = *p++;
        const int extra = lead >= 0xF0 && lead < 0xF5   ? 3
                          : lead >= 0xE0                ? 2
                          : lead >= 0xC2 && lead < 0xE0 ? 1
                                                        : 0;
        if (lead >= 0x80 && extra == 0)
            continue;
        uint32_t c = extra == 0 ? lead : lead & (0x3Fu >> extra);
        int taken = 0;
        for (; taken < extra && p < end && (*p & 0xC0) == 0x80; ++taken)
            c = (c << 6) | (*p++ & 0x3Fu);
        const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (taken == extra && c >= least[extra] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF))
            t.characters += char32_t(c);
    }
    // A character's code is no virtual key: '%' or '.' must not reach a control as Left or Delete. The
    // key's own keysym names it, so Ctrl+V is the V key although it types a control character.
    uint32_t c = keysym != 0 && keysym < 0x80 ? uint32_t(keysym) : 0;
    if (c == 0 && keysym == 0 && t.characters.size() == 1 && t.characters[0] < 0x80)
        c = t.characters[0];
    if (c >= 'a' && c <= 'z')
        t.virtualKey = c - 'a' + 'A';
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ')
        t.virtualKey = c;
    return t;
}

uint32_t X11KeysymToUnicode(unsigned long keysym)
{
#if KV_HAVE_X11
    return xkb_keysym_to_utf32(xkb_keysym_t(keysym));
#else
    if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF))
        return uint32_t(keysym);
    if (keysym >= 0x01000100 && keysym <= 0x0110FFFF)
        return uint32_t(keysym - 0x01000000);
    return 0;
#endif
}

#if KV_HAVE_X11
X11Keyboard::X11Keyboard(Display* display, XID window, ::Window* top, bool ownWindow, X11TextInput& textInput,
                         X11KeyboardSite& site)
    : m_display(display), m_window(window), m_top(top), m_ownWindow(ownWindow), m_textInput(textInput),
      m_site(site)
{
    // A held key then comes as presses alone, without a release before each repeat.
    Bool detectable = False;
    m_detectableRepeat = XkbSetDetectableAutoRepeat(display, True, &detectable) && detectable;
}

void X11Keyboard::LeftPressed(const XButtonEvent& e)
{
    FollowTypingFocus(e.time, true, PressedBesideFocus(e.x, e.y));
}

void X11Keyboard::LeftReleased(const XButtonEvent& e)
{
    FollowTypingFocus(e.time, false);
}

void X11Keyboard::LostFocus(const XFocusChangeEvent& e)
{
    // The keys held now are let go elsewhere: a press of one after is no repeat.
    if (e.window == m_window && (e.detail == NotifyNonlinear || e.detail == NotifyNonlinearVirtual))
        m_keysDown.clear();
    // Someone else took the keyboard (a click elsewhere, the window manager): the typing ends as if
    // the user had clicked outside. A window manager that focuses the clicked window while it holds
    // the press (fluxbox) moves it while grabbed; a grab of the keyboard itself moves nothing.
    if (m_keyboardTaken && e.window == m_window && (e.mode == NotifyNormal || e.mode == NotifyWhileGrabbed) &&
        e.detail != NotifyInferior && e.detail != NotifyPointer && !TakeBackFromHost())
    {
        m_keyboardTaken = false;
        EndTyping();
    }
}

void X11Keyboard::PointerLeft(const XCrossingEvent& e)
{
    // Keys that followed the pointer here are let go where it went.
    if (!m_keyboardTaken && e.detail != NotifyInferior)
        m_keysDown.clear();
}

void X11Keyboard::Key(const XEvent& e)
{
    // A release the server sends only to press the key again at once is its auto-repeat
    // (servers that cannot drop it): the key stays down.
    if (e.type == KeyRelease && !m_detectableRepeat && RepeatFollows(e.xkey))
        return;
    const bool repeat = e.type == KeyPress && m_keysDown.count(e.xkey.keycode) != 0;
    if (e.type == KeyPress)
        m_keysDown.insert(e.xkey.keycode);
    else
        m_keysDown.erase(e.xkey.keycode);
    // A key no control of this editor uses is the host's (its shortcuts, its transport).
    if (!m_ownWindow)
    {
        const bool forwarded = m_forwardedKeys.count(e.xkey.keycode) != 0;
        if (e.type == KeyRelease ? forwarded : !UsesKey(e.xkey))
        {
            ForwardKey(e);
            if (e.type == KeyPress)
                m_forwardedKeys.insert(e.xkey.keycode);
            else
                m_forwardedKeys.erase(e.xkey.keycode);
            return;
        }
    }
    XEvent filtered = e;
    if (m_textInput.Filter(filtered))
        return;
    XKeyEvent key = e.xkey;
    m_keyTime = key.time;
    const bool shift = (key.state & ShiftMask) != 0;
    const bool control = (key.state & ControlMask) != 0;
    const X11KeyTranslation t = m_textInput.Translate(key);
    // Each window's keys go to the focus of its own tree, whatever another instance's
    // editor or dialog has focused meanwhile.
    if (e.type == KeyPress)
    {
        const bool typing = FocusTakesKeys(m_top);
        const bool taken = PressKey(m_top, t.virtualKey, t.characters, shift, control, repeat,
                                    m_ownWindow ? KeyOwner::kOwnWindow : KeyOwner::kSharedWithHost);
        // Taken by no control after all (the focus moved since it was asked): the host's.
        if (!taken && !m_ownWindow && (t.virtualKey != 0 || !t.characters.empty()))
        {
            ForwardKey(e);
            m_forwardedKeys.insert(e.xkey.keycode);
            return;
        }
        // Enter and Escape end the typing: the host has its keys again. On a knob or a button reached
        // from a field they are no typing: the keyboard stays for the control they moved to.
        if (!m_ownWindow && m_keyboardTaken && typing &&
            (t.virtualKey == VK_RETURN || t.virtualKey == VK_ESCAPE) && !HasOpenPopup())
        {
            GiveKeyboardBack(key.time);
            EndTyping();
        }
    }
    else if (t.virtualKey != 0)
    {
        ReleaseKey(m_top, t.virtualKey, shift, control);
    }
}

void X11Keyboard::Close()
{
    // An editor closed while typing leaves the keyboard where it was before.
    if (m_keyboardTaken || m_giveBackAtRelease)
        GiveKeyboardBack(m_eventTime);
}

// Hosts such as Ardour and MusE embed the editor in a window of theirs and keep the X focus on
// another window of their own: a click never gives a plug-in the keyboard. A click into a control
// the user types into, or onto one worked with keys (a trackbar, a button), takes it; a click
// elsewhere in the editor gives it back.
void X11Keyboard::FollowTypingFocus(Time time, bool press, bool beside)
{
    if (m_ownWindow || m_site.Gone())
        return;
    const X11ErrorsForgiven forgiven(m_display);
    const bool typing = FocusKeepsKeyboard(m_top);
    if (m_keyboardTaken && press && (beside || !typing))
    {
        GiveKeyboardBack(time);
        // A press beside the control typed into ends the typing, also where it moved no focus.
        if (beside)
            EndTyping();
    }
    else if (typing && !m_keyboardTaken)
    {
        XID focus = 0;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        // None and PointerRoot (0 and 1) name no window to go back to; the keys followed the pointer
        // under PointerRoot (no window manager sets a focus), and do again.
        if (focus != m_window)
        {
            m_focusBefore = focus > 1 ? focus : 0;
            m_pointerRootBefore = focus == PointerRoot;
        }
        XSetInputFocus(m_display, m_window, RevertToParent, time);
        XFlush(m_display);
        m_keyboardTaken = true;
        m_giveBackAtRelease = false;
        m_takenAt = std::chrono::steady_clock::now();
        m_takenBack = 0;
        m_takenAtServerTime = false;
    }
    else if (typing && m_keyboardTaken && !press)
    {
        // A window manager that focuses the clicked top-level at the server's time (fluxbox) outdates
        // the press, and the release too when it got there first: the release of the same click takes
        // the keyboard at the server's time, while the focus is still on the window holding this editor
        // (a click elsewhere since moved it away, and it stays there).
        XID focus = 0;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        if (focus != m_window && focus > 1 && m_site.IsAncestor(focus))
        {
            // The window the window manager focused for the click is the host's: its keys go there.
            m_focusBefore = focus;
            m_pointerRootBefore = false;
            XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
            XFlush(m_display);
            m_takenAtServerTime = true;
        }
    }
}

// The pointer in the editor window's coordinates and its buttons; false when it is on another screen.
bool X11Keyboard::QueryPointer(int& x, int& y, unsigned& state) const
{
    XID root = 0;
    XID child = 0;
    int rootX = 0;
    int rootY = 0;
    return XQueryPointer(m_display, m_window, &root, &child, &rootX, &rootY, &x, &y, &state) != 0;
}

bool X11Keyboard::OverEditor(int x, int y) const
{
    const KvRect r = m_top->Rect();
    return x >= 0 && y >= 0 && x < r.Width() && y < r.Height();
}

// The window manager and the host answer the same click by focusing the host's window, and their
// request may reach the server after this editor's: a focus lost that way at once, to a window of
// the same top-level with the pointer still over the editor, is taken back, a few times at most: a GTK
// host answers both the window manager's focus and its offer of it by focusing a window of its own.
bool X11Keyboard::TakeBackFromHost()
{
    // Generous: a busy window manager answers the click late.
    if (m_takenBack >= kMostTakenBack ||
        std::chrono::steady_clock::now() - m_takenAt > std::chrono::seconds(2))
        return false;
    int x = 0;
    int y = 0;
    unsigned state = 0;
    if (!QueryPointer(x, y, state) || !OverEditor(x, y))
        return false;
    XID focus = 0;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    if (focus <= 1 || OutermostOf(focus) != OutermostOf(m_window))
        return false;
    ++m_takenBack;
    // The window the host or the window manager focused for the click is where the host hears its keys.
    m_focusBefore = focus;
    m_pointerRootBefore = false;
    // At the server's time: the window manager (fluxbox) and GTK focus at theirs, which outdates the
    // click's. A focus the user gave elsewhere since is in another top-level or away from the pointer.
    XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
    XFlush(m_display);
    m_takenAtServerTime = true;
    return true;
}

// The window's ancestor just below the root (itself for a child of the root).
XID X11Keyboard::OutermostOf(XID window)
{
    const XID root = DefaultRootWindow(m_display);
    for (int depth = 0; depth < 64; ++depth)
    {
        XID r = 0;
        XID parent = 0;
        XID* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(m_display, window, &r, &parent, &children, &count) == 0)
            return 0;
        if (children != nullptr)
            XFree(children);
        if (parent == root || parent == 0)
            return window;
        window = parent;
    }
    return 0;
}

// Whether a press at that point (after it was handled) landed outside the window that has the
// focus: a control it opened there counts as the one pressed.
bool X11Keyboard::PressedBesideFocus(int x, int y)
{
    ::Window* focus = m_top->FocusInTree();
    for (::Window* w = m_top->WindowAt(x, y); w != nullptr; w = w->Parent())
    {
        if (w == focus)
            return false;
    }
    return true;
}

// At the time of the event that ends the typing, and only while this window still has the focus: the
// server then ignores it when the user or the window manager moved the focus after that event.
void X11Keyboard::GiveKeyboardBack(Time time)
{
    m_keyboardTaken = false;
    m_giveBackAtRelease = false;
    XID focus = 0;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    if (focus != m_window)
        return;
    // Taken again at the server's time, which may be after the event that ends the typing when the
    // rounds lag behind the user: a request at the event's time would then be ignored.
    if (m_takenAtServerTime)
        time = CurrentTime;
    XID target = m_focusBefore;
    XWindowAttributes attributes{};
    if (m_pointerRootBefore)
        target = 0;
    else if (target == 0 || XGetWindowAttributes(m_display, target, &attributes) == 0 ||
             attributes.map_state != IsViewable)
        target = m_site.HostTopLevel();
    if (target != 0)
        XSetInputFocus(m_display, target, RevertToParent, time);
    else
        XSetInputFocus(m_display, PointerRoot, RevertToPointerRoot, time);
    XFlush(m_display);
}

// A press in the host's window beside the editor reaches no window of the plug-in, and the host
// need not move the X focus for it: the pointer's buttons tell. The typing ends at the press; the
// keyboard goes back once the buttons are up, and only if it is still here: a window manager that
// focuses the clicked window (it may stamp its request with an older time than ours) has done so
// before it let the press go on, and its choice stands.
void X11Keyboard::Round()
{
    if ((!m_keyboardTaken && !m_giveBackAtRelease) || m_site.Gone() || HasOpenPopup())
        return;
    int x = 0;
    int y = 0;
    unsigned state = 0;
    if (!QueryPointer(x, y, state))
        return;
    const bool pressed = (state & (Button1Mask | Button2Mask | Button3Mask)) != 0;
    if (m_keyboardTaken && pressed && !OverEditor(x, y))
    {
        m_keyboardTaken = false;
        m_giveBackAtRelease = true;
        EndTyping();
    }
    else if (m_giveBackAtRelease && !pressed)
    {
        m_giveBackAtRelease = false;
        // No event of this window's tells the press's time: the last one seen is before it.
        GiveKeyboardBack(m_eventTime);
    }
}

// The control typed into loses the focus to the panel: its text is written, its caret goes.
void X11Keyboard::EndTyping()
{
    ::Window* focus = m_top->FocusInTree();
    if (focus == nullptr || focus == m_top)
        return;
    ::Window* panel = focus;
    while (panel->Parent() != nullptr && panel->Parent() != m_top)
        panel = panel->Parent();
    if (panel != focus && panel->Parent() == m_top)
        ::SetFocus(panel);
    PumpMessages();
}

// Whether a control of this editor uses the key: typing into a focused text or list control (the
// characters of any layout, dead and compose keys, a typing tool's commits), else what the
// focused control or the panel's key listener takes.
bool X11Keyboard::UsesKey(const XKeyEvent& event)
{
    // Alt and Super (Meta) shortcuts are the host's.
    if ((event.state & (Mod1Mask | Mod4Mask)) != 0)
        return false;
    // Nothing focused yet: the panel itself hears the keys (its keyboard control's notes).
    if (m_top->FocusInTree() == nullptr && !m_top->Children().empty())
        ::SetFocus(m_top->Children().back());
    XKeyEvent copy = event;
    KeySym sym = 0;
    char bytes[16] = {};
    if (!m_textInput.KeysymAtPress(copy, sym))
        XLookupString(&copy, bytes, sizeof bytes, &sym, nullptr);
    const bool control = (event.state & ControlMask) != 0;
    const bool typing = FocusTakesKeys(m_top);
    const bool composing =
        event.keycode == 0 || (sym >= XK_dead_grave && sym <= 0xFE8F) || sym == XK_Multi_key;
    if (typing && composing && !control)
        return true;
    const uint32_t character = control ? 0 : X11KeysymToUnicode(sym);
    const uint32_t key = TranslateX11Key(sym, nullptr, 0).virtualKey;
    if (key == 0 && character == 0)
        return false;
    return FocusTakesKey(m_top, key, character, (event.state & ShiftMask) != 0, control);
}

// Whether the server pressed the released key again at the same time: its auto-repeat.
bool X11Keyboard::RepeatFollows(const XKeyEvent& release)
{
    if (XEventsQueued(m_display, QueuedAfterReading) == 0)
        return false;
    XEvent next;
    XPeekEvent(m_display, &next);
    return next.type == KeyPress && next.xkey.keycode == release.keycode && next.xkey.time == release.time &&
           next.xkey.window == release.window;
}

// The key goes on to the window with the host's keyboard focus, as if this editor had not been
// there.
void X11Keyboard::ForwardKey(const XEvent& e)
{
    XID target = 0;
    if (m_keyboardTaken)
    {
        target = m_focusBefore;
    }
    else
    {
        int revert = 0;
        XGetInputFocus(m_display, &target, &revert);
        if (target == m_window || target <= 1)
            target = 0;
    }
    if (target == 0)
        target = m_site.HostTopLevel();
    if (target == 0)
        return;
    XEvent copy = e;
    copy.xkey.window = target;
    copy.xkey.subwindow = 0;
    XSendEvent(m_display, target, True, e.type == KeyPress ? KeyPressMask : KeyReleaseMask, &copy);
    XFlush(m_display);
}

// A drop-down list or menu of this editor is open.
bool X11Keyboard::HasOpenPopup() const
{
    for (::Window* w : ::Window::TopLevels())
    {
        if (w->Owner() != nullptr && w->Owner()->TopLevel() == m_top && w->IsVisible())
            return true;
    }
    return false;
}
#endif
