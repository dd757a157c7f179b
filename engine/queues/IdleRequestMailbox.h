#pragma once

#include <atomic>
#include <mutex>
#include <vector>

class IdleClient;

// Idle-client registrations asked for on a thread that may not write into the DSP-to-GUI queue
// (only that queue's producer, the audio thread, may send "idle"; a second writer would corrupt
// the ring). Any such thread posts here; the GUI thread polls the flag on its timer tick and takes
// the requests. Posting may wait briefly on a lock, so the audio thread keeps using the queue.
class IdleRequestMailbox
{
public:
    // Any thread but the audio thread. A client already waiting is not added twice.
    void Post(IdleClient* client);
    // GUI thread: a client destroyed before its request was taken must be withdrawn.
    void Withdraw(IdleClient* client);
    // Cheap enough to ask on every tick.
    bool HasRequests() const { return hasRequests_.load(std::memory_order_acquire); }
    // GUI thread: the waiting requests in posting order; the mailbox is empty afterwards.
    std::vector<IdleClient*> TakeAll();

private:
    std::atomic<bool> hasRequests_{false};
    mutable std::mutex mutex_;
    std::vector<IdleClient*> requests_;
};
