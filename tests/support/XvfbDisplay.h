#pragma once

// Include it last: Xlib defines macros (None, Bool, Status) that other headers use as names.
// A display for tests of real X11 windows: the one in DISPLAY when it answers, else an Xvfb of our own,
// stopped again (and DISPLAY restored) when the object goes. Test programs that run at the same time
// look for a free display number from different starting points.

#if __has_include(<X11/Xlib.h>)
#define KV_TEST_X11 1
#define Window XWindowId
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Window

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class XvfbDisplay
{
public:
    explicit XvfbDisplay(int firstDisplay = 400)
    {
        if (const char* d = std::getenv("DISPLAY"); d && *d)
        {
            if (Display* dpy = XOpenDisplay(nullptr))
            {
                XCloseDisplay(dpy);
                m_ok = true;
                return;
            }
        }
        if (::access("/usr/bin/Xvfb", X_OK) != 0)
            return;
        for (int n = firstDisplay + ::getpid() % 300, tries = 0; tries < 20; ++n, ++tries)
        {
            const std::string name = ":" + std::to_string(n);
            if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            const pid_t parent = ::getpid();
            m_pid = ::fork();
            if (m_pid == 0)
            {
                // A test program that crashes must not leave its server behind holding the runner's output
                // pipe open: the server goes with its parent and writes nowhere.
                ::prctl(PR_SET_PDEATHSIG, SIGTERM);
                if (::getppid() != parent)
                    ::_exit(127);
                if (const int devNull = ::open("/dev/null", O_RDWR); devNull >= 0)
                {
                    ::dup2(devNull, STDIN_FILENO);
                    ::dup2(devNull, STDOUT_FILENO);
                    ::dup2(devNull, STDERR_FILENO);
                }
                ::execl("/usr/bin/Xvfb", "Xvfb", name.c_str(), "-screen", "0", "640x480x24", "-nolisten",
                        "tcp", "-noreset", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            for (int wait = 0; wait < 100 && !m_ok; ++wait)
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
                    m_oldDisplay = old;
                ::setenv("DISPLAY", name.c_str(), 1);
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
            if (m_oldDisplay.empty())
                ::unsetenv("DISPLAY");
            else
                ::setenv("DISPLAY", m_oldDisplay.c_str(), 1);
        }
    }
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool Ok() const { return m_ok; }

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

private:
    // The server holding that display number is the one we started: its lock file names its process.
    bool ServerIsOurs(int n) const
    {
        std::ifstream lock("/tmp/.X" + std::to_string(n) + "-lock");
        long holder = -1;
        return static_cast<bool>(lock >> holder) && holder == static_cast<long>(m_pid);
    }
    void Stop()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    pid_t m_pid = -1;
    bool m_ok = false;
    std::string m_oldDisplay;
};
#endif
