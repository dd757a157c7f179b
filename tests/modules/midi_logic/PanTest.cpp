/*
 * Checks a panner's left and right gains against formulas worked out in the test, for three fade
 * laws. Static positions are tried first, then a moving pan, then silence, then a change of law
 * while nothing streams. Pin values are volts divided by 10, so 5 V is set as 0.5. Besides the
 * samples, the tests read the output events and the asleep flag, since an output with no gain
 * should be announced static and an idle module should stop running.
 */
#include "modules/midi_logic/ug_pan.h"

#include "../SharedTablesRelease.h"
#include "engine/DspEvent.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
float Audio(int64_t t)
{
    return 0.4f * std::sin(t * 0.03f);
}

// Looks for a streaming start anywhere in the events, so an output that streamed briefly and then
// went static still counts as streamed.
bool Streamed(const std::vector<ModuleTestBench::Heard>& heard)
{
    for (const auto& h : heard)
        if (h.type == UET_EVENT_STREAMING_START)
            return true;
    return false;
}
} // namespace

TEST(Pan, StaticPanPositionAndVolumeGiveTheLawsGains)
{
    struct Case
    {
        const char* what;
        int law;
        float panVolts;
        float volumeVolts;
        double left;
        double right;
    };
    // About 0.7071, the gain laws 1 and 2 give at the centre, where law 0 gives 0.5.
    const double root = std::sqrt(0.5);
    // The left share is 0.5 minus pan volts / 10, held to 0..1: -2.5 V gives 0.75, so law 2 yields
    // sqrt(0.75) = 0.866 left and sqrt(0.25) = 0.5 right. Volume is exponential with gain 1 at 10
    // V: 8 V gives 10^(-0.389), about 0.41, and 12 V about 2.45, so the curve is not capped at 10
    // V.
    const Case cases[] = {
        {"hard left, law 1", 1, -5.0f, 10.0f, 1.0, 0.0},
        {"hard right, law 1", 1, 5.0f, 10.0f, 0.0, 1.0},
        {"centre, law 0", 0, 0.0f, 10.0f, 0.5, 0.5},
        {"centre, law 1", 1, 0.0f, 10.0f, root, root},
        {"centre, law 2", 2, 0.0f, 10.0f, root, root},
        {"beyond left is held", 2, -9.0f, 10.0f, 1.0, 0.0},
        {"beyond right is held", 0, 7.0f, 10.0f, 0.0, 1.0},
        {"quarter, law 2", 2, -2.5f, 10.0f, std::sqrt(0.75), std::sqrt(0.25)},
        {"default volume 8 V", 0, -5.0f, 8.0f, std::pow(10.0, -0.2 * 35.0 / 18.0), 0.0},
        {"12 V continues the curve", 0, -5.0f, 12.0f, std::pow(10.0, 0.2 * 35.0 / 18.0), 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ModuleTestBench bench(44100.0f, 256);
        auto& pan = bench.Add<ug_pan>();
        bench.SetInput(pan, L"Fade Law", static_cast<float>(c.law));
        bench.SetInput(pan, L"Pan", c.panVolts / 10.0f);
        bench.SetInput(pan, L"Volume", c.volumeVolts / 10.0f);
        bench.StreamInput(pan, L"Input", &Audio);
        bench.Record(pan, L"Left Out");
        bench.Record(pan, L"Right Out");
        bench.Run(1024);
        const std::vector<float> left = bench.Output(pan, L"Left Out");
        const std::vector<float> right = bench.Output(pan, L"Right Out");
        for (int64_t t = 1; t < 1024; t += 5)
        {
            ASSERT_NEAR(left[t], Audio(t) * c.left, 2e-4) << t;
            ASSERT_NEAR(right[t], Audio(t) * c.right, 2e-4) << t;
        }
        // A side with no gain is announced static.
        EXPECT_EQ(Streamed(bench.Events(pan, L"Left Out")), c.left != 0.0);
        EXPECT_EQ(Streamed(bench.Events(pan, L"Right Out")), c.right != 0.0);
    }
}

TEST(Pan, StreamingPanFollowsTheStaticLawSampleBySample)
{
    for (int law : {0, 1, 2})
    {
        SCOPED_TRACE(law);
        ModuleTestBench bench(44100.0f, 256);
        auto& pan = bench.Add<ug_pan>();
        bench.SetInput(pan, L"Fade Law", static_cast<float>(law));
        bench.SetInput(pan, L"Volume", 1.0f);
        bench.SetInput(pan, L"Input", 0.5f);
        // Ramps from -6 V to almost +6 V, so the ramp overshoots both ends of the pan range: the
        // position is beyond hard left up to about sample 170 and beyond hard right from about
        // 1878.
        auto position = [](int64_t t) { return -0.6f + 1.2f * static_cast<float>(t) / 2048.0f; };
        bench.StreamInput(pan, L"Pan", position);
        bench.Record(pan, L"Left Out");
        bench.Record(pan, L"Right Out");
        bench.Run(2048);
        const std::vector<float> left = bench.Output(pan, L"Left Out");
        const std::vector<float> right = bench.Output(pan, L"Right Out");
        for (int64_t t = 1; t < 2048; t += 11)
        {
            // Left share of the signal; the clamp mirrors the module holding positions beyond 5 V
            // either way.
            const double a = std::clamp(0.5 - position(t), 0.0, 1.0);
            // Laws 1 and 2 agree at the centre and at the ends, so only positions between tell
            // them apart: a share of 0.75 gives 0.924 under law 1 and 0.866 under law 2.
            auto shape = [&](double v) {
                return law == 0 ? v : law == 1 ? std::sin(v * M_PI / 2) : std::sqrt(v);
            };
            // The factor 0.5 is the static input level; only the pan moves here.
            ASSERT_NEAR(left[t], 0.5 * shape(a), 2e-3) << t;
            ASSERT_NEAR(right[t], 0.5 * shape(1 - a), 2e-3) << t;
        }
    }
}

TEST(Pan, SilentInputOrZeroVolumeMakesTheOutputsStaticAndTheModuleSleep)
{
    struct Case
    {
        const char* what;
        bool zeroVolume;
    };
    // In the second case neither Volume nor Input is set, so the input rests at its default. Pan
    // streams in both cases, which must not be enough to make the outputs stream.
    for (const Case& c : {Case{"zero volume", true}, Case{"input static at 0 V", false}})
    {
        SCOPED_TRACE(c.what);
        ModuleTestBench bench(44100.0f, 256);
        auto& pan = bench.Add<ug_pan>();
        if (c.zeroVolume)
        {
            bench.SetInput(pan, L"Volume", 0.0f);
            bench.StreamInput(pan, L"Input", &Audio);
        }
        bench.StreamInput(pan, L"Pan", [](int64_t t) { return 0.5f * std::sin(t * 0.001f); });
        bench.Record(pan, L"Left Out");
        bench.Record(pan, L"Right Out");
        bench.Run(2048);
        for (const wchar_t* out : {L"Left Out", L"Right Out"})
        {
            for (float s : bench.Output(pan, out))
                ASSERT_EQ(s, 0.0f);
            EXPECT_FALSE(Streamed(bench.Events(pan, out)));
        }
        // The module has to sleep although its Pan input is still streaming.
        EXPECT_TRUE(pan.asleep);
    }
}

TEST(Pan, ChangingTheLawWhilePanIsStaticRecomputesTheGains)
{
    ModuleTestBench bench(44100.0f, 256);
    auto& pan = bench.Add<ug_pan>();
    bench.SetInput(pan, L"Volume", 1.0f);
    bench.SetInput(pan, L"Input", 1.0f);
    bench.SetInput(pan, L"Fade Law", 1.0f);
    // The new law arrives at sample 1000 with no other input changing, so the gains must be
    // recomputed by the law change alone.
    bench.SetInput(pan, L"Fade Law", 0.0f, 1000);
    bench.Record(pan, L"Left Out");
    bench.Run(2048);
    const std::vector<float> left = bench.Output(pan, L"Left Out");
    // Pan is left at its default, the centre: 0.7071 under law 1 up to sample 999, then 0.5 under
    // law 0 from exactly sample 1000.
    EXPECT_NEAR(left[999], std::sqrt(0.5), 1e-4);
    EXPECT_NEAR(left[1000], 0.5, 1e-6);
    EXPECT_NEAR(left[2047], 0.5, 1e-6);
    EXPECT_TRUE(pan.asleep);
}
