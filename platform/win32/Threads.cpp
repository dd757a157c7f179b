#include "platform/win32/Threads.h"

#include <chrono>
#include <thread>

#include <sched.h>
#include <unistd.h>

uint32_t GetCurrentThreadId()
{
    // Cached per thread: the id cannot change while the thread lives.
    thread_local const uint32_t id = static_cast<uint32_t>(::gettid());
    return id;
}

void Sleep(uint32_t milliseconds)
{
    if (milliseconds == 0)
    {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool SwitchToThread()
{
    return ::sched_yield() == 0;
}
