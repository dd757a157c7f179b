#pragma once
// Another process of the user that holds the lock file guarding Xlib's locale modifiers as long as it
// lives: whole, as builds before held it, and its own byte of it, as a process stuck while it opens its
// editor holds it. The test ends it.

#include "platform/win32/NameNumbers.h"

#include <gtest/gtest.h>

#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// The holder's process id, or 0 when there is no private folder for the lock file.
inline pid_t HoldLocaleModifiersLockElsewhere()
{
    const std::string folder = NameNumber::Folder();
    if (folder.empty())
        return 0;
    const std::string path = folder + "/x-locale-modifiers";
    int held[2] = {-1, -1};
    if (::pipe(held) != 0)
        return 0;
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        struct flock own
        {
        };
        own.l_type = F_WRLCK;
        own.l_whence = SEEK_SET;
        own.l_start = ::getpid();
        own.l_len = 1;
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::fcntl(fd, F_OFD_SETLK, &own) != 0 ||
            ::write(held[1], "L", 1) != 1)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(held[1]);
    char byte = 0;
    const bool holds = pid > 0 && ::read(held[0], &byte, 1) == 1;
    ::close(held[0]);
    EXPECT_TRUE(holds) << "the other process took the lock";
    if (!holds && pid > 0)
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return holds ? pid : 0;
}
