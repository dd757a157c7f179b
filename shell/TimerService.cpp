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
    static TimerService service;
    return service;
}

TimerService::TimerService(Clock clock, int32_t periodMs)
    : clock_(std::move(clock)), periodMs_(std::max(periodMs, 1))
{
    if (!clock_)
    {
        clock_ = []
        {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
}

TimerService::~TimerService()
{
    // Clients that outlive the service must not reach back into it from their destructors.
    for (TimerClient* client : clients_)
    {
        client->service_ = nullptr;
    }
    clients_.clear();
    StopTimer();
}

bool TimerService::IsRegistered(const TimerClient* client) const
{
    return std::find(clients_.begin(), clients_.end(), client) != clients_.end();
}

void TimerService::Add(TimerClient* client)
{
    if (client == nullptr || IsRegistered(client))
    {
        return;
    }
    if (client->service_ != nullptr)
    {
        client->service_->Remove(client);
    }
    clients_.push_back(client);
    client->service_ = this;
    if (clients_.size() == 1)
    {
        StopTimer();
        StartTimer();
    }
}

void TimerService::Remove(TimerClient* client)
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
    if (clients_.empty())
    {
        StopTimer();
    }
}

void TimerService::Tick()
{
    if (ticking_)
    {
        return;
    }
    ticking_ = true;
    for (tickIndex_ = 0; tickIndex_ < clients_.size();)
    {
        TimerClient* client = clients_[tickIndex_];
        currentRemoved_ = false;
        const bool keep = client->OnTimer();
        if (currentRemoved_)
        {
            // It went during its own call; the next client has moved into its place.
            continue;
        }
        if (keep)
        {
            ++tickIndex_;
        }
        else
        {
            clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(tickIndex_));
            client->service_ = nullptr;
            if (clients_.empty())
            {
                StopTimer();
            }
        }
    }
    ticking_ = false;
}

bool TimerService::PumpDue()
{
    if (!running_ || ticking_)
    {
        return false;
    }
    const int64_t now = clock_();
    if (now < nextDue_)
    {
        return false;
    }
    nextDue_ += periodMs_;
    if (nextDue_ <= now)
    {
        nextDue_ = now + periodMs_;
    }
    Tick();
    return true;
}

void TimerService::StartTimer()
{
    running_ = true;
    nextDue_ = clock_() + periodMs_;
}

void TimerService::StopTimer()
{
    running_ = false;
}
