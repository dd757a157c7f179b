/*
 * Drives the two-stage queue from a single thread and checks what a reader sees. Writes go to a
 * ring of capacity - 1 bytes and, once it is full, to an overflow; Flush moves the overflow into
 * the ring as room allows and serves waiting QueClient senders, and ReadAndDispatch gives complete
 * messages to an interThreadQueUser. While an overflow exists, later writes line up behind it, so
 * order holds. A message longer than the ring needs Flush and ReadAndDispatch in turn until it
 * arrives.
 */
#include "engine/queues/interThreadQue.h"
#include "engine/queues/QueClient.h"
#include "engine/queues/my_msg_que_output_stream.h"

#include "QueueTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

using queue_test::DrainRaw;
using queue_test::Pattern;
using queue_test::Received;
using queue_test::RecordingUser;
using queue_test::SendFieldByField;
using queue_test::SendWhole;

namespace
{
constexpr int32_t kId = 0x74657374; // "test"

// A waiting sender that writes a message of a fixed payload size, and optionally queues itself
// again from inside WriteMessage.
class FixedSender : public QueClient
{
public:
    FixedSender(interThreadQue& queue, int32_t handle, int32_t size)
        : queue_(queue), handle_(handle), size_(size)
    {
    }

    // Answers with the wanted size cut to the offered maximum, and keeps that maximum for the
    // tests; WriteMessage then gets the size agreed here.
    int32_t MessageSize(int32_t maxPayload) override
    {
        lastMax = maxPayload;
        return std::min(size_, maxPayload);
    }

    // Writes the 12-byte header through the stream face before the payload. The pattern is seeded
    // with the handle, so a test can tell whose bytes came.
    void WriteMessage(my_output_stream& stream, int32_t payloadSize) override
    {
        ++written;
        stream.WriteInt32(handle_);
        stream.WriteInt32(kId);
        stream.WriteInt32(payloadSize);
        const auto payload = Pattern(static_cast<size_t>(payloadSize), static_cast<uint32_t>(handle_));
        stream.Write(payload.data(), payloadSize);
        if (requeueTimes > 0)
        {
            // Counted down before queueing again, so requeueTimes = 1 gives two messages and then
            // stops.
            --requeueTimes;
            queue_.AddPendingSender(this, false);
        }
    }

    int written = 0;
    int requeueTimes = 0;
    int32_t lastMax = 0;

private:
    interThreadQue& queue_;
    int32_t handle_;
    int32_t size_;
};

std::vector<int32_t> Handles(const std::vector<Received>& messages)
{
    std::vector<int32_t> handles;
    for (const auto& message : messages)
    {
        handles.push_back(message.handle);
    }
    return handles;
}
} // namespace

TEST(interThreadQue, TheRingTakesItsUsableSizeAndTheNextByteGoesToTheOverflow)
{
    // One byte of a ring stays free, so capacity 10000 takes 9999. A plain Write does not commit,
    // which is why the readable count ends at 1 and not 10000.
    interThreadQue queue(10000);
    const auto bytes = Pattern(9999, 1);
    queue.Write(9999, bytes.data());
    EXPECT_TRUE(queue.IsDirect());
    queue.Write(1, bytes.data());
    EXPECT_FALSE(queue.IsDirect());
    EXPECT_EQ(queue.Readable(), 1) << "the overflow's byte counts, the uncommitted ring does not";
}

TEST(interThreadQue, PartlyOverflowedMessageStaysInvisibleUntilAFlush)
{
    // 99 bytes are usable; the first message takes 12 + 40 = 52 and leaves 47, too few for the 72
    // of the second.
    interThreadQue queue(100);
    RecordingUser user;
    const auto first = Pattern(40, 1);
    const auto second = Pattern(60, 2); // 72 bytes with its header: does not fit behind the first
    SendWhole(queue, 1, kId, first);
    SendWhole(queue, 2, kId, second);
    EXPECT_FALSE(queue.IsDirect());

    queue.ReadAndDispatch(user);
    ASSERT_EQ(user.messages.size(), 1u) << "the first message was committed before the ring filled";

    queue.ReadAndDispatch(user);
    EXPECT_EQ(user.messages.size(), 1u) << "the ring's part of the second must wait for a flush";

    queue.Flush();
    EXPECT_TRUE(queue.IsDirect());
    queue.ReadAndDispatch(user);
    ASSERT_EQ(user.messages.size(), 2u);
    EXPECT_EQ(user.messages[1], (Received{2, kId, second}));
}

TEST(interThreadQue, MessagesKeepTheirOrderThroughAnOverflowAndLaterWrites)
{
    interThreadQue queue(256);
    RecordingUser user;
    std::vector<Received> sent;
    // Enough to overflow; messages written afterwards must queue behind the overflow.
    for (int32_t i = 0; i < 40; ++i)
    {
        // Payloads run from 5 to 91 bytes, (i * 7) % 90 being added to 5, so message ends fall at
        // varied places in the ring.
        Received message{i, kId, Pattern(static_cast<size_t>(5 + i * 7 % 90), static_cast<uint32_t>(i))};
        if (i % 2 == 0)
        {
            SendWhole(queue, message.handle, message.id, message.payload);
        }
        else
        {
            SendFieldByField(queue, message.handle, message.id, message.payload);
        }
        sent.push_back(message);
    }
    EXPECT_FALSE(queue.IsDirect());
    // Small flushes and reads interleaved, as the two threads would.
    for (int round = 0; round < 200 && user.messages.size() < sent.size(); ++round)
    {
        // Flush comes first in the round, so the read sees what it moved. The limit of 200 rounds
        // turns a stalled queue into a failed comparison instead of an endless loop.
        queue.Flush();
        queue.ReadAndDispatch(user);
    }
    EXPECT_EQ(user.messages, sent);
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_TRUE(queue.IsDirect());
}

TEST(interThreadQue, EmptyPayloadIsDispatchedAsSoonAsItsHeaderIsReadable)
{
    interThreadQue queue(64);
    RecordingUser user;
    // With no payload there is nothing to wait for after the 12 header bytes; a queue that waited
    // for one more byte would deliver the message late or never.
    SendFieldByField(queue, -4, kId, {});
    queue.ReadAndDispatch(user);
    ASSERT_EQ(user.messages.size(), 1u);
    EXPECT_EQ(user.messages[0], (Received{-4, kId, {}}));
}

TEST(interThreadQue, HeaderWithoutItsPayloadWaitsAndIsCompletedByTheNextCall)
{
    interThreadQue queue(64);
    RecordingUser user;
    my_output_stream& stream = queue;
    stream.WriteInt32(7);
    stream.WriteInt32(kId);
    stream.WriteInt32(8);
    stream.WriteInt32(0x11111111);
    // The header is complete but only 4 of 8 payload bytes are there; the message must stay back
    // without losing its header or these bytes.
    queue.ReadAndDispatch(user);
    EXPECT_TRUE(user.messages.empty());

    stream.WriteInt32(0x22222222);
    queue.ReadAndDispatch(user);
    ASSERT_EQ(user.messages.size(), 1u);
    EXPECT_EQ(user.messages[0].handle, 7);
    EXPECT_EQ(user.messages[0].payload,
              (std::vector<uint8_t>{0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22}));
}

TEST(interThreadQue, PayloadLongerThanTheRingIsGatheredAndTheDeliveringCallReadsNothingMore)
{
    struct Case
    {
        const char* name;
        int32_t capacity;
        int32_t payload;
    };
    // The header's 12 bytes count too: a 999-byte payload makes 1011 bytes, more than the 999 a
    // ring of 1000 holds.
    const Case cases[] = {
        {"exactly the usable size", 1000, 999},
        {"several rings long", 1000, 5321},
        {"GUI-to-DSP usable size", 32768, 32767},
        {"DSP-to-GUI usable size", 10000, 9999},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        interThreadQue queue(c.capacity);
        RecordingUser user;
        const auto big = Pattern(static_cast<size_t>(c.payload), 5);
        const auto small = Pattern(3, 6);
        SendWhole(queue, 1, kId, big);
        SendWhole(queue, 2, kId, small);

        int calls = 0;
        // A round moves at most a ring's worth and the reader gathers it, so 5321 bytes need
        // several rounds; the limit of 1000 ends a stall.
        while (user.messages.empty() && calls < 1000)
        {
            queue.Flush();
            queue.ReadAndDispatch(user);
            ++calls;
        }
        ASSERT_EQ(user.messages.size(), 1u) << "the delivering call reads no further message";
        EXPECT_GT(calls, 1);
        EXPECT_EQ(user.messages[0], (Received{1, kId, big}));

        queue.Flush();
        queue.ReadAndDispatch(user);
        ASSERT_EQ(user.messages.size(), 2u);
        EXPECT_EQ(user.messages[1], (Received{2, kId, small}));
    }
}

// Whatever a receiver does with a payload, the next header is read where it starts.
TEST(interThreadQue, NextMessageIsReadCorrectlyWhateverTheReceiverDidWithThePayload)
{
    struct Case
    {
        const char* name;
        std::function<void(my_input_stream&)> receive;
    };
    const Case cases[] = {
        {"no object for the handle: nothing read", [](my_input_stream&) {}},
        {"receiver ignores the id: nothing read", [](my_input_stream&) {}},
        {"reads part of the payload", [](my_input_stream& s) { s.ReadInt32(); }},
        {"reads past the payload",
         [](my_input_stream& s)
         {
             std::vector<uint8_t> tooMuch(100);
             s.Read(tooMuch.data(), 100);
         }},
        {"reads a text whose count runs past the payload", [](my_input_stream& s) { s.ReadWString(); }},
    };
    constexpr int32_t kUnknownHandle = 999;
    constexpr int32_t kNormalHandle = 5;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A dispatcher as the shell and the engine are: look up the handle, drop what is unknown.
        struct Dispatcher : interThreadQueUser
        {
            std::function<void(my_input_stream&)> odd;
            RecordingUser normal;
            // Three routes: 5 is recorded, 999 is dropped unread, and the rest, here 77, goes to
            // the case's odd reader. The dropped message comes first in every case.
            void OnQueMessage(int32_t handle, int32_t id, my_input_stream& stream) override
            {
                if (handle == kNormalHandle)
                {
                    normal.OnQueMessage(handle, id, stream);
                }
                else if (handle != kUnknownHandle)
                {
                    odd(stream);
                }
            }
        } dispatcher;
        dispatcher.odd = c.receive;

        interThreadQue queue(256);
        // The odd message's first int32 is a huge text count, to tempt a reader past its end.
        std::vector<uint8_t> oddPayload = {0xFF, 0xFF, 0xFF, 0x0F, 1, 2, 3, 4, 5, 6, 7};
        const auto normalPayload = Pattern(12, 3);
        SendWhole(queue, kUnknownHandle, kId, oddPayload);
        SendWhole(queue, 77, kId, oddPayload);
        SendWhole(queue, kNormalHandle, kId, normalPayload);
        // All three messages fit the ring, 23 + 23 + 24 = 70 bytes, so a single call delivers them
        // without a flush.
        queue.ReadAndDispatch(dispatcher);

        ASSERT_EQ(dispatcher.normal.messages.size(), 1u);
        EXPECT_EQ(dispatcher.normal.messages[0], (Received{kNormalHandle, kId, normalPayload}));
        EXPECT_TRUE(queue.IsEmpty());
    }
}

TEST(interThreadQue, ReadingPastThePayloadGivesZerosAndFlagsTheOverrun)
{
    interThreadQue queue(64);
    SendWhole(queue, 1, kId, {1, 2});
    SendWhole(queue, 2, kId, {9});
    struct Greedy : interThreadQueUser
    {
        std::vector<uint8_t> first;
        bool overrun = false;
        int calls = 0;
        void OnQueMessage(int32_t, int32_t, my_input_stream& stream) override
        {
            if (calls++ == 0)
            {
                // Filled with 0xAA beforehand, so the zeros found after the two payload bytes must
                // come from Read.
                first.resize(6, 0xAA);
                stream.Read(first.data(), 6);
                // The cast relies on ReadAndDispatch passing a my_msg_que_input_stream; the flag
                // is copied while the stream is still at hand.
                overrun = static_cast<my_msg_que_input_stream&>(stream).Overrun();
            }
        }
    } greedy;
    queue.ReadAndDispatch(greedy);
    EXPECT_EQ(greedy.first, (std::vector<uint8_t>{1, 2, 0, 0, 0, 0}));
    EXPECT_TRUE(greedy.overrun);
    EXPECT_EQ(greedy.calls, 2);
}

TEST(interThreadQue, ReceiverThatThrowsLeavesTheQueueAtTheNextHeader)
{
    interThreadQue queue(128);
    SendWhole(queue, 1, kId, Pattern(20, 1));
    SendWhole(queue, 2, kId, Pattern(4, 2));
    struct Throwing : RecordingUser
    {
        void OnQueMessage(int32_t handle, int32_t id, my_input_stream& stream) override
        {
            if (handle == 1)
            {
                stream.ReadInt32();
                // Four of 20 payload bytes are read at this point; the other 16 must be skipped
                // while the exception leaves, or the next call would read them as a header.
                throw std::runtime_error("receiver failed");
            }
            RecordingUser::OnQueMessage(handle, id, stream);
        }
    } user;
    EXPECT_THROW(queue.ReadAndDispatch(user), std::runtime_error);
    queue.ReadAndDispatch(user);
    ASSERT_EQ(user.messages.size(), 1u);
    EXPECT_EQ(user.messages[0], (Received{2, kId, Pattern(4, 2)}));
}

TEST(interThreadQue, ServingTheQueueFromInsideAMessageDoesNothing)
{
    interThreadQue queue(128);
    SendWhole(queue, 1, kId, Pattern(8, 1));
    SendWhole(queue, 2, kId, Pattern(8, 2));
    struct Reentrant : RecordingUser
    {
        interThreadQue* queue = nullptr;
        void OnQueMessage(int32_t handle, int32_t id, my_input_stream& stream) override
        {
            // The inner call must return without dispatching. Were it to read on, message 2 would
            // be recorded before message 1, whose payload is still to be read here.
            queue->ReadAndDispatch(*this); // as a modal box running the timer would
            RecordingUser::OnQueMessage(handle, id, stream);
        }
    } user;
    user.queue = &queue;
    queue.ReadAndDispatch(user);
    ASSERT_EQ(user.messages.size(), 2u);
    EXPECT_EQ(user.messages[0], (Received{1, kId, Pattern(8, 1)}));
    EXPECT_EQ(user.messages[1], (Received{2, kId, Pattern(8, 2)}));
}

TEST(interThreadQue, SenderQueuedTwiceBeforeAFlushWritesOnce)
{
    interThreadQue queue(1000);
    FixedSender sender(queue, 1, 10);
    queue.AddPendingSender(&sender, false);
    // The sender is already linked, so the second request changes nothing; one flush writes one
    // message and empties the list.
    queue.AddPendingSender(&sender, false);
    EXPECT_TRUE(sender.IsQueued());
    queue.Flush();
    EXPECT_EQ(sender.written, 1);
    EXPECT_FALSE(queue.HasPendingSenders());
    RecordingUser user;
    queue.ReadAndDispatch(user);
    EXPECT_EQ(user.messages.size(), 1u);
}

TEST(interThreadQue, SenderThatQueuesItselfAgainIsServedAtTheNextFlushNotInTheSamePass)
{
    interThreadQue queue(1000);
    FixedSender a(queue, 1, 10);
    FixedSender b(queue, 2, 10);
    a.requeueTimes = 1;
    queue.AddPendingSender(&a, false);
    queue.AddPendingSender(&b, false);
    // Both are written in this pass, and a goes back on the list while it runs. Serving it again
    // at once would let a sender that keeps requeueing hold Flush in a loop.
    queue.Flush();
    EXPECT_EQ(a.written, 1);
    EXPECT_EQ(b.written, 1);
    EXPECT_TRUE(a.IsQueued());
    queue.Flush();
    EXPECT_EQ(a.written, 2);

    RecordingUser user;
    queue.ReadAndDispatch(user);
    EXPECT_EQ(Handles(user.messages), (std::vector<int32_t>{1, 2, 1}));
}

TEST(interThreadQue, WaitingSenderIsServedOnlyWhenItsMessageHeaderAndMarginFit)
{
    interThreadQue queue(1000);
    RecordingUser user;
    // 999 usable; 296 left free, less than the head sender needs.
    SendWhole(queue, 9, kId, Pattern(687, 1));
    FixedSender head(queue, 1, 200); // needs 200 + 12 + 96 = 308
    // This one needs just 10 + 12 + 96 = 118 bytes and would fit, yet it must not pass the head of
    // the list.
    FixedSender behind(queue, 2, 10);
    queue.AddPendingSender(&head, false);
    queue.AddPendingSender(&behind, false);
    queue.Flush();
    EXPECT_EQ(head.written, 0);
    EXPECT_EQ(behind.written, 0) << "the senders keep their order";

    // Reading the filler frees the ring, so the next flush can serve both in one pass: 212 and 22
    // bytes.
    queue.ReadAndDispatch(user);
    queue.Flush();
    EXPECT_EQ(head.written, 1);
    EXPECT_EQ(behind.written, 1);
    queue.ReadAndDispatch(user);
    EXPECT_EQ(Handles(user.messages), (std::vector<int32_t>{9, 1, 2}));
}

TEST(interThreadQue, SenderAskingForTheLargestOfferedPayloadIsServedByAnEmptyRing)
{
    for (int32_t capacity : {10000, 32768})
    {
        SCOPED_TRACE(capacity);
        interThreadQue queue(capacity);
        // Asks for far more than the ring holds, so MessageSize returns the offered maximum. That
        // offer must leave room for the header and margin, or even an empty ring would be too
        // small and this sender and the one behind it would wait for good.
        FixedSender greedy(queue, 1, 1 << 30);
        FixedSender behind(queue, 2, 4);
        queue.AddPendingSender(&greedy, false);
        queue.AddPendingSender(&behind, false);
        queue.Flush();
        EXPECT_EQ(greedy.written, 1) << "a sender taking all it is offered must not wait forever";
        EXPECT_EQ(greedy.lastMax, queue.MaxPendingPayload());
        EXPECT_TRUE(queue.IsDirect());

        RecordingUser user;
        queue.ReadAndDispatch(user);
        queue.Flush();
        queue.ReadAndDispatch(user);
        EXPECT_EQ(Handles(user.messages), (std::vector<int32_t>{1, 2}));
        EXPECT_EQ(user.messages[0].payload.size(), static_cast<size_t>(queue.MaxPendingPayload()));
    }
}

TEST(interThreadQue, ImmediateSenderWritesAtOnceEvenIntoTheOverflow)
{
    interThreadQue queue(100);
    FixedSender sender(queue, 1, 500);
    // With true, the sender writes inside this call, before any flush, and is offered the largest
    // int32 instead of a size tied to the ring. Its 512 bytes exceed the 99 usable, so the rest
    // overflows.
    queue.AddPendingSender(&sender, true);
    EXPECT_EQ(sender.written, 1);
    EXPECT_EQ(sender.lastMax, 2147483647);
    EXPECT_FALSE(queue.IsDirect());

    RecordingUser user;
    for (int round = 0; round < 50 && user.messages.empty(); ++round)
    {
        queue.Flush();
        queue.ReadAndDispatch(user);
    }
    ASSERT_EQ(user.messages.size(), 1u);
    EXPECT_EQ(user.messages[0].payload, Pattern(500, 1));
}

TEST(interThreadQue, ImmediateWriteOfAWaitingSenderTakesItOutOfTheList)
{
    interThreadQue queue(1000);
    FixedSender a(queue, 1, 8);
    FixedSender b(queue, 2, 8);
    queue.AddPendingSender(&a, false);
    queue.AddPendingSender(&b, false);
    // a writes now and leaves the list, though it stood at the head; b must stay linked.
    queue.AddPendingSender(&a, true);
    EXPECT_FALSE(a.IsQueued());
    // Queued again later it must be linked once, not twice.
    queue.AddPendingSender(&a, false);
    queue.Flush();
    // One immediate write and one from the flush; b is first in the flush, which gives the order
    // 1, 2, 1.
    EXPECT_EQ(a.written, 2);
    EXPECT_EQ(b.written, 1);
    EXPECT_FALSE(queue.HasPendingSenders());

    RecordingUser user;
    queue.ReadAndDispatch(user);
    EXPECT_EQ(Handles(user.messages), (std::vector<int32_t>{1, 2, 1}));
}

TEST(interThreadQue, ResetLeavesAnEmptyDirectQueueWithNothingPending)
{
    interThreadQue queue(100);
    FixedSender sender(queue, 1, 8);
    RecordingUser user;
    my_output_stream& stream = queue;
    SendFieldByField(queue, 1, kId, Pattern(60, 1));
    stream.WriteInt32(3);
    stream.WriteInt32(kId);
    stream.WriteInt32(50); // a header whose payload never comes
    // Delivers the first message and takes up the header that promises 50 bytes, so the queue now
    // holds a half-read message that Reset has to forget.
    queue.ReadAndDispatch(user);
    ASSERT_EQ(user.messages.size(), 1u);
    SendFieldByField(queue, 2, kId, Pattern(200, 2)); // overflows
    queue.AddPendingSender(&sender, false);
    ASSERT_FALSE(queue.IsDirect());

    // At this point there are a pending header, ring and overflow bytes, and a waiting sender;
    // Reset must clear them all together.
    queue.Reset();
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_TRUE(queue.IsDirect());
    EXPECT_EQ(queue.Readable(), 0);
    EXPECT_FALSE(queue.HasPendingSenders());

    // The forgotten header must not swallow the next message as its payload.
    user.messages.clear();
    SendWhole(queue, 4, kId, Pattern(5, 4));
    queue.ReadAndDispatch(user);
    ASSERT_EQ(user.messages.size(), 1u);
    EXPECT_EQ(user.messages[0], (Received{4, kId, Pattern(5, 4)}));
}

TEST(interThreadQue, StreamFaceCommitsEveryWriteAndMessageWriterOnlyOnSend)
{
    interThreadQue queue(64);
    my_output_stream& face = queue;
    face.WriteInt32(1);
    EXPECT_EQ(queue.Readable(), 4);

    interThreadQue other(64);
    my_msg_que_output_stream writer(other, 1, kId);
    // A zero length completes an empty message of 12 bytes; none of it may be readable until Send.
    writer.WriteInt32(0);
    EXPECT_EQ(other.Readable(), 0);
    writer.Send();
    EXPECT_EQ(other.Readable(), 12);
    EXPECT_EQ(DrainRaw(other).size(), 12u);
}

namespace
{
// A whole message as the GUI side writes one: the payload's first byte tells its target within the
// handle (the key byte), the rest is its value.
void PutWhole(interThreadQue& queue, int32_t handle, int32_t id, std::vector<uint8_t> payload,
              int32_t keyBytes)
{
    // keyBytes is how many leading payload bytes join handle and id in the key: 1 adds the target
    // byte, 0 leaves handle and id alone, and -1 gives the message no key, so it is not replaced.
    queue.WriteMessage({handle, id, static_cast<int32_t>(payload.size())}, payload.data(), keyBytes);
}

std::vector<Received> DrainWithFlushes(interThreadQue& queue)
{
    RecordingUser user;
    // Ends when the queue is empty, or after 1000 rounds so that a stall shows as missing
    // messages. The read comes before the flush to free the ring for what waits.
    for (int i = 0; i < 1000 && !queue.IsEmpty(); ++i)
    {
        queue.ReadAndDispatch(user);
        queue.Flush();
    }
    queue.ReadAndDispatch(user);
    return user.messages;
}
} // namespace

// What waits for room keeps the last message per key, in the order of the last writes; messages
// without a key all stay.
TEST(interThreadQue, WaitingMessageIsReplacedByANewerOneWithTheSameKeyAndTheOrderOfLastWritesHolds)
{
    interThreadQue queue(256);
    const auto filler = Pattern(240, 1); // leaves no room for any other message
    // Takes 12 + 240 = 252 of 255 bytes; the 3 left cannot hold a header, so the messages that
    // follow all wait.
    PutWhole(queue, 9, kId, filler, -1);
    ASSERT_TRUE(queue.IsDirect());

    PutWhole(queue, 1, kId, {1, 10}, 1);     // value of target 1: replaced below
    PutWhole(queue, 2, kId, {0, 5}, 0);      // a program change: replaced below
    PutWhole(queue, 3, kId, {7}, -1);        // no key
    PutWhole(queue, 1, kId, {1, 11}, 1);     // replaces the first
    PutWhole(queue, 1, kId, {2, 12}, 1);     // another target of the same handle
    PutWhole(queue, 1, kId + 1, {1, 13}, 1); // another id
    PutWhole(queue, 2, kId, {0, 6}, 0);      // the program change after the values
    PutWhole(queue, 3, kId, {7}, -1);        // no key: both stay
    EXPECT_FALSE(queue.IsDirect());

    // Eight writes wait, two replace earlier ones, and six remain. A replacement moves to the end:
    // {1, 11} comes after the first {7}, though {1, 10} was written before it.
    const std::vector<Received> expected = {
        {9, kId, filler},      {3, kId, {7}},    {1, kId, {1, 11}}, {1, kId, {2, 12}},
        {1, kId + 1, {1, 13}}, {2, kId, {0, 6}}, {3, kId, {7}},
    };
    EXPECT_EQ(DrainWithFlushes(queue), expected);
    EXPECT_TRUE(queue.IsDirect());
}

// However often a sender repeats itself while the reader is slow, what waits stays the size of its
// keys; once the reader catches up, the latest of each arrives, as does a message longer than the ring.
TEST(interThreadQue, RepeatedWritesIntoAFullRingWaitBoundedAndTheLatestArrive)
{
    interThreadQue queue(1000);
    RecordingUser user;
    int64_t peak = 0;
    for (int i = 0; i < 20000; ++i)
    {
        // 3 and 5 have no common factor, so handle and target byte form 15 keys, and a message
        // takes 12 + 4 = 16 bytes. The second payload byte is i modulo 256 and tells newer writes
        // from older ones.
        PutWhole(queue, 1 + i % 3, kId, {static_cast<uint8_t>(i % 5), static_cast<uint8_t>(i), 0, 0}, 1);
        if (i % 97 == 0)
        {
            queue.ReadAndDispatch(user);
        }
        peak = std::max<int64_t>(peak, queue.Readable());
    }
    EXPECT_LE(peak, queue.UsableSize() + 15 * 16) << "the ring plus one message per key";

    const auto big = Pattern(2500, 3);
    // 2512 bytes with its header, so it must pass through the ring in pieces, and the write after
    // it must wait behind it.
    PutWhole(queue, 4, kId, big, 0);
    PutWhole(queue, 1, kId, {4, 99, 0, 0}, 1);
    std::vector<Received> all = user.messages;
    const std::vector<Received> rest = DrainWithFlushes(queue);
    all.insert(all.end(), rest.begin(), rest.end());
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2], (Received{4, kId, big}));
    EXPECT_EQ(all.back(), (Received{1, kId, {4, 99, 0, 0}}));
    // The last message each key received is its last write.
    for (int i = 20000 - 15; i < 20000; ++i)
    {
        // The last 15 values of i visit each of the 15 keys once, so i here is the final loop
        // write to its key.
        const int32_t handle = 1 + i % 3;
        const auto target = static_cast<uint8_t>(i % 5);
        const Received latest{handle, kId, {target, static_cast<uint8_t>(i), 0, 0}};
        if (latest.handle == 1 && target == 4)
        {
            continue; // written again after the long message
        }
        // Searches from the back, since older values of the same key may have been delivered
        // during the loop.
        const auto last =
            std::find_if(all.rbegin(), all.rend(),
                         [&](const Received& m) { return m.handle == handle && m.payload[0] == target; });
        ASSERT_NE(last, all.rend());
        EXPECT_EQ(*last, latest);
    }
    EXPECT_TRUE(queue.IsDirect());
}
