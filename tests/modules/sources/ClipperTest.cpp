/*
 * Tests a clipper at two levels: the Clip rule alone, called as a static function with chosen
 * limits, and the whole module on a bench with streaming and static inputs. Expected outputs are
 * recomputed per sample from the same functions that feed the pins. The module must stay awake
 * while its signal streams, and sleep once static inputs have been written.
 */
#include "modules/sources/ug_clipper.h"

#include "engine/DspEvent.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

// Crossed limits reveal the order of the tests: with hi = -0.1 and lo = 0.1, an input of 0 is
// above hi and gives -0.1, whereas testing lo first would give 0.1.
TEST(Clipper, ClipRuleTestsTheUpperLimitFirst)
{
    struct Row
    {
        float x, hi, lo, out;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Row rows[] = {
        {0.3f, 0.5f, -0.2f, 0.3f},  {0.7f, 0.5f, -0.2f, 0.5f},  {-0.5f, 0.5f, -0.2f, -0.2f},
        {0.0f, -0.1f, 0.1f, -0.1f}, {-0.5f, -0.1f, 0.1f, 0.1f}, {0.5f, 0.5f, -0.2f, 0.5f},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ug_clipper::Clip(r.x, r.hi, r.lo), r.out) << r.x << " in " << r.lo << " .. " << r.hi;
    // NaN is neither above hi nor below lo, so it passes through; isnan is needed because NaN
    // never equals itself.
    EXPECT_TRUE(std::isnan(ug_clipper::Clip(nan, 0.5f, -0.2f)));
}

TEST(Clipper, DefaultLimitsClipASineToMinusTwoToFiveVolts)
{
    ModuleTestBench bench(44100.0f, 512);
    auto& clipper = bench.Add<ug_clipper>();
    auto sine = [](int64_t t) { return 0.5f * std::sin(t * 0.01f); };
    bench.StreamInput(clipper, L"Signal In", sine);
    bench.Record(clipper, L"Signal Out");
    bench.Run(2048);
    const std::vector<float> out = bench.Output(clipper, L"Signal Out");
    for (int64_t t = 0; t < 2048; ++t)
        ASSERT_EQ(out[t], std::clamp(sine(t), -0.2f, 0.5f)) << t;
    EXPECT_FALSE(clipper.asleep);
}

TEST(Clipper, StreamingLimitsShapeTheSignal)
{
    ModuleTestBench bench(44100.0f, 512);
    auto& clipper = bench.Add<ug_clipper>();
    bench.SetInput(clipper, L"Signal In", 0.4f);
    // The limit climbs from 0 to 0.999 and restarts every 1000 samples, so the output follows the
    // ramp up to 0.4, then holds the input until the restart.
    bench.StreamInput(clipper, L"Hi Limit", [](int64_t t) { return 0.001f * static_cast<float>(t % 1000); });
    bench.Record(clipper, L"Signal Out");
    bench.Run(1500);
    const std::vector<float> out = bench.Output(clipper, L"Signal Out");
    for (int64_t t = 0; t < 1500; ++t)
        ASSERT_EQ(out[t], std::min(0.4f, 0.001f * static_cast<float>(t % 1000))) << t;
}

TEST(Clipper, StaticInputsWriteOneBlockSleepAndWakeOnAChange)
{
    ModuleTestBench bench(44100.0f, 512);
    auto& clipper = bench.Add<ug_clipper>();
    bench.SetInput(clipper, L"Signal In", 0.9f);
    bench.SetInput(clipper, L"Hi Limit", 0.5f, 0);
    bench.SetInput(clipper, L"Hi Limit", 0.8f, 1500);
    bench.Record(clipper, L"Signal Out");
    // Stopping 100 samples before the change at 1500 shows the module asleep; the second run
    // carries it across the change.
    bench.Run(1400);
    EXPECT_TRUE(clipper.asleep);
    bench.Run(1600);
    const std::vector<float> out = bench.Output(clipper, L"Signal Out");
    for (int64_t t = 0; t < 3000; ++t)
        ASSERT_EQ(out[t], t < 1500 ? 0.5f : 0.8f) << t;
    EXPECT_TRUE(clipper.asleep);
    // Just two events in 3000 samples, the second a stop at 1500, show that the new limit is
    // announced as another static level and not as a stream.
    const auto heard = bench.Events(clipper, L"Signal Out");
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].time, 1500);
    EXPECT_EQ(heard[1].type, UET_EVENT_STREAMING_STOP);
}
