/*
 * Checks the filter's measured gain against the ladder formula, its coefficients against fixed
 * numbers, and its behaviour at extreme or constant inputs. The formula takes the coefficients
 * that the filter itself computed, so the response test covers the signal path and the coefficient
 * test covers the way from pitch to coefficients. Each audio run uses a new bench, so no filter
 * state carries over between cases.
 */
#include "modules/sources/ug_filter_biquad.h"

#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace
{
constexpr float kRate = 44100.0f;

// The linear ladder at one frequency: four stages p (1 + z^-1) / (1 + k z^-1) inside a loop that
// subtracts feedback times the previous output.
double Analytic(double hz, double k, double p, double feedback)
{
    using C = std::complex<double>;
    // d is the delay of one sample, z^-1, taken on the unit circle at this frequency. At 0 Hz it
    // is 1, and a stage then has the gain 2p / (1 + k).
    const C d = std::exp(C(0.0, -2.0 * M_PI * hz / kRate));
    const C stage = p * (1.0 + d) / (1.0 + k * d);
    const C g = stage * stage * stage * stage;
    return std::abs(g / (1.0 + feedback * d * g));
}

// Gives the peak of a sine from its mean square, leaving out the samples before the given index,
// which must lie below the length. A sine of peak 0.01 has the mean square 0.00005, and sqrt(2 *
// 0.00005) is 0.01 again.
double Amplitude(const std::vector<float>& x, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += double(x[i]) * x[i];
    return std::sqrt(2.0 * sum / (x.size() - from));
}

// Sets the pins that the tests share. Freq Scale keeps its default, and a test may set pins again
// before it runs the bench.
ug_filter_biquad& AddFilter(ModuleTestBench& bench, float pitch, float resonance)
{
    auto& filter = bench.Add<ug_filter_biquad>();
    bench.SetInput(filter, L"Pitch", pitch);
    bench.SetInput(filter, L"Resonance", resonance);
    bench.SetInput(filter, L"Boost/Cut", 0.0f);
    return filter;
}
} // namespace

TEST(MoogFilter, MeasuredResponseMatchesTheLadder)
{
    struct Case
    {
        float pitch, resonance;
    };
    // Small signals keep the clipper linear.
    for (const Case c : {Case{0.5f, 0.0f}, Case{0.5f, 0.5f}, Case{0.7f, 0.8f}, Case{0.3f, 0.2f}})
    {
        for (double hz : {110.0, 440.0, 1760.0, 5000.0})
        {
            SCOPED_TRACE(testing::Message() << c.pitch << " " << c.resonance << " " << hz);
            ModuleTestBench bench(kRate, 512);
            auto& filter = AddFilter(bench, c.pitch, c.resonance);
            bench.StreamInput(filter, L"Signal",
                              [hz](int64_t t) { return 0.01f * std::sin(2.0 * M_PI * hz * t / kRate); });
            bench.Record(filter, L"Output");
            bench.Run(32768);
            const double want = Analytic(hz, filter.coefK, filter.coefP, filter.feedback);
            // The first half of the run is left out so that the start-up transient can fade;
            // dividing by the input peak of 0.01 turns the amplitude into a gain.
            const double got = Amplitude(bench.Output(filter, L"Output"), 16384) / 0.01;
            EXPECT_NEAR(20 * std::log10(got), 20 * std::log10(want), 0.05);
        }
    }
}

TEST(MoogFilter, CoefficientsAtTellingPitches)
{
    ModuleTestBench bench(kRate, 512);
    auto& filter = AddFilter(bench, 0.5f, 0.0f);
    // One sample is run so that the module has been started before its coefficients are computed
    // by direct calls.
    bench.Run(1);
    struct Case
    {
        int16_t scale;
        float pitch, k, scale_;
    };
    const Case cases[] = {
        {0, 0.0f, -0.99775571f, 3.9936011f}, {0, 0.5f, -0.92880034f, 3.8072178f},
        {0, 1.0f, 0.64638424f, 1.2777487f},  {0, 3.0f, 0.64638424f, 1.2777487f}, // beyond 10 V counts as 10 V
        {1, 5.0f, 0.99583983f, 1.0028877f}, // kHz pitch clamped to 0.495 of the rate
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.scale << " " << c.pitch);
        filter.freqScale = c.scale;
        filter.CalcCoefficients(c.pitch, 0.5f);
        EXPECT_NEAR(filter.coefK, c.k, 2e-6f);
        EXPECT_NEAR(filter.resonanceScale, c.scale_, 2e-5f);
        EXPECT_FLOAT_EQ(filter.feedback, filter.resonanceScale * 0.5f);
    }
}

TEST(MoogFilter, ExtremeSettingsKeepTheOutputFiniteAndBounded)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        int16_t scale;
        float pitch, resonance;
        bool streaming;
    };
    const Case cases[] = {
        {1, -0.5f, 1.0f, false}, // negative kHz pitch, static
        {1, -0.5f, 1.0f, true},  // and per sample
        {0, -3.0f, 1.0f, true},  {0, 5.0f, 1.0f, false}, {1, 100.0f, 10.0f, true},
        {0, nan, 0.5f, false},   {1, nan, 0.5f, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.scale << " " << c.pitch << " " << c.resonance << " " << c.streaming);
        ModuleTestBench bench(kRate, 512);
        auto& filter = AddFilter(bench, 0.5f, c.resonance);
        bench.SetInput(filter, L"Freq Scale", float(c.scale));
        // A streamed pitch falls by 0.0099 over 100 samples and jumps back, while a fixed one is
        // set once. NaN stays NaN after the subtraction, so it is met both ways.
        if (c.streaming)
            bench.StreamInput(filter, L"Pitch", [c](int64_t t) { return c.pitch - 0.0001f * (t % 100); });
        else
            bench.SetInput(filter, L"Pitch", c.pitch);
        bench.StreamInput(filter, L"Signal", [](int64_t t) { return 0.8f * std::sin(t * 0.05f); });
        bench.Record(filter, L"Output");
        bench.Run(44100);
        const std::vector<float> x = bench.Output(filter, L"Output");
        // The input peaks at 0.8, and even strong resonance must not push the output to 1.0, which
        // is 10 V.
        EXPECT_TRUE(
            std::all_of(x.begin(), x.end(), [](float s) { return std::isfinite(s) && std::fabs(s) < 1.0f; }));
    }
}

TEST(MoogFilter, StaticInputSettlesAndSleeps)
{
    for (float input : {0.0f, 0.3f})
    {
        SCOPED_TRACE(input);
        ModuleTestBench bench(kRate, 512);
        auto& filter = AddFilter(bench, 0.5f, 0.5f);
        // A step to the held value leaves a ringing tail; once it has died out the module sleeps.
        bench.SetInput(filter, L"Signal", 0.5f, 0);
        bench.SetInput(filter, L"Signal", input, 2048);
        bench.Record(filter, L"Output");
        bench.Run(44100 * 3);
        EXPECT_TRUE(filter.asleep);
        const std::vector<float> out = bench.Output(filter, L"Output");
        // The resonance loop scales DC by 1 / (1 + feedback); the last block is flat.
        EXPECT_NEAR(out.back(), input / (1.0f + filter.feedback), 1e-3f);
        // Exact equality over 512 samples, one block, means that the output no longer moves at
        // all.
        EXPECT_TRUE(std::all_of(out.end() - 512, out.end(), [&](float s) { return s == out.back(); }));
    }
}
