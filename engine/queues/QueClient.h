#pragma once

#include <cstdint>

class my_output_stream;

// A sender that writes its message when the queue has room for it (large or frequent messages:
// the audio-side parameters). Its link and flag belong to the queue's producer thread.
class QueClient
{
public:
    virtual ~QueClient() = default;

    // Payload size it will write, at most maxPayload; a sender with more to say writes what fits
    // and queues itself again.
    virtual int32_t MessageSize(int32_t maxPayload) = 0;
    // Writes one whole message: handle, id, payloadSize as the length, then exactly payloadSize
    // payload bytes.
    virtual void WriteMessage(my_output_stream& stream, int32_t payloadSize) = 0;

    bool IsQueued() const { return queued_; }

private:
    friend class QueuedUsers;
    friend class interThreadQue;

    QueClient* next_ = nullptr;
    bool queued_ = false;
};

// The senders waiting for room, in arrival order.
class QueuedUsers
{
public:
    // Room kept free beyond a pending sender's message before it is served.
    static constexpr int32_t ServeMargin = 96;

    // Appends the sender unless it is already waiting.
    void Append(QueClient* sender);
    // Takes the sender out of the list; false when it was not in it.
    bool Unlink(QueClient* sender);
    // Forgets every sender (the senders themselves are not touched).
    void Clear();
    bool HasPending() const { return head_ != nullptr; }

    // Serves waiting senders in order while the next one's message, its header and the margin fit
    // into free bytes; each is asked for at most maxPayload. Senders that queue themselves again
    // during the pass wait for the next one. Returns whether any sender wrote.
    bool ServePending(my_output_stream& stream, int32_t free, int32_t maxPayload);

private:
    QueClient* head_ = nullptr;
    QueClient* tail_ = nullptr;
};
