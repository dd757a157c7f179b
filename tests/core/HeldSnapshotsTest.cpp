/*
 * Checks a store of numbered slots in which a writer publishes new versions while readers go on
 * using older ones. A replaced version that is still held counts as retired, and it is freed by a
 * later Publish or CollectRetired once its last holder has called LetGo. SerialSnapshot::Live
 * counts the snapshots in existence, which makes each release visible. The first test walks
 * through these steps in one thread; the second runs them with one writer and two readers.
 */
#include "core/HeldSnapshots.h"

#include "support/SerialSnapshot.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace
{
using Drawing = SerialSnapshot;

using Drawings = HeldSnapshots<Drawing, 2>;

TEST(HeldSnapshots, EachHolderKeepsItsVersionUntilItLetsGoAndTheWriterCollects)
{
    {
        // The inner block ends the store's life before the last check of Live.
        Drawings drawings;
        EXPECT_EQ(drawings.Hold(0), nullptr) << "nothing published";
        drawings.Publish(0, std::make_unique<Drawing>(1));
        // Both calls hold version 1, so it takes two calls of LetGo before it can be freed.
        const Drawings::Version* first = drawings.Hold(0);
        const Drawings::Version* second = drawings.Hold(0);
        drawings.Publish(0, std::make_unique<Drawing>(2));
        drawings.Publish(0, std::make_unique<Drawing>(3));
        EXPECT_EQ(SerialSnapshot::Live().load(), 2) << "version 2, held by nobody, went at the next publish";
        // The retired one is version 1; the other live snapshot is version 3, the current one.
        EXPECT_EQ(drawings.Retired(), 1u);
        EXPECT_TRUE(first->Value().Whole());
        EXPECT_EQ(first->Value().serial, 1);

        Drawings::LetGo(first);
        drawings.CollectRetired();
        EXPECT_EQ(drawings.Retired(), 1u) << "the second holder still plays it";
        EXPECT_TRUE(second->Value().Whole());
        Drawings::LetGo(second);
        drawings.CollectRetired();
        EXPECT_EQ(drawings.Retired(), 0u);
        EXPECT_EQ(SerialSnapshot::Live().load(), 1);

        // This hold is not let go, so the destructor meets a version that is still held.
        const Drawings::Version* newest = drawings.Hold(0);
        ASSERT_NE(newest, nullptr);
        EXPECT_EQ(newest->Value().serial, 3);
        EXPECT_EQ(drawings.Hold(1), nullptr) << "slots are apart";
        EXPECT_EQ(drawings.Hold(2), nullptr) << "no slot beyond the last";
        drawings.Publish(2, std::make_unique<Drawing>(4));
        EXPECT_EQ(SerialSnapshot::Live().load(), 1) << "a publish beyond the last slot is dropped";
    }
    EXPECT_EQ(SerialSnapshot::Live().load(), 0) << "the owner frees the rest, held or not";
}

// Two audio-side threads each keep a few versions held across later publishes, as voices do, while the
// writer publishes and collects: no holder ever reads a torn or freed version, and every version is
// freed in the end.
TEST(HeldSnapshotsThreads, HoldersNeverSeeATornOrFreedVersion)
{
    constexpr int kPublishes = 4000;
    {
        Drawings drawings;
        // Both slots are filled before the threads start, because the readers count a null result
        // as a failure.
        drawings.Publish(0, std::make_unique<Drawing>(0));
        drawings.Publish(1, std::make_unique<Drawing>(0));
        std::atomic<bool> done{false};
        std::thread writer(
            [&]
            {
                for (int n = 1; n <= kPublishes; ++n)
                {
                    // Odd numbers go to slot 1 and even ones to slot 0, 2000 publishes each.
                    drawings.Publish(size_t(n % 2), std::make_unique<Drawing>(n));
                    if (n % 7 == 0)
                    {
                        drawings.CollectRetired();
                    }
                }
                done = true;
            });
        auto reader = [&](size_t slot, bool& whole)
        {
            std::array<const Drawings::Version*, 4> held{};
            // Runs at least 100 rounds, even if the writer finishes before this thread gets going.
            for (int i = 0; !done.load() || i < 100; ++i)
            {
                const Drawings::Version*& mine = held[size_t(i) % held.size()];
                if (mine != nullptr)
                {
                    // Reads the version again after holding it through three other rounds, in
                    // which the writer may have replaced it.
                    whole = whole && mine->Value().Whole();
                }
                // In the first four rounds the entry is still null, so LetGo has to accept null.
                Drawings::LetGo(mine);
                mine = drawings.Hold(slot);
                whole = whole && mine != nullptr && mine->Value().Whole();
            }
            // Gives back what the ring still holds; otherwise versions would stay retired and the
            // final count would not be 0.
            for (const Drawings::Version* v : held)
            {
                Drawings::LetGo(v);
            }
        };
        // Each reader writes its own flag, and the flags are read only after the joins, so plain
        // bools are enough.
        bool wholeA = true;
        bool wholeB = true;
        std::thread readerA([&] { reader(0, wholeA); });
        std::thread readerB([&] { reader(1, wholeB); });
        readerA.join();
        readerB.join();
        writer.join();
        EXPECT_TRUE(wholeA);
        EXPECT_TRUE(wholeB);
        // Versions let go after the last publish are still waiting, so one more collection is
        // needed.
        drawings.CollectRetired();
        EXPECT_EQ(drawings.Retired(), 0u);
        EXPECT_EQ(SerialSnapshot::Live().load(), 2) << "the newest of each slot";
    }
    EXPECT_EQ(SerialSnapshot::Live().load(), 0);
}
} // namespace
