/*
 * Carries messages from one producer to one consumer through a ring, holding back on the
 * producer's side what does not fit. Bytes written piecemeal spill into overflow_, while whole
 * messages wait in waiting_; direct_ tells the write paths whether they may go straight to the
 * ring. The producer must keep calling Flush, since held-back data reaches the ring from there or
 * from a later WriteMessage. The consumer reads only the ring, and ReadAndDispatch remembers a
 * header whose payload has not fully arrived.
 */
#include "engine/queues/interThreadQue.h"

#include "engine/queues/my_msg_que_output_stream.h"

#include <algorithm>
#include <climits>
#include <cstring>

interThreadQue::interThreadQue(int32_t capacity) : ring_(capacity) {}

void interThreadQue::Write(int32_t count, const void* data)
{
    if (count <= 0)
    {
        return;
    }
    if (!direct_.load(std::memory_order_relaxed))
    {
        overflow_.Write(count, data);
        return;
    }
    const int32_t free = ring_.FreeSpace();
    if (count <= free)
    {
        ring_.Write(count, data);
        return;
    }
    // Fill the ring to its last usable byte and keep the rest back; nothing is published until a
    // flush has moved the overflow in, so no later message can overtake this one.
    direct_.store(false, std::memory_order_relaxed);
    const auto* bytes = static_cast<const uint8_t*>(data);
    ring_.Write(free, bytes);
    overflow_.Write(count - free, bytes + free);
}

void interThreadQue::Commit()
{
    // While data is held back the ring may end in the middle of a write, so publishing is left to
    // Flush.
    if (direct_.load(std::memory_order_relaxed))
    {
        ring_.Commit();
    }
}

void interThreadQue::Write(const void* data, int32_t count)
{
    Write(count, data);
    Commit();
}

void interThreadQue::WriteMessage(const QueueMessageHeader& header, const void* payload, int32_t keyBytes)
{
    const int32_t length = std::max(header.length, 0);
    const size_t size = QueueMessageHeader::Size + static_cast<size_t>(length);
    if (!direct_.load(std::memory_order_relaxed) && overflow_.IsEmpty())
    {
        // Room the reader has made since the last write goes to what waits first.
        MoveWaitingIn();
        if (waiting_.empty())
        {
            direct_.store(true, std::memory_order_relaxed);
        }
    }
    // A 20-byte payload needs 32 free bytes. The four writes share one commit, so the reader never
    // sees part of this message.
    if (direct_.load(std::memory_order_relaxed) && static_cast<int64_t>(size) <= ring_.FreeSpace())
    {
        ring_.Write(4, &header.handle);
        ring_.Write(4, &header.id);
        ring_.Write(4, &length);
        ring_.Write(length, payload);
        ring_.Commit();
        return;
    }
    // From here a later message waits as well, even if it is short enough for the ring, so that it
    // does not overtake this one.
    direct_.store(false, std::memory_order_relaxed);
    WaitingMessage message;
    message.bytes.resize(size);
    std::memcpy(message.bytes.data(), &header.handle, 4);
    std::memcpy(message.bytes.data() + 4, &header.id, 4);
    std::memcpy(message.bytes.data() + 8, &length, 4);
    if (length > 0)
    {
        std::memcpy(message.bytes.data() + QueueMessageHeader::Size, payload, static_cast<size_t>(length));
    }
    // With keyBytes 4 the key is 12 bytes: handle, id and the first four payload bytes. A keyBytes
    // of 0 matches on handle and id alone, and one longer than the payload leaves the key empty,
    // so the message is never replaced.
    if (keyBytes >= 0 && keyBytes <= length)
    {
        message.key.assign(reinterpret_cast<const char*>(message.bytes.data()), 8);
        message.key.append(reinterpret_cast<const char*>(message.bytes.data()) + QueueMessageHeader::Size,
                           static_cast<size_t>(keyBytes));
        const auto found = waitingByKey_.find(message.key);
        if (found != waitingByKey_.end())
        {
            // The old size must be subtracted before the erase destroys the message it is read
            // from.
            waitingBytes_.fetch_sub(static_cast<int64_t>(found->second->bytes.size()),
                                    std::memory_order_relaxed);
            waiting_.erase(found->second);
            waitingByKey_.erase(found);
        }
    }
    waitingBytes_.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
    waiting_.push_back(std::move(message));
    if (!waiting_.back().key.empty())
    {
        // List iterators stay valid while other messages come and go, so the map can hold them;
        // whoever removes a keyed message from the list must remove its map entry too.
        waitingByKey_[waiting_.back().key] = std::prev(waiting_.end());
    }
}

void interThreadQue::MoveWaitingIn()
{
    // Once a long message has spilled into the overflow, the next one must stay back, or its bytes
    // would land in the middle of the first.
    while (!waiting_.empty() && overflow_.IsEmpty())
    {
        WaitingMessage& message = waiting_.front();
        const auto size = static_cast<int32_t>(message.bytes.size());
        const int32_t free = ring_.FreeSpace();
        // With 1023 usable bytes and 400 free, a 900-byte message waits, since it can fit later. A
        // 3000-byte one never can, so 400 bytes go into the ring and 2600 into the overflow.
        if (size <= free)
        {
            ring_.Write(size, message.bytes.data());
        }
        else if (free > 0 && size > ring_.UsableSize())
        {
            // Never whole in the ring: the reader gathers it while the rest goes through the overflow.
            ring_.Write(free, message.bytes.data());
            overflow_.Write(size - free, message.bytes.data() + free);
        }
        else
        {
            break;
        }
        waitingBytes_.fetch_sub(size, std::memory_order_relaxed);
        if (!message.key.empty())
        {
            // This comes before pop_front because message refers to the list's front element.
            waitingByKey_.erase(message.key);
        }
        waiting_.pop_front();
    }
    ring_.Commit();
}

void interThreadQue::Flush()
{
    if (!direct_.load(std::memory_order_relaxed))
    {
        // The overflow goes first: it continues a message whose beginning is already in the ring.
        overflow_.DrainInto(ring_);
        ring_.Commit();
        if (overflow_.IsEmpty())
        {
            MoveWaitingIn();
        }
        if (overflow_.IsEmpty() && waiting_.empty())
        {
            direct_.store(true, std::memory_order_relaxed);
        }
        // Pending senders are not served in this call, even if the queue has just become direct
        // again; they get their turn at the next Flush.
        return;
    }
    if (HasPending())
    {
        my_msg_que_output_stream writer(*this);
        if (ServePending(writer, ring_.FreeSpace(), MaxPendingPayload()))
        {
            Commit();
        }
    }
}

void interThreadQue::AddPendingSender(QueClient* sender, bool immediate)
{
    if (sender == nullptr)
    {
        return;
    }
    if (!immediate)
    {
        Append(sender);
        return;
    }
    // A sender still waiting in the list writes now; leaving it linked with its flag cleared would
    // let a later add link it a second time.
    Unlink(sender);
    sender->queued_ = false;
    my_msg_que_output_stream writer(*this);
    // No size limit is given, because whatever exceeds the ring's room goes to the overflow.
    const int32_t size = std::max(sender->MessageSize(INT32_MAX), 0);
    sender->WriteMessage(writer, size);
    Commit();
}

void interThreadQue::Read(int32_t count, void* data)
{
    ring_.Read(count, data);
}

void interThreadQue::Dispatch(interThreadQueUser& user, InterThreadQueBase& source,
                              const QueueMessageHeader& header)
{
    my_msg_que_input_stream stream(source, header.length);
    try
    {
        user.OnQueMessage(header.handle, header.id, stream);
    }
    catch (...)
    {
        // Even when the receiver throws, the rest of its payload must be consumed, or the next
        // read would take payload bytes for a header.
        stream.SkipRest();
        throw;
    }
    stream.SkipRest();
}

void interThreadQue::ReadAndDispatch(interThreadQueUser& user)
{
    // A receiver that serves the queue again from inside a message would read in the middle of a
    // payload.
    if (dispatching_)
    {
        return;
    }
    dispatching_ = true;
    struct Guard
    {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{dispatching_};

    if (messagePending_)
    {
        // With 1023 usable bytes and a 3000-byte payload, the ring holds at most 1011 payload
        // bytes behind the header. If the producer refills it fully between calls, the calls
        // gather 1011, 1023 and 966 bytes.
        if (ring_.UsableSize() <= pending_.length)
        {
            // Never whole in the ring: gather it. The readable bytes lie in at most two stretches.
            while (assembly_.Readable() < pending_.length && ring_.TransferTo(assembly_, pending_.length) > 0)
            {
            }
            if (assembly_.Readable() == pending_.length)
            {
                // The pending state is cleared before the dispatch, so a receiver that throws does
                // not leave a consumed message marked as outstanding.
                messagePending_ = false;
                const QueueMessageHeader header = pending_;
                pending_ = {};
                Dispatch(user, assembly_, header);
                assembly_.Reset();
            }
            return;
        }
        if (ring_.Readable() < pending_.length)
        {
            return;
        }
        messagePending_ = false;
        const QueueMessageHeader header = pending_;
        pending_ = {};
        Dispatch(user, ring_, header);
    }

    while (ring_.Readable() >= QueueMessageHeader::Size)
    {
        my_msg_que_input_stream headerStream(ring_, QueueMessageHeader::Size);
        QueueMessageHeader header;
        header.handle = headerStream.ReadInt32();
        header.id = headerStream.ReadInt32();
        // A negative length counts as zero, so such a message is delivered with no payload.
        header.length = std::max(headerStream.ReadInt32(), 0);
        if (ring_.Readable() < header.length)
        {
            // The header has already left the ring and cannot be read again, so it is kept and the
            // next call resumes at the payload.
            pending_ = header;
            messagePending_ = true;
            return;
        }
        Dispatch(user, ring_, header);
    }
}

bool interThreadQue::IsEmpty() const
{
    return ring_.IsEmpty() && overflow_.IsEmpty() && waitingBytes_.load(std::memory_order_relaxed) == 0;
}

int32_t interThreadQue::Readable() const
{
    // This sum can exceed what the consumer can read now, as it includes bytes still held on the
    // producer's side. Bytes already gathered in assembly_ are not counted.
    return static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(ring_.Readable()) +
                                                      overflow_.Readable() +
                                                      waitingBytes_.load(std::memory_order_relaxed),
                                                  INT32_MAX));
}

void interThreadQue::Reset()
{
    ring_.Reset();
    overflow_.Reset();
    waiting_.clear();
    waitingByKey_.clear();
    waitingBytes_.store(0, std::memory_order_relaxed);
    assembly_.Reset();
    direct_.store(true, std::memory_order_relaxed);
    messagePending_ = false;
    pending_ = {};
    Clear();
}

interThreadQue::ProducerScope::ProducerScope(interThreadQue& queue)
    : queue_(queue),
      previous_(queue.producerThread_.exchange(std::this_thread::get_id(), std::memory_order_acq_rel))
{
}

interThreadQue::ProducerScope::~ProducerScope()
{
    queue_.producerThread_.store(previous_, std::memory_order_release);
}

bool interThreadQue::IsProducerThread() const
{
    // Before any scope has been opened the stored id is the default one, which matches no running
    // thread, so the answer is false everywhere.
    return producerThread_.load(std::memory_order_acquire) == std::this_thread::get_id();
}
