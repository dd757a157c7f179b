/*
 * Checks a gain module at three levels: the gain law as a plain function, the module run in a
 * bench, and its sample loops called directly on arrays. StaticGain is pinned to closed formulas
 * first and then serves as the reference for the streamed table lookups. Levels are in signal
 * units, where 1.0 stands for 10 V. Bench tests set up inputs and recording before the run, then
 * read back samples or events.
 */
#include "modules/samples_io/ug_vca.h"

#include "../SharedTablesRelease.h"
#include "core/LookupTable.h"
#include "engine/DspEvent.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

namespace
{
constexpr float kRate = 44100.0f;

float Signal(int64_t t)
{
    return 0.4f * std::sin(t * 0.03f);
}
} // namespace

TEST(Vca, StaticVolumeGainOnEveryCurve)
{
    struct Case
    {
        int curve;
        float volume;
        double gain;
    };
    // Worked example for curve 0 at volume 0.2: 5 * (0.2 - 1) + 4 is 0, times 3 minus 4 is -4, so
    // the gain is 10^-4. At 0.01 the same steps give -0.95, then -6.85. Curve 3 at 0.05 also gets
    // the low-level fade, sin(pi / 4), about 0.707.
    const Case cases[] = {
        {0, 1.0f, 1.0},
        {1, 1.0f, 1.0},
        {2, 1.0f, 1.0},
        {3, 1.0f, 1.0},
        {0, 0.2f, 1e-4},
        {0, 0.01f, std::pow(10.0, -6.85)},
        {0, 0.0005f, std::pow(10.0, (5 * (0.0005 - 1) + 4) * 3 - 4) * 0.5}, // the low-level fade halves it
        {2, 1.2f, 1.2},
        {2, 0.3f, 0.3},
        {3, 0.2f, std::pow(10.0, -0.8 * 35.0 / 18.0)},
        {3, 0.05f, std::pow(10.0, -0.95 * 35.0 / 18.0) * std::sin(0.05 * 10 * M_PI / 2)},
        {1, 0.5f, 1 - (1 - std::exp(-1.5)) / (1 - std::exp(-3.0))},
        {7, 0.5f, 132.0},
        {1, 0.0f, 0.0},
        {2, -0.5f, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "curve " << c.curve << " volume " << c.volume);
        // The tolerance is relative, so a gain near 1e-7 is checked as strictly as one near 1. The
        // added 1e-12 leaves a margin where the expected gain is 0.
        EXPECT_NEAR(ug_vca::StaticGain(c.curve, c.volume), c.gain, c.gain * 1e-4 + 1e-12);
    }
}

TEST(Vca, StreamingVolumeReadsTheCurveTablesLikeTheStaticLaw)
{
    for (int curve : {0, 1, 2, 3})
    {
        SCOPED_TRACE(curve);
        ModuleTestBench bench(kRate, 512);
        auto& vca = bench.Add<ug_vca>();
        bench.SetInput(vca, L"Response Curve", static_cast<float>(curve));
        bench.StreamInput(vca, L"Signal", [](int64_t) { return 0.5f; });
        auto volume = [](int64_t t)
        { return -0.1f + 1.3f * static_cast<float>(t) / 8192.0f; }; // -1 V ... 12 V
        bench.StreamInput(vca, L"Volume", volume);
        bench.Record(vca, L"Output");
        bench.Run(8192);
        const std::vector<float> out = bench.Output(vca, L"Output");
        // The odd stride of 37 makes the compared samples fall at changing positions within the
        // 512-sample blocks.
        for (int64_t t = 0; t < 8192; t += 37)
        {
            const float v = volume(t);
            // Curve 2 is expected to follow the volume itself, clamped at 0, and to go on rising
            // above 1.0. The other curves are compared with StaticGain over the whole ramp,
            // including its part below zero.
            const float expected = 0.5f * (curve == 2 ? std::max(v, 0.0f) : ug_vca::StaticGain(curve, v));
            // Linear interpolation in a 512-step table: close, not exact, below 10 V.
            EXPECT_NEAR(out[t], expected, 2e-3f + expected * 2e-3f) << "volume " << v;
        }
    }
}

TEST(Vca, StaticSilenceMakesTheOutputStaticAndTheModuleSleep)
{
    struct Case
    {
        const char* name;
        bool zeroVolume;
    };
    for (const Case& c :
         {Case{"zero volume, streaming signal", true}, Case{"zero signal, streaming volume", false}})
    {
        SCOPED_TRACE(c.name);
        ModuleTestBench bench(kRate, 512);
        auto& vca = bench.Add<ug_vca>();
        if (c.zeroVolume)
        {
            bench.StreamInput(vca, L"Signal", &Signal);
            bench.SetInput(vca, L"Volume", 0.0f);
        }
        else
        {
            bench.SetInput(vca, L"Signal", 0.0f);
            bench.StreamInput(vca, L"Volume", [](int64_t t) { return 0.5f + 0.4f * std::sin(t * 0.01f); });
        }
        bench.Record(vca, L"Output");
        bench.Run(4096);
        const std::vector<float> out = bench.Output(vca, L"Output");
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float s) { return s == 0.0f; }));
        // Zero samples alone do not prove a static output, since a streaming pin can carry zeros
        // too. The recorded events must therefore hold no streaming start.
        for (const auto& heard : bench.Events(vca, L"Output"))
            EXPECT_NE(heard.type, UET_EVENT_STREAMING_START);
        if (c.zeroVolume)
        {
            EXPECT_TRUE(vca.asleep);
        }
    }
}

TEST(Vca, UnityVolumePassesTheSignalUnchanged)
{
    ModuleTestBench bench(kRate, 512);
    auto& vca = bench.Add<ug_vca>();
    bench.StreamInput(vca, L"Signal", &Signal);
    bench.SetInput(vca, L"Volume", 1.0f);
    bench.Record(vca, L"Output");
    bench.Run(2048);
    const std::vector<float> out = bench.Output(vca, L"Output");
    for (int64_t t = 1; t < 2048; ++t)
        ASSERT_FLOAT_EQ(out[t], Signal(t)) << t;
}

TEST(Vca, DecibelCurveTableIsSharedAndFollowsItsLaw)
{
    ModuleTestBench bench(kRate, 512);
    auto& a = bench.Add<ug_vca>();
    auto& b = bench.Add<ug_vca>();
    // A run of one sample is enough for both modules to have their table pointers set.
    bench.Run(1);
    ASSERT_NE(a.decibelTable, nullptr);
    EXPECT_EQ(a.decibelTable, b.decibelTable);
    const float* t = a.decibelTable->GetValues();
    EXPECT_EQ(t[0], 0.0f);
    // The step is 1/512, so entry 51 (x about 0.0996) is the last one with the sine fade and entry
    // 52 (about 0.1016) the first without it. Entry 512 is x = 1, gain 1; entry 513 lies one step
    // beyond and must follow the law too.
    for (int i : {1, 20, 51, 52, 256, 512, 513})
    {
        const double x = i * 0.001953125;
        double g = std::pow(10.0, (x - 1) * 3.8888888 * 0.5);
        if (x < 0.1)
            g *= std::sin(x * 1.5707964 * 10);
        EXPECT_NEAR(t[i], g, g * 1e-5) << i;
    }
}

TEST(Vca, CurveOutsideTheListKeepsATableAndGivesTheFixedStaticGain)
{
    ModuleTestBench bench(kRate, 512);
    auto& vca = bench.Add<ug_vca>();
    bench.SetInput(vca, L"Response Curve", static_cast<float>(ug_vca::kExponential));
    // The valid curve is set at time 0 and the unknown one at sample 256, so there is an earlier
    // table to keep. At sample 700 the volume is (700 - 512) / 512 = 188/512, well after the
    // change.
    bench.SetInput(vca, L"Response Curve", 9.0f, 256);
    bench.StreamInput(vca, L"Signal", [](int64_t) { return 0.5f; });
    bench.StreamInput(vca, L"Volume", [](int64_t t) { return static_cast<float>(t % 512) / 512.0f; });
    bench.Record(vca, L"Output");
    bench.Run(1024);
    const std::vector<float> out = bench.Output(vca, L"Output");
    // Below 10 V the table chosen before still answers.
    EXPECT_NEAR(out[700], 0.5f * ug_vca::StaticGain(ug_vca::kExponential, 188.0f / 512.0f), 2e-3f);
    EXPECT_FLOAT_EQ(ug_vca::StaticGain(9, 0.5f), 132.0f);
}

// The signal-times-gain routines give the one-sample result bit for bit over any span a sub-block hands
// them, a negative, -0 or NaN volume included (the linear curve clamps below 0 and passes a NaN on).
TEST(Vca, GainRoutinesMatchTheOneSampleProductAtEveryOffsetAndLength)
{
    constexpr int32_t kLength = 64;
    std::vector<float> signal(kLength);
    std::vector<float> volume(kLength);
    const float kInfinity = std::numeric_limits<float>::infinity();
    // Every fifth volume from index 2 takes the next of these: -0.5 at 2, -0 at 7, 0 at 12, NaN at
    // 17, minus infinity at 22, and a denormal at 27. Index 22 also has a -0 signal, so its linear
    // product must keep the sign of zero.
    const float odd[] = {-0.5f, -0.0f, 0.0f, std::nanf(""), -kInfinity, 1.5e-39f};
    for (int32_t i = 0; i < kLength; ++i)
    {
        signal[i] = (i % 9 == 4) ? -0.0f : 0.7f * std::sin(0.41f * static_cast<float>(i)) + 1e-3f;
        volume[i] = (i % 5 == 2) ? odd[(i / 5) % std::size(odd)] : 0.013f * static_cast<float>(i);
    }
    struct Span
    {
        int32_t offset;
        int32_t count;
    };
    // Offsets and counts lie both on and off multiples of four, so a loop that handles several
    // samples at once is also tested on its leading and trailing remainders.
    const Span spans[] = {{0, 64}, {0, 4}, {3, 19}, {5, 7}, {1, 3}, {33, 31}};
    for (const bool linear : {false, true})
    {
        for (const Span& span : spans)
        {
            ug_vca vca;
            std::vector<float> out(kLength, 99.0f);
            vca.signal = signal.data();
            vca.volume = volume.data();
            vca.output = out.data();
            vca.gain = 0.3f;
            if (linear)
            {
                vca.ProcessLinear(span.offset, span.count);
            }
            else
            {
                vca.ProcessStaticGain(span.offset, span.count);
            }
            for (int32_t i = 0; i < kLength; ++i)
            {
                float expected = 99.0f; // outside the span: untouched
                if (i >= span.offset && i < span.offset + span.count)
                {
                    // The argument order of std::max matters: it returns its first argument unless
                    // that is less than the second. NaN and -0 are not less than 0, so both pass
                    // through; with the arguments swapped, the expected value would become +0 for
                    // each.
                    expected = linear ? signal[i] * std::max(volume[i], 0.0f) : signal[i] * 0.3f;
                }
                uint32_t want;
                uint32_t got;
                // The bit patterns are compared because float equality would reject matching NaNs
                // and accept -0 in place of +0.
                std::memcpy(&want, &expected, sizeof want);
                std::memcpy(&got, &out[i], sizeof got);
                ASSERT_EQ(got, want) << (linear ? "linear" : "static gain") << " span " << span.offset << "+"
                                     << span.count << " sample " << i;
            }
        }
    }
}
