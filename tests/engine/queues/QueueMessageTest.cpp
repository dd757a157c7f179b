/*
 * Pins the byte format of queue messages from both ends. A message is a handle, an id and a
 * payload length, each a little-endian int32, followed by the payload. The tests either drain the
 * raw bytes or let ReadAndDispatch hand a bounded stream to a reader. my_msg_que_output_stream
 * writes handle and id itself, while the caller writes the length and must make it match the
 * payload; its bytes become readable with Send.
 */
#include "core/MpBlob.h"
#include "engine/queues/QueueMessageHeader.h"
#include "engine/queues/interThreadQue.h"
#include "engine/queues/my_msg_que_output_stream.h"

#include "QueueTestHelpers.h"

#include <gtest/gtest.h>

#include <vector>

using queue_test::DrainRaw;
using queue_test::Received;
using queue_test::RecordingUser;

TEST(QueueMessage, SetProgramMessageHasTheExactWireBytes)
{
    interThreadQue queue(32768);
    my_msg_que_output_stream stream(queue, 123456, L"setp");
    // The 4 is the payload length and the 5 the payload. Handle 123456 is 0x0001E240, stored as 40
    // E2 01 00, and for the same reason the id's last character comes first in memory.
    stream.WriteInt32(4);
    stream.WriteInt32(5);
    stream.Send();
    EXPECT_EQ(DrainRaw(queue), (std::vector<uint8_t>{0x40, 0xE2, 0x01, 0x00, 0x70, 0x74, 0x65, 0x73, 0x04,
                                                     0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00}));
}

TEST(QueueMessage, IdsPackTheirCharactersFirstInTheHighByteAndShortIdsTakeZeroBytes)
{
    struct Case
    {
        const wchar_t* text;
        int32_t constant;
        uint32_t expected;
    };
    const Case cases[] = {
        {L"setp", QueueMessageId::setp, 0x73657470},   {L"ppc", QueueMessageId::ppc, 0x70706300},
        {L"sdk", QueueMessageId::sdk, 0x73646B00},     {L"CCID", QueueMessageId::CCID, 0x43434944},
        {L"pat2", QueueMessageId::pat2, 0x70617432},   {L"idle", QueueMessageId::idle, 0x69646C65},
        {L"setpXX", QueueMessageId::setp, 0x73657470}, // only the first four characters count
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        EXPECT_EQ(static_cast<uint32_t>(c.constant), c.expected);
        interThreadQue queue(64);
        my_msg_que_output_stream stream(queue, 0, c.text);
        stream.Send();
        const auto bytes = DrainRaw(queue);
        // No length is written here, so just handle and id come out: 4 + 4 bytes.
        ASSERT_EQ(bytes.size(), 8u);
        // The top byte is widened before the shift, as 24 places would otherwise reach the sign
        // bit of int.
        const uint32_t id = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<uint32_t>(bytes[7]) << 24;
        EXPECT_EQ(id, c.expected);
    }
}

TEST(QueueMessage, TextIsACountOfUtf16UnitsThenTheUnitsWithoutTerminator)
{
    struct Case
    {
        const wchar_t* text;
        std::vector<uint8_t> expected;
    };
    // For the surrogate pair, U+1D11E less 0x10000 is 0xD11E; its top ten bits 0x34 give D834, its
    // low ten 0x11E give DD1E, each stored low byte first.
    const Case cases[] = {
        {L"", {0, 0, 0, 0}},
        {L"abc", {3, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0}},
        {L"\u00e9\u20ac", {2, 0, 0, 0, 0xE9, 0x00, 0xAC, 0x20}},
        // A character past U+FFFF is two code units: a surrogate pair.
        {L"\U0001D11E", {2, 0, 0, 0, 0x34, 0xD8, 0x1E, 0xDD}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        interThreadQue queue(64);
        my_output_stream& stream = queue;
        stream.WriteWString(c.text);
        EXPECT_EQ(WStringStreamSize(c.text), static_cast<int32_t>(c.expected.size()));
        EXPECT_EQ(DrainRaw(queue), c.expected);
    }
}

TEST(QueueMessage, PrintMessageWithThreeCharactersHasLengthTen)
{
    interThreadQue queue(64);
    const std::wstring text = L"abc";
    my_msg_que_output_stream stream(queue, 42, QueueMessageId::prnt);
    // WStringStreamSize includes the four-byte count, so abc takes 4 + 3 * 2 = 10 bytes.
    stream.WriteInt32(WStringStreamSize(text));
    stream.WriteWString(text);
    stream.Send();

    struct Reader : interThreadQueUser
    {
        int32_t length = -1;
        std::wstring text;
        void OnQueMessage(int32_t, int32_t, my_input_stream& s) override
        {
            length = s.Remaining();
            text = s.ReadWString();
        }
    } reader;
    queue.ReadAndDispatch(reader);
    EXPECT_EQ(reader.length, 10);
    EXPECT_EQ(reader.text, text);
}

TEST(QueueMessage, EveryEncodingReadsBackAsWritten)
{
    interThreadQue queue(256);
    const uint8_t bytes[] = {9, 8, 7};
    const MpBlob blob(3, bytes);
    const MpBlob emptyBlob;
    const std::wstring text = L"Gr\u00fc\u00dfe \U0001F3B9";
    {
        my_msg_que_output_stream stream(queue, -4, QueueMessageId::mbox);
        // The text has eight UTF-16 units, the last character taking two, so it fills 4 + 16 = 20
        // bytes. A blob is a four-byte size and its bytes. The sum is 4 + 4 + 1 + 20 + 4 + 7 + 4 =
        // 44.
        stream.WriteInt32(4 + 4 + 1 + WStringStreamSize(text) + WStringStreamSize(L"") + 4 + 3 + 4);
        stream.WriteInt32(-2147483647 - 1);
        stream.WriteFloat(-0.625f);
        stream.WriteByte(0xA5);
        stream.WriteWString(text);
        stream.WriteWString(L"");
        stream.WriteBlob(blob);
        stream.WriteBlob(emptyBlob);
        stream.Send();
    }
    struct Reader : interThreadQueUser
    {
        int32_t i = 0;
        float f = 0;
        uint8_t b = 0;
        std::wstring t1, t2;
        // blob2 starts with one byte, so reading the empty blob must clear it rather than leave it
        // alone.
        MpBlob blob1, blob2{1, "x"};
        int32_t left = -1;
        // Fields must be read in the order they were written; nothing in the payload marks a type.
        void OnQueMessage(int32_t, int32_t, my_input_stream& s) override
        {
            i = s.ReadInt32();
            f = s.ReadFloat();
            b = s.ReadByte();
            t1 = s.ReadWString();
            t2 = s.ReadWString();
            s.ReadBlob(blob1);
            s.ReadBlob(blob2);
            left = s.Remaining();
        }
    } reader;
    queue.ReadAndDispatch(reader);
    EXPECT_EQ(reader.i, -2147483647 - 1);
    EXPECT_EQ(reader.f, -0.625f);
    EXPECT_EQ(reader.b, 0xA5);
    EXPECT_EQ(reader.t1, text);
    EXPECT_EQ(reader.t2, L"");
    EXPECT_EQ(reader.blob1, blob);
    EXPECT_EQ(reader.blob2.GetSize(), 0);
    EXPECT_EQ(reader.left, 0) << "the declared length matches what was written";
}

// The length in the header is right in these messages; only the count inside the payload is wrong,
// such as 65536 units over four bytes of text. The reader must be held to the payload, and the
// following message must arrive intact.
TEST(QueueMessage, DamagedCountsNeverReadIntoTheNextMessage)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> payload;
        bool readsText;
    };
    const Case cases[] = {
        {"text count larger than the payload", {0x00, 0x00, 0x01, 0x00, 'h', 0, 'i', 0}, true},
        {"blob size larger than the payload", {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3}, false},
        {"negative text count", {0xFF, 0xFF, 0xFF, 0xFF, 'h', 0}, true},
        {"negative blob size", {0x00, 0x00, 0x00, 0x80, 1}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        interThreadQue queue(256);
        queue_test::SendWhole(queue, 1, QueueMessageId::prnt, c.payload);
        queue_test::SendWhole(queue, 2, QueueMessageId::srte, {0x44, 0xAC, 0, 0});
        struct Reader : RecordingUser
        {
            bool readsText = false;
            std::wstring text;
            MpBlob blob;
            // Handle 1 goes to the damaged read; other handles are recorded, so messages holds
            // just the second one.
            void OnQueMessage(int32_t handle, int32_t id, my_input_stream& s) override
            {
                if (handle != 1)
                {
                    RecordingUser::OnQueMessage(handle, id, s);
                }
                else if (readsText)
                {
                    text = s.ReadWString();
                }
                else
                {
                    s.ReadBlob(blob);
                }
            }
        } reader;
        reader.readsText = c.readsText;
        queue.ReadAndDispatch(reader);
        EXPECT_LE(reader.text.size(), 2u);
        EXPECT_LE(reader.blob.GetSize(), 3);
        ASSERT_EQ(reader.messages.size(), 1u);
        EXPECT_EQ(reader.messages[0], (Received{2, QueueMessageId::srte, {0x44, 0xAC, 0, 0}}));
    }
}
