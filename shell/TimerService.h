#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TimerService;

// Receives the service's 50 ms ticks on the GUI thread. A client destroyed while registered
// unregisters itself.
class TimerClient
{
public:
    TimerClient() = default;
    TimerClient(const TimerClient&) = delete;
    TimerClient& operator=(const TimerClient&) = delete;
    virtual ~TimerClient();

    // true: keep me; false: remove me.
    virtual bool OnTimer() = 0;
    // Runs OnTimer under whatever guards the client's state against its host's calls. A client whose
    // state another thread holds answers false without ticking and stays registered.
    virtual bool RunTick(bool& keep)
    {
        keep = OnTimer();
        return true;
    }

private:
    friend class TimerService;
    TimerService* service_ = nullptr;
};

// The process-wide tick source of the GUI side. There is no window-less thread timer here, so the
// host's GUI thread pumps it: every dispatcher call on that thread, every editor idle and the
// editor's event handling call PumpDue, which runs a tick when one is due. A host with the editor
// closed may call nothing for minutes, so the process's service also runs a thread of its own that
// runs the ticks a host has left late. Ticks run one at a time in the process, each client's under
// its own guard (RunTick), whichever thread runs them.
class TimerService
{
public:
    static constexpr int32_t DefaultPeriodMs = 50;
    // Milliseconds on a monotonic clock.
    using Clock = std::function<int64_t()>;

    static TimerService& Instance();

    // A service of its own (tests); the process uses Instance. Without a clock, a steady clock. With
    // serviceThread, a thread runs every tick that is lateMarginMs past due while there are clients
    // (a negative margin: half a period).
    explicit TimerService(Clock clock = {}, int32_t periodMs = DefaultPeriodMs, bool serviceThread = false,
                          int32_t lateMarginMs = -1);
    ~TimerService();
    TimerService(const TimerService&) = delete;
    TimerService& operator=(const TimerService&) = delete;

    // A client already registered here is not added twice; the first client starts the timer (and
    // the service thread). A client registered with another service moves to this one.
    void Add(TimerClient* client);
    // Nothing when not registered; removing the last client stops the timer and the service thread.
    // Returns only when no other thread is inside the client's tick.
    void Remove(TimerClient* client);

    // Calls every client in order; a client answering false is removed and the next one is still
    // called in this tick. Clients may add or remove clients, themselves included, from OnTimer;
    // a tick asked for while a tick runs (on this thread or another) is skipped.
    void Tick();
    // Runs the tick when one is due; a pump that comes late runs one tick, not a burst to catch up
    // (a Windows timer never queues more than one). Returns whether it ticked.
    bool PumpDue();

    bool IsRunning() const;
    int32_t PeriodMs() const { return periodMs_; }
    size_t ClientCount() const;
    bool IsRegistered(const TimerClient* client) const;

    // The service thread, for tests: a clock of their own (only while there are no clients), a
    // wake-up after moving that clock, and the ticks the thread ran so far.
    void SetClock(Clock clock, int32_t lateMarginMs);
    void WakeServiceThread();
    uint64_t ServiceTicks() const { return serviceTicks_.load(std::memory_order_acquire); }
    // Waits (in real time, at most timeoutMs) until the thread has run `ticks` ticks.
    bool WaitForServiceTicks(uint64_t ticks, int32_t timeoutMs);
    bool HasServiceThread() const;
    // With no clients left, ends and joins the service thread, also one that stopped itself inside its
    // own tick; nothing of the service then runs. A later client starts a new thread.
    void JoinServiceThread();

private:
    static int64_t SteadyMilliseconds();
    void StartTimer();
    void StopTimer(std::unique_lock<std::mutex>& lock);
    bool ClaimDue(int64_t now, int64_t margin);
    void ServiceLoop();
    bool IsRegisteredLocked(const TimerClient* client) const;
    void RemoveLocked(TimerClient* client, std::unique_lock<std::mutex>& lock);

    Clock clock_;
    int32_t periodMs_;
    int32_t lateMarginMs_;
    bool wantsServiceThread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<TimerClient*> clients_;
    bool running_ = false;
    int64_t nextDue_ = 0;
    bool ticking_ = false;
    std::thread::id tickThread_;
    // The client being called while ticking, and its index; removals before it move it back.
    TimerClient* inClient_ = nullptr;
    size_t tickIndex_ = 0;
    bool currentRemoved_ = false;
    std::thread serviceThread_;
    bool stopService_ = false;
    bool serviceLoopEnded_ = false;
    std::atomic<uint64_t> serviceTicks_{0};
};
