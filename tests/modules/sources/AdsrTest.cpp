/*
 * Drives an envelope module through its input pins and checks the recorded output. AdsrFixture
 * sets up one module with a low gate and fixed stage settings; a test then schedules gate changes
 * or streams, and runs the bench once they are all in place. SpanSeconds predicts stage lengths,
 * and FirstWhere finds where a stage really ends. The last two tests repeat one scenario with
 * different host block sizes and demand bit-identical output.
 */
#include "modules/sources/ug_adsr.h"

#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
constexpr float kRate = 44100.0f;

// Seconds for the whole 0 ... 10 V span at a rate of v volts.
double SpanSeconds(double volts)
{
    // Each added volt doubles the time: 0 V gives about 9.8 ms (434 samples at 44100), 5 V about
    // 0.315 s.
    return std::exp2(volts - 20.0 / 3.0);
}

struct AdsrFixture
{
    // Arguments are in signal units, a tenth of the volts SpanSeconds takes: an attack of 0.4 is 4
    // V.
    AdsrFixture(float attack, float decay, float sustain, float release, float overall = 1.0f)
    {
        adsr = &bench.Add<ug_adsr>();
        bench.SetInput(*adsr, L"Gate", 0.0f);
        bench.SetInput(*adsr, L"Attack", attack);
        bench.SetInput(*adsr, L"Decay", decay);
        bench.SetInput(*adsr, L"Sustain", sustain);
        bench.SetInput(*adsr, L"Release", release);
        bench.SetInput(*adsr, L"Overall Level", overall);
        bench.Record(*adsr, L"Signal Out");
    }
    // Returns the output recorded from sample 0, so an index into it is also the time used when
    // scheduling inputs.
    std::vector<float> Run(int64_t samples)
    {
        bench.Run(samples);
        return bench.Output(*adsr, L"Signal Out");
    }
    ModuleTestBench bench{kRate, 256};
    ug_adsr* adsr;
};

// First index at or after `from` where pred holds.
template<class Pred>
int64_t FirstWhere(const std::vector<float>& x, int64_t from, Pred pred)
{
    for (int64_t i = from; i < static_cast<int64_t>(x.size()); ++i)
        if (pred(x[i]))
            return i;
    // No sample matched; -1 cannot be mistaken for an index.
    return -1;
}
} // namespace

TEST(Adsr, StageTimesFollowTheTimeLawAndTheDistanceTravelled)
{
    AdsrFixture f(0.0f, 0.5f, 0.7f, 0.4f);
    const int64_t on = 1000;
    // 44100 samples of gate leave a long hold, since attack (about 434) and decay (about 4167) end
    // well before.
    const int64_t off = on + 44100;
    f.bench.SetInput(*f.adsr, L"Gate", 1.0f, on);
    f.bench.SetInput(*f.adsr, L"Gate", 0.0f, off);
    const std::vector<float> out = f.Run(off + 10000);

    EXPECT_EQ(out[on - 1], 0.0f);
    EXPECT_GT(out[on], 0.0f) << "the attack starts at the gate's sample";
    const int64_t peak = FirstWhere(out, on, [](float s) { return s >= 1.0f; });
    // The sample at `on` already carries the first step, so the count includes both ends, hence
    // the + 1.
    EXPECT_NEAR(peak - on + 1, SpanSeconds(0) * kRate, 2.0);
    const int64_t sustain = FirstWhere(out, peak, [](float s) { return s <= 0.7f; });
    // Decay covers only 1.0 to 0.7, so it takes 0.3 of the full span time.
    EXPECT_NEAR(sustain - peak, 0.3 * SpanSeconds(5) * kRate, 2.0);
    EXPECT_FLOAT_EQ(out[off - 1], 0.7f) << "holds while the gate is high";
    const int64_t silent = FirstWhere(out, off, [](float s) { return s <= 0.0f; });
    EXPECT_NEAR(silent - off + 1, 0.7 * SpanSeconds(4) * kRate, 2.0);
    EXPECT_TRUE(std::all_of(out.begin() + silent, out.end(), [](float s) { return s == 0.0f; }));
    EXPECT_TRUE(f.adsr->asleep) << "a resting envelope with a static gate sleeps";
}

TEST(Adsr, GateChangesInMidSegmentTakeThePresentLevelAlong)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int64_t, float>> gate;
        int64_t checkAt;
        bool rising;
    };
    // A fall during the attack releases from the level reached; a rise during the release attacks
    // from the level reached, never from 0.
    const Case cases[] = {
        {"fall during attack", {{100, 1.0f}, {300, 0.0f}}, 300, false},
        {"rise during release", {{100, 1.0f}, {5000, 0.0f}, {5500, 1.0f}}, 5500, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // At 3 V a full attack lasts about 3473 samples, so 200 samples of straight ramp reach
        // roughly 0.058, just over the 0.05 required below.
        AdsrFixture f(0.3f, 0.5f, 0.7f, 0.6f);
        for (const auto& [time, value] : c.gate)
            f.bench.SetInput(*f.adsr, L"Gate", value, time);
        const std::vector<float> out = f.Run(8000);
        const float before = out[c.checkAt - 1];
        EXPECT_GT(before, 0.05f);
        if (c.rising)
        {
            // An attack restarted from 0 would fall below the previous sample and fail here.
            EXPECT_GT(out[c.checkAt], before);
        }
        else
        {
            EXPECT_LT(out[c.checkAt], before);
            // One release step at 6 V is about 1/27781 of the span, far less than the 1 % allowed,
            // so a jump in level would show.
            EXPECT_GT(out[c.checkAt], before * 0.99f) << "continues from where it was";
        }
    }
}

TEST(Adsr, OverallLevelScalesEveryOutputSample)
{
    for (float overall : {0.0f, 0.5f})
    {
        SCOPED_TRACE(overall);
        AdsrFixture full(0.2f, 0.5f, 0.7f, 0.4f, 1.0f);
        AdsrFixture scaled(0.2f, 0.5f, 0.7f, 0.4f, overall);
        // Both envelopes need the same gate times, because their outputs are compared index by
        // index.
        for (auto* f : {&full, &scaled})
        {
            f->bench.SetInput(*f->adsr, L"Gate", 1.0f, 64);
            f->bench.SetInput(*f->adsr, L"Gate", 0.0f, 6000);
        }
        const std::vector<float> a = full.Run(9000);
        const std::vector<float> b = scaled.Run(9000);
        for (size_t i = 0; i < a.size(); i += 97)
            EXPECT_NEAR(b[i], a[i] * overall, 1e-5f) << i;
    }
}

TEST(Adsr, OneSamplePulseOnAStreamingGateIsSeenAtItsSample)
{
    AdsrFixture f(0.0f, 0.5f, 0.7f, 0.4f);
    f.bench.StreamInput(*f.adsr, L"Gate", [](int64_t t) { return t == 700 ? 1.0f : 0.0f; });
    const std::vector<float> out = f.Run(2048);
    EXPECT_EQ(out[699], 0.0f);
    EXPECT_GT(out[700], 0.0f) << "attack begins at the pulse";
    EXPECT_LT(out[701], out[700]) << "and releases at once, the gate being low again";
    // One attack step rises about 1/434 and one release step falls about 1/6945, so the level is
    // still above zero.
    EXPECT_GT(out[701], 0.0f);
}

TEST(Adsr, StreamingSustainIsFollowedWhileHolding)
{
    AdsrFixture f(0.0f, 0.0f, 0.7f, 0.4f);
    f.bench.StreamInput(*f.adsr, L"Sustain", [](int64_t t) { return 0.5f + 0.2f * std::sin(t * 0.01f); });
    f.bench.SetInput(*f.adsr, L"Gate", 1.0f, 10);
    const std::vector<float> out = f.Run(4096);
    // Attack and decay at 0 V are over well before sample 2000, so from there the output must
    // equal the sustain input of the same sample.
    for (int64_t t = 2000; t < 4096; t += 111)
        EXPECT_NEAR(out[t], 0.5f + 0.2f * std::sin(t * 0.01f), 1e-5f) << t;
}

// The level a release starts from must not depend on how the host cut the segment before it.
TEST(Adsr, HostCutsDoNotChangeTheLevelALaterSegmentStartsFrom)
{
    // The attack at 1 V lasts about 868 samples from the gate at 100, which puts 377 inside it and
    // 1585 in the very slow 13 V decay.
    const struct
    {
        const char* what;
        int64_t gateOff;
    } cases[] = {
        {"off during attack", 377},
        {"off during decay", 1585},
    };
    for (const auto& c : cases)
    {
        std::vector<float> reference;
        for (int32_t hostBlock : {256, 7, 1})
        {
            SCOPED_TRACE(testing::Message() << c.what << ", host block " << hostBlock);
            AdsrFixture f(0.1f, 1.3f, 0.3f, 0.9f, 0.83f);
            f.bench.SetInput(*f.adsr, L"Gate", 1.0f, 100);
            f.bench.SetInput(*f.adsr, L"Gate", 0.0f, c.gateOff);
            f.bench.Run(3000, hostBlock);
            const std::vector<float> out = f.bench.Output(*f.adsr, L"Signal Out");
            // The first pass, with blocks of 256, becomes the reference for the passes with 7 and
            // 1.
            if (reference.empty())
            {
                reference = out;
                continue;
            }
            ASSERT_EQ(out.size(), reference.size());
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(reference[i]))
                    << "sample " << i;
        }
    }
}

// With the gate at audio rate and every other input moving (the overall level through zero), a ramp's
// direction and the values a segment starts from are taken at their own samples, wherever the host cuts.
TEST(Adsr, WithEveryInputStreamingHostCutsChangeNothing)
{
    std::vector<float> whole;
    for (int32_t hostBlock : {64, 1, 7})
    {
        SCOPED_TRACE(testing::Message() << "host block " << hostBlock);
        ModuleTestBench bench(kRate, 64);
        auto& adsr = bench.Add<ug_adsr>();
        // This sine has a period of about 100 samples, so the gate rises and falls some 40 times
        // in the run and stages are often cut short.
        bench.StreamInput(adsr, L"Gate", [](int64_t t) { return std::sin(0.0627f * static_cast<float>(t)); });
        for (const wchar_t* pin : {L"Attack", L"Decay", L"Sustain", L"Release"})
            bench.StreamInput(adsr, pin,
                              [](int64_t t) { return 0.5f * std::sin(0.0039f * static_cast<float>(t)); });
        // The level swings between -1 and 1 with a period of about 126 samples, out of step with
        // the gate, so segments start at varying levels and signs.
        bench.StreamInput(adsr, L"Overall Level",
                          [](int64_t t) { return std::sin(0.05f * static_cast<float>(t)); });
        bench.Record(adsr, L"Signal Out");
        bench.Run(4000, hostBlock);
        const std::vector<float> out = bench.Output(adsr, L"Signal Out");
        if (whole.empty())
        {
            whole = out;
            continue;
        }
        // Equal lengths are asserted first because the loop indexes both vectors by the size of
        // one.
        ASSERT_EQ(out.size(), whole.size());
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(whole[i])) << "sample " << i;
    }
}
