// What a host repeats for as long as a session lasts (restoring state, opening and closing
// instances) must leave the heap where it was.

#include "shell/KnobPanelProject.h"
#include "shell/PluginTestSupport.h"
#include "support/HeapBytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

using namespace plugin_test;
using heap_bytes::HeapBytes;
using heap_bytes::UnderSanitizer;

namespace
{
// What repetitions may leave for good, whatever their number: caches filling up to their limits.
constexpr int64_t kSlackBytes = 64 * 1024;

// Each round is several times slower under a sanitizer; the counts there still dwarf the slack.
const int kChunkRounds = UnderSanitizer() ? 2000 : 10000;
const int kOpenCloseRounds = UnderSanitizer() ? 100 : 500;

std::vector<uint8_t> BankChunk(PluginUnderTest& plugin)
{
    void* data = nullptr;
    const VstIntPtr size = plugin->getChunk(&data, false);
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}
} // namespace

TEST(RepeatedHostCallsMemory, RestoringASkinnedProjectsStateAndChangingProgramsAgainAndAgainLeavesTheHeapFlat)
{
    BoundFile file(knob_panel::KnobProject(true));
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    plugin->setSampleRate(44100.0f);
    plugin->setBlockSize(64);
    plugin->resume();
    // Two states that differ in the knob's value, restored in turn, so that each restore moves a value.
    ASSERT_GT(plugin->getAeffect()->numParams, 0);
    plugin->setParameter(0, 0.25f);
    const std::vector<uint8_t> first = BankChunk(plugin);
    plugin->setParameter(0, 0.75f);
    const std::vector<uint8_t> second = BankChunk(plugin);
    ASSERT_NE(first, second);
    ASSERT_GT(plugin->getAeffect()->numPrograms, 1);
    int round = 0;
    auto restore = [&]
    {
        std::vector<uint8_t> copy = (round % 2) != 0 ? second : first;
        plugin->setChunk(copy.data(), static_cast<VstInt32>(copy.size()), false);
        plugin->setProgram(round % 2);
        plugin.Block(64);
        ++round;
    };
    for (int i = 0; i < 100; ++i)
    {
        restore();
    }
    const int64_t before = HeapBytes();
    for (int i = 0; i < kChunkRounds; ++i)
    {
        restore();
    }
    const int64_t grown = HeapBytes() - before;
    std::printf("heap after %d restores: %+lld bytes\n", kChunkRounds, static_cast<long long>(grown));
    EXPECT_LT(grown, kSlackBytes);
}

// Active, with blocks too small and too rare to read all that restores send to the engine: what
// waits for the engine is bounded by what it stands for, not by the number of restores, and the
// engine plays the state restored last.
TEST(RepeatedHostCallsMemory,
     RestoringStateWhileActiveWithTinyRareBlocksLeavesTheHeapFlatAndPlaysTheLastState)
{
    BoundFile file(knob_panel::KnobProject(true));
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    plugin->setSampleRate(44100.0f);
    plugin->setBlockSize(512);
    plugin->resume();
    auto settledRms = [&]
    {
        for (int i = 0; i < 8; ++i)
        {
            plugin.Block(512);
        }
        return knob_panel::Rms(plugin.Block(512)[0]);
    };
    plugin->setParameter(0, 0.1f);
    const std::vector<uint8_t> quiet = BankChunk(plugin);
    const double quietRms = settledRms();
    plugin->setParameter(0, 0.9f);
    const std::vector<uint8_t> loud = BankChunk(plugin);
    ASSERT_GT(settledRms(), quietRms * 2.0);

    auto restore = [&](int i)
    {
        std::vector<uint8_t> copy = (i % 2) != 0 ? loud : quiet;
        plugin->setChunk(copy.data(), static_cast<VstInt32>(copy.size()), false);
        if (i % (2 + i % 7) == 0)
        {
            plugin.Block(32);
        }
    };
    for (int i = 0; i < 200; ++i)
    {
        restore(i);
    }
    const int64_t before = HeapBytes();
    for (int i = 0; i < kChunkRounds; ++i)
    {
        restore(i);
    }
    const int64_t grown = HeapBytes() - before;
    std::printf("heap after %d active restores: %+lld bytes\n", kChunkRounds, static_cast<long long>(grown));
    EXPECT_LT(grown, kSlackBytes);

    restore(0); // the quiet state last
    // What still waits reaches the engine on the next ticks of the GUI side's timer.
    for (int i = 0; i < 20; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        plugin.Block(512);
    }
    EXPECT_NEAR(settledRms(), quietRms, quietRms * 0.01);
}

TEST(RepeatedHostCallsMemory, OpeningAndClosingInstancesOfASkinnedProjectLeavesTheHeapFlat)
{
    BoundFile file(knob_panel::KnobProject(true));
    // Another instance of the project stays open throughout, as in a host's session: what the process
    // shares is never let go in between.
    PluginUnderTest held(file);
    ASSERT_NE(held.Get(), nullptr);
    auto openPlayClose = [&]
    {
        PluginUnderTest plugin(file);
        ASSERT_NE(plugin.Get(), nullptr);
        plugin->setSampleRate(44100.0f);
        plugin->setBlockSize(64);
        plugin->resume();
        plugin.Block(64);
    };
    for (int i = 0; i < 20; ++i)
    {
        openPlayClose();
    }
    const int64_t before = HeapBytes();
    for (int i = 0; i < kOpenCloseRounds; ++i)
    {
        openPlayClose();
    }
    const int64_t grown = HeapBytes() - before;
    std::printf("heap after %d instances: %+lld bytes\n", kOpenCloseRounds, static_cast<long long>(grown));
    EXPECT_LT(grown, kSlackBytes);
}

// Suspended, no block drains what restores send to the engine: the heap stays flat all the same, and
// the engine that resume makes plays the state restored last.
TEST(RepeatedHostCallsMemory, RestoringStateWhileSuspendedLeavesTheHeapFlatAndResumePlaysTheLastState)
{
    BoundFile file(knob_panel::KnobProject(true));
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    plugin->setSampleRate(44100.0f);
    plugin->setBlockSize(512);
    plugin->resume();
    auto settledRms = [&]
    {
        for (int i = 0; i < 8; ++i)
        {
            plugin.Block(512);
        }
        return knob_panel::Rms(plugin.Block(512)[0]);
    };
    plugin->setParameter(0, 0.1f);
    const std::vector<uint8_t> quiet = BankChunk(plugin);
    const double quietRms = settledRms();
    plugin->setParameter(0, 0.9f);
    const std::vector<uint8_t> loud = BankChunk(plugin);
    ASSERT_GT(settledRms(), quietRms * 2.0);

    plugin->suspend();
    auto restore = [&](int i)
    {
        std::vector<uint8_t> copy = (i % 2) != 0 ? loud : quiet;
        plugin->setChunk(copy.data(), static_cast<VstInt32>(copy.size()), false);
    };
    for (int i = 0; i < 100; ++i)
    {
        restore(i);
    }
    const int64_t before = HeapBytes();
    for (int i = 0; i < kChunkRounds; ++i)
    {
        restore(i);
    }
    const int64_t grown = HeapBytes() - before;
    std::printf("heap after %d suspended restores: %+lld bytes\n", kChunkRounds,
                static_cast<long long>(grown));
    EXPECT_LT(grown, kSlackBytes);

    restore(0); // the quiet state last
    plugin->resume();
    EXPECT_NEAR(settledRms(), quietRms, quietRms * 0.01);
}
