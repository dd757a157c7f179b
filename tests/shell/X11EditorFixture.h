#pragma once

// The editor of a bound project, opened in a host's window on an X display: the window a host would
// give, the plug-in loaded from its file, the editor open in it, and the display's real pointer and
// keyboard driven through XTEST. Each test has a display of its own (an Xvfb of a known size with a
// window manager, see XvfbDisplay), so that nothing a test leaves behind (a window, the pointer's place,
// a grab) reaches the next, and nothing depends on the developer's own screen.

#include "shell/PluginFixture.h"
#include "shell/PluginTestSupport.h"

#include "platform/windows/Dialog.h"
#include "platform/windows/PopupMenuWindow.h"
#include "platform/windows/X11Presenter.h"
#include "shell/KvEditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros would clash with the headers above.
#include "support/ScreenPixels.h"

#if KV_TEST_X11
#if KV_TEST_XTEST
#include <X11/extensions/XTest.h>
#endif
#include <X11/keysym.h>

namespace x11_editor
{
// The keys that reach a window (the host's), as another client of the display hears them.
class KeyWatch
{
public:
    explicit KeyWatch(XWindowId window) : m_dpy(XOpenDisplay(nullptr))
    {
        if (m_dpy != nullptr)
        {
            XSelectInput(m_dpy, window, KeyPressMask);
            XSync(m_dpy, False);
        }
    }
    ~KeyWatch()
    {
        if (m_dpy != nullptr)
            XCloseDisplay(m_dpy);
    }
    KeyWatch(const KeyWatch&) = delete;
    KeyWatch& operator=(const KeyWatch&) = delete;
    size_t Count(KeySym sym)
    {
        if (m_dpy != nullptr)
        {
            XSync(m_dpy, False);
            while (XPending(m_dpy) > 0)
            {
                XEvent e;
                XNextEvent(m_dpy, &e);
                if (e.type == KeyPress)
                    m_keys.push_back(XLookupKeysym(&e.xkey, 0));
            }
        }
        return size_t(std::count(m_keys.begin(), m_keys.end(), sym));
    }
    bool Got(KeySym sym) { return Count(sym) != 0; }

private:
    Display* m_dpy;
    std::vector<KeySym> m_keys;
};

// The input a toolkit's window takes: a click into it is the window's own. A window manager that finds
// no client for a press takes it as a press on its frame and may hold the pointer until the release
// (xfwm4 does), which no host's window lets happen.
constexpr long kHostWindowInput = ButtonPressMask | ButtonReleaseMask;

// A white top-level window of the host's, not mapped yet. The host asks for its window's own corner at
// that place (its frame around it), as a host that restores its windows' places does.
inline XWindowId CreateHostTopLevel(Display* dpy, int x, int y, int width, int height)
{
    const int screen = DefaultScreen(dpy);
    const XWindowId window =
        XCreateSimpleWindow(dpy, RootWindow(dpy, screen), x, y, unsigned(width), unsigned(height), 0,
                            WhitePixel(dpy, screen), WhitePixel(dpy, screen));
    XSizeHints hints{};
    hints.flags = USPosition | USSize | PWinGravity;
    hints.x = x;
    hints.y = y;
    hints.width = width;
    hints.height = height;
    hints.win_gravity = StaticGravity;
    XSetWMNormalHints(dpy, window, &hints);
    XSelectInput(dpy, window, kHostWindowInput);
    return window;
}

// A host as GTK makes one: a top-level of its own (the window manager offers it the focus through
// WM_TAKE_FOCUS) with a strip of its own above the window the editor opens in, and its X focus kept
// on a hidden window of its own, where its shortcuts (the transport) listen. The keys that reach it
// are recorded. Its events are handled on a connection of its own, before each of its idle calls.
class EmbeddingHost
{
public:
    static constexpr int kStrip = 30;

    EmbeddingHost(int x, int y, int width, int height, bool openInOwnWindow)
    {
        m_dpy = XOpenDisplay(nullptr);
        if (m_dpy == nullptr)
            return;
        const XWindowId root = DefaultRootWindow(m_dpy);
        top = CreateHostTopLevel(m_dpy, x, y, width, height);
        XWMHints wmHints{};
        wmHints.flags = InputHint;
        wmHints.input = True;
        XSetWMHints(m_dpy, top, &wmHints);
        m_takeFocus = XInternAtom(m_dpy, "WM_TAKE_FOCUS", False);
        Atom protocols[] = {XInternAtom(m_dpy, "WM_DELETE_WINDOW", False), m_takeFocus};
        XSetWMProtocols(m_dpy, top, protocols, 2);
        XStoreName(m_dpy, top, "Embedding host");
        XSelectInput(m_dpy, top, kHostWindowInput | FocusChangeMask | KeyPressMask);
        XSetWindowAttributes attributes{};
        proxy = XCreateWindow(m_dpy, top, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, &attributes);
        XSelectInput(m_dpy, proxy, KeyPressMask);
        XMapWindow(m_dpy, proxy);
        // Ardour opens the editor in a window of its own and moves that window into its plug-in
        // window afterwards.
        holder = XCreateSimpleWindow(m_dpy, openInOwnWindow ? root : top, 0, kStrip, unsigned(width),
                                     unsigned(height - kStrip), 0, 0, 0);
        if (!openInOwnWindow)
            XMapWindow(m_dpy, holder);
        XMapWindow(m_dpy, top);
        XSync(m_dpy, False);
    }
    ~EmbeddingHost()
    {
        if (m_dpy == nullptr)
            return;
        XDestroyWindow(m_dpy, holder);
        XDestroyWindow(m_dpy, top);
        XCloseDisplay(m_dpy);
    }
    EmbeddingHost(const EmbeddingHost&) = delete;
    EmbeddingHost& operator=(const EmbeddingHost&) = delete;

    bool Ok() const { return m_dpy != nullptr; }
    void MoveEditorIn()
    {
        XReparentWindow(m_dpy, holder, top, 0, kStrip);
        XMapWindow(m_dpy, holder);
        XSync(m_dpy, False);
    }
    // The host's own round: the focus it is offered goes to its hidden window; keys are recorded.
    void Round()
    {
        XSync(m_dpy, False);
        while (XPending(m_dpy) > 0)
        {
            XEvent e;
            XNextEvent(m_dpy, &e);
            if (e.type == ClientMessage && Atom(e.xclient.data.l[0]) == m_takeFocus)
                XSetInputFocus(m_dpy, proxy, RevertToParent, Time(e.xclient.data.l[1]));
            else if (e.type == FocusIn && e.xfocus.window == top &&
                     (e.xfocus.detail == NotifyNonlinear || e.xfocus.detail == NotifyAncestor))
                XSetInputFocus(m_dpy, proxy, RevertToParent, CurrentTime);
            else if (e.type == KeyPress)
                keys.push_back(XLookupKeysym(&e.xkey, 0));
        }
        XFlush(m_dpy);
    }
    void TakeFocus()
    {
        XSetInputFocus(m_dpy, proxy, RevertToParent, CurrentTime);
        XSync(m_dpy, False);
    }

    XWindowId top = 0;
    XWindowId proxy = 0;
    XWindowId holder = 0;
    std::vector<KeySym> keys;

private:
    Display* m_dpy = nullptr;
    Atom m_takeFocus = 0;
};

template<class Base = ::testing::Test>
class X11EditorFixture : public plugin_test::PluginFixture<Base>
{
protected:
    using Plugin = plugin_test::PluginFixture<Base>;
    using Plugin::editor;
    using Plugin::effect;
    using Plugin::plugin;

    // The display and a mapped host window of that size at that place on the screen. Skips the test
    // without a display, or without XTEST when it is asked for; callers return when the test is
    // skipped or failed (IsSkipped, HasFatalFailure).
    void OpenHostWindow(bool needsXtest, int x, int y, int width = 400, int height = 300)
    {
        server = std::make_unique<XvfbDisplay>(400, windowManager, windowManagerName);
        if (!server->Ok())
            GTEST_SKIP() << "no X display can be started";
        plugin_test::EnsureRegistered();
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
        XvfbDisplay::ForgiveErrorsOf(dpy);
#if KV_TEST_XTEST
        int event = 0;
        int error = 0;
        int major = 0;
        int minor = 0;
        if (needsXtest && !XTestQueryExtension(dpy, &event, &error, &major, &minor))
            GTEST_SKIP() << "the display has no XTEST";
#else
        if (needsXtest)
            GTEST_SKIP() << "built without XTEST";
#endif
        parent = NewHostWindow(x, y, width, height);
        ASSERT_NE(parent, 0u) << "the host window did not show";
        XvfbDisplay::ScreenPlace(dpy, parent, parentX, parentY);
    }

    // Another window of the host's for an editor (a second plug-in's), mapped at that place; 0 when it
    // did not show.
    XWindowId NewHostWindow(int x, int y, int width, int height)
    {
        const XWindowId window = CreateHostTopLevel(dpy, x, y, width, height);
        XStoreName(dpy, window, "Test host");
        // A window manager's grab of a press shows in the crossings (see Button).
        XSelectInput(dpy, window, kHostWindowInput | EnterWindowMask | LeaveWindowMask);
        XMapWindow(dpy, window);
        return WaitForTopLevel(window, KvPoint{x, y}) ? window : 0;
    }

    // A top-level window shows: viewable and, under a window manager, managed (it maps the window only
    // once it has framed it).
    bool Shows(XWindowId window) const
    {
        XSync(dpy, False);
        XWindowAttributes attributes{};
        return XGetWindowAttributes(dpy, window, &attributes) != 0 && attributes.map_state == IsViewable &&
               (!HasWindowManager() || XvfbDisplay::HasProperty(dpy, window, "WM_STATE"));
    }
    bool HasWindowManager() const
    {
        return server != nullptr && server->HasWindowManager();
    }

    // Waits until a top-level window shows where the window manager put it: under one, managed, mapped
    // and framed (it reparents the window into its frame and sets the frame's extents before it maps
    // it). The place asked for (the second argument) may be refused: a window manager that keeps every
    // title bar on the screen moves a window asked for near the top down. Answers whether it showed.
    bool WaitForTopLevel(XWindowId window, std::optional<KvPoint> = std::nullopt)
    {
        const bool managed = HasWindowManager();
        return RoundsUntil([] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); },
                           [&] {
                               return Shows(window) && (!managed || XvfbDisplay::HasProperty(
                                                                        dpy, window, "_NET_FRAME_EXTENTS"));
                           });
    }

    // The editor opened in the host window, as a host opens it; editorXid is its window there.
    void OpenEditor()
    {
        ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, reinterpret_cast<void*>(parent), 0), 1);
        editor = dynamic_cast<kv_vst_editor*>((*plugin)->getEditor());
        ASSERT_NE(editor, nullptr);
        Idle(3);
        const std::vector<XWindowId> children = XvfbDisplay::Children(dpy, parent);
        ASSERT_EQ(children.size(), 1u);
        editorXid = children[0];
    }

    void TearDown() override
    {
        SetX11MenuRoundHook(nullptr);
        SetX11ModalRoundHook(nullptr);
        Plugin::TearDown();
        if (dpy != nullptr)
        {
            if (parent != 0)
                XDestroyWindow(dpy, parent);
            XCloseDisplay(dpy);
            XvfbDisplay::Forgiven() = nullptr;
            dpy = nullptr;
        }
        // Last: nothing may still talk to the server when it goes.
        server.reset();
    }

    // Rounds of the host's idle call, each after the server has seen everything sent.
    void Idle(int rounds)
    {
        for (int i = 0; i < rounds; ++i)
        {
            XSync(dpy, False);
            if (hostRound)
                hostRound();
            effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
        }
    }
    // Runs `round` (the host's idle calls) until `done` holds; false when it did not within a minute (only
    // against hanging: a busy machine may keep a starting program or the window manager from running for
    // many seconds).
    static bool RoundsUntil(const std::function<void()>& round, const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (done())
                return true;
            round();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }
    // The host's idle calls until `done` holds (see RoundsUntil).
    bool IdleUntil(const std::function<bool()>& done)
    {
        return RoundsUntil([this] { Idle(1); }, done);
    }
    // The window that holds the X keyboard focus (or None or PointerRoot).
    XWindowId Focus() const
    {
        XWindowId focus = 0;
        int revert = 0;
        XGetInputFocus(dpy, &focus, &revert);
        return focus;
    }

#if KV_TEST_XTEST
    // Screen points; MoveToLayer takes the editor's layer coordinates (its window sits at the host
    // window's corner).
    // Each waits until the server has handled what it sent: a window manager that grabs the buttons to
    // raise and focus the window holds the pointer's events until it lets them through.
    void MovePointer(int x, int y)
    {
        XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
        PointerUntil([&](int px, int py, unsigned) { return px == x && py == y; });
    }
    void MoveToLayer(KvPoint p)
    {
        // A window manager slow to start may still move the host window after it first showed.
        if (parent != 0)
            XvfbDisplay::ScreenPlace(dpy, parent, parentX, parentY);
        MovePointer(parentX + p.x, parentY + p.y);
    }
    void Button(unsigned button, bool down)
    {
        const unsigned mask = Button1Mask << (button - 1);
        XSync(dpy, True); // crossings from before this press do not count
        XTestFakeButtonEvent(dpy, button, down ? True : False, CurrentTime);
        PointerUntil([&](int, int, unsigned state) { return ((state & mask) != 0) == down; });
        // A window manager that grabs the press (to raise and focus the window) lets it through to the
        // window under the pointer only when it ends its grab: the host window hears both as crossings.
        bool grabbed = false;
        // Generous: a busy machine may keep the window manager from running for a while.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline)
        {
            XSync(dpy, False);
            while (XPending(dpy) > 0)
            {
                XEvent e;
                XNextEvent(dpy, &e);
                if (e.type == EnterNotify || e.type == LeaveNotify)
                {
                    if (e.xcrossing.mode == NotifyGrab)
                        grabbed = true;
                    else if (e.xcrossing.mode == NotifyUngrab)
                        grabbed = false;
                }
            }
            if (!grabbed)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    void PointerUntil(const std::function<bool(int, int, unsigned)>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline)
        {
            XWindowId root = 0;
            XWindowId child = 0;
            int x = 0;
            int y = 0;
            int wx = 0;
            int wy = 0;
            unsigned state = 0;
            XSync(dpy, False);
            if (XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &x, &y, &wx, &wy, &state) &&
                done(x, y, state))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void Key(KeySym sym)
    {
        const KeyCode code = XKeysymToKeycode(dpy, sym);
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
        XSync(dpy, False);
    }

    // A left click at a layer point, the host idling between its steps.
    void Click(KvPoint at)
    {
        MoveToLayer(at);
        Idle(1);
        Button(1, true);
        Idle(1);
        Button(1, false);
        Idle(2);
    }
    // A left-button drag between layer points in `steps` moves, the host idling after each.
    void Drag(KvPoint from, KvPoint to, int steps = 4)
    {
        MoveToLayer(from);
        Idle(1);
        Button(1, true);
        Idle(1);
        for (int i = 1; i <= steps; ++i)
        {
            MoveToLayer({from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
            Idle(1);
        }
        Button(1, false);
        Idle(2);
    }
    // Right-clicks at a layer point and idles while the menu that opens stays open: `round` gets the
    // number of each idle round that sees it open until it answers true, its part done. Answers how
    // many rounds ran.
    int RunContextMenu(KvPoint at, const std::function<bool(int, PopupMenuTracker&)>& round)
    {
        int rounds = 0;
        bool done = false;
        // A menu nothing ends must not hang the test.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        SetX11MenuRoundHook(
            [&](PopupMenuTracker& tracker)
            {
                ++rounds;
                if (std::chrono::steady_clock::now() > giveUp)
                {
                    ADD_FAILURE() << "the menu did not end";
                    tracker.Dismiss();
                    return;
                }
                if (!done)
                    done = round(rounds, tracker);
            });
        MoveToLayer(at);
        Button(3, true);
        Button(3, false);
        // The menu opens once the click reaches the window, and runs its rounds until it ends.
        RoundsUntil(
            [this]
            {
                Idle(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            },
            [&] { return rounds != 0 && OpenPopupMenu() == nullptr; });
        SetX11MenuRoundHook(nullptr);
        Idle(2);
        return rounds;
    }
#endif

    // Pixels of the screen that differ from the headless picture of `window`, which shows with its
    // corner at that point of the editor's layer, outside `covered` (in the window's coordinates).
    size_t DifferingOnScreen(Window* window, KvPoint corner = {}, KvRect covered = {}) const
    {
        return DifferingPixels(dpy, DefaultRootWindow(dpy), parentX + corner.x, parentY + corner.y, window,
                               covered);
    }

    // Pixels of the screen over an area of the editor's layer that differ from the layer's picture of
    // that area with every window in it, popups (an open drop-down list) included.
    size_t DifferingOnScreenArea(const KvRect& area) const
    {
        const WindowScript::Image headless = WindowScript::CaptureScreen(area);
        XImage* shot = XGetImage(dpy, DefaultRootWindow(dpy), parentX + area.left, parentY + area.top,
                                 unsigned(headless.width), unsigned(headless.height), AllPlanes, ZPixmap);
        if (shot == nullptr)
            return headless.pixels.size();
        size_t differing = 0;
        for (int32_t y = 0; y < headless.height; ++y)
        {
            for (int32_t x = 0; x < headless.width; ++x)
                differing += (XGetPixel(shot, x, y) & 0x00FFFFFFu) != headless.At(x, y) ? 1 : 0;
        }
        XDestroyImage(shot);
        return differing;
    }

    template<class Rect>
    static KvPoint Centre(const Rect& r)
    {
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // The entry of a menu level that shows this text, or -1.
    static int32_t EntryShowing(const PopupMenuWindow& level, const std::wstring& text)
    {
        const auto& entries = level.Menu().entries;
        for (size_t i = 0; i < entries.size(); ++i)
        {
            if (PopupMenuWindow::ShownText(entries[i].text) == text)
                return int32_t(i);
        }
        return -1;
    }
    // The middle of that entry in the editor's layer.
    static KvPoint EntryCentre(const PopupMenuWindow& level, const std::wstring& text)
    {
        const int32_t entry = EntryShowing(level, text);
        if (entry < 0)
        {
            ADD_FAILURE() << "no entry " << std::string(text.begin(), text.end());
            return {-1, -1};
        }
        return Centre(level.EntryScreenRect(size_t(entry)));
    }
    // Clicks that entry of the open menu's first level and idles until the menu has gone.
    void ChooseInOpenMenu(const std::wstring& text)
    {
        PopupMenuWindow& level = OpenPopupMenu()->Level(0);
        MoveToLayer(EntryCentre(level, text));
        Idle(1);
        Button(1, true);
        Button(1, false);
        IdleUntil([] { return OpenPopupMenu() == nullptr; });
        Idle(1);
    }

    // Closes the editor as a host with windows of its own does before it goes, then the host, whose
    // window the editor was in.
    void CloseInEmbeddingHost(std::unique_ptr<EmbeddingHost>& host)
    {
        hostRound = nullptr;
        if (effect != nullptr && editor != nullptr)
            effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
        editor = nullptr;
        parent = 0;
        host.reset();
    }

    // Tests of what a window manager changes (stacking, focus) run under one; the others on the bare
    // server, where nothing stands between a synthetic press and the window under it (under load a
    // window manager can still swallow one).
    bool windowManager = false;
    std::string windowManagerName; // one of XvfbDisplay::WindowManagers(), "" for the default
    // What a host with windows of its own handles before each of its idle calls.
    std::function<void()> hostRound;
    std::unique_ptr<XvfbDisplay> server;
    Display* dpy = nullptr;
    XWindowId parent = 0;
    int parentX = 0;
    int parentY = 0;
    XWindowId editorXid = 0;
};
} // namespace x11_editor
#endif
