/*
 * Tests the phase distortion oscillator against a model written out in double precision. Shape
 * gives the ideal wave at a point of the cycle, built from Ramp, which bends the phase, and Cos,
 * which reads the cosine; Expected strings the shapes together cycle by cycle and runs them
 * through the same kind of DC filter as the module. PdFixture supplies one recorded oscillator for
 * a pair of waves. Further tests cover the pitch conversion, silence near half the rate, the
 * shared cosine table and the decay of the DC.
 */
#include "modules/sources/ug_oscillator_pd.h"

#include "modules/sources/OscillatorWaveTables.h"

#include "../SharedTablesRelease.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <vector>

namespace
{
constexpr float kRate = 44100.0f;
using Pd = ug_oscillator_pd;

struct PdFixture
{
    // The depth is given in volts and scaled to the pin, where 1.0 is 10 V, so 9.7 V goes in as
    // 0.97.
    PdFixture(int wave1, int wave2, float depthVolts, float pitch = 0.5f)
    {
        osc = &bench.Add<Pd>();
        bench.SetInput(*osc, L"Wave1", static_cast<float>(wave1));
        bench.SetInput(*osc, L"Wave2", static_cast<float>(wave2));
        bench.SetInput(*osc, L"Modulation Depth", depthVolts / 10.0f);
        bench.SetInput(*osc, L"Pitch", pitch);
        bench.Record(*osc, L"Audio Out");
    }
    std::vector<float> Run(int64_t samples)
    {
        bench.Run(samples);
        return bench.Output(*osc, L"Audio Out");
    }
    ModuleTestBench bench{kRate, 512};
    Pd* osc;
};

double Cos(double turns)
{
    return 0.5 * std::cos(2.0 * M_PI * turns);
}

// Linear ramp from (x0, y0) to (x1, y1), held outside.
double Ramp(double u, double x0, double y0, double x1, double y1)
{
    if (u <= x0)
        return y0;
    if (u >= x1)
        return y1;
    return y0 + (y1 - y0) * (u - x0) / (x1 - x0);
}

// The wave each shape draws at depth d (0 ... 0.97) and cycle fraction u, before DC removal.
double Shape(int wave, double d, double u)
{
    // The envelope e fades a faster cosine towards the constant 0.5, and the crests stay at 0.5
    // for any e. At depth 0.5 the cosine makes six turns per cycle, at 0.97 it makes 10.7. A turn
    // count that is not whole causes no jump, because e reaches 0 at the end of the cycle.
    const auto reso = [&](double e) { return 0.5 - 0.5 * e + e * Cos((10.0 * d + 1.0) * u); };
    switch (wave)
    {
        case Pd::kSaw:
            // The first half turn is squeezed into the time up to 0.5 - 0.5 d and the second is
            // stretched over the rest: at depth 0.5 the trough comes at a quarter of the cycle. At
            // depth 0 this is a plain cosine.
            return Cos(u < 0.5 - 0.5 * d ? Ramp(u, 0, 0, 0.5 - 0.5 * d, 0.5)
                                         : Ramp(u, 0.5 - 0.5 * d, 0.5, 1, 1));
        case Pd::kSquare:
            return Cos(u < 0.5 ? Ramp(u, 0.25 * d, 0, 0.5 - 0.25 * d, 0.5)
                               : Ramp(u, 0.5 + 0.25 * d, 0.5, 1 - 0.25 * d, 1));
        case Pd::kPulse:
            // At depth 0.97 the full turn happens between 0.485 and 0.515 of the cycle, and the
            // wave rests at its crest for the remaining time. This is where the large DC used in
            // the last test comes from.
            return Cos(Ramp(u, 0.5 * d, 0, 1 - 0.5 * d, 1));
        case Pd::kDblSine:
            // Makes two full turns per cycle: at depth 0.4 the first takes 0.3 of the cycle and
            // the second the other 0.7.
            return Cos(u < 0.5 - 0.5 * d ? Ramp(u, 0, 0, 0.5 - 0.5 * d, 1) : Ramp(u, 0.5 - 0.5 * d, 1, 1, 2));
        case Pd::kSawPulse:
            return Cos(u < 0.5 ? u : Ramp(u, 0.5, 0.5, 1 - 0.5 * d, 1));
        case Pd::kReso1:
            return reso(1.0 - u);
        case Pd::kReso2:
            return reso(u < 0.5 ? 2.0 * u : 2.0 * (1.0 - u));
        case Pd::kReso3:
            return reso(u < 0.5 ? 1.0 : 2.0 * (1.0 - u));
        default:
            return 0.0;
    }
}

// The expected output: the shapes of the played waves cycle by cycle, through the DC filter.
std::vector<double> Expected(const std::vector<int>& waves, double d, uint32_t increment, size_t n)
{
    const double coef = 2.0 * std::sin(21.99115 / kRate);
    std::vector<double> y(n);
    double dc = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        // The sum is kept in 64 bits so that the upper half counts whole cycles, which picks the
        // wave, while the lower half is the phase. The shift by 9 keeps 23 bits of it, so u stays
        // below 1.
        const uint64_t total = static_cast<uint64_t>(increment) * i;
        const double u = static_cast<double>(static_cast<uint32_t>(total) >> 9) / 8388608.0;
        const double s = waves.empty() ? 0.0 : Shape(waves[(total >> 32) % waves.size()], d, u);
        // The DC estimate of the earlier samples is subtracted before this sample updates it.
        // Swapping the two lines would change the output.
        y[i] = s - dc;
        dc -= (dc - s) * coef;
    }
    return y;
}
} // namespace

TEST(PhaseDistOsc, EachShapeDrawsItsTransferAtItsDepthAndWavesAlternateByCycle)
{
    struct Case
    {
        int wave1;
        int wave2;
        float depthVolts;
        double depth;            // the depth the module must use
        std::vector<int> played; // waves per cycle
    };
    const Case cases[] = {
        {Pd::kSaw, Pd::kNone, 0.0f, 0.0, {Pd::kSaw}},
        {Pd::kSquare, Pd::kNone, 0.0f, 0.0, {Pd::kSquare}},
        {Pd::kPulse, Pd::kNone, 0.0f, 0.0, {Pd::kPulse}},
        {Pd::kSawPulse, Pd::kNone, 0.0f, 0.0, {Pd::kSawPulse}},
        {Pd::kDblSine, Pd::kNone, 0.0f, 0.0, {Pd::kDblSine}},
        {Pd::kSaw, Pd::kNone, 5.0f, 0.5, {Pd::kSaw}},
        {Pd::kSquare, Pd::kNone, 6.0f, 0.6, {Pd::kSquare}},
        {Pd::kPulse, Pd::kNone, 9.7f, 0.97, {Pd::kPulse}},
        {Pd::kDblSine, Pd::kNone, 4.0f, 0.4, {Pd::kDblSine}},
        {Pd::kSawPulse, Pd::kNone, 8.0f, 0.8, {Pd::kSawPulse}},
        {Pd::kReso1, Pd::kNone, 5.0f, 0.5, {Pd::kReso1}},
        {Pd::kReso2, Pd::kNone, 3.0f, 0.3, {Pd::kReso2}},
        {Pd::kReso3, Pd::kNone, 9.7f, 0.97, {Pd::kReso3}},
        {Pd::kSaw, Pd::kNone, 15.0f, 0.97, {Pd::kSaw}}, // above 9.7 V acts as 9.7 V
        {Pd::kSaw, Pd::kNone, -3.0f, 0.0, {Pd::kSaw}},  // negative acts as 0
        {Pd::kSaw, Pd::kNone, NAN, 0.0, {Pd::kSaw}},    // not a number acts as 0
        {Pd::kDblSine, Pd::kReso1, 5.0f, 0.5, {Pd::kDblSine, Pd::kReso1}},
        {Pd::kSaw, Pd::kSaw, 5.0f, 0.5, {Pd::kSaw, Pd::kSaw}},
        {Pd::kReso3, Pd::kPulse, 2.0f, 0.2, {Pd::kReso3, Pd::kPulse}},
        // Values outside the lists count as None.
        {Pd::kSaw, 12, 5.0f, 0.5, {Pd::kSaw}},
        {Pd::kSquare, -5, 5.0f, 0.5, {Pd::kSquare}},
        {9, Pd::kPulse, 5.0f, 0.5, {Pd::kPulse}},
        {-2, Pd::kNone, 5.0f, 0.5, {}},
    };
    // The increment is taken from the module, so this test judges shapes and not pitch. At 440 Hz
    // the 2048 samples span 20 cycles, enough for two waves to alternate many times. Equal waves
    // in both slots still count as two.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "wave1 " << c.wave1 << " wave2 " << c.wave2 << " depth " << c.depthVolts);
        PdFixture f(c.wave1, c.wave2, c.depthVolts);
        const std::vector<float> out = f.Run(2048);
        EXPECT_EQ(f.osc->ActiveWaveCount(), static_cast<int>(c.played.size()));
        const std::vector<double> want = Expected(c.played, c.depth, f.osc->increment, out.size());
        double worst = 0.0;
        size_t at = 0;
        // Keeps the largest error and its position, so that a failure reports one telling sample
        // rather than a long list.
        for (size_t i = 0; i < out.size(); ++i)
        {
            if (std::fabs(out[i] - want[i]) > worst)
            {
                worst = std::fabs(out[i] - want[i]);
                at = i;
            }
        }
        EXPECT_LT(worst, 2e-4) << "at sample " << at << ": " << out[at] << " vs " << want[at];
    }
}

TEST(PhaseDistOsc, PitchToIncrementFollowsBothScalesAndSaturatesAboveTheRate)
{
    PdFixture f(Pd::kSaw, Pd::kNone, 0.0f);
    f.Run(1);
    struct Case
    {
        int16_t scale;
        float pitch;
        double hz; // < 0: saturated
    };
    // 1.2 is 12 V, seven octaves above 440 Hz or 56320 Hz, which no longer fits in 32 bits and
    // saturates. Much further out, at 125 V and at -115 V, the expected increment is 0. At -10.5 V
    // it is only about 925, so there the added 1.0 makes up nearly the whole tolerance.
    const Case cases[] = {
        {0, 0.5f, 440.0}, {0, 0.8f, 3520.0}, {0, 0.0f, 13.75}, {0, -1.05f, 440.0 * std::exp2(-15.5)},
        {0, 1.2f, -1.0},  {0, 11.5f, -1.0},  {0, 12.5f, 0.0},  {0, -11.5f, 0.0},
        {0, NAN, 0.0},    {1, 0.1f, 1000.0}, {1, -0.1f, 0.0},  {1, 5.0f, kRate / 2.0},
        {1, NAN, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " pitch " << c.pitch);
        f.osc->freqScale = c.scale;
        const uint32_t inc = f.osc->PdPitchToIncrement(c.pitch);
        if (c.hz < 0.0)
        {
            EXPECT_EQ(inc, 0xFFFFFFFFu) << "a pitch above the rate never wraps to a low tone";
            continue;
        }
        const double expected = c.hz * 4294967296.0 / kRate;
        EXPECT_NEAR(inc, expected, expected * 1e-6 + 1.0);
    }
}

TEST(PhaseDistOsc, AFundamentalAboveTheTableLimitIsSilentUntilThePitchFalls)
{
    // The limit lies at 2^(-1/6) x half the rate, about 19644 Hz.
    struct Case
    {
        bool streaming;
        float high; // 1 V per kHz signal value
        bool silent;
    };
    // On the kilohertz scale 1.98 is 19800 Hz, just over the limit, and 1.95 is 19500 Hz, just
    // under it. The base pitch of 0.044 is 440 Hz.
    const Case cases[] = {
        {false, 1.98f, true}, {false, 1.95f, false}, {true, 1.98f, true}, {true, 1.95f, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.streaming ? "streaming" : "static") << " " << c.high);
        PdFixture f(Pd::kSaw, Pd::kNone, 5.0f, 0.044f);
        f.bench.SetInput(*f.osc, L"Freq Scale", 1.0f);
        if (c.streaming)
        {
            f.bench.StreamInput(*f.osc, L"Pitch",
                                [&](int64_t t) { return t >= 2048 && t < 6144 ? c.high : 0.044f; });
        }
        else
        {
            f.bench.SetInput(*f.osc, L"Pitch", c.high, 2048);
            f.bench.SetInput(*f.osc, L"Pitch", 0.044f, 6144);
        }
        const std::vector<float> out = f.Run(10240);
        // Callers start 512 samples after each pitch change, so the transition is not judged. The
        // silent case asks for exactly 0, which also rules out a leftover from the DC filter.
        const auto peak = [&](size_t from, size_t to)
        {
            float m = 0.0f;
            for (size_t i = from; i < to; ++i)
                m = std::max(m, std::fabs(out[i]));
            return m;
        };
        EXPECT_GT(peak(0, 2048), 0.3f);
        if (c.silent)
            EXPECT_EQ(peak(2048 + 512, 6144), 0.0f);
        else
            EXPECT_GT(peak(2048 + 512, 6144), 0.3f);
        EXPECT_GT(peak(6144 + 512, 10240), 0.3f) << "plays again once the pitch falls";
        for (float v : out)
            ASSERT_TRUE(std::isfinite(v));
    }
}

// The cosine depends on nothing but its length, so oscillators of any rate read the process's one
// table, without a shared lookup of their engine's.
TEST(PhaseDistOsc, OscillatorsOfEveryRateReadTheProcessCosineTable)
{
    const ULookup& cosine = OscillatorWaveTables::Instance().cosine;
    ModuleTestBench bench(kRate, 512);
    ModuleTestBench other(48000.0f, 512);
    auto& a = bench.Add<Pd>();
    auto& b = bench.Add<Pd>();
    auto& c = other.Add<Pd>();
    bench.Run(64);
    other.Run(64);
    for (const Pd* osc : {&a, &b, &c})
    {
        // The samples follow the header words in the same block of values, so the pointer must be
        // offset by the header length; word 1 of that header is the highest increment allowed.
        EXPECT_EQ(osc->cosineSamples, cosine.GetValues() + OscillatorWaveTables::kHeaderWords);
        EXPECT_EQ(osc->upperLimit, OscillatorWaveTables::HeaderWord(cosine, 1));
    }
    // Looked up after both benches have run, so a cosine table that an oscillator registered under
    // this name would be found here.
    EXPECT_EQ(SharedLookupTables::Instance().Find(L"KvOsc2Wave1H0G1", -1, false, false), nullptr);
}

TEST(PhaseDistOsc, TheDcOfADistortedWaveDecaysThroughTheSlowOnePole)
{
    PdFixture f(Pd::kPulse, Pd::kNone, 9.7f, 0.5f);
    const std::vector<float> out = f.Run(88200);
    // The start value 0.0 makes accumulate sum in double; an integer or float start would lose
    // precision over thousands of samples.
    const auto mean = [&](size_t from, size_t n)
    { return std::accumulate(out.begin() + from, out.begin() + from + n, 0.0) / n; };
    const size_t cycle = static_cast<size_t>(kRate / 440.0f * 10); // ten cycles
    EXPECT_GT(mean(0, cycle), 0.3) << "the pulse carries a large DC at first";
    // The mean left after 50 ms follows the one-pole's coefficient.
    const double k = 2.0 * std::sin(21.99115 / kRate);
    const double start = mean(0, cycle);
    // 2205 samples are 50 ms and exactly 22 cycles of 440 Hz, so both windows begin at the same
    // point of the wave and the ripple cancels in the ratio. The expected ratio is (1 -
    // 0.000997)^2205, about 0.11.
    const double later = mean(2205, cycle);
    EXPECT_NEAR(later / start, std::pow(1.0 - k, 2205.0), 0.02);
    EXPECT_LT(std::fabs(mean(88200 - 10 * cycle, 10 * cycle)), 2e-3) << "no DC is left after two seconds";
}
