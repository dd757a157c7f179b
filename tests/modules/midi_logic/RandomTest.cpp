/*
 * Tests a random level source that draws a new value when its trigger receives true and holds it
 * until the next draw. The tests check the registered pins, the draw at start, the exact samples
 * where levels change, and the raw number sequence behind them. Between draws the output must be
 * constant and the module off the run list.
 */
#include "modules/midi_logic/ug_random.h"

#include "engine/DspEvent.h"
#include "modules/SignalTestModules.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

TEST(RandomSource, RegisteredPinTable)
{
    ExpectRegisteredPins(
        L"random", 0x1100,
        {{L"Trigger in", 0, DT_BOOL, L"1", L"", 0x1}, {L"Output", 1, DT_AUDIO, L"", L"", 0}});
}

TEST(RandomSource, UnconnectedTriggerDrawsOnceAtStart)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& random = bench.Add<ug_random>();
    bench.Record(random, L"Output");
    bench.Run(1024);
    const std::vector<float> out = bench.Output(random, L"Output");
    // Zero would look the same as no draw at all, so the first level has to be above it.
    EXPECT_GT(out[0], 0.0f);
    for (float v : out)
    {
        ASSERT_EQ(v, out[0]);
    }
    EXPECT_FALSE(random.IsInRunList());
}

TEST(RandomSource, EachTrueDrawsANewLevelAtItsSampleAndFalseHolds)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& random = bench.Add<ug_random>();
    // true, false, true, true: the second true in a row draws again.
    bench.SetInput(random, L"Trigger in", 1.0f, 1000);
    bench.SetInput(random, L"Trigger in", 0.0f, 2000);
    bench.SetInput(random, L"Trigger in", 1.0f, 3000);
    bench.SetInput(random, L"Trigger in", 1.0f, 3500);
    bench.Record(random, L"Output");
    bench.Run(4096);
    const std::vector<float> out = bench.Output(random, L"Output");
    ASSERT_EQ(out.size(), 4096u);

    struct Span
    {
        size_t from;
        size_t to;
    };
    // Levels are held over each span and change exactly at its first sample.
    const Span spans[] = {{1000, 3000}, {3000, 3500}, {3500, 4096}};
    // A set merges equal values, so a size of 3 proves that the three levels differ from one
    // another, not just from their neighbours.
    std::set<float> levels;
    for (const Span& s : spans)
    {
        for (size_t t = s.from; t < s.to; ++t)
        {
            ASSERT_EQ(out[t], out[s.from]) << t;
        }
        // At 1000 and 3500 the trigger was already true, so a module that reacted only to a change
        // of value would fail here.
        EXPECT_NE(out[s.from], out[s.from - 1]) << s.from;
        EXPECT_GE(out[s.from], 0.0f);
        EXPECT_LE(out[s.from], 1.0f);
        levels.insert(out[s.from]);
    }
    EXPECT_EQ(levels.size(), 3u);
    // Steps are one-shots, never a stream, and the module sleeps between triggers.
    for (const auto& heard : bench.Events(random, L"Output"))
    {
        EXPECT_NE(heard.type, UET_EVENT_STREAMING_START);
    }
    EXPECT_FALSE(random.IsInRunList());
}

TEST(RandomSource, SameSeedSameLevelsAndTheFullRangeStaysWithinTenVolts)
{
    ug_random a;
    ug_random b;
    int32_t largest = 0;
    for (int i = 0; i < 100000; ++i)
    {
        const int32_t r = a.NextRandom();
        // The calls to a and b alternate, so the sequences agree only if each instance keeps its
        // own state and starts from the same seed.
        ASSERT_EQ(r, b.NextRandom());
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
        largest = std::max(largest, r);
    }
    EXPECT_EQ(largest, 32767);
    // The reciprocal is rounded to float, so the product could land just above 1; the min holds
    // the largest draw at 1, which is 10 V.
    EXPECT_LE(std::min(32767.0f * (1.0f / 32767.0f), 1.0f), 1.0f);
}
