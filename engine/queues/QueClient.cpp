/*
 * Keeps waiting senders in a first-in, first-out list threaded through their own next_ pointers,
 * so queuing allocates nothing. ServePending takes each sender off the head before it writes,
 * which lets the sender append itself again from inside its own WriteMessage.
 */
#include "engine/queues/QueClient.h"

#include "engine/queues/QueueMessageHeader.h"

#include <algorithm>

void QueuedUsers::Append(QueClient* sender)
{
    if (sender == nullptr || sender->queued_)
    {
        return;
    }
    sender->next_ = nullptr;
    sender->queued_ = true;
    if (tail_ != nullptr)
    {
        tail_->next_ = sender;
    }
    else
    {
        head_ = sender;
    }
    tail_ = sender;
}

bool QueuedUsers::Unlink(QueClient* sender)
{
    QueClient* previous = nullptr;
    for (QueClient* walk = head_; walk != nullptr; previous = walk, walk = walk->next_)
    {
        if (walk != sender)
        {
            continue;
        }
        (previous != nullptr ? previous->next_ : head_) = walk->next_;
        if (tail_ == walk)
        {
            tail_ = previous;
        }
        walk->next_ = nullptr;
        walk->queued_ = false;
        return true;
    }
    return false;
}

void QueuedUsers::Clear()
{
    head_ = tail_ = nullptr;
}

bool QueuedUsers::ServePending(my_output_stream& stream, int32_t free, int32_t maxPayload)
{
    if (head_ == nullptr)
    {
        return false;
    }
    // The tail at the start bounds the pass: a sender that appends itself again lands behind this
    // one and cannot keep the loop running.
    const QueClient* lastOfPass = tail_;
    bool wrote = false;
    while (head_ != nullptr)
    {
        QueClient* sender = head_;
        // The upper bound is raised to zero because std::clamp needs its limits in order, and
        // maxPayload may be negative for a tiny ring.
        const int32_t size = std::clamp(sender->MessageSize(maxPayload), 0, std::max(maxPayload, 0));
        // A 100-byte payload needs 208 free bytes to be served but uses up only 112, as the margin
        // is checked and not spent.
        if (free < size + QueueMessageHeader::Size + ServeMargin)
        {
            break;
        }
        head_ = sender->next_;
        if (head_ == nullptr)
        {
            tail_ = nullptr;
        }
        sender->next_ = nullptr;
        sender->queued_ = false;
        sender->WriteMessage(stream, size);
        free -= size + QueueMessageHeader::Size;
        wrote = true;
        if (sender == lastOfPass)
        {
            break;
        }
    }
    return wrote;
}
