#include "shell/TimerService.h"

#include <algorithm>
#include <chrono>

TimerClient::~TimerClient()
{
    if (service_ != nullptr)
    {
        service_->Remove(this);
    }
}

TimerService& TimerService::Instance()
{
    static TimerService service({}, DefaultPeriodMs, true);
    return service;
}

int64_t TimerService::SteadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TimerService::TimerService(Clock clock, int32_t periodMs, bool serviceThread, int32_t lateMarginMs)
    : clock_(clock ? std::move(clock) : Clock(&TimerService::SteadyMilliseconds)),
      periodMs_(std::max(periodMs, 1)), lateMarginMs_(lateMarginMs < 0 ? periodMs_ / 2 : lateMarginMs),
      wantsServiceThread_(serviceThread)
{
}

TimerService::~TimerService()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Clients that outlive the service must not reach back into it from their destructors.
    for (TimerClient* client : clients_)
    {
        client->service_ = nullptr;
    }
    clients_.clear();
    StopTimer(lock);
    if (serviceThread_.joinable() && serviceThread_.get_id() != std::this_thread::get_id())
    {
        // It stopped itself in a tick; its loop has ended or is ending.
        stopService_ = true;
        changed_.notify_all();
        std::thread stopping = std::move(serviceThread_);
        lock.unlock();
        stopping.join();
    }
}

bool TimerService::IsRegisteredLocked(const TimerClient* client) const
{
    return std::find(clients_.begin(), clients_.end(), client) != clients_.end();
}

bool TimerService::IsRegistered(const TimerClient* client) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return IsRegisteredLocked(client);
}

bool TimerService::IsRunning() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

size_t TimerService::ClientCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return clients_.size();
}

bool TimerService::HasServiceThread() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return serviceThread_.joinable() && !stopService_;
}

void TimerService::Add(TimerClient* client)
{
    if (client == nullptr)
    {
        return;
    }
    if (client->service_ != nullptr && client->service_ != this)
    {
        client->service_->Remove(client);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (IsRegisteredLocked(client))
    {
        return;
    }
    clients_.push_back(client);
    client->service_ = this;
    if (clients_.size() == 1)
    {
        StartTimer();
    }
}

void TimerService::Remove(TimerClient* client)
{
    std::unique_lock<std::mutex> lock(mutex_);
    RemoveLocked(client, lock);
}

void TimerService::RemoveLocked(TimerClient* client, std::unique_lock<std::mutex>& lock)
{
    const auto found = std::find(clients_.begin(), clients_.end(), client);
    if (found == clients_.end())
    {
        return;
    }
    const auto index = static_cast<size_t>(found - clients_.begin());
    clients_.erase(found);
    client->service_ = nullptr;
    if (ticking_)
    {
        if (index < tickIndex_)
        {
            --tickIndex_;
        }
        else if (index == tickIndex_)
        {
            currentRemoved_ = true;
        }
    }
    // The caller may be about to destroy the client: another thread must have left its tick.
    const std::thread::id self = std::this_thread::get_id();
    changed_.wait(lock, [&] { return !(ticking_ && inClient_ == client && tickThread_ != self); });
    if (clients_.empty())
    {
        StopTimer(lock);
    }
}

void TimerService::Tick()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (ticking_)
    {
        return;
    }
    ticking_ = true;
    tickThread_ = std::this_thread::get_id();
    for (tickIndex_ = 0; tickIndex_ < clients_.size();)
    {
        TimerClient* client = clients_[tickIndex_];
        currentRemoved_ = false;
        inClient_ = client;
        lock.unlock();
        bool keep = true;
        const bool ran = client->RunTick(keep);
        lock.lock();
        inClient_ = nullptr;
        changed_.notify_all();
        if (currentRemoved_)
        {
            // It went during its own call; the next client has moved into its place.
            continue;
        }
        if (!ran || keep)
        {
            ++tickIndex_;
            continue;
        }
        clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(tickIndex_));
        client->service_ = nullptr;
        if (clients_.empty())
        {
            StopTimer(lock);
        }
    }
    ticking_ = false;
    tickThread_ = {};
    changed_.notify_all();
}

bool TimerService::ClaimDue(int64_t now, int64_t margin)
{
    if (now < nextDue_ + margin)
    {
        return false;
    }
    nextDue_ += periodMs_;
    if (nextDue_ <= now)
    {
        nextDue_ = now + periodMs_;
    }
    return true;
}

bool TimerService::PumpDue()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_ || ticking_ || !ClaimDue(clock_(), 0))
        {
            return false;
        }
    }
    Tick();
    return true;
}

void TimerService::StartTimer()
{
    running_ = true;
    nextDue_ = clock_() + periodMs_;
    if (!wantsServiceThread_)
    {
        return;
    }
    stopService_ = false;
    if (serviceThread_.joinable() && serviceLoopEnded_)
    {
        // Stopped from inside its own tick, it has left its loop since: it is only returning (the
        // lock it released was its last touch), so joining it here is short.
        serviceThread_.join();
    }
    if (!serviceThread_.joinable())
    {
        serviceLoopEnded_ = false;
        serviceThread_ = std::thread(&TimerService::ServiceLoop, this);
    }
    // A thread told to stop from inside its own tick and still in its loop carries on.
}

void TimerService::StopTimer(std::unique_lock<std::mutex>& lock)
{
    running_ = false;
    if (!serviceThread_.joinable())
    {
        return;
    }
    stopService_ = true;
    changed_.notify_all();
    if (serviceThread_.get_id() == std::this_thread::get_id())
    {
        return; // the loop ends after this tick, unless a new client restarts it first
    }
    std::thread stopping = std::move(serviceThread_);
    lock.unlock();
    stopping.join();
    lock.lock();
}

void TimerService::ServiceLoop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopService_)
    {
        int64_t waitMs = periodMs_;
        if (running_ && !ticking_)
        {
            const int64_t now = clock_();
            if (ClaimDue(now, lateMarginMs_))
            {
                lock.unlock();
                Tick();
                lock.lock();
                serviceTicks_.fetch_add(1, std::memory_order_acq_rel);
                changed_.notify_all();
                continue;
            }
            waitMs = std::clamp<int64_t>(nextDue_ + lateMarginMs_ - now, 1, periodMs_);
        }
        changed_.wait_for(lock, std::chrono::milliseconds(waitMs));
    }
    // Stopped from inside its own tick and not restarted: the next start or JoinServiceThread joins
    // it. It is never detached, which could leave it running in a library its host has unloaded.
    serviceLoopEnded_ = true;
}

void TimerService::JoinServiceThread()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!serviceThread_.joinable() || serviceThread_.get_id() == std::this_thread::get_id())
    {
        return;
    }
    if (!clients_.empty())
    {
        return; // still serving
    }
    stopService_ = true;
    changed_.notify_all();
    std::thread stopping = std::move(serviceThread_);
    lock.unlock();
    stopping.join();
}

void TimerService::SetClock(Clock clock, int32_t lateMarginMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!clients_.empty())
    {
        return;
    }
    clock_ = clock ? std::move(clock) : Clock(&TimerService::SteadyMilliseconds);
    lateMarginMs_ = lateMarginMs < 0 ? periodMs_ / 2 : lateMarginMs;
}

void TimerService::WakeServiceThread()
{
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
}

bool TimerService::WaitForServiceTicks(uint64_t ticks, int32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return ServiceTicks() >= ticks; });
}
