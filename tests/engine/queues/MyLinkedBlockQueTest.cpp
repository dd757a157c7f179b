/*
 * Exercises the growing block queue through byte patterns and block counts. Bytes written must
 * come back in order however the writes and reads are cut, and blocks already linked in are used
 * again before new ones are added. The last test moves queued bytes into a lock_free_fifo, which
 * shows them to its reader once Commit is called.
 */
#include "engine/queues/MyLinkedBlockQue.h"
#include "engine/queues/lock_free_fifo.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace
{
std::vector<uint8_t> Pattern(size_t count, uint32_t seed)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
    {
        bytes[i] = static_cast<uint8_t>((i * 131 + seed * 17) >> 2);
    }
    return bytes;
}
} // namespace

TEST(MyLinkedBlockQue, CarriesBytesAcrossBlockBoundariesInOrder)
{
    MyLinkedBlockQue queue;
    EXPECT_TRUE(queue.IsEmpty());
    // Sizes that end exactly on, just before and just after block boundaries.
    const int32_t sizes[] = {1023, 1, 1024, 1025, 3000, 0, 7};
    std::vector<uint8_t> all;
    for (int32_t size : sizes)
    {
        const auto bytes = Pattern(static_cast<size_t>(size), static_cast<uint32_t>(size));
        queue.Write(size, bytes.data());
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(queue.Readable(), static_cast<int32_t>(all.size()));

    std::vector<uint8_t> out(all.size());
    // The first read stops inside the first block, and the second takes the other 5380 of 6080
    // bytes across several blocks in one call.
    queue.Read(700, out.data());
    queue.Read(static_cast<int32_t>(out.size()) - 700, out.data() + 700);
    EXPECT_EQ(out, all);
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_EQ(queue.Readable(), 0);
}

TEST(MyLinkedBlockQue, GrowsOnlyWhenTheWriterWouldStepOntoTheReadBlockAndReusesBlocks)
{
    MyLinkedBlockQue queue;
    EXPECT_EQ(queue.BlockCount(), 2);
    std::vector<uint8_t> bytes(MyLinkedBlockQue::BlockSize * 4);

    // Filling the first block steps into the second one, which is free.
    queue.Write(1024, bytes.data());
    EXPECT_EQ(queue.BlockCount(), 2);
    // Filling the second would step back onto the read block: a third is linked in.
    queue.Write(1024, bytes.data());
    EXPECT_EQ(queue.BlockCount(), 3);

    // Once read, the same blocks carry the next bytes without growing.
    queue.Read(2048, bytes.data());
    // At most two block ends are crossed by 2000 bytes, whatever the offset, so a write touches
    // three blocks at most and never has to step onto the read block. The offset in the block
    // shifts from round to round.
    for (int round = 0; round < 5; ++round)
    {
        queue.Write(2000, bytes.data());
        queue.Read(2000, bytes.data());
    }
    EXPECT_EQ(queue.BlockCount(), 3);
}

TEST(MyLinkedBlockQue, ResetEmptiesButKeepsTheBlocks)
{
    MyLinkedBlockQue queue;
    std::vector<uint8_t> bytes(5000);
    queue.Write(5000, bytes.data());
    const int32_t blocks = queue.BlockCount();
    queue.Reset();
    EXPECT_TRUE(queue.IsEmpty());
    // The count taken before Reset must hold after it: emptying the queue gives no block back.
    EXPECT_EQ(queue.BlockCount(), blocks);
    const auto again = Pattern(3000, 9);
    queue.Write(3000, again.data());
    std::vector<uint8_t> out(3000);
    queue.Read(3000, out.data());
    EXPECT_EQ(out, again);
}

TEST(MyLinkedBlockQue, DrainIntoMovesWhatTheRingHasRoomForWithoutCommitting)
{
    struct Case
    {
        const char* name;
        int32_t queued;
        int32_t ringSize;
        int32_t ringPrefilled;
        int32_t expectedMoved;
    };
    // A ring of size n holds n - 1 bytes, so the room is size - 1 - prefilled: 4096 - 1 - 3000 =
    // 1095, and 64 - 1 - 63 = 0.
    const Case cases[] = {
        {"everything fits", 2500, 4096, 0, 2500},
        {"ring room is the limit", 2500, 2000, 0, 1999},
        {"ring partly used", 2500, 4096, 3000, 1095},
        {"ring full", 100, 64, 63, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MyLinkedBlockQue queue;
        const auto bytes = Pattern(static_cast<size_t>(c.queued), 3);
        queue.Write(c.queued, bytes.data());
        lock_free_fifo ring(c.ringSize);
        std::vector<uint8_t> prefix(static_cast<size_t>(c.ringPrefilled), 0xEE);
        ring.Write(c.ringPrefilled, prefix.data());
        // Committed first, so that the readable count below shows the prefix alone until the
        // second Commit.
        ring.Commit();

        queue.DrainInto(ring);
        EXPECT_EQ(queue.Readable(), c.queued - c.expectedMoved);
        EXPECT_EQ(ring.Readable(), c.ringPrefilled) << "DrainInto must not commit";

        ring.Commit();
        std::vector<uint8_t> out(static_cast<size_t>(c.ringPrefilled + c.expectedMoved));
        ring.Read(static_cast<int32_t>(out.size()), out.data());
        EXPECT_TRUE(
            std::equal(bytes.begin(), bytes.begin() + c.expectedMoved, out.begin() + c.ringPrefilled));
    }
}
