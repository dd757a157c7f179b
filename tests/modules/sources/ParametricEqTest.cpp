/*
 * Compares the parametric equaliser module with a peaking filter computed in double precision,
 * then tries settings far outside the musical range. AddEq creates the module with its three
 * controls, a sine or a constant is fed in, and Amplitude reads the level of the recorded output,
 * which is set against Analytic. The last two tests check limits and rest: the output must stay
 * finite and bounded, and a constant input must come through unchanged before the module sleeps.
 */
#include "modules/sources/ug_filter_eq_parametric.h"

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

// The peaking section in double: centre hz0, bandwidth in octaves, gain in dB.
double Analytic(double hz, double hz0, double octaves, double dB)
{
    using C = std::complex<double>;
    const double A = std::pow(10.0, dB / 40.0);
    const double w = 2.0 * M_PI * hz0 / kRate;
    const double alpha = std::sin(w) * std::sinh(std::log(2.0) / 2.0 * octaves * w / std::sin(w));
    const C d = std::exp(C(0.0, -2.0 * M_PI * hz / kRate));
    const C num = (1.0 + alpha * A) - 2.0 * std::cos(w) * d + (1.0 - alpha * A) * d * d;
    const C den = (1.0 + alpha / A) - 2.0 * std::cos(w) * d + (1.0 - alpha / A) * d * d;
    return std::abs(num / den);
}

double Amplitude(const std::vector<float>& x, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += double(x[i]) * x[i];
    return std::sqrt(2.0 * sum / (x.size() - from));
}

// Pin values are volts divided by ten: a resonance of 0.1 is one octave of bandwidth and a boost
// of 0.1 is 10 dB. Pitch 0.5 is 440 Hz on the octave scale.
ug_filter_eq_parametric& AddEq(ModuleTestBench& bench, float pitch, float resonance, float boost)
{
    auto& eq = bench.Add<ug_filter_eq_parametric>();
    bench.SetInput(eq, L"Pitch", pitch);
    bench.SetInput(eq, L"Resonance", resonance);
    bench.SetInput(eq, L"Boost/Cut", boost);
    return eq;
}
} // namespace

TEST(ParametricEq, MeasuredResponseMatchesThePeakingSection)
{
    struct Case
    {
        float pitch, resonance, boost;
    };
    // 440 Hz and 1760 Hz centres; one and two octaves; +-10 dB, +20 dB and flat.
    const Case cases[] = {{0.5f, 0.1f, 0.1f}, {0.5f, 0.1f, -0.1f}, {0.7f, 0.2f, 0.2f}, {0.7f, 0.1f, 0.0f}};
    for (const Case& c : cases)
    {
        const double hz0 = 440.0 * std::exp2(10.0 * c.pitch - 5.0);
        for (double hz : {110.0, hz0, 1000.0, 5000.0})
        {
            SCOPED_TRACE(testing::Message() << c.pitch << " " << c.resonance << " " << c.boost << " " << hz);
            ModuleTestBench bench(kRate, 512);
            auto& eq = AddEq(bench, c.pitch, c.resonance, c.boost);
            bench.StreamInput(eq, L"Signal",
                              [hz](int64_t t) { return 0.1f * std::sin(2.0 * M_PI * hz * t / kRate); });
            bench.Record(eq, L"Output");
            bench.Run(32768);
            const double want = Analytic(hz, hz0, 10.0 * c.resonance, 100.0 * c.boost);
            const double got = Amplitude(bench.Output(eq, L"Output"), 16384) / 0.1;
            EXPECT_NEAR(20 * std::log10(got), 20 * std::log10(want), 0.05);
            // Exact comparison of doubles works because hz was copied from hz0 in the list. At the
            // centre the gain must equal the boost setting, a check that does not depend on
            // Analytic.
            if (hz == hz0)
            {
                EXPECT_NEAR(20 * std::log10(got), 100.0 * c.boost, 0.05);
            }
        }
    }
}

TEST(ParametricEq, ExtremeSettingsKeepTheOutputFiniteAndBounded)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        int16_t scale;
        float pitch, resonance, boost;
        bool streaming;
    };
    const Case cases[] = {
        {1, -0.5f, 0.1f, 0.5f, false}, // negative kHz pitch, static
        {1, -0.5f, 0.1f, 0.5f, true},  // and per sample
        {1, 0.0f, 0.1f, 0.5f, true},   // no centre frequency at all
        {0, 1.5f, 1.0f, 1.0f, false},  // centre beyond half the rate
        {0, 0.5f, 0.0f, 1.0f, false},  // no bandwidth
        {0, 0.5f, -0.3f, 0.5f, true},  // negative bandwidth
        {0, 0.5f, 5.0f, -3.0f, false}, // very wide, cut beyond the pin's range
        {0, 0.0f, 0.01f, 1.0f, true},  // lowest centre, narrow, full boost
        {0, nan, 0.1f, 0.2f, false},   {1, 0.5f, nan, nan, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.scale << " " << c.pitch << " " << c.resonance << " " << c.boost
                                        << " " << c.streaming);
        ModuleTestBench bench(kRate, 512);
        // The 0.5 is only a first pitch; the case's own value replaces it below, once the scale is
        // set.
        auto& eq = AddEq(bench, 0.5f, c.resonance, c.boost);
        bench.SetInput(eq, L"Freq Scale", float(c.scale));
        // The streamed pitch falls by up to 0.0099 over 100 samples and then jumps back, so the
        // coefficients have to follow both a slide and a step. A NaN pitch stays NaN throughout.
        if (c.streaming)
            bench.StreamInput(eq, L"Pitch", [c](int64_t t) { return c.pitch - 0.0001f * (t % 100); });
        else
            bench.SetInput(eq, L"Pitch", c.pitch);
        bench.StreamInput(eq, L"Signal", [](int64_t t) { return 0.5f * std::sin(t * 0.05f); });
        bench.Record(eq, L"Output");
        bench.Run(44100);
        const std::vector<float> x = bench.Output(eq, L"Output");
        // +100 dB is the largest gain the section may have.
        EXPECT_TRUE(
            std::all_of(x.begin(), x.end(), [](float s) { return std::isfinite(s) && std::fabs(s) < 1e6f; }));
    }
}

// A peaking section has a gain of exactly 1 at 0 Hz whatever its boost, so a constant must come
// out as it went in. The step at sample 1000 makes sure that the held value is the latest input
// and not the first.
TEST(ParametricEq, StaticInputIsHeldExactlyAndTheModuleSleeps)
{
    ModuleTestBench bench(kRate, 512);
    auto& eq = AddEq(bench, 0.5f, 0.1f, 0.1f);
    bench.SetInput(eq, L"Signal", 0.2f, 0);
    bench.SetInput(eq, L"Signal", -0.3f, 1000);
    bench.Record(eq, L"Output");
    bench.Run(44100 * 3);
    EXPECT_TRUE(eq.asleep);
    EXPECT_EQ(bench.Output(eq, L"Output").back(), -0.3f);
}
