#pragma once

// Include it last: Xlib defines macros (None, Bool, Status) that other headers use as names.
// A display for tests of real X11 windows: an Xvfb of our own of a known size, whatever DISPLAY names
// (a developer's screen has another size, other windows and maybe a window manager), stopped again and
// DISPLAY restored when the object goes. Asked for, a window manager (openbox, or another of
// WindowManagers()) runs on it too, as on a user's desktop, with settings of the tests' own (no
// wallpaper, no start-up programs), never the developer's. KV_TEST_WINDOW_MANAGER picks otherwise:
// "none" runs every test on the bare server, "all" runs every test under a window manager (openbox where
// the test names none), and a name (openbox, fluxbox, xfwm4) runs every test under that one alone, so
// that each way can be covered. Test programs that run at the same time look for a free display number
// from different starting points.

#if __has_include(<X11/Xlib.h>)
#define KV_TEST_X11 1
#define Window XWindowId
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/windows/X11HostTopLevel.h"
#undef Window

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class XvfbDisplay
{
public:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 480;

    // `which` names the window manager a test that asks for one runs under ("" for openbox).
    explicit XvfbDisplay(int firstDisplay = 400, bool windowManager = false, const std::string& which = "")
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
                if (const std::string manager = WindowManagerFor(windowManager, which); !manager.empty())
                    StartWindowManager(manager);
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

    // The window managers the tests run under, those installed (only the one KV_TEST_WINDOW_MANAGER
    // names, where it names one).
    static std::vector<std::string> WindowManagers()
    {
        const std::string want = Chosen();
        std::vector<std::string> found;
        for (const char* name : kWindowManagers)
        {
            if (Installed(name) && (!Known(want) || want == name))
                found.push_back(name);
        }
        return found;
    }
    // The window manager a test runs under, "" for none: the one it asks for (`which`, "" for openbox)
    // when it asks, as KV_TEST_WINDOW_MANAGER overrides (see above); "" too when that one is not
    // installed.
    static std::string WindowManagerFor(bool asked, const std::string& which)
    {
        const std::string want = Chosen();
        if (want == "none")
            return "";
        std::string name = which.empty() ? std::string("openbox") : which;
        if (Known(want))
            name = want;
        else if (!asked && want != "all")
            return "";
        return Installed(name) ? name : "";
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
    // crashes must not leave a server behind holding the runner's output pipe open. `env` holds
    // "NAME=value" to set and "NAME" to drop from this process's environment.
    static pid_t Spawn(std::vector<const char*> argv, const std::vector<std::string>& env = {})
    {
        argv.push_back(nullptr);
        // Made before the fork: the child only calls what is safe in a copy of a threaded process.
        std::vector<std::string> entries;
        for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const std::string& change : env)
                replaced = replaced || change.substr(0, change.find('=')) == name;
            if (!replaced)
                entries.push_back(entry);
        }
        for (const std::string& change : env)
        {
            if (change.find('=') != std::string::npos)
                entries.push_back(change);
        }
        std::vector<char*> envp;
        for (std::string& entry : entries)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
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
            ::execve(argv[0], const_cast<char* const*>(argv.data()), envp.data());
            ::_exit(127);
        }
        return pid;
    }
    static std::string Chosen()
    {
        const char* want = std::getenv("KV_TEST_WINDOW_MANAGER");
        return want != nullptr ? want : "";
    }
    static bool Known(const std::string& name)
    {
        for (const char* known : kWindowManagers)
        {
            if (name == known)
                return true;
        }
        return false;
    }
    static bool Installed(const std::string& name)
    {
        return ::access(("/usr/bin/" + name).c_str(), X_OK) == 0;
    }
    static bool WriteFile(const std::filesystem::path& path, const std::string& text)
    {
        std::error_code ignored;
        std::filesystem::create_directories(path.parent_path(), ignored);
        std::ofstream out(path);
        out << text;
        return static_cast<bool>(out);
    }
    // A file of /proc, empty when it cannot be read: its process may end while it is read (which
    // std::ifstream reports by throwing).
    static std::string ProcFile(const std::filesystem::path& path)
    {
        std::string text;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return text;
        char buffer[4096];
        for (ssize_t got; (got = ::read(fd, buffer, sizeof(buffer))) > 0;)
            text.append(buffer, size_t(got));
        ::close(fd);
        return text;
    }
    // The running processes whose /proc folder `keep` accepts, by their command lines.
    static std::vector<std::pair<pid_t, std::string>>
    ProcessesWhere(const std::function<bool(const std::filesystem::path&)>& keep)
    {
        std::vector<std::pair<pid_t, std::string>> found;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error))
        {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos ||
                !keep(entry.path()))
                continue;
            std::string command = ProcFile(entry.path() / "cmdline");
            std::replace(command.begin(), command.end(), '\0', ' ');
            found.emplace_back(pid_t(std::stol(name)), command);
        }
        return found;
    }
    // The processes whose parent is `pid`, by their command lines; with `all`, theirs too, and so on.
    static std::vector<std::pair<pid_t, std::string>> ChildrenOf(pid_t pid, bool all = false)
    {
        std::vector<std::pair<pid_t, std::string>> found = ProcessesWhere(
            [pid](const std::filesystem::path& folder)
            {
                const std::string line = ProcFile(folder / "stat");
                // pid (command) state ppid ...: the command may hold spaces and brackets.
                const size_t close = line.rfind(')');
                char state = 0;
                long parent = 0;
                return close != std::string::npos &&
                       std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) == 2 &&
                       parent == pid && state != 'Z';
            });
        for (size_t i = 0; all && i < found.size(); ++i)
        {
            for (const auto& grandchild : ChildrenOf(found[i].first))
                found.push_back(grandchild);
        }
        return found;
    }

    // The running processes whose environment holds a variable that `matches`, by their command lines.
    static std::vector<std::pair<pid_t, std::string>>
    ProcessesWith(const std::function<bool(const std::string&)>& matches)
    {
        return ProcessesWhere(
            [&](const std::filesystem::path& folder)
            {
                const std::string environment = ProcFile(folder / "environ");
                bool on = false;
                for (size_t at = 0; !on && at < environment.size();)
                {
                    const size_t end = std::min(environment.find('\0', at), environment.size());
                    on = matches(environment.substr(at, end - at));
                    at = end + 1;
                }
                return on && Running(pid_t(std::stol(folder.filename().string())));
            });
    }
    // Those that run on that display (or a screen of it).
    static std::vector<std::pair<pid_t, std::string>> ProgramsOn(const std::string& display)
    {
        const std::string wanted = "DISPLAY=" + display;
        return ProcessesWith([&](const std::string& variable)
                             { return variable == wanted || variable.rfind(wanted + ".", 0) == 0; });
    }

    // Each window manager with settings of the tests' own in a HOME and XDG folders of its own, so that
    // neither the developer's settings nor a desktop's start-up programs apply, ready once it manages a
    // window: a window mapped while it still starts up may be left unmapped, so a probe window is mapped
    // until one gets its WM_STATE. Their presses inside client windows go through their grab first (to
    // focus and raise): tests wait for what a press does.
    void StartWindowManager(const std::string& which)
    {
        char pattern[] = "/tmp/kv-wm-home-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return;
        m_wmHome = pattern;
        const std::filesystem::path home = m_wmHome;
        // No bus (xfwm4 gets one of its own below), no accessibility bus, no dconf.
        const std::string noBus = std::string("DBUS_SESSION_BUS_ADDRESS=") + test_environment::kNoSessionBus;
        std::vector<std::string> env = {"HOME=" + m_wmHome,
                                        "XDG_CONFIG_HOME=" + (home / "config").string(),
                                        "XDG_CONFIG_DIRS=" + (home / "config").string(),
                                        "XDG_CACHE_HOME=" + (home / "cache").string(),
                                        "XDG_DATA_HOME=" + (home / "data").string(),
                                        "XDG_RUNTIME_DIR=" + m_wmHome,
                                        noBus,
                                        "NO_AT_BRIDGE=1",
                                        "GSETTINGS_BACKEND=memory",
                                        "SESSION_MANAGER"};
        if (which == "fluxbox")
        {
            // The stock settings less the style's wallpaper: "background: none" in the overlay keeps
            // fluxbox from running fbsetbg, which, where no program can set the wallpaper, shows an
            // xmessage in the middle of the screen; no root command either.
            const std::filesystem::path dir = home / ".fluxbox";
            const std::string init = "session.configVersion: 13\n"
                                     "session.menuFile: " +
                                     (dir / "menu").string() +
                                     "\n"
                                     "session.keyFile: " +
                                     (dir / "keys").string() +
                                     "\n"
                                     "session.appsFile: " +
                                     (dir / "apps").string() +
                                     "\n"
                                     "session.styleOverlay: " +
                                     (dir / "overlay").string() +
                                     "\n"
                                     "session.styleFile: /usr/share/fluxbox/styles/Squared_for_Debian\n"
                                     "session.screen0.rootCommand:\n"
                                     "session.screen0.focusModel: ClickFocus\n"
                                     "session.screen0.clickRaises: true\n"
                                     "session.screen0.toolbar.widthPercent: 100\n";
            if (!WriteFile(dir / "init", init) || !WriteFile(dir / "overlay", "background: none\n") ||
                !WriteFile(dir / "apps", "") || !WriteFile(dir / "menu", "[begin] (fluxbox)\n[end]\n") ||
                !WriteFile(dir / "keys", kFluxboxKeys))
                return;
            m_wmPid = Spawn({"/usr/bin/fluxbox", "-rc", (dir / "init").c_str()}, env);
        }
        else if (which == "xfwm4")
        {
            // xfwm4 reads its settings through xfconfd, which a bus of its own starts: no session, and no
            // bus of the developer's. The stock click to focus, without the compositor.
            if (!WriteFile(home / "config/xfce4/xfconf/xfce-perchannel-xml/xfwm4.xml", kXfwm4Settings))
                return;
            const std::string bus = (home / "bus").string();
            const std::string address = "--address=unix:path=" + bus;
            // Without the display: what it starts (xfconfd) has no window to show.
            std::vector<std::string> busEnv = env;
            busEnv.push_back("DISPLAY");
            m_busPid = Spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", address.c_str()}, busEnv);
            if (!WaitFor([&] { return Listens(bus); }))
                return;
            std::replace(env.begin(), env.end(), noBus, "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus);
            m_wmPid = Spawn({"/usr/bin/xfwm4", "--compositor=off", "--sm-client-disable"}, env);
        }
        else
        {
            const std::string config = (home / "rc.xml").string();
            if (!WriteFile(config, kOpenboxSettings))
                return;
            m_wmPid = Spawn({"/usr/bin/openbox", "--sm-disable", "--config-file", config.c_str()}, env);
        }
        // Kept open while the server runs: a window manager that reads its queue late would take a later
        // client's window for a probe whose id the server had handed out again.
        m_probeDisplay = XOpenDisplay(nullptr);
        Display* dpy = m_probeDisplay;
        if (dpy == nullptr)
            return;
        bool ready = false;
        // A generous deadline: a window manager starting beside a busy build can take many seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!ready && m_wmPid > 0 && std::chrono::steady_clock::now() < deadline)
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
        {
            StopWindowManager();
            return;
        }
        // A test's display holds nothing but the test's windows: a window that the window manager's
        // start shows (a wallpaper setter's complaint in the middle of the screen) covers the tests'
        // windows. The programs it starts (fluxbox restores the last wallpaper, of which its empty
        // HOME has none) end first.
        std::string running;
        const bool ended = WaitFor(
            [&]
            {
                running.clear();
                for (const auto& child : ChildrenOf(m_wmPid, true))
                    running += " " + child.second + ";";
                return running.empty();
            });
        // Frames may go while they are looked at.
        const XErrorHandler before = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        std::string stray;
        for (XWindowId top : TopLevels(dpy))
        {
            if (!HasProperty(dpy, top, "WM_STATE"))
                continue;
            char* name = nullptr;
            stray += " a window \"";
            if (XFetchName(dpy, top, &name) != 0 && name != nullptr)
            {
                stray += name;
                XFree(name);
            }
            stray += "\";";
        }
        XSync(dpy, False);
        XSetErrorHandler(before);
        if (!ended)
            stray += " programs that go on:" + running;
        // A program they left behind that has yet to show its window.
        const std::vector<pid_t> ours{::getpid(), m_pid, m_wmPid};
        for (const auto& program : ProgramsOn(DisplayString(dpy)))
        {
            if (std::find(ours.begin(), ours.end(), program.first) == ours.end())
                stray += " a program: " + program.second + ";";
        }
        if (!stray.empty())
            ADD_FAILURE() << which << " started with more than the tests' windows:" << stray;
    }
    // Waits, against hanging only, until `done` holds.
    static bool WaitFor(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done())
        {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // The process is there and has not ended (a zombie has).
    static bool Running(pid_t pid)
    {
        const std::string line = ProcFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
    }
    // A program takes connections on that socket.
    static bool Listens(const std::string& path)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        const bool listens = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        return listens;
    }
    // Ends a program we started, killed when it ignores the request for a while (fluxbox may, while it
    // shuts down).
    static void End(pid_t& pid)
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (::waitpid(pid, nullptr, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() >= deadline)
            {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
                break;
            }
            ::usleep(10000);
        }
        pid = -1;
    }
    void StopWindowManager()
    {
        End(m_wmPid);
        End(m_busPid);
        if (!m_wmHome.empty())
        {
            // What they started and left running (xfconfd, which the bus started on its own) ends too,
            // and is waited for, so that none writes into the folder after it went.
            const std::string home = "HOME=" + m_wmHome;
            std::vector<pid_t> left;
            for (const auto& program : ProcessesWith([&](const std::string& v) { return v == home; }))
            {
                left.push_back(program.first);
                ::kill(program.first, SIGTERM);
            }
            WaitFor(
                [&]
                { return std::none_of(left.begin(), left.end(), [](pid_t pid) { return Running(pid); }); });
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
    pid_t m_busPid = -1;
    std::string m_wmHome;
    Display* m_probeDisplay = nullptr;
    bool m_ok = false;
    bool m_hadDisplay = false;
    std::string m_oldDisplay;
    static constexpr const char* kWindowManagers[] = {"openbox", "fluxbox", "xfwm4"};
    // fluxbox's stock bindings for the mouse on windows, and no programs to start on a key.
    static constexpr const char* kFluxboxKeys = R"(OnDesktop Mouse1 :HideMenus
OnWindow Mod1 Mouse1 :MacroCmd {Raise} {Focus} {StartMoving}
OnWindow Mod1 Mouse3 :MacroCmd {Raise} {Focus} {StartResizing NearestCorner}
OnTitlebar Mouse2 :StartTabbing
OnTitlebar Double Mouse1 :Shade
OnTitlebar Mouse3 :WindowMenu
Mod1 Tab :NextWindow {groups} (workspace=[current])
Mod1 Shift Tab :PrevWindow {groups} (workspace=[current])
Mod1 F4 :Close
)";
    // xfwm4's stock settings, the compositor off.
    static constexpr const char* kXfwm4Settings = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfwm4" version="1.0">
  <property name="general" type="empty">
    <property name="use_compositing" type="bool" value="false"/>
    <property name="theme" type="string" value="Default"/>
    <property name="click_to_focus" type="bool" value="true"/>
    <property name="focus_new" type="bool" value="true"/>
    <property name="raise_on_click" type="bool" value="true"/>
    <property name="prevent_focus_stealing" type="bool" value="false"/>
    <property name="placement_mode" type="string" value="center"/>
  </property>
</channel>
)";
    // openbox's stock click to focus: a press in a window focuses and raises it; new windows get the
    // focus; the title bar and its buttons as they come. No menus, no programs to start.
    static constexpr const char* kOpenboxSettings = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
<focus>
  <focusNew>yes</focusNew>
  <followMouse>no</followMouse>
  <focusLast>yes</focusLast>
  <underMouse>no</underMouse>
  <raiseOnFocus>no</raiseOnFocus>
</focus>
<placement>
  <policy>Smart</policy>
  <center>yes</center>
  <monitor>Primary</monitor>
  <primaryMonitor>1</primaryMonitor>
</placement>
<theme>
  <name>Clearlooks</name>
  <titleLayout>NLIMC</titleLayout>
  <keepBorder>yes</keepBorder>
  <animateIconify>no</animateIconify>
</theme>
<desktops>
  <number>4</number>
  <firstdesk>1</firstdesk>
</desktops>
<margins><top>0</top><bottom>0</bottom><left>0</left><right>0</right></margins>
<keyboard>
  <keybind key="A-F4"><action name="Close"/></keybind>
  <keybind key="A-Tab"><action name="NextWindow"/></keybind>
</keyboard>
<mouse>
  <dragThreshold>1</dragThreshold>
  <doubleClickTime>500</doubleClickTime>
  <context name="Frame">
    <mousebind button="A-Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    <mousebind button="A-Left" action="Drag"><action name="Move"/></mousebind>
  </context>
  <context name="Titlebar">
    <mousebind button="Left" action="Drag"><action name="Move"/></mousebind>
    <mousebind button="Left" action="DoubleClick"><action name="ToggleMaximize"/></mousebind>
  </context>
  <context name="Titlebar Top Right Bottom Left TLCorner TRCorner BRCorner BLCorner">
    <mousebind button="Left" action="Press">
      <action name="Focus"/><action name="Raise"/><action name="Unshade"/>
    </mousebind>
  </context>
  <context name="Client">
    <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    <mousebind button="Middle" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    <mousebind button="Right" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
  </context>
  <context name="Iconify">
    <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    <mousebind button="Left" action="Click"><action name="Iconify"/></mousebind>
  </context>
  <context name="Maximize">
    <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    <mousebind button="Left" action="Click"><action name="ToggleMaximize"/></mousebind>
  </context>
  <context name="Close">
    <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    <mousebind button="Left" action="Click"><action name="Close"/></mousebind>
  </context>
  <context name="Desktop">
    <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    <mousebind button="Right" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
  </context>
</mouse>
</openbox_config>
)";
};
#endif
