#pragma once

#include <cstdint>
#include <functional>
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

private:
    friend class TimerService;
    TimerService* service_ = nullptr;
};

// The process-wide tick source of the GUI side. There is no window-less thread timer here, so the
// host's GUI thread pumps it: every dispatcher call on that thread, every editor idle and the
// editor's event handling call PumpDue, which runs a tick when one is due. Registration, removal
// and ticks all happen on that thread; the service has no lock.
class TimerService
{
public:
    static constexpr int32_t DefaultPeriodMs = 50;
    // Milliseconds on a monotonic clock.
    using Clock = std::function<int64_t()>;

    static TimerService& Instance();

    // A service of its own (tests); the process uses Instance. Without a clock, a steady clock.
    explicit TimerService(Clock clock = {}, int32_t periodMs = DefaultPeriodMs);
    ~TimerService();
    TimerService(const TimerService&) = delete;
    TimerService& operator=(const TimerService&) = delete;

    // A client already registered here is not added twice; the first client starts the timer.
    // A client registered with another service moves to this one.
    void Add(TimerClient* client);
    // Nothing when not registered; removing the last client stops the timer.
    void Remove(TimerClient* client);

    // Calls every client in order; a client answering false is removed and the next one is still
    // called in this tick. Clients may add or remove clients, themselves included, from OnTimer;
    // a tick asked for from inside a tick is skipped.
    void Tick();
    // Runs the tick when one is due; a pump that comes late runs one tick, not a burst to catch up
    // (a Windows timer never queues more than one). Returns whether it ticked.
    bool PumpDue();

    bool IsRunning() const { return running_; }
    int32_t PeriodMs() const { return periodMs_; }
    size_t ClientCount() const { return clients_.size(); }
    bool IsRegistered(const TimerClient* client) const;

private:
    void StartTimer();
    void StopTimer();

    Clock clock_;
    int32_t periodMs_;
    std::vector<TimerClient*> clients_;
    bool running_ = false;
    int64_t nextDue_ = 0;
    bool ticking_ = false;
    // Index of the client being called while ticking; removals before it move it back.
    size_t tickIndex_ = 0;
    bool currentRemoved_ = false;
};
