/*
 * Checks two ways of handing data between a writing and a reading thread: published heap
 * snapshots, and a triple buffer of reused values. Each is first driven step by step on one
 * thread, then by a writer thread racing a polling reader. The snapshot type counts its live
 * instances, which lets the tests see exactly when old snapshots are freed.
 */
#include "core/SnapshotExchange.h"

#include "support/SerialSnapshot.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

namespace
{

using Snapshot = SerialSnapshot;

TEST(SnapshotExchange, ReaderSeesNothingBeforeTheFirstPublishThenTheNewest)
{
    PublishedSnapshot<Snapshot> exchange;
    EXPECT_EQ(exchange.Acquire(), nullptr);
    exchange.Publish(std::make_unique<Snapshot>(1));
    exchange.Publish(std::make_unique<Snapshot>(2));
    ASSERT_NE(exchange.Acquire(), nullptr);
    EXPECT_EQ(exchange.Acquire()->serial, 2);
    EXPECT_EQ(SerialSnapshot::Live().load(), 1) << "a snapshot the reader never held is freed at once";
}

TEST(SnapshotExchange, HeldSnapshotSurvivesUntilTheReaderMovesOn)
{
    {
        PublishedSnapshot<Snapshot> exchange;
        exchange.Publish(std::make_unique<Snapshot>(1));
        const Snapshot* held = exchange.Acquire();
        // Snapshot 1 is held by the reader, so publishing 2 must not free it. Snapshot 2 was never
        // acquired and goes when 3 is published, leaving 1 and 3.
        exchange.Publish(std::make_unique<Snapshot>(2));
        exchange.Publish(std::make_unique<Snapshot>(3));
        EXPECT_TRUE(held->Whole());
        EXPECT_EQ(held->serial, 1);
        EXPECT_EQ(SerialSnapshot::Live().load(), 2) << "the held one and the newest";

        // Acquiring 3 gives up the claim on 1; after CollectRetired only 3 is alive.
        EXPECT_EQ(exchange.Acquire()->serial, 3);
        exchange.CollectRetired();
        EXPECT_EQ(SerialSnapshot::Live().load(), 1);
    }
    EXPECT_EQ(SerialSnapshot::Live().load(), 0) << "the owner frees the rest";
}

TEST(SnapshotExchange, TripleBufferGivesTheNewestCompleteBufferOnce)
{
    TripleBuffer<std::array<int, 4>> buffer(std::array<int, 4>{7, 7, 7, 7});
    const std::array<int, 4>* read = nullptr;
    // False means nothing new, yet the pointer is still set and can be read.
    EXPECT_FALSE(buffer.ReadLatest(read));
    EXPECT_EQ((*read)[0], 7) << "the initial value before any publish";

    buffer.WriteBuffer().fill(1);
    buffer.Publish();
    buffer.WriteBuffer().fill(2);
    buffer.Publish();
    EXPECT_TRUE(buffer.ReadLatest(read));
    EXPECT_EQ((*read)[3], 2);
    EXPECT_FALSE(buffer.ReadLatest(read));
    EXPECT_EQ((*read)[3], 2) << "an old read still points at the newest";
}

TEST(SnapshotExchangeThreads, AudioReaderNeverSeesATornOrFreedSnapshot)
{
    constexpr int kPublishes = 20000;
    {
        PublishedSnapshot<Snapshot> exchange;
        std::atomic<bool> done{false};
        std::thread gui(
            [&]
            {
                for (int n = 1; n <= kPublishes; ++n)
                {
                    exchange.Publish(std::make_unique<Snapshot>(n));
                }
                done = true;
            });
        int last = 0;
        bool ordered = true;
        bool whole = true;
        // Both conditions are needed: the writer may finish before the reader has fetched the last
        // snapshot, so the loop goes on until that one has been seen.
        while (!done.load() || last < kPublishes)
        {
            if (const Snapshot* s = exchange.Acquire())
            {
                whole = whole && s->Whole();
                // Equal serials are allowed because Acquire returns the same snapshot again when
                // nothing newer was published.
                ordered = ordered && s->serial >= last;
                last = s->serial;
            }
        }
        // The thread uses the exchange and the flag by reference, so it must end before they go
        // out of scope.
        gui.join();
        EXPECT_TRUE(whole);
        EXPECT_TRUE(ordered);
        EXPECT_EQ(last, kPublishes);
    }
    EXPECT_EQ(SerialSnapshot::Live().load(), 0);
}

TEST(SnapshotExchangeThreads, GuiReaderSeesOnlyCompleteBuffersInOrder)
{
    constexpr int kFrames = 20000;
    TripleBuffer<std::array<int, 64>> buffer;
    std::atomic<bool> done{false};
    std::thread audio(
        [&]
        {
            for (int n = 1; n <= kFrames; ++n)
            {
                buffer.WriteBuffer().fill(n);
                buffer.Publish();
            }
            done = true;
        });
    int last = 0;
    bool whole = true;
    bool ordered = true;
    while (!done.load() || last < kFrames)
    {
        const std::array<int, 64>* read = nullptr;
        if (buffer.ReadLatest(read))
        {
            // The writer fills all 64 elements with one number, so two different values in a
            // buffer would mean it was read half written.
            for (int e : *read)
            {
                whole = whole && e == (*read)[0];
            }
            // Strictly greater, unlike the snapshot test: ReadLatest returns true only for a
            // buffer not yet read.
            ordered = ordered && (*read)[0] > last;
            last = (*read)[0];
        }
    }
    audio.join();
    EXPECT_TRUE(whole);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(last, kFrames);
}

} // namespace
