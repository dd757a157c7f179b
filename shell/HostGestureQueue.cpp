/*
 * Passes calls from the producing threads to the delivering side through a ring, with a backlog
 * behind it for what finds no room. Push and Feed empty the backlog oldest first, and a new call
 * enters the ring directly only when nothing older waits, which keeps the order.
 */
#include "shell/HostGestureQueue.h"

#include "platform/vst/VstAbi.h"

uint32_t HostGestureQueue::Push(Call call)
{
    const std::lock_guard<std::recursive_mutex> lock(producerLock_);
    call.stamp = ++lastStamp_;
    Feed();
    if (backlog_.empty() && TryWrite(call))
    {
        return call.stamp;
    }
    if (call.opcode == audioMasterAutomate)
    {
        // The parameter's last move still waiting, with no begin or end of it after: it moves on to here.
        for (auto it = backlog_.rbegin(); it != backlog_.rend(); ++it)
        {
            if (it->index != call.index)
            {
                // Other parameters' calls do not block the merge.
                continue;
            }
            if (it->opcode == audioMasterAutomate)
            {
                it->value = call.value;
                it->stamp = call.stamp;
                it->epoch = call.epoch;
                return call.stamp;
            }
            break;
        }
    }
    backlog_.push_back(call);
    return call.stamp;
}

void HostGestureQueue::Feed()
{
    const std::lock_guard<std::recursive_mutex> lock(producerLock_);
    size_t moved = 0;
    while (moved < backlog_.size() && TryWrite(backlog_[moved]))
    {
        ++moved;
    }
    backlog_.erase(backlog_.begin(), backlog_.begin() + static_cast<std::ptrdiff_t>(moved));
}

bool HostGestureQueue::IsEmpty() const
{
    return backlog_.empty() && !RingHoldsCalls();
}

bool HostGestureQueue::TryWrite(const Call& call)
{
    const int32_t written = written_.load(std::memory_order_relaxed);
    const int32_t next = (written + 1) % kRingSize;
    // One slot stays free to tell full from empty: with read at 0 and written at 256, next is 0
    // and the ring is full.
    if (next == read_.load(std::memory_order_acquire))
    {
        return false;
    }
    ring_[static_cast<size_t>(written)] = call;
    // Release order publishes the slot's contents before the new index is seen.
    written_.store(next, std::memory_order_release);
    return true;
}
