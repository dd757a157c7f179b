/*
 * Drives the one-pole low-pass and high-pass modules through a ModuleTestBench and compares their
 * output with the same filter worked out in double precision. Pole turns a cutoff into the
 * coefficient, Magnitude turns the coefficient into the expected gain at a frequency, and
 * Amplitude reads the real gain back from recorded samples. Other cases read the module's own
 * fields to check the pole lookup, its limits and the sleep state. A test adds the module, sets or
 * streams its pins, asks for the output to be recorded, runs, and only then reads.
 */
#include "modules/sources/ug_filter_1pole.h"
#include "modules/sources/ug_filter_1pole_hp.h"

#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <vector>

namespace
{
constexpr float kRate = 44100.0f;

// The pole the filter should use for a cutoff in Hz (held below 0.495 of the sample rate).
double Pole(double hz)
{
    // For 440 Hz the exponent is -0.0627 and the pole 0.9392. The clamp makes exp(-3.110) = 0.0446
    // the smallest pole, which is the 0.044593 expected further down for cutoffs that are too
    // high.
    return std::exp(-2.0 * M_PI * std::min(hz, 0.495 * kRate) / kRate);
}

// |H| of y = (y - x) a + x (low-pass) or x - y (high-pass) at one frequency.
double Magnitude(double a, double hz, bool lowPass)
{
    using C = std::complex<double>;
    const C d = std::exp(C(0.0, -2.0 * M_PI * hz / kRate));
    // At 0 Hz d is 1, so the low-pass gain is 1 and the high-pass gain 0. The two responses add up
    // to 1 as complex numbers, not as magnitudes, so the subtraction has to come before the abs.
    const C lp = (1.0 - a) / (1.0 - a * d);
    return std::abs(lowPass ? lp : 1.0 - lp);
}

// Gets the peak of a sine from its RMS, which is the peak divided by the square root of two.
// Samples before `from` are left out so that the start-up transient does not count; `from` must be
// below the size, or nothing is left to average.
double Amplitude(const std::vector<float>& x, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += double(x[i]) * x[i];
    return std::sqrt(2.0 * sum / (x.size() - from));
}

ug_filter_1pole& AddFilter(ModuleTestBench& bench, bool lowPass)
{
    if (lowPass)
        return bench.Add<ug_filter_1pole>();
    return bench.Add<ug_filter_1pole_hp>();
}

bool AllFiniteAndBounded(const std::vector<float>& x, float bound)
{
    return std::all_of(x.begin(), x.end(),
                       [bound](float s) { return std::isfinite(s) && std::fabs(s) < bound; });
}
} // namespace

// The first 8192 samples let the filter settle and the next 8192 are measured. Comparing in dB
// holds strong and weak responses to the same relative error. A streamed pitch carries the same
// constant as a fixed one, so both ways of feeding the pin must give the same gain.
TEST(OnePoleFilter, MeasuredResponseMatchesTheTransferFunction)
{
    struct Case
    {
        bool lowPass;
        int16_t scale;
        float pitch;
        double cutoffHz;
        bool pitchStreams;
    };
    // A pin value of 1.0 stands for 10 V. On scale 0 a volt is an octave with 440 Hz at 5 V, so
    // 0.2 is 2 V, three octaves down at 55 Hz. On scale 1 a volt is 1 kHz, so 0.25 is 2500 Hz.
    const Case cases[] = {
        {true, 0, 0.5f, 440.0, false},
        {false, 0, 0.5f, 440.0, false},
        {true, 0, 0.2f, 440.0 * std::exp2(-3.0), true},
        {false, 0, 0.8f, 440.0 * std::exp2(3.0), true},
        {true, 0, 1.05f, 440.0 * std::exp2(5.5), false}, // 10.5 V: the exact formula, past the table
        {true, 1, 0.1f, 1000.0, false},
        {false, 1, 0.25f, 2500.0, true},
        {true, 1, 2.0f, 20000.0, false}, // held at 0.495 of the rate
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.lowPass ? "LP" : "HP") << " scale " << c.scale << " pitch "
                                        << c.pitch << (c.pitchStreams ? " streaming" : ""));
        for (double hz : {100.0, 1000.0, 6000.0})
        {
            SCOPED_TRACE(hz);
            ModuleTestBench bench(kRate, 512);
            auto& filter = AddFilter(bench, c.lowPass);
            bench.SetInput(filter, L"Freq Scale", float(c.scale));
            const float pitch = c.pitch;
            if (c.pitchStreams)
                bench.StreamInput(filter, L"Pitch", [pitch](int64_t) { return pitch; });
            else
                bench.SetInput(filter, L"Pitch", pitch);
            bench.StreamInput(filter, L"Signal",
                              [hz](int64_t t) { return 0.25f * std::sin(2.0 * M_PI * hz * t / kRate); });
            bench.Record(filter, L"Output");
            bench.Run(16384);
            const double got = Amplitude(bench.Output(filter, L"Output"), 8192) / 0.25;
            const double want = Magnitude(Pole(c.cutoffHz), hz, c.lowPass);
            EXPECT_NEAR(20 * std::log10(got), 20 * std::log10(want), 0.05);
        }
    }
}

TEST(OnePoleFilter, PoleTableAndExactPathsHoldTheirValues)
{
    ModuleTestBench bench(kRate, 512);
    auto& filter = bench.Add<ug_filter_1pole>();
    bench.SetInput(filter, L"Signal", 0.0f);
    bench.Run(1);
    // Index 0 is 0 V (13.75 Hz), 256 is 5 V (440 Hz) and 512 is 10 V (14080 Hz), so the table has
    // 51.2 entries per volt.
    EXPECT_FLOAT_EQ(filter.poleTableData[0], 0.99804288f);
    EXPECT_FLOAT_EQ(filter.poleTableData[256], 0.93923515f);
    EXPECT_FLOAT_EQ(filter.poleTableData[512], 0.13451761f);
    struct Case
    {
        int16_t scale;
        float pitch;
        float pole;
    };
    // The constant is the exponent itself, so it is a cutoff in radians per sample and not in Hz.
    const float floorPole = float(std::exp(-double(ug_filter_1pole::kMinimumCutoff)));
    const Case cases[] = {
        {0, 1.05f, float(Pole(440.0 * std::exp2(5.5)))}, // above 10 V: not clamped to 10 V
        {0, 3.0f, 0.044593f},                            // the cutoff stops at 0.495 of the rate
        {0, -0.3f, float(Pole(440.0 * std::exp2(-8.0)))},
        {0, -10.0f, floorPole}, // far below audio: held at the smallest cutoff
        {1, 0.1f, float(Pole(1000.0))},
        {1, -0.2f, floorPole}, // a negative frequency never makes a pole beyond 1
        {1, 0.0f, floorPole},
        {1, NAN, 0.044593f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " pitch " << c.pitch);
        // Writing the field directly skips the pin, so CalcCutoff can be called for both scales
        // without running the bench again.
        filter.freqScale = c.scale;
        EXPECT_NEAR(filter.CalcCutoff(c.pitch), c.pole, 2e-6f);
        // The tolerance above could let a pole of 1 through. In y = (y - x) a + x a pole of 1
        // freezes the output and a larger one makes it grow, so the limit is tested on its own.
        EXPECT_LT(filter.CalcCutoff(c.pitch), 1.0f);
    }
}

// Minus 0.5 on the kilohertz scale is -5 kHz; put straight into the exponential it would give a
// pole of exp(0.712) = 2.04, doubling the state at each sample. The input stays between 0.2 and
// 0.8, so a bound of 2 leaves room for normal transients only.
TEST(OnePoleFilter, NegativeKilohertzPitchStaysFiniteOnEveryRoutine)
{
    for (bool lowPass : {true, false})
        for (bool streaming : {false, true})
        {
            SCOPED_TRACE(testing::Message() << (lowPass ? "LP" : "HP") << (streaming ? " streaming" : ""));
            ModuleTestBench bench(kRate, 512);
            auto& filter = AddFilter(bench, lowPass);
            bench.SetInput(filter, L"Freq Scale", 1.0f);
            if (streaming)
                bench.StreamInput(filter, L"Pitch", [](int64_t t) { return -0.5f - 0.0001f * (t % 100); });
            else
                bench.SetInput(filter, L"Pitch", -0.5f);
            bench.StreamInput(filter, L"Signal", [](int64_t t) { return 0.5f + 0.3f * std::sin(t * 0.05f); });
            bench.Record(filter, L"Output");
            bench.Run(3 * 44100);
            EXPECT_TRUE(AllFiniteAndBounded(bench.Output(filter, L"Output"), 2.0f));
        }
}

// The output is compared with EXPECT_EQ: the low-pass must land on the input itself and the
// high-pass on zero, not merely close. The second half changes the pitch of a sleeping filter, and
// the check of cutoffCoef against 55 Hz proves that the change was taken up before it slept again.
TEST(OnePoleFilter, ConstantInputSettlesExactlyAndSleeps)
{
    for (bool lowPass : {true, false})
        for (float input : {0.0f, 0.3f, -0.7f})
        {
            SCOPED_TRACE(testing::Message() << (lowPass ? "LP" : "HP") << " input " << input);
            ModuleTestBench bench(kRate, 512);
            auto& filter = AddFilter(bench, lowPass);
            bench.SetInput(filter, L"Signal", input);
            bench.SetInput(filter, L"Pitch", 0.5f);
            bench.Record(filter, L"Output");
            bench.Run(2 * 44100); // the check runs about once a second
            EXPECT_TRUE(filter.asleep);
            EXPECT_EQ(bench.Output(filter, L"Output").back(), lowPass ? input : 0.0f);
            // A new pitch while asleep recomputes the pole; the constant input keeps it static.
            bench.SetInput(filter, L"Pitch", 0.2f, bench.Now());
            bench.Run(2 * 44100); // the check runs about once a second
            EXPECT_TRUE(filter.asleep);
            EXPECT_FLOAT_EQ(filter.cutoffCoef, float(Pole(440.0 * std::exp2(-3.0))));
            EXPECT_EQ(bench.Output(filter, L"Output").back(), lowPass ? input : 0.0f);
        }
}

// The fixed-pole low-pass carries its state in long double through an internal block: a call the host's
// cuts add must go on from that state, not from its float rounding.
TEST(OnePoleFilter, OutputIsTheSameWhereverTheHostCutsTheBlocks)
{
    const struct
    {
        const char* what;
        bool lowPass;
        bool pitchStreams;
    } routines[] = {
        {"low-pass, fixed pole", true, false},
        {"low-pass, modulated pole", true, true},
        {"high-pass, fixed pole", false, false},
    };
    for (const auto& r : routines)
    {
        std::vector<float> whole;
        // The 64-sample pass must come first, because its output fills `whole` and the later
        // passes are compared with it. The run of 1500 samples is no multiple of 64 or 7, so the
        // cuts do not line up with its end.
        for (int32_t hostBlock : {64, 1, 7, 50})
        {
            SCOPED_TRACE(testing::Message() << r.what << ", host block " << hostBlock);
            ModuleTestBench bench(kRate, 64);
            auto& filter = AddFilter(bench, r.lowPass);
            bench.StreamInput(filter, L"Signal",
                              [](int64_t t)
                              {
                                  const float x = static_cast<float>(t);
                                  return std::sin(0.05f * x) + 0.3f * std::sin(0.71f * x);
                              });
            if (r.pitchStreams)
                bench.StreamInput(filter, L"Pitch",
                                  [](int64_t t)
                                  { return 0.5f + 0.3f * std::sin(0.003f * static_cast<float>(t)); });
            else
                bench.SetInput(filter, L"Pitch", 0.4f);
            bench.Record(filter, L"Output");
            bench.Run(1500, hostBlock);
            const std::vector<float> out = bench.Output(filter, L"Output");
            if (whole.empty())
            {
                whole = out;
                continue;
            }
            ASSERT_EQ(out.size(), whole.size());
            // Bits are compared because == would accept 0.0 for -0.0. ASSERT leaves the test at
            // the first differing sample, which is the one that shows where the state was lost.
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(whole[i]))
                    << "sample " << i;
        }
    }
}
