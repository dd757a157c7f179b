// Xlib's macros (None, Bool) clash with names in the layer's headers: those come first.
#include "platform/windows/X11Presenter.h"
#include "platform/windows/Dialog.h"
#include "platform/windows/FileDialog.h"
#include "platform/windows/MessageWindow.h"
#include "platform/windows/PopupMenuWindow.h"

#if KV_HAVE_X11
// Xlib names its window id type Window, as the layer names its windows: Xlib's is renamed here.
#define Window XWindowId
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/windows/X11FixedPlace.h"
#include "platform/windows/X11HostTopLevel.h"
#include "platform/windows/X11ScreenPlaces.h"
#include "platform/windows/X11TextInput.h"
#undef Window
#endif

#include "platform/windows/Clipboard.h"
#include "platform/windows/Window.h"

#if KV_HAVE_X11
#include "platform/windows/X11Keyboard.h"
#endif
#include <sys/select.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

uint32_t TranslateX11State(unsigned int state)
{
    // ShiftMask, ControlMask, Button1Mask and Button3Mask of the X protocol.
    uint32_t flags = 0;
    if (state & (1u << 0))
        flags |= MK_SHIFT;
    if (state & (1u << 2))
        flags |= MK_CONTROL;
    if (state & (1u << 8))
        flags |= MK_LBUTTON;
    if (state & (1u << 10))
        flags |= MK_RBUTTON;
    return flags;
}

#if KV_HAVE_X11
namespace
{
class X11Presenter;
// Which presenter shows which top-level window (GUI thread only).
std::map<::Window*, X11Presenter*>& Presenters()
{
    static std::map<::Window*, X11Presenter*> presenters;
    return presenters;
}

struct ModalState
{
    // The editor presenter that last took input: the one whose panel opened the dialog.
    X11Presenter* lastInput = nullptr;
    std::function<void(CDialog&, uintptr_t)> roundHook;
    std::function<void(PopupMenuTracker&)> menuRoundHook;
};

ModalState& Modal()
{
    static ModalState state;
    return state;
}

bool FetchClipboard(::Window& window);
bool RunModelessRound(CDialog& dialog);
void RaiseDialog(CDialog& dialog);
bool BlockedByDialog(const X11Presenter* presenter);
void ForgetDialogOwner(const X11Presenter* presenter);
void FollowDialogOwner(const X11Presenter* presenter, XID top);
void RaiseDialogsOf(X11Presenter* presenter, unsigned long time);
bool ShowsMenusOf(::Window* owner);
KvRect MenuScreenArea(::Window* owner);

// What a top-level dialog window needs besides its parent: a title, the window it belongs to and the
// one it is centred over.
struct TopLevelSpec
{
    std::wstring caption;
    XID owner = 0; // 0: none, kept above every ordinary window
    XID over = 0;  // 0: where the server puts it
};

class X11Presenter : public WindowPresenter, public NativeChildHost, public X11KeyboardSite
{
public:
    X11Presenter(Display* display, XID parent, ::Window* top, const void* owner,
                 const TopLevelSpec* topLevel = nullptr)
        : m_display(display), m_top(top), m_owner(owner), m_isDialog(topLevel != nullptr)
    {
        // The host's window may be gone already, or go at any time (see Pump).
        const X11ErrorsForgiven forgiven(display);
        const KvRect r = top->Rect();
        const int screen = DefaultScreen(display);
        const int width = std::max(r.Width(), 1);
        const int height = std::max(r.Height(), 1);
        int x = 0;
        int y = 0;
        // A dialog goes over its editor (else in the middle of the work area) where it covers no other
        // window of the plug-in's; the place is taken before anyone else looks.
        std::optional<x11_places::PlaceLock> placing;
        KvRect place;
        // Never over another instance's editor: that instance's window may be raised over it. Looked up
        // on this connection: another one would wait for the server while this one holds it.
        std::vector<KvRect> otherEditors;
        for (const auto& [shownTop, presenter] : Presenters())
        {
            KvRect r;
            if (topLevel != nullptr && !presenter->IsDialog() && presenter->Owner() != owner &&
                x11_places::EditorRect(display, presenter->XWindow(), r))
                otherEditors.push_back(r);
        }
        if (topLevel != nullptr)
        {
            placing.emplace(display);
            KvRect over = x11_places::WorkArea(display);
            XWindowAttributes editor{};
            XWindowId child = 0;
            int ex = 0;
            int ey = 0;
            if (topLevel->over != 0 && XGetWindowAttributes(display, topLevel->over, &editor) != 0 &&
                XTranslateCoordinates(display, topLevel->over, RootWindow(display, screen), 0, 0, &ex, &ey,
                                      &child) != 0)
                over = {ex, ey, ex + editor.width, ey + editor.height};
            m_guessedFrame = x11_places::FrameGuess(display, topLevel->owner);
            place = x11_places::ChooseClientPlace(
                display, {width, height}, {(over.left + over.right) / 2, (over.top + over.bottom) / 2},
                m_guessedFrame, 0, otherEditors);
            x = place.left;
            y = place.top;
        }
        m_window = XCreateSimpleWindow(display, parent, x, y, unsigned(width), unsigned(height), 0,
                                       BlackPixel(display, screen), BlackPixel(display, screen));
        if (topLevel != nullptr)
            x11_places::Hold(display, m_window, place);
        // Held now: the server serves everyone again before an input method (a client of its own) is asked.
        placing.reset();
        const long events = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            KeyPressMask | KeyReleaseMask | StructureNotifyMask | LeaveWindowMask |
                            FocusChangeMask;
        XSelectInput(display, m_window, events);
        m_textInput = std::make_unique<X11TextInput>(display, m_window);
        m_keyboard = std::make_unique<X11Keyboard>(display, m_window, top, m_isDialog, *m_textInput, *this);
        if (m_textInput->EventMask() != 0)
            XSelectInput(display, m_window, events | m_textInput->EventMask());
        if (topLevel != nullptr)
            DecorateTopLevel(*topLevel, x, y, width, height);
        m_gc = XCreateGC(display, m_window, 0, nullptr);
        XMapWindow(display, m_window);
        // The first idle then finds the window mapped and its expose event waiting.
        XSync(display, False);
        Presenters()[top] = this;
        Clipboard::SetFetcher(FetchClipboard);
        if (!m_isDialog)
        {
            MessageWindows::SetOwner(m_owner, uintptr_t(m_window));
            SetModelessEventPump(RunModelessRound);
            SetDialogRaiser(RaiseDialog);
            SetMenuPresenter(ShowsMenusOf);
            SetMenuScreenArea(MenuScreenArea);
        }
    }

    ~X11Presenter() override
    {
        // The dialogs its instance opened end with the window they were shown over.
        if (!m_isDialog && m_owner != nullptr)
            CDialog::EndOpen(m_owner);
        if (!m_isDialog)
            ForgetDialogOwner(this);
        Presenters().erase(m_top);
        ModalState& modal = Modal();
        if (modal.lastInput == this)
            modal.lastInput = nullptr;
        if (!m_isDialog)
            MessageWindows::ForgetOwner(m_owner, uintptr_t(m_window));
        if (!m_isDialog && std::none_of(Presenters().begin(), Presenters().end(),
                                        [](const auto& entry) { return !entry.second->IsDialog(); }))
        {
            SetModelessEventPump(nullptr);
            SetDialogRaiser(nullptr);
            SetMenuPresenter(nullptr);
            SetMenuScreenArea(nullptr);
        }
        if (Presenters().empty())
            Clipboard::SetFetcher(nullptr);
        {
            // Hosts destroy their window when they like, also before they close the editor in it.
            const X11ErrorsForgiven forgiven(m_display);
            if (!m_gone)
                m_keyboard->Close();
            m_keyboard.reset();
            m_textInput.reset();
            for (XWindowId child : m_children)
                XDestroyWindow(m_display, child);
            for (const PopupShown& popup : m_popups)
                XDestroyWindow(m_display, popup.xid);
            XFreeGC(m_display, m_gc);
            if (!m_gone)
                XDestroyWindow(m_display, m_window);
        }
        XCloseDisplay(m_display);
    }

    bool IsDialog() const { return m_isDialog; }
    const void* Owner() const { return m_owner; }
    XWindowId XWindow() const { return m_window; }
    Display* XDisplay() const { return m_display; }
    ::Window* Top() const { return m_top; }
    // Where the window's top-left corner is on the root window.
    bool RootOrigin(int& x, int& y) const
    {
        XWindowId child = 0;
        return XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), 0, 0, &x, &y,
                                     &child) != 0;
    }
    // The host's top-level window that holds this editor, which its dialogs belong to; 0 while no window
    // the window manager manages holds it. Looked up again once a window on the way there changed.
    XWindowId HostTopLevel() override
    {
        if (!m_hostTopKnown)
        {
            const X11ErrorsForgiven forgiven(m_display);
            m_hostTopKnown = true;
            m_ancestors = x11_top_level::AncestorsOf(m_display, m_window);
            x11_top_level::WatchAncestors(m_display, m_ancestors, m_window);
            m_hostTop =
                x11_top_level::TopLevelIn(m_display, m_ancestors, x11_top_level::HasWindowManager(m_display));
        }
        return m_hostTop;
    }
    // A dialog's window: transient for that top-level, or kept above every window without one.
    void BelongTo(XWindowId top)
    {
        const X11ErrorsForgiven forgiven(m_display);
        x11_top_level::BelongTo(m_display, m_window, top, true);
        XFlush(m_display);
    }
    // A dialog's window comes to the front with the keyboard.
    void Activate(unsigned long time)
    {
        const X11ErrorsForgiven forgiven(m_display);
        x11_top_level::Activate(m_display, m_window, time);
        XFlush(m_display);
    }
    // The file dialog program's windows come to the front, the first with the keyboard.
    void ActivateFileDialog(unsigned long time)
    {
        const long pid = FileDialogProcessOf(m_owner);
        if (pid <= 0)
            return;
        const X11ErrorsForgiven forgiven(m_display);
        for (XWindowId w : x11_top_level::WindowsOfProcess(m_display, pid))
            x11_top_level::Activate(m_display, w, time);
        XFlush(m_display);
    }
    // Whether the window holds this editor's window.
    bool IsAncestor(XID window) override
    {
        HostTopLevel();
        return std::find(m_ancestors.begin(), m_ancestors.end(), window) != m_ancestors.end();
    }
    bool Gone() const override { return m_gone; }
    // The window manager asked to close the window (a dialog's close box).
    bool CloseRequested() const { return m_closeRequested; }

    void Pump() override
    {
        // The host may have destroyed its window, and this one with it: what is drawn there fails.
        const X11ErrorsForgiven forgiven(m_display);
        while (XPending(m_display) > 0)
        {
            XEvent e;
            XNextEvent(m_display, &e);
            if (m_textInput->TakeKeymapChange(e))
                continue;
            // Keys reach the input method in Handle, once it is known that this window takes them.
            if (e.type != KeyPress && e.type != KeyRelease && m_textInput->Filter(e))
                continue;
            Handle(e);
        }
        if (m_gone)
        {
            m_top->PaintPending();
            if (!m_isDialog)
                CDialog::PumpOpen();
            return;
        }
        if (!m_isDialog)
        {
            FollowHostTopLevel();
            m_keyboard->Round();
        }
        else if (!m_settled)
        {
            m_settled = x11_places::Settle(m_display, m_window, m_guessedFrame);
        }
        // A child's repaint changes the surface too: what any window of the tree has pending counts.
        const bool pending = HasPendingPaint(*m_top);
        const uint64_t before = m_top->PaintCount();
        m_top->PaintPending();
        const bool exposed = m_exposed;
        if (pending || m_top->PaintCount() != before || m_exposed)
            Present();
        SyncPopups(exposed);
        if (PopupMenuTracker* menu = MenuHere(); menu != nullptr && Modal().menuRoundHook)
            Modal().menuRoundHook(*menu);
        // The dialogs opened without waiting run in the editors' rounds.
        if (!m_isDialog)
            CDialog::PumpOpen();
    }

    // Asks the display's clipboard for its text on behalf of a window of this tree; an empty text
    // when nothing holds one, which a paste leaves as it is.
    void RequestPaste(::Window& window)
    {
        const X11ErrorsForgiven forgiven(m_display);
        m_pasteTarget = m_textInput->RequestSelection(m_keyboard->KeyTime()) ? &window : nullptr;
        if (m_pasteTarget == nullptr)
            Clipboard::Deliver(&window, std::wstring());
    }

    // The menu open now over this window, null when none.
    PopupMenuTracker* MenuHere() const
    {
        PopupMenuTracker* menu = OpenPopupMenu();
        if (menu == nullptr || menu->Owner() == nullptr || menu->Owner()->TopLevel() != m_top)
            return nullptr;
        return menu;
    }

    uintptr_t CreateNativeChild(const KvRect& r) override
    {
        const X11ErrorsForgiven forgiven(m_display);
        const int screen = DefaultScreen(m_display);
        const XWindowId child =
            XCreateSimpleWindow(m_display, m_window, r.left, r.top, unsigned(std::max(r.Width(), 1)),
                                unsigned(std::max(r.Height(), 1)), 0, BlackPixel(m_display, screen),
                                BlackPixel(m_display, screen));
        if (child == 0)
            return 0;
        XMapWindow(m_display, child);
        // Foreign code on another connection parents its windows to this one at once.
        XSync(m_display, False);
        m_children.insert(child);
        return uintptr_t(child);
    }

    void MoveNativeChild(uintptr_t id, const KvRect& r) override
    {
        if (m_children.count(XWindowId(id)) == 0)
            return;
        const X11ErrorsForgiven forgiven(m_display);
        XMoveResizeWindow(m_display, XWindowId(id), r.left, r.top, unsigned(std::max(r.Width(), 1)),
                          unsigned(std::max(r.Height(), 1)));
        XSync(m_display, False);
    }

    void MoveForeignWindow(uintptr_t child, uintptr_t window, const KvRect& r) override
    {
        if (m_children.count(XWindowId(child)) == 0 || window == 0)
            return;
        const X11ErrorsForgiven forgiven(m_display);
        XWindowId root = 0;
        XWindowId parent = 0;
        XWindowId* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(m_display, XWindowId(window), &root, &parent, &children, &count) == 0)
            return;
        if (children != nullptr)
            XFree(children);
        if (parent != XWindowId(child))
            return;
        XMoveResizeWindow(m_display, XWindowId(window), r.left, r.top, unsigned(std::max(r.Width(), 1)),
                          unsigned(std::max(r.Height(), 1)));
        XSync(m_display, False);
    }

    void DestroyNativeChild(uintptr_t id) override
    {
        if (m_children.erase(XWindowId(id)) == 0)
            return;
        const X11ErrorsForgiven forgiven(m_display);
        XDestroyWindow(m_display, XWindowId(id));
        XSync(m_display, False);
    }

private:
    // The dialogs shown over this editor, and the file dialog program's window, belong to the host's
    // top-level that holds it now.
    void FollowHostTopLevel()
    {
        const bool known = m_hostTopKnown;
        const XWindowId top = HostTopLevel();
        if (!known && top != m_followedTop)
        {
            m_followedTop = top;
            FollowDialogOwner(this, top);
            m_placedFileDialog = 0;
        }
        if (!IsFileDialogOpenFor(m_owner))
        {
            m_placedFileDialog = 0;
            return;
        }
        const long pid = FileDialogProcessOf(m_owner);
        if (pid <= 0 || pid == m_placedFileDialog)
            return;
        // Once its window shows: made small enough for the work area, over this editor where it covers no
        // other window of the plug-in's, owned by the same top-level as its other windows. Placed with a
        // guessed frame until the window manager has framed it, then once more with its own.
        const X11ErrorsForgiven forgiven(m_display);
        const std::vector<XID> windows = x11_top_level::WindowsOfProcess(m_display, pid);
        if (windows.empty())
            return;
        int x = 0;
        int y = 0;
        if (!RootOrigin(x, y))
            return;
        const KvPoint middle{x + m_top->Rect().Width() / 2, y + m_top->Rect().Height() / 2};
        bool framed = true;
        for (XID w : windows)
        {
            if (top != 0)
                x11_top_level::BelongTo(m_display, w, top, true);
            x11_places::Frame frame;
            if (!x11_places::FrameOf(m_display, w, frame))
            {
                frame = x11_places::FrameGuess(m_display, top);
                framed = false;
            }
            x11_places::PlaceProgramWindow(m_display, w, middle, frame);
        }
        if (framed)
            m_placedFileDialog = pid;
        XFlush(m_display);
    }

    static bool HasPendingPaint(const ::Window& window)
    {
        if (!window.UpdateRegion().empty())
            return true;
        return std::any_of(window.Children().begin(), window.Children().end(),
                           [](const ::Window* child) { return HasPendingPaint(*child); });
    }

    void DecorateTopLevel(const TopLevelSpec& spec, int x, int y, int width, int height)
    {
        std::string utf8;
        std::string latin1;
        for (wchar_t c : spec.caption)
        {
            const auto u = uint32_t(c);
            latin1 += u < 0x100 ? char(u) : '?';
            if (u < 0x80)
                utf8 += char(u);
            else if (u < 0x800)
                utf8 += {char(0xC0 | (u >> 6)), char(0x80 | (u & 0x3F))};
            else if (u < 0x10000)
                utf8 += {char(0xE0 | (u >> 12)), char(0x80 | ((u >> 6) & 0x3F)), char(0x80 | (u & 0x3F))};
            else
                utf8 += {char(0xF0 | (u >> 18)), char(0x80 | ((u >> 12) & 0x3F)),
                         char(0x80 | ((u >> 6) & 0x3F)), char(0x80 | (u & 0x3F))};
        }
        XStoreName(m_display, m_window, latin1.c_str());
        const Atom utf8String = XInternAtom(m_display, "UTF8_STRING", False);
        XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_NAME", False), utf8String, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(utf8.data()),
                        int(utf8.size()));
        char resName[] = "korvane-dialog";
        char resClass[] = "Korvane";
        XClassHint classHint{resName, resClass};
        XSetClassHint(m_display, m_window, &classHint);
        x11_top_level::BelongTo(m_display, m_window, spec.owner, false);
        m_deleteWindow = XInternAtom(m_display, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(m_display, m_window, &m_deleteWindow, 1);
        SetFixedPlace(m_display, m_window, x, y, width, height);
    }

    void Handle(const XEvent& e)
    {
        ModalState& modal = Modal();
        // A window on the way to the host's top-level changed: the owner of this editor's dialogs is
        // looked up again.
        if (!m_isDialog && x11_top_level::ChangesOwner(m_display, e) &&
            std::find(m_ancestors.begin(), m_ancestors.end(), e.xany.window) != m_ancestors.end())
        {
            m_hostTopKnown = false;
            if (e.xany.window != m_window)
                return;
        }
        const bool input = e.type == ButtonPress || e.type == ButtonRelease || e.type == MotionNotify ||
                           e.type == KeyPress || e.type == KeyRelease || e.type == LeaveNotify;
        // A click into the editor brings back its instance's messages the user minimised.
        if (e.type == ButtonPress && !m_isDialog)
            MessageWindows::BringBackMinimised(m_owner);
        // An editor whose instance has a dialog or a file dialog open only repaints; a click there brings
        // the dialog the user is looking for to the front.
        if (input && !m_isDialog && (IsFileDialogOpenFor(m_owner) || BlockedByDialog(this)))
        {
            if (e.type == ButtonPress)
                RaiseDialogsOf(this, e.xbutton.time);
            return;
        }
        if (input && !m_isDialog)
            modal.lastInput = this;
        if (e.type == ButtonPress || e.type == ButtonRelease)
            m_keyboard->NoteInput(e.xbutton.time);
        else if (e.type == KeyPress || e.type == KeyRelease)
            m_keyboard->NoteInput(e.xkey.time);
        else if (e.type == MotionNotify)
            m_keyboard->NoteInput(e.xmotion.time);
        // What this window's input raises belongs to its instance.
        std::optional<MessageBoxOwnerScope> owner;
        if (m_owner != nullptr)
            owner.emplace(m_owner);
        // A message raised by what a press or key does answers the user (MessageWindow.h).
        std::optional<MessageBoxUserAction> userAction;
        if (e.type == ButtonPress || e.type == ButtonRelease || e.type == KeyPress)
            userAction.emplace(e.type == KeyPress ? e.xkey.time : e.xbutton.time);
        if (PopupMenuTracker* menu = input ? MenuHere() : nullptr)
        {
            HandleMenuInput(*menu, e);
            // What ended the menu is carried out now.
            PumpMessages();
            return;
        }
        switch (e.type)
        {
            case DestroyNotify:
                if (e.xdestroywindow.window == m_window)
                    m_gone = true;
                break;
            case Expose:
                m_exposed = true;
                break;
            case ClientMessage:
                if (m_deleteWindow != 0 && Atom(e.xclient.data.l[0]) == m_deleteWindow)
                    m_closeRequested = true;
                break;
            case MappingNotify:
                // A layout switched or a key remapped by a typing tool (servers without XKB).
                XRefreshKeyboardMapping(const_cast<XMappingEvent*>(&e.xmapping));
                break;
            case SelectionNotify:
                if (std::wstring text; m_textInput->TakeSelection(e, text))
                {
                    ::Window* target = m_pasteTarget;
                    m_pasteTarget = nullptr;
                    Clipboard::Deliver(target, text);
                }
                break;
            case ButtonPress:
            {
                // The state is the one before the press.
                const uint32_t flags = TranslateX11State(e.xbutton.state);
                if (e.xbutton.button == Button1)
                {
                    WindowScript::MouseDown(m_top, e.xbutton.x, e.xbutton.y, flags | MK_LBUTTON);
                    m_keyboard->LeftPressed(e.xbutton);
                }
                else if (e.xbutton.button == Button3 && m_popups.empty())
                    // Not while a drop-down list is open: a menu could not take the grabs it holds.
                    WindowScript::RightClick(m_top, e.xbutton.x, e.xbutton.y);
                else if (e.xbutton.button == Button4 || e.xbutton.button == Button5)
                    WindowScript::Wheel(m_top, e.xbutton.x, e.xbutton.y,
                                        e.xbutton.button == Button4 ? WHEEL_DELTA : -WHEEL_DELTA, false,
                                        flags);
                break;
            }
            case ButtonRelease:
                if (e.xbutton.button == Button1)
                {
                    WindowScript::MouseUp(m_top, e.xbutton.x, e.xbutton.y,
                                          TranslateX11State(e.xbutton.state) & ~MK_LBUTTON);
                    m_keyboard->LeftReleased(e.xbutton);
                }
                break;
            case FocusOut:
                m_keyboard->LostFocus(e.xfocus);
                break;
            case MotionNotify:
                WindowScript::MouseMove(m_top, e.xmotion.x, e.xmotion.y, TranslateX11State(e.xmotion.state));
                break;
            case LeaveNotify:
                // A window manager's button grab (to raise and focus on a click) sends a leave while the
                // pointer stays: only a real move out counts.
                if (e.xcrossing.mode == NotifyNormal)
                {
                    WindowScript::MouseLeave();
                    m_keyboard->PointerLeft(e.xcrossing);
                }
                break;
            case KeyPress:
            case KeyRelease:
                m_keyboard->Key(e);
                break;
            default:
                break;
        }
    }

    // While a menu is open this window holds the grabs: every pointer event comes here, at a point of
    // this window, which is a point of the layer's screen through the top-level's place.
    void HandleMenuInput(PopupMenuTracker& menu, const XEvent& e)
    {
        switch (e.type)
        {
            case ButtonPress:
                if (e.xbutton.button == Button1 || e.xbutton.button == Button3)
                    menu.MouseDown(m_top->ClientToScreen({e.xbutton.x, e.xbutton.y}));
                else if (e.xbutton.button == Button4 || e.xbutton.button == Button5)
                    menu.Wheel(m_top->ClientToScreen({e.xbutton.x, e.xbutton.y}),
                               e.xbutton.button == Button4 ? WHEEL_DELTA : -WHEEL_DELTA);
                break;
            case ButtonRelease:
                if (e.xbutton.button == Button1 || e.xbutton.button == Button3)
                    menu.MouseUp(m_top->ClientToScreen({e.xbutton.x, e.xbutton.y}));
                break;
            case MotionNotify:
                menu.MouseMove(m_top->ClientToScreen({e.xmotion.x, e.xmotion.y}));
                break;
            case KeyPress:
            {
                XKeyEvent key = e.xkey;
                const X11KeyTranslation t = m_textInput->Translate(key);
                if (t.virtualKey != 0)
                    menu.Key(t.virtualKey);
                if (menu.IsOpen() && !t.characters.empty())
                    menu.Char(uint32_t(t.characters[0]));
                break;
            }
            default:
                break;
        }
    }

    // The popups of this window's tree that are open now get an override-redirect window each, at their
    // screen place, showing their surface; those gone lose theirs. While any is open this window holds
    // the pointer and keyboard grabs.
    void SyncPopups(bool exposed)
    {
        std::vector<::Window*> open;
        for (::Window* w : ::Window::TopLevels())
        {
            if (w->Owner() != nullptr && w->Owner()->TopLevel() == m_top && w->IsVisible() &&
                !w->Rect().IsEmpty())
                open.push_back(w);
        }
        if (open.empty() && m_popups.empty())
            return;
        KvPoint offset;
        int rootX = 0;
        int rootY = 0;
        if (RootOrigin(rootX, rootY))
            offset = {rootX - m_top->Rect().left, rootY - m_top->Rect().top};
        // Compared, never used: a closed popup's window is gone.
        std::erase_if(m_popups,
                      [&](const PopupShown& shown)
                      {
                          if (std::find(open.begin(), open.end(), shown.window) != open.end())
                              return false;
                          XDestroyWindow(m_display, shown.xid);
                          return true;
                      });
        const int screen = DefaultScreen(m_display);
        // Back to front, so that each new window is raised over those behind it (a submenu over its menu).
        for (auto it = open.rbegin(); it != open.rend(); ++it)
        {
            ::Window* w = *it;
            const KvRect r = w->Rect().Offset(offset.x, offset.y);
            auto shown = std::find_if(m_popups.begin(), m_popups.end(),
                                      [w](const PopupShown& p) { return p.window == w; });
            bool present = exposed || HasPendingPaint(*w);
            if (shown == m_popups.end())
            {
                XSetWindowAttributes attributes{};
                attributes.override_redirect = True;
                attributes.save_under = True;
                const XWindowId xid =
                    XCreateWindow(m_display, RootWindow(m_display, screen), r.left, r.top,
                                  unsigned(r.Width()), unsigned(r.Height()), 0, CopyFromParent, InputOutput,
                                  CopyFromParent, CWOverrideRedirect | CWSaveUnder, &attributes);
                XSelectInput(m_display, xid, ExposureMask);
                char resName[] = "korvane-menu";
                char resClass[] = "Korvane";
                XClassHint classHint{resName, resClass};
                XSetClassHint(m_display, xid, &classHint);
                XMapRaised(m_display, xid);
                m_popups.push_back({w, r, xid});
                shown = m_popups.end() - 1;
                present = true;
            }
            else if (shown->rect != r)
            {
                XMoveResizeWindow(m_display, shown->xid, r.left, r.top, unsigned(r.Width()),
                                  unsigned(r.Height()));
                XRaiseWindow(m_display, shown->xid);
                shown->rect = r;
                present = true;
            }
            w->PaintPending();
            if (present)
                PutSurface(*w, shown->xid);
        }
        if (!m_popups.empty())
        {
            // Grabbing fails until the server shows the window; the next round tries again.
            const unsigned mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
            if (!m_pointerGrabbed)
                m_pointerGrabbed = XGrabPointer(m_display, m_window, False, mask, GrabModeAsync,
                                                GrabModeAsync, 0, 0, CurrentTime) == GrabSuccess;
            if (!m_keyboardGrabbed)
                m_keyboardGrabbed = XGrabKeyboard(m_display, m_window, False, GrabModeAsync, GrabModeAsync,
                                                  CurrentTime) == GrabSuccess;
        }
        else
        {
            if (m_pointerGrabbed)
                XUngrabPointer(m_display, CurrentTime);
            if (m_keyboardGrabbed)
                XUngrabKeyboard(m_display, CurrentTime);
            m_pointerGrabbed = false;
            m_keyboardGrabbed = false;
        }
        XSync(m_display, False);
    }

    void PutSurface(const ::Window& top, XWindowId target)
    {
        const KvRect r = top.Rect();
        if (r.IsEmpty())
            return;
        // The surface words are 0x00RRGGBB, the layout of a 24-bit TrueColor ZPixmap on this side.
        auto* data = const_cast<char*>(reinterpret_cast<const char*>(top.Surface().data()));
        const int screen = DefaultScreen(m_display);
        XImage* image = XCreateImage(m_display, DefaultVisual(m_display, screen),
                                     unsigned(DefaultDepth(m_display, screen)), ZPixmap, 0, data,
                                     unsigned(r.Width()), unsigned(r.Height()), 32, 0);
        if (image == nullptr)
            return;
        XPutImage(m_display, target, m_gc, image, 0, 0, 0, 0, unsigned(r.Width()), unsigned(r.Height()));
        image->data = nullptr; // the surface is not Xlib's to free
        XDestroyImage(image);
    }

    void Present()
    {
        m_exposed = false;
        PutSurface(*m_top, m_window);
        // Done on the server when this returns: what reads the screen next sees this picture.
        XSync(m_display, False);
    }

    Display* m_display;
    ::Window* m_top;
    const void* m_owner = nullptr; // the plug-in instance whose window this is
    bool m_isDialog = false;
    Atom m_deleteWindow = 0;
    bool m_closeRequested = false;
    XWindowId m_window = 0;
    bool m_gone = false; // destroyed with the host's window
    GC m_gc = nullptr;
    bool m_exposed = true;
    std::set<XWindowId> m_children;
    struct PopupShown
    {
        ::Window* window;
        KvRect rect; // root coordinates
        XWindowId xid;
    };
    std::vector<PopupShown> m_popups;
    bool m_pointerGrabbed = false;
    bool m_keyboardGrabbed = false;
    std::unique_ptr<X11TextInput> m_textInput;
    std::unique_ptr<X11Keyboard> m_keyboard;
    ::Window* m_pasteTarget = nullptr; // compared only: it may be gone when the text comes
    // The host's top-level holding the editor, and the windows on the way there (this one first).
    XWindowId m_hostTop = 0;
    bool m_hostTopKnown = false;
    std::vector<XWindowId> m_ancestors;
    XWindowId m_followedTop = 0;
    long m_placedFileDialog = 0; // the file dialog program whose window was placed over this editor
    // A dialog's frame as guessed when it was placed, until its real one was checked.
    x11_places::Frame m_guessedFrame;
    bool m_settled = false;
};
// The dialog's own window on a connection of its own, shown while the dialog runs.
struct DialogShown
{
    std::unique_ptr<X11Presenter> presenter;
    // The editor it was opened from: that editor takes no input while it shows.
    const X11Presenter* owner = nullptr;
};

std::map<CDialog*, DialogShown>& ShownDialogs()
{
    static std::map<CDialog*, DialogShown> shown;
    return shown;
}

void EndShown(CDialog& dialog)
{
    auto found = ShownDialogs().find(&dialog);
    if (found == ShownDialogs().end())
        return;
    ShownDialogs().erase(found);
}

bool BlockedByDialog(const X11Presenter* presenter)
{
    return std::any_of(ShownDialogs().begin(), ShownDialogs().end(),
                       [presenter](const auto& entry) { return entry.second.owner == presenter; });
}

void FollowDialogOwner(const X11Presenter* presenter, XID top)
{
    for (auto& [dialog, shown] : ShownDialogs())
    {
        if (shown.owner == presenter)
            shown.presenter->BelongTo(top);
    }
}

void RaiseDialog(CDialog& dialog)
{
    const auto found = ShownDialogs().find(&dialog);
    if (found != ShownDialogs().end())
        found->second.presenter->Activate(CurrentTime);
}

void RaiseDialogsOf(X11Presenter* presenter, unsigned long time)
{
    for (auto& [dialog, shown] : ShownDialogs())
    {
        if (shown.owner == presenter)
            shown.presenter->Activate(time);
    }
    presenter->ActivateFileDialog(time);
}

void ForgetDialogOwner(const X11Presenter* presenter)
{
    for (auto& [dialog, shown] : ShownDialogs())
    {
        if (shown.owner == presenter)
            shown.owner = nullptr;
    }
}

// The editor a dialog is shown over: its instance's, else the one that last took input (whose panel
// opened it), else any.
X11Presenter* DialogOwner(const CDialog& dialog)
{
    for (const auto& [top, presenter] : Presenters())
    {
        if (!presenter->IsDialog() && dialog.Owner() != nullptr && presenter->Owner() == dialog.Owner())
            return presenter;
    }
    if (Modal().lastInput != nullptr)
        return Modal().lastInput;
    for (const auto& [top, presenter] : Presenters())
    {
        if (!presenter->IsDialog())
            return presenter;
    }
    return nullptr;
}

// The window's title names the plug-in that asks, where its instance gave a name.
std::wstring DialogTitle(const CDialog& dialog, const void* owner)
{
    const std::wstring name = owner != nullptr ? MessageBoxSink::OwnerName(owner) : std::wstring();
    const std::wstring& caption = dialog.Template().caption;
    return name.empty() ? caption : name + L": " + caption;
}

// Opens the dialog's window over its editor, owned by the host's top-level holding that editor; false
// when no display can be had.
bool ShowDialog(CDialog& dialog)
{
    ::Window* top = dialog.GetWindow();
    X11Presenter* owner = DialogOwner(dialog);
    Display* display = top != nullptr ? XOpenDisplay(nullptr) : nullptr;
    if (display == nullptr)
    {
        std::fprintf(stderr, "korvane: no X display for the dialog; \"%ls\" was cancelled\n",
                     dialog.Template().caption.c_str());
        return false;
    }
    const void* instance = dialog.Owner() != nullptr ? dialog.Owner()
                           : owner != nullptr        ? owner->Owner()
                                                     : nullptr;
    TopLevelSpec spec{DialogTitle(dialog, instance), owner != nullptr ? owner->HostTopLevel() : 0,
                      owner != nullptr ? owner->XWindow() : 0};
    DialogShown entry;
    entry.presenter = std::make_unique<X11Presenter>(display, RootWindow(display, DefaultScreen(display)),
                                                     top, instance, &spec);
    entry.owner = owner;
    ShownDialogs().emplace(&dialog, std::move(entry));
    return true;
}

// One round of a dialog opened without waiting: its window's events and paint, never a wait. The
// window goes once the dialog has ended.
bool RunModelessRound(CDialog& dialog)
{
    auto& shown = ShownDialogs();
    if (!dialog.IsOpen())
    {
        EndShown(dialog);
        return false;
    }
    if (shown.find(&dialog) == shown.end() && !ShowDialog(dialog))
        return false;
    X11Presenter& presenter = *shown.find(&dialog)->second.presenter;
    presenter.Pump();
    if (presenter.CloseRequested() && dialog.IsOpen())
        dialog.Notify(IDCANCEL, BN_CLICKED);
    if (dialog.IsOpen() && Modal().roundHook)
        Modal().roundHook(dialog, uintptr_t(presenter.XWindow()));
    if (!dialog.IsOpen())
    {
        EndShown(dialog);
        return false;
    }
    return true;
}

bool FetchClipboard(::Window& window)
{
    const auto found = Presenters().find(window.TopLevel());
    if (found == Presenters().end())
        return false;
    found->second->RequestPaste(window);
    return true;
}

// The presenter that shows the window a menu belongs to.
X11Presenter* PresenterOf(::Window* owner)
{
    if (owner == nullptr)
        return Modal().lastInput;
    const auto found = Presenters().find(owner->TopLevel());
    return found != Presenters().end() ? found->second : Modal().lastInput;
}

// Layer screen coordinates of a top-level are root coordinates less this.
bool RootToLayer(X11Presenter& presenter, KvPoint& offset)
{
    int x = 0;
    int y = 0;
    if (!presenter.RootOrigin(x, y))
        return false;
    const KvRect r = presenter.Top()->Rect();
    offset = {x - r.left, y - r.top};
    return true;
}

KvRect MenuScreenArea(::Window* owner)
{
    X11Presenter* presenter = PresenterOf(owner);
    KvPoint offset;
    if (presenter == nullptr || !RootToLayer(*presenter, offset))
        return {};
    return x11_places::WorkArea(presenter->XDisplay()).Offset(-offset.x, -offset.y);
}

// A menu shows while a presenter shows its owner's window: as popups of that window (SyncPopups).
bool ShowsMenusOf(::Window* owner)
{
    return owner != nullptr && Presenters().count(owner->TopLevel()) != 0;
}
} // namespace

void SetX11MenuRoundHook(std::function<void(PopupMenuTracker&)> hook)
{
    Modal().menuRoundHook = std::move(hook);
}

void SetX11ModalRoundHook(std::function<void(CDialog&, uintptr_t)> hook)
{
    Modal().roundHook = std::move(hook);
}

NativeChildHost* NativeChildHostOf(::Window* top)
{
    const auto found = Presenters().find(top);
    return found != Presenters().end() ? found->second : nullptr;
}

std::unique_ptr<WindowPresenter> CreateX11Presenter(uintptr_t parentXid, ::Window* top, const void* owner)
{
    if (parentXid == 0 || top == nullptr)
        return nullptr;
    // While the file dialog's program runs, the editors keep repainting.
    SetFileDialogWaitPump(
        []
        {
            for (const auto& entry : Presenters())
                entry.second->Pump();
        });
    // The file dialog program's window belongs to the host's top-level holding the asker's editor.
    SetFileDialogOwnerWindow(
        [](const void* asker) -> uintptr_t
        {
            for (const auto& [window, presenter] : Presenters())
            {
                if (!presenter->IsDialog() && presenter->Owner() == asker)
                    return uintptr_t(presenter->HostTopLevel());
            }
            return 0;
        });
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return nullptr;
    return std::make_unique<X11Presenter>(display, XID(parentXid), top, owner);
}
#else
void SetX11ModalRoundHook(std::function<void(CDialog&, uintptr_t)>) {}
void SetX11MenuRoundHook(std::function<void(PopupMenuTracker&)>) {}

std::unique_ptr<WindowPresenter> CreateX11Presenter(uintptr_t, Window*, const void*)
{
    return nullptr;
}

NativeChildHost* NativeChildHostOf(Window*)
{
    return nullptr;
}
#endif
