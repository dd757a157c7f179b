/*
 * Collects clients asking for idle time, each listed once however often it posts, until TakeAll
 * hands over the whole batch and leaves the list empty.
 */
#include "engine/queues/IdleRequestMailbox.h"

#include <algorithm>

void IdleRequestMailbox::Post(IdleClient* client)
{
    if (client == nullptr)
    {
        return;
    }
    std::lock_guard lock(mutex_);
    if (std::find(requests_.begin(), requests_.end(), client) == requests_.end())
    {
        requests_.push_back(client);
    }
    hasRequests_.store(true, std::memory_order_release);
}

// Reaches only requests still waiting: a pointer TakeAll has already handed out stays in its
// caller's list.
void IdleRequestMailbox::Withdraw(IdleClient* client)
{
    std::lock_guard lock(mutex_);
    std::erase(requests_, client);
    hasRequests_.store(!requests_.empty(), std::memory_order_release);
}

std::vector<IdleClient*> IdleRequestMailbox::TakeAll()
{
    std::vector<IdleClient*> taken;
    if (!HasRequests())
    {
        return taken;
    }
    std::lock_guard lock(mutex_);
    taken.swap(requests_);
    hasRequests_.store(false, std::memory_order_release);
    return taken;
}
