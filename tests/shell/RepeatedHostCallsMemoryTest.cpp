// What a host repeats for as long as a session lasts (restoring state, opening and closing
// instances) must leave the heap where it was.

#include "shell/HandTick.h"
#include "shell/KnobPanelProject.h"
#include "shell/PluginTestSupport.h"
#include "support/HeapBytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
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

// What `rounds` more calls of `step` leave on the heap, after `warmRounds` that fill what is filled once.
template<typename Step>
int64_t HeapGrowth(const char* what, int warmRounds, int rounds, Step step)
{
    for (int i = 0; i < warmRounds; ++i)
    {
        step(i);
    }
    const int64_t before = HeapBytes();
    for (int i = 0; i < rounds; ++i)
    {
        step(i);
    }
    const int64_t grown = HeapBytes() - before;
    std::printf("heap after %d %s: %+lld bytes\n", rounds, what, static_cast<long long>(grown));
    return grown;
}

// An active instance of the knob project with two saved states, quiet and loud, that sound apart.
class QuietAndLoudStates : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(plugin.Get(), nullptr);
        plugin->setSampleRate(44100.0f);
        plugin->setBlockSize(512);
        plugin->resume();
        plugin->setParameter(0, 0.1f);
        quiet = BankChunk(plugin);
        quietRms = SettledRms();
        plugin->setParameter(0, 0.9f);
        loud = BankChunk(plugin);
        ASSERT_GT(SettledRms(), quietRms * 2.0);
    }

    double SettledRms()
    {
        for (int i = 0; i < 8; ++i)
        {
            plugin.Block(512);
        }
        return knob_panel::Rms(plugin.Block(512)[0]);
    }

    // Odd rounds restore the loud state, even ones the quiet.
    void Restore(int round)
    {
        std::vector<uint8_t> copy = (round % 2) != 0 ? loud : quiet;
        plugin->setChunk(copy.data(), static_cast<VstInt32>(copy.size()), false);
    }

    BoundFile file{knob_panel::KnobProject(true)};
    PluginUnderTest plugin{file};
    std::vector<uint8_t> quiet;
    std::vector<uint8_t> loud;
    double quietRms = 0.0;
};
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
    auto restore = [&](int round)
    {
        std::vector<uint8_t> copy = (round % 2) != 0 ? second : first;
        plugin->setChunk(copy.data(), static_cast<VstInt32>(copy.size()), false);
        plugin->setProgram(round % 2);
        plugin.Block(64);
    };
    EXPECT_LT(HeapGrowth("restores", 100, kChunkRounds, restore), kSlackBytes);
}

// Active, with blocks too small and too rare to read all that restores send to the engine: what
// waits for the engine is bounded by what it stands for, not by the number of restores, and the
// engine plays the state restored last.
TEST_F(QuietAndLoudStates, RestoringStateWhileActiveWithTinyRareBlocksLeavesTheHeapFlatAndPlaysTheLastState)
{
    auto restore = [&](int i)
    {
        Restore(i);
        if (i % (2 + i % 7) == 0)
        {
            plugin.Block(32);
        }
    };
    EXPECT_LT(HeapGrowth("active restores", 200, kChunkRounds, restore), kSlackBytes);

    Restore(0); // the quiet state last
    // What still waits reaches the engine on the next ticks of the GUI side's timer; the bound on them
    // only keeps a state that never arrives from hanging the test.
    double rms = SettledRms();
    for (int i = 0; i < 400 && std::fabs(rms - quietRms) > quietRms * 0.01 && plugin_test::TickByHand(); ++i)
    {
        rms = SettledRms();
    }
    EXPECT_NEAR(rms, quietRms, quietRms * 0.01) << "the last restored state never reached the sound";
}

TEST(RepeatedHostCallsMemory, OpeningAndClosingInstancesOfASkinnedProjectLeavesTheHeapFlat)
{
    BoundFile file(knob_panel::KnobProject(true));
    // Another instance of the project stays open throughout, as in a host's session: what the process
    // shares is never let go in between.
    PluginUnderTest held(file);
    ASSERT_NE(held.Get(), nullptr);
    auto openPlayClose = [&](int)
    {
        PluginUnderTest plugin(file);
        ASSERT_NE(plugin.Get(), nullptr);
        plugin->setSampleRate(44100.0f);
        plugin->setBlockSize(64);
        plugin->resume();
        plugin.Block(64);
    };
    EXPECT_LT(HeapGrowth("instances", 20, kOpenCloseRounds, openPlayClose), kSlackBytes);
}

// Suspended, no block drains what restores send to the engine: the heap stays flat all the same, and
// the engine that resume makes plays the state restored last.
TEST_F(QuietAndLoudStates, RestoringStateWhileSuspendedLeavesTheHeapFlatAndResumePlaysTheLastState)
{
    plugin->suspend();
    EXPECT_LT(HeapGrowth("suspended restores", 100, kChunkRounds, [&](int i) { Restore(i); }), kSlackBytes);

    Restore(0); // the quiet state last
    plugin->resume();
    EXPECT_NEAR(SettledRms(), quietRms, quietRms * 0.01);
}
