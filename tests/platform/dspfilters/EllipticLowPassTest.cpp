/*
 * Checks the elliptic low-pass design in three ways: against its own specification, against a
 * closed formula for the attenuation, and by running it in single precision as a cascade. A shared
 * table of settings feeds these tests, and helpers turn a design into numbers that can be
 * compared: the stop band's edge, the extremes of the gain over a range, and the largest pole
 * radius. A last test feeds setup values outside its range and expects a finite, stable filter.
 */
#include "platform/dspfilters/Elliptic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

namespace
{

constexpr double Pi = std::numbers::pi;

struct Setting
{
    double cutoff; // fraction of the sample rate
    double rippleDb;
    // Sets the gap between the bands: 0 puts the stop edge at about 2.84 times the cutoff on the
    // prewarped axis, −8 at about 1.0006 times.
    double rolloff;
};

// The oversampler's own settings (cutoff 0.46 / F, 1 dB, −3) and a few others around them.
const Setting kSettings[] = {
    {0.46 / 2, 1.0, -3.0}, {0.46 / 3, 1.0, -3.0}, {0.46 / 4, 1.0, -3.0}, {0.46 / 32, 1.0, -3.0},
    {0.1, 0.1, -3.0},      {0.3, 3.0, 0.0},       {0.05, 0.5, -8.0},
};

// For cutoff 0.23 and rolloff −3 the factor is about 1.0916, and the edge comes out near 0.2439.
// The tangent and arctangent convert to the prewarped axis and back.
double StopEdge(const Setting& s)
{
    // The stop band starts at the cutoff times 1 + 5·e^(rolloff − 1) on the prewarped axis.
    return std::atan((1.0 + 5.0 * std::exp(s.rolloff - 1.0)) * std::tan(Pi * s.cutoff)) / Pi;
}

struct Extent
{
    // Starts far above any gain, and high at the least possible one, so the first sample replaces
    // both.
    double low = 1e300;
    double high = 0.0;
};

Extent MagnitudeOver(const Dsp::Elliptic::LowPass& filter, double from, double to)
{
    Extent e;
    constexpr int Points = 4000;
    // Includes both ends, so the band edges themselves are measured.
    for (int i = 0; i <= Points; ++i)
    {
        const double m = std::abs(filter.response(from + (to - from) * i / Points));
        e.low = std::min(e.low, m);
        e.high = std::max(e.high, m);
    }
    return e;
}

// A stage is stable when this is below 1. The root is taken as complex because a negative
// discriminant, the case of a conjugate pair, would give NaN in real arithmetic. With a1 = 0 and
// a2 = 0.81 the poles are ±0.9i and the result is 0.9.
double LargestPoleRadius(const Dsp::Biquad& stage)
{
    // Roots of z² + a1·z + a2.
    const std::complex<double> root =
        std::sqrt(std::complex<double>(stage.getA1() * stage.getA1() - 4.0 * stage.getA2()));
    return std::max(std::abs((-stage.getA1() + root) / 2.0), std::abs((-stage.getA1() - root) / 2.0));
}

std::string Describe(int order, const Setting& s)
{
    return "order " + std::to_string(order) + ", cutoff " + std::to_string(s.cutoff) + ", ripple " +
           std::to_string(s.rippleDb) + " dB, rolloff " + std::to_string(s.rolloff);
}

TEST(EllipticLowPass, EveryDesignRipplesWithinItsPassBandAndHoldsItsStopBandFloor)
{
    for (const Setting& s : kSettings)
    {
        for (int order = 1; order <= Dsp::Elliptic::LowPass::MaxOrder; ++order)
        {
            SCOPED_TRACE(Describe(order, s));
            Dsp::Elliptic::LowPass filter;
            filter.setup(order, 1.0, s.cutoff, s.rippleDb, s.rolloff);
            // A stage holds up to two poles, so an odd order needs one more for its single pole:
            // order 5 takes 3 stages.
            ASSERT_EQ(filter.getNumStages(), (order + 1) / 2);

            // The lowest gain allowed in the pass band; 1 dB gives about 0.891.
            const double rippleFloor = std::pow(10.0, -s.rippleDb / 20.0);
            const Extent pass = MagnitudeOver(filter, 0.0, s.cutoff);
            EXPECT_LE(pass.high, 1.0 + 1e-9);
            EXPECT_GE(pass.low, rippleFloor - 1e-9);
            EXPECT_NEAR(std::abs(filter.response(s.cutoff)), rippleFloor, 1e-7);
            // Odd orders start at the top of the ripple, even ones at its floor; both reach the top.
            EXPECT_NEAR(std::abs(filter.response(0.0)), order % 2 ? 1.0 : rippleFloor, 1e-9);
            // Order 1 peaks at frequency 0, which is sampled exactly. Peaks of higher orders can
            // fall between two samples, hence the wider tolerance.
            EXPECT_NEAR(pass.high, 1.0, order == 1 ? 1e-9 : 1e-4);

            // Equal ripple in the stop band: its largest gain is the design's floor, reached, never passed.
            const double stopLevel = std::pow(10.0, -filter.getStopbandAttenuationDb() / 20.0);
            const Extent stop = MagnitudeOver(filter, StopEdge(s), 0.5);
            EXPECT_LE(stop.high, stopLevel * (1.0 + 1e-6));
            EXPECT_GE(stop.high, stopLevel * (1.0 - 1e-3));
            EXPECT_GT(filter.getStopbandAttenuationDb(), 0.0);

            for (int i = 0; i < filter.getNumStages(); ++i)
            {
                const Dsp::Biquad& stage = filter[i];
                // The pole radius above and the float cascade below leave a0 out, which is right
                // only while it is exactly 1.
                EXPECT_EQ(stage.getA0(), 1.0);
                EXPECT_LT(LargestPoleRadius(stage), 1.0) << "stage " << i;
                // B2 is zero in a first-order stage, which has no pair of zeros. For a conjugate
                // pair b2 / b0 is the squared radius, so 1 puts both on the circle.
                if (stage.getB2() != 0.0)
                { // the transmission zeros sit on the unit circle
                    EXPECT_NEAR(stage.getB2() / stage.getB0(), 1.0, 1e-12) << "stage " << i;
                }
            }
        }
    }
}

TEST(EllipticLowPass, StopBandAttenuationMatchesTheLandenClosedFormForPowerOfTwoOrders)
{
    // Doubling the order squares the nome, which is one descending Landen step: k ↦ (1 − k') / (1 + k').
    for (const Setting& s : kSettings)
    {
        // The ripple as a factor: 1 dB gives about 0.509.
        const double epsilon = std::sqrt(std::pow(10.0, s.rippleDb / 10.0) - 1.0);
        // For order 1 this is the cutoff divided by the stop edge on the prewarped axis, about
        // 0.916 at rolloff −3. Each doubling of the order then shrinks it.
        double k1 = 1.0 / (1.0 + 5.0 * std::exp(s.rolloff - 1.0));
        double previousDb = 0.0;
        for (int order = 1; order <= 8; order *= 2)
        {
            SCOPED_TRACE(Describe(order, s));
            if (order > 1)
            {
                const double complement = std::sqrt(1.0 - k1 * k1);
                // From 0.916 the complement is about 0.401 and the new value about 0.428. At 1 dB
                // ripple that lifts the attenuation from about 1.17 dB to 3.83 dB.
                k1 = (1.0 - complement) / (1.0 + complement);
            }
            Dsp::Elliptic::LowPass filter;
            filter.setup(order, 1.0, s.cutoff, s.rippleDb, s.rolloff);
            const double expectedDb = 10.0 * std::log10(1.0 + epsilon * epsilon / (k1 * k1));
            EXPECT_NEAR(filter.getStopbandAttenuationDb(), expectedDb, 1e-6 * expectedDb);
            EXPECT_GT(filter.getStopbandAttenuationDb(), previousDb);
            previousDb = filter.getStopbandAttenuationDb();
        }
    }
}

// The cascade the oversampling bridges run: float coefficients and state, direct form II per stage.
struct FloatCascade
{
    struct Stage
    {
        // Coefficients are for a0 = 1. The state starts at zero, so a new cascade is at rest.
        float a1, a2, b0, b1, b2, w1 = 0.0f, w2 = 0.0f;
    };
    std::vector<Stage> stages;

    explicit FloatCascade(const Dsp::Elliptic::LowPass& filter)
    {
        for (int i = 0; i < filter.getNumStages(); ++i)
        {
            const Dsp::Biquad& b = filter[i];
            stages.push_back({static_cast<float>(b.getA1()), static_cast<float>(b.getA2()),
                              static_cast<float>(b.getB0()), static_cast<float>(b.getB1()),
                              static_cast<float>(b.getB2())});
        }
    }

    float Process(float x)
    {
        for (Stage& st : stages)
        {
            const float w = x - st.a1 * st.w1 - st.a2 * st.w2;
            // Uses the state from before this sample, so the shift comes afterwards, and w2 takes
            // w1 before w1 is overwritten. The result is the next stage's input.
            x = st.b0 * w + st.b1 * st.w1 + st.b2 * st.w2;
            st.w2 = st.w1;
            st.w1 = w;
        }
        return x;
    }
};

TEST(EllipticLowPass, SinglePrecisionCascadeMeasuresTheDesignedGainAndItsImpulseDiesAway)
{
    constexpr int Window = 8192;
    for (const Setting& s : kSettings)
    {
        for (int order : {3, 4, 9, 10})
        {
            SCOPED_TRACE(Describe(order, s));
            Dsp::Elliptic::LowPass filter;
            filter.setup(order, 1.0, s.cutoff, s.rippleDb, s.rolloff);

            // Whole-cycle bins in the pass band and in the stop band, measured after the filter has settled.
            const int passBin = std::max(1, static_cast<int>(0.6 * s.cutoff * Window));
            // Rounded up and three bins further, to lie clearly inside the stop band.
            const int stopBin = static_cast<int>(std::ceil(StopEdge(s) * Window)) + 3;
            for (int bin : {passBin, stopBin})
            {
                // A new cascade for each tone, so that no state carries over from the one before.
                FloatCascade cascade(filter);
                const double f = static_cast<double>(bin) / Window;
                std::complex<double> sum = 0.0;
                constexpr int Settle = 200000;
                for (int n = 0; n < Settle + Window; ++n)
                {
                    const float y = cascade.Process(static_cast<float>(std::sin(2.0 * Pi * f * n)));
                    if (n >= Settle)
                        sum +=
                            static_cast<double>(y) * std::exp(std::complex<double>(0.0, -2.0 * Pi * f * n));
                }
                // A sine of amplitude A correlates to A · Window / 2, hence the factor. The phase
                // shift of the filter drops out in the absolute value.
                const double measured = 2.0 * std::abs(sum) / Window;
                const double expected = std::abs(filter.response(f));
                // Within 0.2 % of the expected gain, but no tighter than 2e-6, since float
                // rounding dominates at deep attenuation.
                EXPECT_NEAR(measured, expected, 2e-3 * std::max(expected, 1e-3)) << "frequency " << f;
            }

            FloatCascade cascade(filter);
            double tail = 0.0;
            for (int n = 0; n < 400000; ++n)
            {
                const float y = cascade.Process(n == 0 ? 1.0f : 0.0f);
                // Has to be tested separately: a NaN compares false, so std::max would keep the
                // old tail and hide it.
                ASSERT_TRUE(std::isfinite(y));
                if (n >= 390000)
                    tail = std::max(tail, static_cast<double>(std::abs(y)));
            }
            // Covers the last 10000 samples, long after the impulse; an unstable stage or rounding
            // that keeps circulating would still be heard there.
            EXPECT_LT(tail, 1e-9);
        }
    }
}

TEST(EllipticLowPass, OutOfRangeSettingsStillGiveAStableFiniteDesign)
{
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    struct Row
    {
        int order;
        double sampleRate, cutoff, rippleDb, rolloff;
        // The count expected after the order is brought into range: 0 and −5 give one stage, 99
        // gives five.
        int stages;
    };
    // Apart from the last, each row spoils one argument. The last is a valid design at a rate
    // other than 1, with the cutoff in the same unit as the rate.
    const Row rows[] = {
        {0, 1.0, 0.2, 1.0, -3.0, 1},   {-5, 1.0, 0.2, 1.0, -3.0, 1}, {99, 1.0, 0.2, 1.0, -3.0, 5},
        {10, 1.0, 0.7, 1.0, -3.0, 5},  {10, 1.0, 0.0, 1.0, -3.0, 5}, {10, 1.0, nan, 1.0, -3.0, 5},
        {10, 1.0, inf, 1.0, -3.0, 5},  {10, 0.0, 0.2, 1.0, -3.0, 5}, {10, nan, 0.2, 1.0, -3.0, 5},
        {10, 1.0, 0.2, -1.0, -3.0, 5}, {10, 1.0, 0.2, nan, -3.0, 5}, {10, 1.0, 0.2, 1.0, -1e9, 5},
        {10, 1.0, 0.2, 1.0, 1e9, 5},   {10, 1.0, 0.2, 1.0, nan, 5},  {7, 44100.0, 20000.0, 1.0, -3.0, 4},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(testing::Message()
                     << "order " << r.order << ", rate " << r.sampleRate << ", cutoff " << r.cutoff
                     << ", ripple " << r.rippleDb << ", rolloff " << r.rolloff);
        Dsp::Elliptic::LowPass filter;
        filter.setup(r.order, r.sampleRate, r.cutoff, r.rippleDb, r.rolloff);
        ASSERT_EQ(filter.getNumStages(), r.stages);
        EXPECT_TRUE(std::isfinite(filter.getStopbandAttenuationDb()));
        for (int i = 0; i < filter.getNumStages(); ++i)
        {
            const Dsp::Biquad& st = filter[i];
            for (double c : {st.getA1(), st.getA2(), st.getB0(), st.getB1(), st.getB2()})
                EXPECT_TRUE(std::isfinite(c)) << "stage " << i;
            EXPECT_LT(LargestPoleRadius(st), 1.0) << "stage " << i;
        }
        // A low frequency must not be amplified either, whatever values setup put in place of the
        // bad ones.
        EXPECT_LE(std::abs(filter.response(0.01)), 1.0 + 1e-9);
    }
}

} // namespace
