/*
 * Checks a two-pole all-pass filter against closed formulas. Analytic gives the coefficients that
 * a centre and width should produce, and Response gives the gain and phase that a pair of
 * coefficients implies; the first test uses both to predict the output sample by sample. The other
 * tests probe coefficients at the edges of the range, run extreme settings for three seconds, and
 * check that a constant input ends in sleep. The inputs are set or streamed first, and the bench
 * must run before output or coefficients are read.
 */
#include "modules/sources/ug_filter_allpass.h"

#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace
{
constexpr float kRate = 44100.0f;

// The coefficients of a centre in Hz and width factor b: pole radius R, angle theta.
struct Coefficients
{
    double c1, c2;
};

// Worked example: 440 Hz with b = 1.25 gives d = 0.00998, a radius of about 0.9616, c1 of about
// 1.9194 and c2 of about 0.9246.
Coefficients Analytic(double centreHz, double b)
{
    // A centre past half the rate is held there, at angle pi; without the limit the cosine would
    // turn back and the expected centre would fold down again.
    const double d = std::min(centreHz / kRate, 0.5);
    const double radius = std::exp(-M_PI * d * b);
    return {2.0 * radius * std::cos(2.0 * M_PI * d), radius * radius};
}

// The section's response at one frequency.
std::complex<double> Response(double c1, double c2, double hz)
{
    using C = std::complex<double>;
    // z1 stands for a delay of one sample. The numerator below is the denominator with its
    // coefficients in reverse order, so with real c1 and c2 the magnitude is 1 at every frequency
    // and only the phase varies.
    const C z1 = std::exp(C(0.0, -2.0 * M_PI * hz / kRate));
    return (c2 - c1 * z1 + z1 * z1) / (1.0 - c1 * z1 + c2 * z1 * z1);
}

bool AllFiniteAndBounded(const std::vector<float>& x, float bound)
{
    return std::all_of(x.begin(), x.end(),
                       [bound](float s) { return std::isfinite(s) && std::fabs(s) < bound; });
}
} // namespace

// Unity gain everywhere and the phase of the transfer function: the output is compared sample by
// sample with the analytic steady-state sine.
TEST(AllPassFilter, OutputFollowsTheTransferFunctionsGainAndPhase)
{
    struct Case
    {
        int16_t scale;
        float pitch;
        float resonance;
        double centreHz;
        double b;
        bool modulated;
    };
    // On scale 0 the centre is 440 * 2^(10 * pitch - 5), so pitch 0.3 gives 440 / 4 = 110 Hz. On
    // scale 1 it is 10000 * pitch, so 0.2 gives 2000 Hz. The width is 0.5 + 1.5 * resonance with
    // resonance held to 0..1: 0.5 gives 1.25 and -1 gives 0.5.
    const Case cases[] = {
        {0, 0.5f, 0.5f, 440.0, 1.25, false},
        {0, 0.3f, 0.0f, 440.0 * std::exp2(-2.0), 0.5, false},
        {0, 0.7f, 1.0f, 440.0 * std::exp2(2.0), 2.0, true},
        {1, 0.2f, -1.0f, 2000.0, 0.5, true},
        {1, 3.0f, 0.5f, 22050.0, 1.25, false}, // past half the rate: held there
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " pitch " << c.pitch << " res "
                                        << c.resonance << (c.modulated ? " streaming" : ""));
        for (double hz : {0.5 * c.centreHz, c.centreHz, 2.0 * c.centreHz, 3000.0})
        {
            // Probes from 19845 Hz up are skipped, so the case centred at 22050 Hz is tested only
            // at 11025 and 3000 Hz.
            if (hz >= 0.45 * kRate)
                continue;
            SCOPED_TRACE(hz);
            ModuleTestBench bench(kRate, 512);
            auto& filter = bench.Add<ug_filter_allpass>();
            bench.SetInput(filter, L"Freq Scale", float(c.scale));
            const float pitch = c.pitch;
            const float resonance = c.resonance;
            if (c.modulated)
            {
                // The streamed values are constant, so the same expected response holds while the
                // pins are driven as streams instead of static values.
                bench.StreamInput(filter, L"Pitch", [pitch](int64_t) { return pitch; });
                bench.StreamInput(filter, L"Resonance", [resonance](int64_t) { return resonance; });
            }
            else
            {
                bench.SetInput(filter, L"Pitch", pitch);
                bench.SetInput(filter, L"Resonance", resonance);
            }
            const double w = 2.0 * M_PI * hz / kRate;
            bench.StreamInput(filter, L"Signal", [w](int64_t t) { return 0.25f * float(std::sin(w * t)); });
            bench.Record(filter, L"Output");
            bench.Run(32768);
            const std::vector<float> out = bench.Output(filter, L"Output");
            // The coefficients as computed lie close to the design (the tables interpolate linearly);
            // the output follows the transfer function of those coefficients.
            const Coefficients design = Analytic(c.centreHz, c.b);
            // The coefficients are read after the run, because the filter has to process its
            // inputs before they hold the values for this case.
            EXPECT_NEAR(filter.coefC1, design.c1, 1e-4);
            EXPECT_NEAR(filter.coefC2, design.c2, 1e-4);
            // Taking the response from the filter's own coefficients keeps the table error,
            // allowed for just above, out of the sample comparison.
            const std::complex<double> h = Response(filter.coefC1, filter.coefC2, hz);
            double worst = 0.0;
            // Only the last 8192 samples are compared, once the start-up transient is gone. The
            // slowest case, 110 Hz with b = 0.5, has a radius of about 0.9961, which decays by a
            // factor of about exp(-96) in 24576 samples.
            for (size_t t = 24576; t < out.size(); ++t)
            {
                const double want = 0.25 * std::abs(h) * std::sin(w * double(t) + std::arg(h));
                worst = std::max(worst, std::fabs(out[t] - want));
            }
            EXPECT_NEAR(std::abs(h), 1.0, 1e-9);
            // The allowed error is 0.0005, or 0.2 % of the sine's amplitude of 0.25.
            EXPECT_LT(worst, 0.25 * 2e-3);
        }
    }
}

// Drives CalcCoefficients directly with settings outside the normal range and checks the stored
// floats, since rounding to float could put a pole on the unit circle even where the exact value
// lies inside it.
TEST(AllPassFilter, CoefficientsAtTheEdgesKeepThePolesInside)
{
    ModuleTestBench bench(kRate, 512);
    auto& filter = bench.Add<ug_filter_allpass>();
    bench.SetInput(filter, L"Signal", 0.0f);
    // One sample is run before the tables and CalcCoefficients are used directly.
    bench.Run(1);
    // The sampled entries fit exp(-2 pi i / 512) here and 2 cos(2 pi i / 512) below. Entry 256 is
    // therefore exp(-pi) = 0.0432 and -2, and entry 512 completes the range, where the cosine is
    // back at 2.
    EXPECT_FLOAT_EQ(filter.expTableData[0], 1.0f);
    EXPECT_FLOAT_EQ(filter.expTableData[256], 0.043213915f);
    EXPECT_FLOAT_EQ(filter.expTableData[512], 0.0018674424f);
    EXPECT_FLOAT_EQ(filter.cosTableData[0], 2.0f);
    EXPECT_FLOAT_EQ(filter.cosTableData[256], -2.0f);
    EXPECT_FLOAT_EQ(filter.cosTableData[512], 2.0f);
    struct Case
    {
        int16_t scale;
        float pitch;
        float resonance;
    };
    // The NaN rows need real limits in the calculation: a NaN coefficient fails each of the four
    // comparisons below, because ordered comparisons with NaN are false.
    const Case cases[] = {
        {1, -0.5f, 0.5f},  // a negative frequency: held at the smallest centre
        {1, 0.0f, 1.0f},   // no frequency at all
        {1, 1e-7f, 0.0f},  // a centre below the smallest one, through the tables
        {0, -10.0f, 0.0f}, // far below audio on the exact path
        {0, NAN, 0.5f},     {1, NAN, NAN}, {0, 2.0f, 100.0f}, // past half the rate and past every width
        {0, 1.0f, -100.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "scale " << c.scale << " pitch " << c.pitch << " res " << c.resonance);
        filter.freqScale = c.scale;
        filter.CalcCoefficients(c.pitch, c.resonance);
        // Inside the stability triangle in the coefficients as stored.
        EXPECT_LT(filter.coefC2, 1.0f);
        EXPECT_GT(filter.coefC2, 0.0f);
        // The sum is formed in double because float would round it: with c2 = 0.99999994f, 1 + c2
        // becomes exactly 2 in float and would let a c1 just under 2 pass wrongly.
        EXPECT_LT(double(filter.coefC1), 1.0 + double(filter.coefC2));
        EXPECT_GT(double(filter.coefC1), -1.0 - double(filter.coefC2));
    }
    // Below 0 V the coefficients are computed exactly, not from the tables.
    filter.freqScale = 0;
    // Pitch -0.05 gives 440 * 2^-5.5, about 9.7 Hz. The tolerance of 3e-7 is far tighter than the
    // 1e-4 granted to table values in the first test.
    for (float pitch : {-0.05f, -0.1f, -0.3f})
    {
        SCOPED_TRACE(pitch);
        filter.CalcCoefficients(pitch, 0.5f);
        const Coefficients want = Analytic(440.0 * std::exp2(10.0 * pitch - 5.0), 1.25);
        EXPECT_NEAR(filter.coefC1, want.c1, 3e-7);
        EXPECT_NEAR(filter.coefC2, want.c2, 3e-7);
    }
    // Past half the rate the centre sits at half the rate, and the width stops at g = 1.
    filter.freqScale = 0;
    // Pitch 2 asks for 440 * 2^15 Hz, so d is held at 0.5; with b = 2 the radius is exp(-pi) and
    // c2 is exp(-2 pi), the last entry of the exponential table.
    filter.CalcCoefficients(2.0f, 1.0f);
    EXPECT_FLOAT_EQ(filter.coefC2, 0.0018674424f);
}

TEST(AllPassFilter, ExtremeSettingsStayFinite)
{
    struct Case
    {
        int16_t scale;
        float pitch;
        float resonance;
        bool modulated;
    };
    const Case cases[] = {
        {1, -0.5f, 0.5f, false}, {1, -0.5f, 0.5f, true},  {1, 0.0f, 1.0f, false},
        {0, -10.0f, 0.0f, true}, {0, 2.0f, 100.0f, true}, {0, 1.0f, -100.0f, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " pitch " << c.pitch << " res "
                                        << c.resonance << (c.modulated ? " streaming" : ""));
        ModuleTestBench bench(kRate, 512);
        auto& filter = bench.Add<ug_filter_allpass>();
        bench.SetInput(filter, L"Freq Scale", float(c.scale));
        const float pitch = c.pitch;
        const float resonance = c.resonance;
        if (c.modulated)
        {
            // The pitch falls by 0.0099 over each 100 samples and then jumps back, so the
            // coefficients are asked to move all through the run.
            bench.StreamInput(filter, L"Pitch", [pitch](int64_t t) { return pitch - 0.0001f * (t % 100); });
            bench.StreamInput(filter, L"Resonance", [resonance](int64_t) { return resonance; });
        }
        else
        {
            bench.SetInput(filter, L"Pitch", pitch);
            bench.SetInput(filter, L"Resonance", resonance);
        }
        bench.StreamInput(filter, L"Signal", [](int64_t t) { return 0.5f + 0.3f * std::sin(t * 0.05f); });
        bench.Record(filter, L"Output");
        bench.Run(3 * 44100);
        const std::vector<float> out = bench.Output(filter, L"Output");
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float s) { return std::isfinite(s); }));
        // Finiteness is required of the whole output, the bound of 100 only of the last 4096
        // samples, where slow growth over the three seconds would show.
        EXPECT_TRUE(AllFiniteAndBounded(std::vector<float>(out.end() - 4096, out.end()), 100.0f));
    }
}

// At 0 Hz z1 is 1, so numerator and denominator are equal and the gain is exactly 1. The output
// must land on the input value itself, not merely near it, before the filter sleeps.
TEST(AllPassFilter, ConstantInputSettlesToTheInputAndSleeps)
{
    for (float input : {0.0f, 0.3f, -0.7f})
    {
        SCOPED_TRACE(input);
        ModuleTestBench bench(kRate, 512);
        auto& filter = bench.Add<ug_filter_allpass>();
        bench.SetInput(filter, L"Signal", input);
        bench.SetInput(filter, L"Pitch", 0.5f);
        bench.SetInput(filter, L"Resonance", 0.5f);
        bench.Record(filter, L"Output");
        bench.Run(4096);
        EXPECT_TRUE(filter.asleep);
        EXPECT_EQ(bench.Output(filter, L"Output").back(), input);
        // A pitch change at the current time reaches a sleeping filter. The gain at 0 Hz stays 1
        // with the new coefficients, so it must settle on the same value and sleep again.
        bench.SetInput(filter, L"Pitch", 0.8f, bench.Now());
        bench.Run(4096);
        EXPECT_TRUE(filter.asleep);
        EXPECT_EQ(bench.Output(filter, L"Output").back(), input);
    }
}
