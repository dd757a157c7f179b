#pragma once

// Include it last: Xlib defines macros (None, Bool, Status) that other headers use as names.
// A display for tests of real X11 windows: an Xvfb of our own of a known size, whatever DISPLAY names
// (a developer's screen has another size, other windows and maybe a window manager), stopped again and
// DISPLAY restored when the object goes. Asked for, a window manager (openbox, or another of
// WindowManagers()) runs on it too, as on a user's desktop; KV_TEST_WINDOW_MANAGER=none runs those tests
// on the bare server instead and KV_TEST_WINDOW_MANAGER=all runs every test under openbox, so that each
// way can be covered. Test programs that
// run at the same time look for a free display number from different starting points.

#if __has_include(<X11/Xlib.h>)
#define KV_TEST_X11 1
#define Window XWindowId
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/windows/X11HostTopLevel.h"
#undef Window

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

class XvfbDisplay
{
public:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 480;

    explicit XvfbDisplay(int firstDisplay = 400, bool windowManager = false,
                         const std::string& which = "openbox")
    {
        if (::access("/usr/bin/Xvfb", X_OK) != 0)
            return;
        for (int n = firstDisplay + ::getpid() % 300, tries = 0; tries < 20; ++n, ++tries)
        {
            const std::string name = ":" + std::to_string(n);
            if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            const std::string screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
            m_pid = Spawn({"/usr/bin/Xvfb", name.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                           "-noreset"});
            for (int wait = 0; wait < 100 && !m_ok && m_pid > 0; ++wait)
            {
                ::usleep(50000);
                if (Display* dpy = XOpenDisplay(name.c_str()))
                {
                    XCloseDisplay(dpy);
                    // Another program may have taken the number between the look and the start: its
                    // server answers there while ours gives up. Sharing it, each would see the other's
                    // pointer and windows, and lose the display when the other ends.
                    if (!ServerIsOurs(n))
                        break;
                    m_ok = true;
                }
            }
            if (m_ok)
            {
                if (const char* old = std::getenv("DISPLAY"))
                {
                    m_hadDisplay = true;
                    m_oldDisplay = old;
                }
                ::setenv("DISPLAY", name.c_str(), 1);
                if (WindowManagerWanted(windowManager, which))
                    StartWindowManager(which);
                return;
            }
            Stop();
        }
    }
    ~XvfbDisplay()
    {
        const bool ours = m_pid > 0;
        Stop();
        if (ours)
        {
            if (!m_hadDisplay)
                ::unsetenv("DISPLAY");
            else
                ::setenv("DISPLAY", m_oldDisplay.c_str(), 1);
        }
    }
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool Ok() const { return m_ok; }
    // A window manager runs on the display and manages its windows.
    bool HasWindowManager() const { return m_wmPid > 0; }

    // The window managers the tests run under (each with its stock settings), those installed.
    static std::vector<std::string> WindowManagers()
    {
        std::vector<std::string> found;
        for (const char* name : {"openbox", "fluxbox"})
        {
            if (::access(("/usr/bin/" + std::string(name)).c_str(), X_OK) == 0)
                found.push_back(name);
        }
        return found;
    }
    // That window manager is installed, and asked for by the test or by KV_TEST_WINDOW_MANAGER=all,
    // unless that says "none".
    static bool WindowManagerWanted(bool asked, const std::string& which = "openbox")
    {
        const char* want = std::getenv("KV_TEST_WINDOW_MANAGER");
        if (want && std::strcmp(want, "none") == 0)
            return false;
        return ::access(("/usr/bin/" + which).c_str(), X_OK) == 0 &&
               (asked || (want && std::strcmp(want, "all") == 0));
    }

    // The direct children of a window.
    static std::vector<XWindowId> Children(Display* dpy, XWindowId parent)
    {
        XWindowId root = 0;
        XWindowId up = 0;
        XWindowId* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(dpy, parent, &root, &up, &children, &count) == 0)
            return {};
        std::vector<XWindowId> list(children, children + count);
        if (children)
            XFree(children);
        return list;
    }

    // The top-level windows as a user sees them: under a window manager each client window (the one
    // carrying WM_STATE) inside its frame, on a bare server the root's children; override-redirect
    // windows (menus, lists) are root children either way. Bottom to top.
    static std::vector<XWindowId> TopLevels(Display* dpy)
    {
        std::vector<XWindowId> found;
        for (XWindowId child : Children(dpy, DefaultRootWindow(dpy)))
        {
            const XWindowId client = ClientIn(dpy, child, 3);
            found.push_back(client != 0 ? client : child);
        }
        return found;
    }
    // The window itself or a descendant down to `depth` levels that carries WM_STATE; 0 when none does.
    static XWindowId ClientIn(Display* dpy, XWindowId window, int depth)
    {
        if (HasProperty(dpy, window, "WM_STATE"))
            return window;
        if (depth <= 0)
            return 0;
        for (XWindowId child : Children(dpy, window))
        {
            if (const XWindowId client = ClientIn(dpy, child, depth - 1))
                return client;
        }
        return 0;
    }
    // The window manager's close button, as it sends it.
    static void AskToClose(Display* dpy, XWindowId window)
    {
        XEvent close{};
        close.xclient.type = ClientMessage;
        close.xclient.display = dpy;
        close.xclient.window = window;
        close.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
        close.xclient.format = 32;
        close.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
        XSendEvent(dpy, window, False, NoEventMask, &close);
        XSync(dpy, False);
    }
    static bool HasProperty(Display* dpy, XWindowId window, const char* name)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const Atom property = XInternAtom(dpy, name, False);
        const bool has = XGetWindowProperty(dpy, window, property, 0, 1, False, AnyPropertyType, &type,
                                            &format, &count, &after, &data) == Success &&
                         type != 0;
        if (data != nullptr)
            XFree(data);
        return has;
    }
    // The window manager's frame around a client window: left, right, top, bottom (all 0 without one).
    static std::vector<long> FrameExtents(Display* dpy, XWindowId window)
    {
        std::vector<long> extents =
            x11_top_level::ReadLongs(dpy, window, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
        if (extents.size() != 4)
            extents.assign(4, 0);
        return extents;
    }
    // Errors of requests on this connection are not fatal: windows a test looks at may go at any time
    // (a frame the window manager destroys, a menu that closed). Other connections keep Xlib's handler.
    static void ForgiveErrorsOf(Display* dpy)
    {
        static XErrorHandler previous = nullptr;
        Forgiven() = dpy;
        XErrorHandler before = XSetErrorHandler(
            [](Display* d, XErrorEvent* e) -> int
            {
                if (d == Forgiven())
                    return 0;
                return previous != nullptr ? previous(d, e) : 0;
            });
        if (previous == nullptr)
            previous = before;
    }
    static Display*& Forgiven()
    {
        static Display* dpy = nullptr;
        return dpy;
    }
    // Where a window's corner is on the screen, through any frames around it.
    static void ScreenPlace(Display* dpy, XWindowId window, int& x, int& y)
    {
        XWindowId child = 0;
        x = y = 0;
        XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    }
    // The top-level window (client window under a window manager) that holds `window`.
    static XWindowId TopLevelOf(Display* dpy, XWindowId window)
    {
        const XWindowId root = DefaultRootWindow(dpy);
        XWindowId topmost = window;
        XWindowId managed = 0;
        for (XWindowId w = window; w != 0 && w != root;)
        {
            if (HasProperty(dpy, w, "WM_STATE"))
                managed = w;
            topmost = w;
            XWindowId r = 0;
            XWindowId up = 0;
            XWindowId* children = nullptr;
            unsigned count = 0;
            if (XQueryTree(dpy, w, &r, &up, &children, &count) == 0)
                break;
            if (children)
                XFree(children);
            w = up;
        }
        return managed != 0 ? managed : topmost;
    }

private:
    // The server holding that display number is the one we started: its lock file names its process.
    bool ServerIsOurs(int n) const
    {
        std::ifstream lock("/tmp/.X" + std::to_string(n) + "-lock");
        long holder = -1;
        return static_cast<bool>(lock >> holder) && holder == static_cast<long>(m_pid);
    }
    // Starts a program whose output goes nowhere and that ends with this process: a test program that
    // crashes must not leave a server behind holding the runner's output pipe open.
    // `home`, when given, is the program's HOME: its own settings there, never the developer's.
    static pid_t Spawn(std::vector<const char*> argv, const char* home = nullptr)
    {
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(127);
            if (const int devNull = ::open("/dev/null", O_RDWR); devNull >= 0)
            {
                ::dup2(devNull, STDIN_FILENO);
                ::dup2(devNull, STDOUT_FILENO);
                ::dup2(devNull, STDERR_FILENO);
            }
            if (home != nullptr)
                ::setenv("HOME", home, 1);
            ::execv(argv[0], const_cast<char* const*>(argv.data()));
            ::_exit(127);
        }
        return pid;
    }
    // openbox with the stock configuration a user has (click to focus, and a click raises the window),
    // never the developer's own, ready once it manages a window: a window mapped while it still starts up
    // may be left unmapped, so a probe window is mapped until one gets its WM_STATE. Its presses inside
    // client windows go through its grab first (to focus and raise): tests wait for what a press does.
    // fluxbox with its stock settings too: an empty HOME of its own (it writes them there), so that no
    // user's settings apply.
    void StartWindowManager(const std::string& which)
    {
        if (which == "fluxbox")
        {
            char pattern[] = "/tmp/kv-wm-home-XXXXXX";
            if (::mkdtemp(pattern) == nullptr)
                return;
            m_wmHome = pattern;
            m_wmPid = Spawn({"/usr/bin/fluxbox"}, m_wmHome.c_str());
        }
        else
        {
            std::vector<const char*> argv{"/usr/bin/openbox", "--sm-disable"};
            if (::access(kStockOpenboxConfig, R_OK) == 0)
            {
                argv.push_back("--config-file");
                argv.push_back(kStockOpenboxConfig);
            }
            m_wmPid = Spawn(argv);
        }
        // Kept open while the server runs: a window manager that reads its queue late would take a later
        // client's window for a probe whose id the server had handed out again.
        m_probeDisplay = XOpenDisplay(nullptr);
        Display* dpy = m_probeDisplay;
        if (dpy == nullptr)
            return;
        bool ready = false;
        // A generous deadline: a window manager starting beside a busy build can take many seconds.
        for (int attempt = 0; attempt < 240 && !ready && m_wmPid > 0; ++attempt)
        {
            const XWindowId probe = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
            XMapWindow(dpy, probe);
            XSync(dpy, False);
            for (int wait = 0; wait < 20 && !ready; ++wait)
            {
                ::usleep(25000);
                ready = HasProperty(dpy, probe, "WM_STATE");
            }
            XDestroyWindow(dpy, probe);
            XSync(dpy, False);
            if (::waitpid(m_wmPid, nullptr, WNOHANG) == m_wmPid)
                m_wmPid = -1;
        }
        if (!ready)
            StopWindowManager();
    }
    void StopWindowManager()
    {
        if (m_wmPid > 0)
        {
            // fluxbox may ignore the request to end while it shuts down: it is killed after a while.
            ::kill(m_wmPid, SIGTERM);
            for (int wait = 0; wait < 200 && ::waitpid(m_wmPid, nullptr, WNOHANG) == 0; ++wait)
                ::usleep(10000);
            if (::waitpid(m_wmPid, nullptr, WNOHANG) == 0)
            {
                ::kill(m_wmPid, SIGKILL);
                ::waitpid(m_wmPid, nullptr, 0);
            }
            m_wmPid = -1;
        }
        if (!m_wmHome.empty())
        {
            std::error_code ignored;
            std::filesystem::remove_all(m_wmHome, ignored);
            m_wmHome.clear();
        }
    }
    void Stop()
    {
        StopWindowManager();
        if (m_probeDisplay != nullptr)
        {
            XCloseDisplay(m_probeDisplay);
            m_probeDisplay = nullptr;
        }
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    pid_t m_pid = -1;
    pid_t m_wmPid = -1;
    std::string m_wmHome;
    Display* m_probeDisplay = nullptr;
    bool m_ok = false;
    bool m_hadDisplay = false;
    std::string m_oldDisplay;
    static constexpr const char* kStockOpenboxConfig = "/etc/xdg/openbox/rc.xml";
};
#endif
