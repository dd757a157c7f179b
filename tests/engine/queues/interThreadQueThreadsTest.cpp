/*
 * Puts interThreadQue under real threads and checks what arrives. In the soak test, two threads
 * each write one queue and read the other: SoakProducer numbers its messages per stream,
 * SoakChecker verifies them on dispatch, and RunSide alternates the two. Both ends must agree on
 * the header (handle, id, size) and the payload layout. In the idle test, one thread inside a
 * ProducerScope writes to the queue while two others post to a mailbox, and the main thread reads
 * both.
 */
#include "engine/queues/IdleRequestMailbox.h"
#include "engine/queues/QueClient.h"
#include "engine/queues/QueueMonitorMarks.h"
#include "engine/queues/interThreadQue.h"
#include "engine/queues/my_msg_que_output_stream.h"

#include "QueueTestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace
{
constexpr int32_t kSoakId = 0x736F616B; // "soak"

// Payload: stream number, sequence number, checksum, then the data bytes.
struct SoakMessage
{
    int32_t stream = 0;
    int32_t sequence = 0;
    std::vector<uint8_t> data;
};

// Stream and sequence go into the starting value, so intact data under a wrong number still fails.
// The shift by 8 keeps the sequence clear of the small stream numbers: stream 2, sequence 3
// contributes 0x302. With size 0, data is not dereferenced.
uint32_t Checksum(int32_t stream, int32_t sequence, const uint8_t* data, size_t size)
{
    uint32_t hash = 2166136261u ^ static_cast<uint32_t>(stream) ^ (static_cast<uint32_t>(sequence) << 8);
    for (size_t i = 0; i < size; ++i)
    {
        hash = (hash ^ data[i]) * 16777619u;
    }
    return hash;
}

int32_t PayloadSize(const SoakMessage& message)
{
    // The 12 bytes are the three 32-bit words ahead of the data. WritePayload must write exactly
    // this many bytes, because the size goes out before the payload.
    return 12 + static_cast<int32_t>(message.data.size());
}

void WritePayload(my_output_stream& stream, const SoakMessage& message)
{
    stream.WriteInt32(message.stream);
    stream.WriteInt32(message.sequence);
    stream.WriteInt32(static_cast<int32_t>(
        Checksum(message.stream, message.sequence, message.data.data(), message.data.size())));
    stream.Write(message.data.data(), static_cast<int32_t>(message.data.size()));
}

// A waiting sender with its own backlog; it queues itself again while it has more.
class BacklogSender : public QueClient
{
public:
    BacklogSender(interThreadQue& queue, int32_t stream) : queue_(queue), stream_(stream) {}

    // Looks at the front message without removing it. The backlog must not be empty here or in
    // WriteMessage, as front() would then be undefined.
    int32_t MessageSize(int32_t) override { return PayloadSize(backlog.front()); }

    void WriteMessage(my_output_stream& stream, int32_t payloadSize) override
    {
        const SoakMessage& message = backlog.front();
        stream.WriteInt32(stream_);
        stream.WriteInt32(kSoakId);
        stream.WriteInt32(payloadSize);
        WritePayload(stream, message);
        // message refers into the deque, so it must be written completely before this pop destroys
        // it.
        backlog.pop_front();
        if (!backlog.empty())
        {
            queue_.AddPendingSender(this, false);
        }
    }

    std::deque<SoakMessage> backlog;

private:
    interThreadQue& queue_;
    int32_t stream_;
};

// Checks every message: whole, in order per stream, checksum right.
class SoakChecker : public interThreadQueUser
{
public:
    explicit SoakChecker(int streams) : nextSequence_(static_cast<size_t>(streams), 0) {}

    void OnQueMessage(int32_t handle, int32_t id, my_input_stream& stream) override
    {
        // Counted before the checks, so a damaged message still brings RunSide closer to its
        // expected count and shows up as a fault, not as a missing message.
        ++received;
        const int32_t length = stream.Remaining();
        std::vector<uint8_t> payload(static_cast<size_t>(length));
        stream.Read(payload.data(), length);
        // Below 12 bytes, word() would read past the buffer and the unsigned size() - 12 would
        // wrap. Exactly 12 is valid and means no data.
        if (id != kSoakId || length < 12)
        {
            ++faults;
            return;
        }
        const auto word = [&](size_t at)
        {
            // Lowest byte first: 34 12 00 00 gives 0x1234. The top byte is made unsigned because
            // 128 or more shifted by 24 does not fit a signed int.
            return static_cast<int32_t>(payload[at] | payload[at + 1] << 8 | payload[at + 2] << 16 |
                                        static_cast<uint32_t>(payload[at + 3]) << 24);
        };
        const int32_t streamNumber = word(0);
        const int32_t sequence = word(4);
        const auto checksum = static_cast<uint32_t>(word(8));
        if (streamNumber != handle || streamNumber < 0 ||
            streamNumber >= static_cast<int32_t>(nextSequence_.size()))
        {
            ++faults;
            return;
        }
        // The expected number advances even on a mismatch. Two swapped neighbours cost two faults,
        // while a lost message fails the rest of its stream: expecting 5 it gets 6, then expecting
        // 6 it gets 7.
        if (sequence != nextSequence_[static_cast<size_t>(streamNumber)]++)
        {
            ++faults;
        }
        if (checksum != Checksum(streamNumber, sequence, payload.data() + 12, payload.size() - 12))
        {
            ++faults;
        }
    }

    int received = 0;
    int faults = 0;

private:
    std::vector<int32_t> nextSequence_;
};

// One side's producer: writes its share of messages in the three ways the system does.
class SoakProducer
{
public:
    static constexpr int kSenders = 3;
    // Stream 0 belongs to my_msg_que_output_stream, 1 to direct writes and 2 to 4 to the backlog
    // senders. Order is checked within a stream, so the routes may overtake one another.
    static constexpr int kStreams = 2 + kSenders;

    SoakProducer(interThreadQue& queue, int count, uint32_t seed) : queue_(queue), left_(count), random_(seed)
    {
        for (int i = 0; i < kSenders; ++i)
        {
            senders_.push_back(std::make_unique<BacklogSender>(queue, 2 + i));
        }
    }

    // Writes one message (or nothing when done); flushes now and then. False when all is out.
    bool Step()
    {
        // Holds back new messages once Readable() reaches four times the usable size, which limits
        // the build-up behind a slow reader. left_ stays unchanged, so a later call tries again.
        if (left_ > 0 && queue_.Readable() < 4 * queue_.UsableSize())
        {
            WriteOne();
            --left_;
        }
        // About one call in four flushes while messages remain, so written data is left waiting at
        // times. After the last message every call flushes.
        if (left_ == 0 || (random_() & 3) == 0)
        {
            queue_.Flush();
        }
        // An empty count is not enough to stop: pending senders are owned by this producer, so
        // they must have had their turn before it is destroyed.
        return left_ > 0 || !queue_.IsDirect() || queue_.HasPendingSenders();
    }

private:
    std::vector<uint8_t> Data(int32_t size)
    {
        std::vector<uint8_t> data(static_cast<size_t>(size));
        for (auto& byte : data)
        {
            byte = static_cast<uint8_t>(random_());
        }
        return data;
    }

    // Gives 0 to 199 bytes in about 70% of cases, 0 to 3999 in 20%, and otherwise a size tied to
    // the ring: a usable size of 1000 yields 960 to 2959. Below a usable size of 40 the result
    // could be negative.
    int32_t DirectSize()
    {
        const uint32_t pick = random_() % 100;
        const int32_t usable = queue_.UsableSize();
        if (pick < 70)
        {
            return static_cast<int32_t>(random_() % 200);
        }
        if (pick < 90)
        {
            return static_cast<int32_t>(random_() % 4000);
        }
        // Around and well past the ring's usable size.
        return usable - 40 + static_cast<int32_t>(random_() % static_cast<uint32_t>(2 * usable));
    }

    // Out of ten draws, four use the message stream, three write straight to the queue and three
    // go through a sender. The sequence number is taken when the message is made, which fixes its
    // place in the stream.
    void WriteOne()
    {
        const uint32_t way = random_() % 10;
        if (way < 4)
        {
            SoakMessage message{0, sequences_[0]++, Data(DirectSize())};
            my_msg_que_output_stream stream(queue_, 0, kSoakId);
            stream.WriteInt32(PayloadSize(message));
            WritePayload(stream, message);
            stream.Send();
        }
        else if (way < 7)
        {
            SoakMessage message{1, sequences_[1]++, Data(DirectSize())};
            my_output_stream& stream = queue_;
            stream.WriteInt32(1);
            stream.WriteInt32(kSoakId);
            stream.WriteInt32(PayloadSize(message));
            WritePayload(stream, message);
        }
        else
        {
            const int index = static_cast<int>(random_() % kSenders);
            BacklogSender& sender = *senders_[static_cast<size_t>(index)];
            const int32_t size = static_cast<int32_t>(random_() % 3000);
            sender.backlog.push_back(SoakMessage{2 + index, sequences_[2 + index]++, Data(size)});
            queue_.AddPendingSender(&sender, way == 9);
        }
    }

    interThreadQue& queue_;
    int left_;
    std::mt19937 random_;
    std::vector<std::unique_ptr<BacklogSender>> senders_;
    int32_t sequences_[kStreams] = {};
};

// Runs one side: produce on one queue, consume the other, until both are done. A side that makes
// no progress for a very long time gives up so that a lost message fails instead of hanging.
void RunSide(SoakProducer& producer, interThreadQue& incoming, SoakChecker& checker, int expected,
             const std::function<void()>& beforeReading)
{
    bool producing = true;
    // Counts passes in a row in which production was over and nothing arrived; one received
    // message sets it back to 0.
    int idle = 0;
    while ((producing || checker.received < expected) && idle < 2000000)
    {
        producing = producer.Step();
        const int before = checker.received;
        // Runs ahead of the read so that the marks are noted before this pass takes anything out
        // of the queue.
        beforeReading();
        incoming.ReadAndDispatch(checker);
        if (checker.received == before && !producing)
        {
            ++idle;
            std::this_thread::yield();
        }
        else
        {
            idle = 0;
        }
    }
}
} // namespace

TEST(InterThreadQueThreads, SoakOfBothQueuesDeliversEveryMessageWholeAndInOrder)
{
    constexpr int kMessages = 1200;
    interThreadQue dspToGui(10000);
    interThreadQue guiToDsp(32768);
    // Shared by both threads: each notes the queue it reads, and the gui side also resets the
    // marks on every 64th pass, so noting and resetting can overlap.
    QueueMonitorMarks marks;
    SoakChecker guiReceived(SoakProducer::kStreams);
    SoakChecker dspReceived(SoakProducer::kStreams);

    std::thread audio(
        [&]
        {
            // The fixed seed repeats the random numbers but not the whole run, since Step's
            // hold-back depends on the reader's pace and shifts what each draw is used for.
            SoakProducer producer(dspToGui, kMessages, 1234);
            RunSide(producer, guiToDsp, dspReceived, kMessages, [&] { marks.NoteGuiToDsp(guiToDsp); });
        });
    std::thread gui(
        [&]
        {
            SoakProducer producer(guiToDsp, kMessages, 5678);
            int ticks = 0;
            RunSide(producer, dspToGui, guiReceived, kMessages,
                    [&]
                    {
                        marks.NoteDspToGui(dspToGui);
                        if (++ticks % 64 == 0)
                        {
                            marks.TakeAndReset(); // the monitor's repaint
                        }
                    });
        });
    audio.join();
    gui.join();

    EXPECT_EQ(guiReceived.received, kMessages);
    EXPECT_EQ(guiReceived.faults, 0);
    EXPECT_EQ(dspReceived.received, kMessages);
    EXPECT_EQ(dspReceived.faults, 0);
    EXPECT_TRUE(dspToGui.IsEmpty());
    EXPECT_TRUE(guiToDsp.IsEmpty());
}

// Idle registrations from every thread: the queue's producer sends "idle" through the queue, any
// other thread posts to the mailbox, so the queue never has a second writer.
TEST(InterThreadQueThreads, IdleRequestsFromForeignThreadsBypassTheQueue)
{
    constexpr uintptr_t kPerThread = 300;
    interThreadQue dspToGui(10000);
    IdleRequestMailbox mailbox;
    std::atomic<int> producerRequests{0};

    const auto requestIdle = [&](IdleClient* client)
    {
        if (dspToGui.IsProducerThread())
        {
            my_output_stream& stream = dspToGui;
            const auto bits = reinterpret_cast<uintptr_t>(client);
            stream.WriteInt32(-4);
            stream.WriteInt32(QueueMessageId::idle);
            stream.WriteInt32(8);
            // The pointer travels as two 32-bit halves, low half first, matching the reads in Gui.
            // Widening to 64 bits keeps the shift by 32 defined where uintptr_t has 32 bits.
            stream.WriteInt32(static_cast<int32_t>(bits & 0xFFFFFFFFu));
            stream.WriteInt32(static_cast<int32_t>(static_cast<uint64_t>(bits) >> 32));
            producerRequests.fetch_add(1);
        }
        else
        {
            mailbox.Post(client);
        }
    };
    // Makes distinct pointer values that this test uses as keys and does not dereference: thread
    // 1, n 5 gives 0x100005 << 4 = 0x1000050. n must stay below 2^20 or it would run into the
    // thread number.
    const auto clientOf = [](uintptr_t thread, uintptr_t n)
    { return reinterpret_cast<IdleClient*>((thread << 20 | n) << 4); };

    std::atomic<bool> audioDone{false};
    std::thread audio(
        [&]
        {
            // Without this scope requestIdle would not see the audio thread as the producer and
            // would post to the mailbox instead.
            interThreadQue::ProducerScope scope(dspToGui);
            for (uintptr_t n = 0; n < kPerThread; ++n)
            {
                queue_test::SendFieldByField(dspToGui, 7, 1, queue_test::Pattern(n % 50, 1));
                requestIdle(clientOf(1, n));
                dspToGui.Flush();
            }
            // The main thread leaves its reading loop on audioDone and reads just once more, so
            // the flag has to wait until the queue reports IsDirect().
            while (!dspToGui.IsDirect())
            {
                dspToGui.Flush();
                std::this_thread::yield();
            }
            audioDone = true;
        });
    std::vector<std::thread> foreign;
    for (uintptr_t t = 2; t < 4; ++t)
    {
        foreign.emplace_back(
            [&, t]
            {
                for (uintptr_t n = 0; n < kPerThread; ++n)
                {
                    requestIdle(clientOf(t, n));
                }
            });
    }

    struct Gui : interThreadQueUser
    {
        std::set<IdleClient*> viaQueue;
        int others = 0;
        void OnQueMessage(int32_t handle, int32_t id, my_input_stream& stream) override
        {
            if (handle == -4 && id == QueueMessageId::idle)
            {
                const auto low = static_cast<uint32_t>(stream.ReadInt32());
                const auto high = static_cast<uint32_t>(stream.ReadInt32());
                viaQueue.insert(
                    reinterpret_cast<IdleClient*>(static_cast<uintptr_t>(uint64_t{high} << 32 | low)));
            }
            else
            {
                ++others;
            }
        }
    } gui;
    std::set<IdleClient*> viaMailbox;
    const auto serve = [&]
    {
        dspToGui.ReadAndDispatch(gui);
        for (IdleClient* client : mailbox.TakeAll())
        {
            viaMailbox.insert(client);
        }
    };
    while (!audioDone)
    {
        serve();
        std::this_thread::yield();
    }
    for (auto& thread : foreign)
    {
        thread.join();
    }
    audio.join();
    // Foreign threads may still post after audioDone is seen. With all writers joined, this last
    // pass collects whatever came in since the previous one.
    serve();

    // A count of 300 shows that the audio thread alone took the queue branch; a foreign thread
    // doing so would raise it.
    EXPECT_EQ(producerRequests.load(), static_cast<int>(kPerThread));
    EXPECT_EQ(gui.viaQueue.size(), kPerThread);
    EXPECT_EQ(gui.others, static_cast<int>(kPerThread));
    EXPECT_EQ(viaMailbox.size(), 2 * kPerThread);
    for (uintptr_t n = 0; n < kPerThread; ++n)
    {
        EXPECT_TRUE(gui.viaQueue.count(clientOf(1, n)));
        EXPECT_TRUE(viaMailbox.count(clientOf(2, n)));
        EXPECT_TRUE(viaMailbox.count(clientOf(3, n)));
    }
}

TEST(InterThreadQueThreads, OnlyTheThreadInsideAProducerScopeIsTheProducer)
{
    interThreadQue queue(64);
    EXPECT_FALSE(queue.IsProducerThread());
    {
        interThreadQue::ProducerScope scope(queue);
        EXPECT_TRUE(queue.IsProducerThread());
        // Starts as true so that the check fails unless the other thread stores false. join()
        // orders that store before the read, so a plain bool is enough.
        bool elsewhere = true;
        std::thread other([&] { elsewhere = queue.IsProducerThread(); });
        other.join();
        EXPECT_FALSE(elsewhere);
    }
    EXPECT_FALSE(queue.IsProducerThread());
}
