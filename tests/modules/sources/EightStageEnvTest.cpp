/*
 * Runs the eight-segment envelope on a bench and checks its output by sample position. The shape
 * tests switch the gate at known samples, find where the output meets each level and compare the
 * distance with RampSamples, which derives a segment's length from its travel and its rate. The
 * settings test changes the hold and end segments before or during a run to see which segment
 * follows. The last two tests stream the levels, one to see a hold follow a moving level, the
 * other to see that the host's block size leaves the output unchanged. Signals are 1.0 for 10 V.
 */
#include "modules/sources/ug_8_stage.h"

#include "core/Datatype.h"
#include "core/PinFlags.h"
#include "support/ModuleTestBench.h"
#include "support/PinTableCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cwchar>
#include <functional>
#include <vector>

namespace
{
constexpr float kRate = 44100.0f;

// Samples a segment takes to travel the distance at a rate of v volts.
double RampSamples(double distance, double volts)
{
    // Each extra volt doubles the time, and the time grows in proportion to the distance. A full 0
    // to 10 V travel (distance 1.0) at 2 V takes about 1736 samples; a distance of 0.2 at 6 V
    // takes about 5556.
    return distance * std::exp2(volts - 20.0 / 3.0) * kRate;
}

struct EightStage
{
    // The gate is driven low from sample 0 because a driven pin starts from its first value: given
    // only a later 1, it would be high from the beginning.
    EightStage()
    {
        env = &bench.Add<ug_8_stage>();
        bench.SetInput(*env, L"Gate", 0.0f);
        bench.Record(*env, L"Signal Out");
    }
    // The recording begins at sample 0, so its indices are the same sample times that the gate
    // changes use. Inputs have to be set before this call.
    std::vector<float> Run(int64_t samples)
    {
        bench.Run(samples);
        return bench.Output(*env, L"Signal Out");
    }
    ModuleTestBench bench{kRate, 256};
    ug_8_stage* env;
};

// First index at or after `from` where pred holds, or -1.
int64_t FirstWhere(const std::vector<float>& x, int64_t from, const std::function<bool(float)>& pred)
{
    for (int64_t i = from; i < static_cast<int64_t>(x.size()); ++i)
        if (pred(x[i]))
            return i;
    return -1;
}
} // namespace

TEST(EightStageEnv, PinTableInPinOrder)
{
    const wchar_t* rate = L"Segment rate ( 0 - fastest, 10 - slowest )";
    const wchar_t* level = L"End level    (0 - 10V)";
    const int32_t in = kPinFlagNonLinear;
    ug_8_stage module;
    // Rates and levels alternate, so segment n has its rate at pin 2n + 1 and its level at pin 2n
    // + 2; segment 3 uses pins 7 and 8.
    ExpectPinTable(
        module, {{L"Gate", 0, DT_AUDIO, L"1", L"", in, L"Triggers the Attack phase when greater then 0 V "},
                 {L"Rate 0", 0, DT_AUDIO, L"2", L"", in, rate},
                 {L"Level 0", 0, DT_AUDIO, L"10", L"", in, level},
                 {L"Rate 1", 0, DT_AUDIO, L"5", L"", in, rate},
                 {L"Level 1", 0, DT_AUDIO, L"6", L"", in, level},
                 {L"Rate 2", 0, DT_AUDIO, L"6", L"", in, rate},
                 {L"Level 2", 0, DT_AUDIO, L"8", L"", in, level},
                 {L"Rate 3", 0, DT_AUDIO, L"3", L"", in, rate},
                 {L"Level 3", 0, DT_AUDIO, L"2", L"", in, level},
                 {L"Rate 4", 0, DT_AUDIO, L"6", L"", in, rate},
                 {L"Level 4", 0, DT_AUDIO, L"0", L"", in, level},
                 {L"Rate 5", 0, DT_AUDIO, L"6", L"", in, rate},
                 {L"Level 5", 0, DT_AUDIO, L"0", L"", in, level},
                 {L"Rate 6", 0, DT_AUDIO, L"6", L"", in, rate},
                 {L"Level 6", 0, DT_AUDIO, L"0", L"", in, level},
                 {L"Rate 7", 0, DT_AUDIO, L"6", L"", in, rate},
                 {L"Level 7", 0, DT_AUDIO, L"0", L"", in, level},
                 {L"Overall Level", 0, DT_AUDIO, L"10", L"", in,
                  L"Controls the overall output level.  Handy for adding Velocity sensitivity"},
                 {L"Signal Out", 1, DT_AUDIO, L"0", L"", 0, L""},
                 {L"Sus Seg", 0, DT_ENUM, L"2", L"None=10,0=0,1,2,3,4,5,6,7", 0,
                  L"Which segment to 'hold' at until key is released"},
                 {L"End Seg", 0, DT_ENUM, L"4", L"range 0,7", 0,
                  L"Which segment to stop at, subsequent segments are ignored."}});
}

TEST(EightStageEnv, DefaultsRiseFallRiseHoldThenReleaseThroughTheSegmentsAfterTheHold)
{
    EightStage f;
    const int64_t on = 1000;
    const int64_t off = 30000;
    f.bench.SetInput(*f.env, L"Gate", 1.0f, on);
    f.bench.SetInput(*f.env, L"Gate", 0.0f, off);
    // The release needs about 2084 + 5556 = 7640 samples, so 12000 after the gate falls leave time
    // for silence and sleep.
    const std::vector<float> out = f.Run(off + 12000);

    EXPECT_EQ(out[on - 1], 0.0f);
    const int64_t peak = FirstWhere(out, on, [](float s) { return s >= 1.0f; });
    // The + 1 counts the gate's own sample, which already takes the first step. The next two
    // segments are measured from the sample that reached the previous level, so they need none.
    EXPECT_NEAR(peak - on + 1, RampSamples(1.0, 2), 2.0) << "to 10 V at a rate of 2 V";
    const int64_t low = FirstWhere(out, peak, [](float s) { return s <= 0.6f; });
    EXPECT_NEAR(low - peak, RampSamples(0.4, 5), 2.0) << "to 6 V at a rate of 5 V";
    const int64_t held = FirstWhere(out, low, [](float s) { return s >= 0.8f; });
    EXPECT_NEAR(held - low, RampSamples(0.2, 6), 2.0) << "back up to 8 V at a rate of 6 V";
    EXPECT_TRUE(std::all_of(out.begin() + held, out.begin() + off, [](float s) { return s == 0.8f; }))
        << "holds on the sustain segment while the gate is high";

    const int64_t second = FirstWhere(out, off, [](float s) { return s <= 0.2f; });
    // From the held 8 V to 2 V is a distance of 0.6. The + 1 is back because the first step falls
    // on the sample of the gate's change.
    EXPECT_NEAR(second - off + 1, RampSamples(0.6, 3), 2.0) << "release continues with segment 3";
    const int64_t silent = FirstWhere(out, second, [](float s) { return s <= 0.0f; });
    EXPECT_NEAR(silent - second, RampSamples(0.2, 6), 2.0) << "then the final segment to 0 V";
    EXPECT_TRUE(std::all_of(out.begin() + silent, out.end(), [](float s) { return s == 0.0f; }));
    EXPECT_TRUE(f.env->asleep);
}

TEST(EightStageEnv, SegmentSettingsDecideHoldAndEnd)
{
    // `settings` hold from the start, while each entry of `later` takes effect at its own sample.
    // The gate rises at 1000 in every case and falls at gateOff.
    struct Case
    {
        const char* name;
        std::vector<std::pair<const wchar_t*, float>> settings; // applied at sample 0
        std::vector<std::pair<const wchar_t*, std::pair<float, int64_t>>> later;
        int64_t gateOff;
        // (sample, expected output) checks
        std::vector<std::pair<int64_t, float>> expect;
        float maxBeforeOff; // the largest output before the gate falls
    };
    const int64_t on = 1000;
    // Default shape without a hold: 10 V, 6 V, 8 V, then segment 3 to 2 V and the final one to 0 V.
    const double throughThree = RampSamples(1.0, 2) + RampSamples(0.4, 5) + RampSamples(0.2, 6) +
                                RampSamples(0.6, 3) + RampSamples(0.2, 6);
    // By the default rates segment 2 starts near sample 8290 and the hold near 13850. So End Seg
    // changes at 10000 while segment 2 is running, and Sus Seg changes at 16000 inside the hold.
    // The release then goes straight to the final segment: from 0.8 at 5 V that takes about 11112
    // samples, at 6 V about 22225.
    const Case cases[] = {
        {"End Seg 0: segment 0 runs straight to 0 V",
         {{L"End Seg", 0.0f}},
         {},
         40000,
         {{on - 1, 0.0f}, {20000, 0.0f}, {39999, 0.0f}},
         0.0f},
        {"Sus Seg None: the whole shape plays while the gate is high",
         {{L"Sus Seg", 10.0f}},
         {},
         40000,
         {{on + static_cast<int64_t>(throughThree) + 10, 0.0f}, {39999, 0.0f}},
         1.0f},
        {"Sus Seg equal to End Seg: no hold",
         {{L"Sus Seg", 4.0f}},
         {},
         40000,
         {{on + static_cast<int64_t>(throughThree) + 10, 0.0f}, {39999, 0.0f}},
         1.0f},
        {"End Seg lowered below the running segment: holds at that segment's level",
         {},
         {{L"End Seg", {1.0f, 10000}}},
         20000,
         {{19999, 0.8f}, {20000 + static_cast<int64_t>(RampSamples(0.8, 5)) + 2, 0.0f}},
         1.0f},
        {"Sus Seg changed while holding: the hold lasts until the gate falls",
         {},
         {{L"Sus Seg", {10.0f, 16000}}},
         20000,
         {{19999, 0.8f}, {20000 + static_cast<int64_t>(RampSamples(0.8, 6)) + 2, 0.0f}},
         1.0f},
        {"Sus Seg below 0 counts as None",
         {{L"Sus Seg", -1.0f}},
         {},
         40000,
         {{on + static_cast<int64_t>(throughThree) + 10, 0.0f}, {39999, 0.0f}},
         1.0f},
        {"End Seg outside its range acts as the last segment",
         {{L"End Seg", 12.0f}, {L"Sus Seg", 10.0f}},
         {},
         60000,
         {{59999, 0.0f}},
         1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EightStage f;
        for (const auto& [pin, value] : c.settings)
            f.bench.SetInput(*f.env, pin, value);
        for (const auto& [pin, change] : c.later)
        {
            // A driven pin starts from its first value, so the default is given too.
            f.bench.SetInput(*f.env, pin, std::wcscmp(pin, L"End Seg") == 0 ? 4.0f : 2.0f, 0);
            f.bench.SetInput(*f.env, pin, change.first, change.second);
        }
        f.bench.SetInput(*f.env, L"Gate", 1.0f, on);
        f.bench.SetInput(*f.env, L"Gate", 0.0f, c.gateOff);
        // 30000 samples after the gate falls are enough for the slowest release here, about 22225,
        // so the last sample must be 0.
        const std::vector<float> out = f.Run(c.gateOff + 30000);
        for (const auto& [sample, value] : c.expect)
            EXPECT_FLOAT_EQ(out[static_cast<size_t>(sample)], value) << "at " << sample;
        // The range ends just before the gate's fall. A peak of 1.0 shows that segment 0 ran to
        // its own level; with End Seg 0 it is the final segment and never leaves 0.
        EXPECT_FLOAT_EQ(*std::max_element(out.begin(), out.begin() + c.gateOff), c.maxBeforeOff);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float s) { return std::isfinite(s); }));
        EXPECT_EQ(out.back(), 0.0f);
    }
}

TEST(EightStageEnv, LoweredEndSegmentThenReleaseFallsFromTheHeldLevel)
{
    // The held level is not dropped when the segment after it is beyond the final one.
    EightStage f;
    f.bench.SetInput(*f.env, L"Gate", 1.0f, 1000);
    f.bench.SetInput(*f.env, L"End Seg", 4.0f, 0);
    f.bench.SetInput(*f.env, L"End Seg", 1.0f, 10000);
    f.bench.SetInput(*f.env, L"Gate", 0.0f, 20000);
    const std::vector<float> out = f.Run(40000);
    // Starts at 14000, just after segment 2 reaches 8 V near 13850. Exact equality shows that the
    // hold does not drift.
    EXPECT_TRUE(std::all_of(out.begin() + 14000, out.begin() + 20000, [](float s) { return s == 0.8f; }));
    EXPECT_LT(out[20000], 0.8f);
    // One step at a rate of 5 V is about 0.00007, so the first released sample lies barely below
    // 0.8; a drop to the segment's own level would land far lower.
    EXPECT_GT(out[20000], 0.79f) << "the final segment starts from the held level";
    const int64_t silent = FirstWhere(out, 20000, [](float s) { return s <= 0.0f; });
    EXPECT_NEAR(silent - 20000 + 1, RampSamples(0.8, 5), 2.0) << "at the rate of the final segment";
}

// The gate rises at 100, and segments 0 and 1 take about 7290 samples. By 20000 segment 2 has met
// the moving level, which swings between 0.3 and 0.7, and the output must equal it from then on.
TEST(EightStageEnv, StreamingLevelOnTheSustainSegmentIsFollowedSampleBySample)
{
    EightStage f;
    auto level = [](int64_t t) { return 0.5f + 0.2f * std::sin(static_cast<float>(t) * 0.001f); };
    f.bench.StreamInput(*f.env, L"Level 2", level);
    f.bench.SetInput(*f.env, L"Gate", 1.0f, 100);
    const std::vector<float> out = f.Run(30000);
    // ASSERT ends the test at the first mismatch instead of reporting up to 10000 of them.
    for (int64_t t = 20000; t < 30000; ++t)
        ASSERT_FLOAT_EQ(out[static_cast<size_t>(t)], level(t)) << t;
}

// A ramp to a streaming level keeps the direction it took at its first sample, and the next segment
// starts at its own sample: with the gate at audio rate, host cuts change nothing.
TEST(EightStageEnv, WithStreamingLevelsHostCutsChangeNothing)
{
    const struct
    {
        const char* what;
        std::vector<const wchar_t*> moving;
    } cases[] = {
        {"level 0", {L"Level 0"}},
        {"every input",
         {L"Rate 0", L"Level 0", L"Rate 1", L"Level 1", L"Rate 2", L"Level 2", L"Rate 3", L"Level 3",
          L"Rate 4", L"Level 4", L"Rate 5", L"Level 5", L"Rate 6", L"Level 6", L"Rate 7", L"Level 7",
          L"Overall Level"}},
    };
    for (const auto& c : cases)
    {
        std::vector<float> whole;
        // 64 comes first because the first run becomes the reference for the other two. Blocks of
        // 1 and 7 then cut the same 4000 samples at quite different places.
        for (int32_t hostBlock : {64, 1, 7})
        {
            SCOPED_TRACE(testing::Message() << c.what << ", host block " << hostBlock);
            ModuleTestBench bench(kRate, 64);
            auto& env = bench.Add<ug_8_stage>();
            // The gate's sine has a period of about 100 samples, so it opens some 40 times in the
            // run and segments are often interrupted midway.
            bench.StreamInput(env, L"Gate",
                              [](int64_t t) { return std::sin(0.0627f * static_cast<float>(t)); });
            // These inputs move far more slowly, about 1611 samples a period, and go below zero
            // for half of it, so negative rates and levels are covered too.
            for (const wchar_t* pin : c.moving)
                bench.StreamInput(env, pin,
                                  [](int64_t t) { return 0.5f * std::sin(0.0039f * static_cast<float>(t)); });
            bench.Record(env, L"Signal Out");
            bench.Run(4000, hostBlock);
            const std::vector<float> out = bench.Output(env, L"Signal Out");
            if (whole.empty())
            {
                whole = out;
                continue;
            }
            ASSERT_EQ(out.size(), whole.size());
            // Comparing bits is stricter than comparing floats: it tells -0 from +0 and does not
            // reject equal NaN patterns.
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(whole[i]))
                    << "sample " << i;
        }
    }
}
