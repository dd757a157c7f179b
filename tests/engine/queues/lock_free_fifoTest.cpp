/*
 * Checks the byte accounting of lock_free_fifo on a single thread, from capacity and commit to
 * wrap-around, block transfer and reset. The tests write known patterns and compare the counters,
 * and where bytes are read back, their content too. FreeSpace() drops at Write, while Readable()
 * grows at Commit.
 */
#include "engine/queues/lock_free_fifo.h"
#include "engine/queues/MyLinkedBlockQue.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace
{
// Values wrap from 255 to 0, so long patterns repeat after 256 bytes.
std::vector<uint8_t> Counting(size_t count, uint8_t start = 0)
{
    std::vector<uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), start);
    return bytes;
}
} // namespace

TEST(lock_free_fifo, KeepsOneByteFreeSoAFullRingHoldsSizeMinusOne)
{
    lock_free_fifo ring(10000);
    EXPECT_EQ(ring.UsableSize(), 9999);
    EXPECT_EQ(ring.FreeSpace(), 9999);
    EXPECT_TRUE(ring.IsEmpty());

    const auto bytes = Counting(9999);
    ring.Write(9999, bytes.data());
    // Uncommitted bytes already take up room, so nothing is free even before Commit.
    EXPECT_EQ(ring.FreeSpace(), 0);
    ring.Commit();
    EXPECT_EQ(ring.Readable(), 9999);
    EXPECT_FALSE(ring.IsEmpty());

    std::vector<uint8_t> out(9999);
    ring.Read(9999, out.data());
    EXPECT_EQ(out, bytes);
    EXPECT_TRUE(ring.IsEmpty());
    EXPECT_EQ(ring.FreeSpace(), 9999);
}

TEST(lock_free_fifo, WrittenBytesStayInvisibleUntilCommitted)
{
    lock_free_fifo ring(16);
    const auto bytes = Counting(5);
    ring.Write(5, bytes.data());
    EXPECT_TRUE(ring.IsEmpty());
    EXPECT_EQ(ring.Readable(), 0);
    // A ring of 16 has 15 usable bytes, and the 5 pending ones leave 10.
    EXPECT_EQ(ring.FreeSpace(), 10);
    ring.Commit();
    EXPECT_EQ(ring.Readable(), 5);
}

TEST(lock_free_fifo, WrapsAroundTheEndOfTheBufferWithoutLosingBytes)
{
    lock_free_fifo ring(10);
    std::vector<uint8_t> out(7);
    // Advance both positions to 7 so that every later write wraps.
    const auto first = Counting(7);
    ring.Write(7, first.data());
    ring.Commit();
    ring.Read(7, out.data());

    const auto bytes = Counting(9, 100);
    // From position 7 in a ring of 10, three bytes fit before the end and six continue at the
    // start. The write position stops at 6, one short of the read position, so the ring is full.
    ring.Write(9, bytes.data());
    ring.Commit();
    EXPECT_EQ(ring.Readable(), 9);
    EXPECT_EQ(ring.FreeSpace(), 0);
    std::vector<uint8_t> wrapped(9);
    ring.Read(9, wrapped.data());
    EXPECT_EQ(wrapped, bytes);
    EXPECT_TRUE(ring.IsEmpty());
}

TEST(lock_free_fifo, TransferToMovesOneContiguousStretchAndNoMoreThanTheTargetLacks)
{
    struct Case
    {
        const char* name;
        int32_t startAt;  // where read and write positions stand before the test
        int32_t written;  // bytes committed from there
        int32_t total;    // the message size asked for
        int32_t already;  // bytes already in the target
        // The smaller of the unbroken readable stretch and total - already. Starting at 24 in a
        // ring of 32, 8 of the 20 bytes lie before the end; with 15 asked for and 5 present, 10
        // move.
        int32_t expected; // moved by one call
    };
    const Case cases[] = {
        {"whole message in one stretch", 0, 20, 20, 0, 20},
        {"stops at what the target lacks", 0, 20, 15, 5, 10},
        {"stops at the end of the buffer", 24, 20, 20, 0, 8},
        {"nothing readable", 0, 0, 20, 0, 0},
        {"target already complete", 0, 20, 5, 5, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        lock_free_fifo ring(32);
        std::vector<uint8_t> scratch(32);
        // Writing, committing and reading startAt bytes moves both positions there and leaves the
        // ring empty.
        ring.Write(c.startAt, scratch.data());
        ring.Commit();
        ring.Read(c.startAt, scratch.data());

        const auto bytes = Counting(static_cast<size_t>(c.written), 1);
        ring.Write(c.written, bytes.data());
        ring.Commit();

        MyLinkedBlockQue target;
        // Starting at 200 keeps the prefix distinct from the moved bytes, which run from 1 to at
        // most 20.
        const auto prefix = Counting(static_cast<size_t>(c.already), 200);
        target.Write(c.already, prefix.data());

        EXPECT_EQ(ring.TransferTo(target, c.total), c.expected);
        EXPECT_EQ(target.Readable(), c.already + c.expected);
        EXPECT_EQ(ring.Readable(), c.written - c.expected);

        std::vector<uint8_t> moved(static_cast<size_t>(c.already + c.expected));
        target.Read(static_cast<int32_t>(moved.size()), moved.data());
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + c.expected, moved.begin() + c.already));
    }
}

TEST(lock_free_fifo, ResetEmptiesTheRing)
{
    lock_free_fifo ring(8);
    const auto bytes = Counting(6);
    ring.Write(6, bytes.data());
    ring.Commit();
    // The bytes are committed, so the reset must drop data a reader could already see; free space
    // goes from 1 back to 7.
    ring.Reset();
    EXPECT_TRUE(ring.IsEmpty());
    EXPECT_EQ(ring.Readable(), 0);
    EXPECT_EQ(ring.FreeSpace(), 7);
}
