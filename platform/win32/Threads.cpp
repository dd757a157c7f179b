#include "platform/win32/Threads.h"

#include <chrono>
#include <thread>

#include <time.h>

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

void WaitSemaphoreFor(sem_t& semaphore, uint32_t milliseconds)
{
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += static_cast<time_t>(milliseconds / 1000);
    until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1'000'000;
    if (until.tv_nsec >= 1'000'000'000)
    {
        until.tv_nsec -= 1'000'000'000;
        ++until.tv_sec;
    }
    // An interruption by a signal ends the wait early, as a wake-up would.
    sem_timedwait(&semaphore, &until);
}
