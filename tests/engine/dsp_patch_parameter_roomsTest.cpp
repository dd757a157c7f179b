#include "engine/dsp_patch_parameter_rooms.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

// The GUI side offers room before it sends a value longer than it knows the audio side can hold; the
// audio side, taking values in order on its own thread, always finds a value that outgrows its buffer a
// room that fits, while the GUI side frees the buffers let go. Seeded programs and sizes.
TEST(PatchValueRoomsThreads, EveryLongerValueFindsItsRoomOfferedBeforeIt)
{
    constexpr int32_t kPrograms = 4;
    constexpr int kValues = 3000;
    const uint32_t seed = 7300u + static_cast<uint32_t>(::testing::UnitTest::GetInstance()->random_seed());
    SCOPED_TRACE("seed " + std::to_string(seed) + ", again with --gtest_random_seed=" +
                 std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    PatchValueRooms rooms(kPrograms);
    std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable drained;
    std::deque<std::pair<int32_t, size_t>> sent;
    bool finished = false;
    int missed = 0;
    int grown = 0;

    std::thread audio(
        [&]
        {
            std::vector<std::vector<uint8_t>> entries(kPrograms);
            for (;;)
            {
                std::pair<int32_t, size_t> value;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    ready.wait(lock, [&] { return finished || !sent.empty(); });
                    if (sent.empty())
                        return;
                    value = sent.front();
                    sent.pop_front();
                }
                drained.notify_one();
                std::vector<uint8_t>& entry = entries[static_cast<size_t>(value.first)];
                if (value.second > entry.capacity())
                {
                    ++grown;
                    if (!rooms.Take(value.first, value.second, entry))
                        ++missed;
                }
                const uint8_t* before = entry.data();
                entry.resize(value.second, 0x5A);
                if (entry.data() != before && before != nullptr)
                    ++missed; // the buffer grew here after all
            }
        });

    std::mt19937 random(seed);
    std::vector<size_t> known(kPrograms, 0); // what the GUI side knows each buffer can take
    for (int i = 0; i < kValues; ++i)
    {
        const auto program = static_cast<int32_t>(random() % kPrograms);
        // Mostly short values, and every tenth one longer than any before it.
        const size_t size = i % 10 == 0 ? 100 + static_cast<size_t>(i) * 4 : random() % 64;
        if (size > known[static_cast<size_t>(program)])
            known[static_cast<size_t>(program)] = rooms.Offer(program, size + size / 2);
        {
            std::lock_guard<std::mutex> lock(mutex);
            sent.emplace_back(program, size);
        }
        ready.notify_one();
        if (i % 16 == 0)
            rooms.CollectRetired();
        if (i % 40 == 0)
        {
            // Now and then the audio side catches up, so it takes rooms one after another too.
            std::unique_lock<std::mutex> lock(mutex);
            drained.wait(lock, [&] { return sent.empty(); });
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
    }
    ready.notify_one();
    audio.join();
    EXPECT_EQ(missed, 0);
    EXPECT_GT(grown, kPrograms) << "the sizes grew the buffers more than once each";
}

// A room offered for one value and not taken yet is replaced by a larger offer, and a value a room is too
// small for leaves it in place for the value it was offered for.
TEST(PatchValueRooms, ALaterOfferReplacesAnUntakenOneAndATooSmallRoomStays)
{
    PatchValueRooms rooms(2);
    std::vector<uint8_t> entry;
    EXPECT_FALSE(rooms.Take(0, 10, entry)) << "nothing offered";
    EXPECT_GE(rooms.Offer(0, 100), 100u);
    EXPECT_GE(rooms.Offer(0, 1000), 1000u);
    EXPECT_FALSE(rooms.Take(0, 5000, entry)) << "too small for this one";
    EXPECT_TRUE(rooms.Take(0, 1000, entry));
    EXPECT_GE(entry.capacity(), 1000u);
    EXPECT_FALSE(rooms.Take(0, 10, entry)) << "taken once";
    EXPECT_EQ(rooms.Offer(2, 10), 0u) << "no such program";
    EXPECT_FALSE(rooms.Take(-1, 10, entry));
}

// A long value travels in its room: the audio side takes it, value and all, in the order the messages
// came. A later offer of either kind replaces one not taken yet (the later value is the newer), a plain room
// is no value, and a room holding a value is never taken as a plain one (a module's own long write).
TEST(PatchValueRooms, AValueWaitingInItsRoomIsTakenWholeAndALaterOfferReplacesIt)
{
    PatchValueRooms rooms(2);
    const std::vector<uint8_t> first(5000, 0x11);
    const std::vector<uint8_t> second(7000, 0x22);
    std::vector<uint8_t> entry;

    EXPECT_GE(rooms.OfferValue(0, first.data(), first.size()), first.size());
    EXPECT_FALSE(rooms.Take(0, 100, entry)) << "a value's room is not a plain room";
    EXPECT_TRUE(rooms.TakeValue(0, entry));
    EXPECT_EQ(entry, first);
    EXPECT_FALSE(rooms.TakeValue(0, entry)) << "taken once";

    // Two values before the audio side reads: the first message takes the newer, the second finds none.
    rooms.OfferValue(1, first.data(), first.size());
    rooms.OfferValue(1, second.data(), second.size());
    EXPECT_TRUE(rooms.TakeValue(1, entry));
    EXPECT_EQ(entry, second);
    EXPECT_FALSE(rooms.TakeValue(1, entry));
    EXPECT_EQ(entry, second) << "kept";

    // A plain room offered after a value's: the value's message takes nothing, the plain one's value does.
    rooms.OfferValue(0, first.data(), first.size());
    EXPECT_GE(rooms.Offer(0, 9000), 9000u);
    EXPECT_FALSE(rooms.TakeValue(0, entry));
    EXPECT_TRUE(rooms.Take(0, 9000, entry));
    EXPECT_GE(entry.capacity(), 9000u);
    rooms.CollectRetired();
}
