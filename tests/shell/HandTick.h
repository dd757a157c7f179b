#pragma once
// The GUI side's timer ticked by hand, so that a test counts ticks instead of waiting for them.

#include "shell/TimerService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace plugin_test
{
// Stops the GUI timer's clock: no tick comes unless the test runs one, since neither the host's calls nor
// the service thread find one due. Thawing gives the timer its own clock back.
inline void FreezeGuiTimer()
{
    TimerService::Instance().SetClock([] { return int64_t{0}; }, 0);
}
inline void ThawGuiTimer()
{
    TimerService::Instance().SetClock({}, -1);
}

// Registered last, it is called after every client already registered; it notes a tick that ran on
// the thread that made it.
class HandTickProbe : public TimerClient
{
public:
    HandTickProbe() { TimerService::Instance().Add(this); }
    ~HandTickProbe() override { TimerService::Instance().Remove(this); }
    bool OnTimer() override
    {
        if (std::this_thread::get_id() == owner_)
            ranHere_.store(true, std::memory_order_release);
        return true;
    }
    bool RanHere() const { return ranHere_.load(std::memory_order_acquire); }

private:
    std::thread::id owner_ = std::this_thread::get_id();
    std::atomic<bool> ranHere_{false};
};

// One whole tick of the timer, run on this thread as the host's GUI thread runs it: it starts after
// the call, so whatever was sent before reaches its receivers. A tick the service thread runs meanwhile
// makes this one wait; the guard only keeps a tick that never comes from hanging the test.
inline bool TickByHand()
{
    HandTickProbe probe;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!probe.RanHere())
    {
        if (std::chrono::steady_clock::now() > guard)
        {
            ADD_FAILURE() << "no tick of the GUI timer ran on the test's thread";
            return false;
        }
        TimerService::Instance().Tick();
        if (!probe.RanHere())
            std::this_thread::yield();
    }
    return true;
}
} // namespace plugin_test
