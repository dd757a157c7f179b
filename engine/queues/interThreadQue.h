#pragma once

#include "engine/queues/InterThreadQueBase.h"
#include "engine/queues/MyLinkedBlockQue.h"
#include "engine/queues/QueClient.h"
#include "engine/queues/QueueMessageHeader.h"
#include "engine/queues/lock_free_fifo.h"
#include "engine/queues/my_output_stream.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// The receiver of a queue. The stream is positioned at the payload and yields exactly the
// payload's bytes (stream.Remaining() tells how many are left); what the receiver leaves unread is
// skipped before the next header is read.
class interThreadQueUser
{
public:
    virtual ~interThreadQueUser() = default;
    virtual void OnQueMessage(int32_t handle, int32_t id, my_input_stream& stream) = 0;
};

// A single-producer, single-consumer message queue between the audio thread and the GUI thread:
// a lock-free ring, an unbounded overflow that takes over when the ring is full, and the senders
// waiting for room. Writes never block and never fail; messages arrive in the order they were
// written, and nothing is dropped but a whole message superseded while it waited (WriteMessage).
//
// Producer thread: Write, Commit, Flush, AddPendingSender and the my_output_stream face (which
// commits after every write). Consumer thread: Read and ReadAndDispatch. Readable, IsEmpty and
// IsDirect may be asked from either thread (monitoring values). Reset only while neither side runs.
class interThreadQue : public InterThreadQueBase, public my_output_stream, private QueuedUsers
{
public:
    explicit interThreadQue(int32_t capacity);
    interThreadQue(const interThreadQue&) = delete;
    interThreadQue& operator=(const interThreadQue&) = delete;

    // Producer.
    void Write(int32_t count, const void* data) override;
    void Commit() override;
    // Moves the overflow and then the waiting messages that fit into the ring and publishes them;
    // when nothing waits, serves the waiting senders that fit.
    void Flush();
    // immediate: the sender writes its whole message now (into the overflow if the ring is full).
    // Otherwise it waits for room, once however often it is added.
    void AddPendingSender(QueClient* sender, bool immediate);
    bool HasPendingSenders() const { return HasPending(); }

    // A whole message. When the ring has no room for it, it waits with the others that did not fit;
    // a waiting message with the same key (handle, id and the payload's first keyBytes bytes) is
    // then dropped, as the newer one says all it said: what waits is bounded by the number of keys,
    // however often a sender repeats itself. Waiting messages keep the order of their last writes.
    // keyBytes < 0: never replaced. A producer writes either whole messages or through the byte
    // face, not both.
    void WriteMessage(const QueueMessageHeader& header, const void* payload, int32_t keyBytes);

    // The stream face: each write is published at once, so a reader may see a header before its
    // payload (it waits for the rest).
    void Write(const void* data, int32_t count) override;
    void Send() override { Commit(); }

    // Consumer.
    void Read(int32_t count, void* data) override;
    // Reads the complete messages there are and hands each to the user. A message too long for
    // the ring is collected over several calls; the call that delivers it reads nothing more.
    void ReadAndDispatch(interThreadQueUser& user);

    bool IsEmpty() const override;
    int32_t Readable() const override;
    // False from the moment a write did not fit into the ring until a flush has emptied the overflow
    // and moved every waiting message in.
    bool IsDirect() const { return direct_.load(std::memory_order_relaxed); }
    int32_t UsableSize() const { return ring_.UsableSize(); }
    // The largest payload a waiting sender is offered: its message, header and margin then fit into
    // an empty ring, so no sender can wait forever.
    int32_t MaxPendingPayload() const { return UsableSize() - QueueMessageHeader::Size - ServeMargin; }

    void Reset();

    // Marks the calling thread as the producer while the scope lasts, so that code which may run
    // on several threads can ask IsProducerThread before writing: any other thread writing would
    // be a second producer.
    class ProducerScope
    {
    public:
        explicit ProducerScope(interThreadQue& queue);
        ~ProducerScope();
        ProducerScope(const ProducerScope&) = delete;
        ProducerScope& operator=(const ProducerScope&) = delete;

    private:
        interThreadQue& queue_;
        std::thread::id previous_;
    };
    bool IsProducerThread() const;

private:
    void Dispatch(interThreadQueUser& user, InterThreadQueBase& source, const QueueMessageHeader& header);
    void MoveWaitingIn();

    struct WaitingMessage
    {
        std::string key;            // empty: never replaced
        std::vector<uint8_t> bytes; // header and payload
    };

    std::atomic<bool> direct_{true};
    lock_free_fifo ring_;
    MyLinkedBlockQue overflow_;
    // Producer side only; waitingBytes_ lets the consumer ask.
    std::list<WaitingMessage> waiting_;
    std::unordered_map<std::string, std::list<WaitingMessage>::iterator> waitingByKey_;
    std::atomic<int64_t> waitingBytes_{0};
    MyLinkedBlockQue assembly_;
    bool messagePending_ = false;
    QueueMessageHeader pending_;
    bool dispatching_ = false;
    std::atomic<std::thread::id> producerThread_{};
};
