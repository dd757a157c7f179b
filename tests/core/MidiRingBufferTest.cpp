/*
 * Checks a byte ring that stores timed MIDI messages as records of header, message and padding.
 * Write either stores a whole record or refuses it. Read describes the oldest record and returns
 * the size of its message area, which the caller passes to Skip to move on. A message that crosses
 * the end of the ring comes back in two pieces, which the Bytes helper joins for comparison.
 */
#include "core/MidiRingBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// The second piece is null when the message did not wrap, so it is appended only when present.
std::vector<uint8_t> Bytes(const MidiRingBuffer::Record& record)
{
    std::vector<uint8_t> bytes(record.first, record.first + record.firstLength);
    if (record.second)
    {
        bytes.insert(bytes.end(), record.second, record.second + record.secondLength);
    }
    return bytes;
}

TEST(MidiRingBuffer, RecordTakesHeaderMessageAndOneToFourPaddingBytes)
{
    // A record takes 12 + length + (4 - length % 4) bytes. Length 3 gives 12 + 3 + 1 = 16, while
    // length 4 gets four full padding bytes: 12 + 4 + 4 = 20.
    const std::pair<int32_t, int32_t> cases[] = {{3, 16}, {4, 20}, {0, 16}, {5, 20}, {8, 24}, {1, 16}};
    for (const auto& [length, size] : cases)
    {
        MidiRingBuffer ring;
        ring.Init(1024);
        const int32_t before = ring.FreeSpace();
        const std::vector<uint8_t> message(length, 0x42);
        ASSERT_TRUE(ring.Write(7, message.data(), length));
        EXPECT_EQ(before - ring.FreeSpace(), size) << "message of " << length;
        MidiRingBuffer::Record record;
        EXPECT_EQ(ring.Read(record), size - 12);
        EXPECT_EQ(record.length, length);
        EXPECT_EQ(Bytes(record), message);
    }
}

TEST(MidiRingBuffer, RecordsWrapAroundTheEndAnywhere)
{
    struct Case
    {
        const char* name;
        int32_t fill; // length of a first message that moves the positions on
        int32_t length;
    };
    // 44 + 4 padding + 12 = 60: the second header starts 4 bytes before the end of 64.
    const Case cases[] = {{"header wraps after its first word", 44, 6}, {"message wraps", 28, 9}};
    // In the second case the filler takes 12 + 28 + 4 = 44 bytes, so the next header covers 44 to
    // 55 and the message starts at 56. Eight of its nine bytes fit before 64 and the last one
    // lands at 0.
    for (const Case& c : cases)
    {
        MidiRingBuffer ring;
        ring.Init(64);
        std::vector<uint8_t> filler(c.fill, 1);
        ASSERT_TRUE(ring.Write(1, filler.data(), c.fill));
        MidiRingBuffer::Record record;
        // Skipping the filler empties the ring but leaves its positions near the end, which is
        // what forces the next record to wrap.
        ring.Skip(ring.Read(record));

        std::vector<uint8_t> message;
        for (int i = 0; i < c.length; ++i)
        {
            message.push_back(static_cast<uint8_t>(0xA0 + i));
        }
        const int64_t time = (int64_t{5} << 32) + 77; // a high word that must survive the wrap
        ASSERT_TRUE(ring.Write(time, message.data(), c.length)) << c.name;
        EXPECT_EQ(ring.PeekTime(), time) << c.name;
        const int32_t area = ring.Read(record);
        EXPECT_EQ(record.time, time) << c.name;
        EXPECT_EQ(record.length, c.length) << c.name;
        EXPECT_EQ(Bytes(record), message) << c.name;
        ring.Skip(area);
        EXPECT_TRUE(ring.IsEmpty()) << c.name;
    }
}

TEST(MidiRingBuffer, MessageThatDoesNotFitWholeIsDroppedAndTheRingIsUnchanged)
{
    MidiRingBuffer ring;
    ring.Init(64);                            // 63 bytes free
    const std::vector<uint8_t> fits(44, 3);   // 60 bytes
    const std::vector<uint8_t> tooBig(48, 3); // 64 bytes: one more than the free space
    EXPECT_FALSE(ring.Write(1, tooBig.data(), 48));
    EXPECT_TRUE(ring.IsEmpty());
    EXPECT_TRUE(ring.Write(1, fits.data(), 44));
    const int32_t freeSpace = ring.FreeSpace();
    EXPECT_EQ(freeSpace, 3);
    EXPECT_FALSE(ring.Write(2, nullptr, 0)); // even an empty message needs 16 bytes
    EXPECT_EQ(ring.FreeSpace(), freeSpace);
    MidiRingBuffer::Record record;
    // The record still there is the first one, not the refused one with time 2.
    ring.Read(record);
    EXPECT_EQ(record.time, 1);
}

TEST(MidiRingBuffer, ReadingAnEmptyRingGivesZeroAndAZeroedRecord)
{
    MidiRingBuffer ring;
    ring.Init(64);
    MidiRingBuffer::Record record;
    // Non-zero values beforehand prove that Read clears the record itself.
    record.time = 9;
    record.length = 9;
    EXPECT_EQ(ring.Read(record), 0);
    EXPECT_EQ(record.time, 0);
    EXPECT_EQ(record.length, 0);
    EXPECT_EQ(record.first, nullptr);
    EXPECT_EQ(record.second, nullptr);
    EXPECT_EQ(ring.PeekTime(), 0);
    ring.Free();
    EXPECT_EQ(ring.FreeSpace(), 0);
    EXPECT_FALSE(ring.Write(0, nullptr, 0));
}

TEST(MidiRingBuffer, MessagesComeOutInArrivalOrder)
{
    MidiRingBuffer ring;
    ring.Init(1024);
    for (int i = 0; i < 10; ++i)
    {
        const uint8_t message[] = {0x90, static_cast<uint8_t>(i), 100};
        ASSERT_TRUE(ring.Write(100 - i, message, 3)); // times need not increase
    }
    for (int i = 0; i < 10; ++i)
    {
        MidiRingBuffer::Record record;
        ring.Skip(ring.Read(record));
        // The record is still used after Skip; this holds because nothing is written in between
        // that could reuse its space.
        EXPECT_EQ(record.time, 100 - i);
        EXPECT_EQ(record.first[1], i);
    }
    EXPECT_TRUE(ring.IsEmpty());
}
} // namespace
