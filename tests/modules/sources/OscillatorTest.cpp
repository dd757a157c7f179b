/*
 * Checks the table-based oscillator by its sound and by its internal state. VoltsForHz turns a
 * frequency into a pitch pin value, OscFixture holds a bench with one recorded oscillator, and
 * MeasureHz and SpectrumDb turn the recorded output back into a frequency or a spectrum. Phase is
 * a 32-bit number that wraps once per cycle, so expected increments are hz x 2^32 / rate
 * throughout. Several tests render the same input with different host block lengths and require
 * identical bits, the first render serving as the reference. Event times are absolute sample
 * positions counted from the start of the bench, also across several runs.
 */
#include "modules/sources/ug_oscillator2.h"

#include "../SharedTablesRelease.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <numeric>
#include <vector>

namespace
{
constexpr float kRate = 44100.0f;

// Inverse of the one-volt-per-octave scale, as a pin value where 1.0 is 10 V: 440 Hz gives 0.5,
// 880 Hz gives 0.6 and 1000 Hz about 0.618. The frequency must be above zero for the logarithm.
float VoltsForHz(double hz)
{
    return static_cast<float>((std::log2(hz / 440.0) + 5.0) / 10.0);
}

// Frequency from the rising zero crossings of a signal, interpolated between samples.
double MeasureHz(const std::vector<float>& x, size_t from, float rate)
{
    double first = -1.0;
    double last = -1.0;
    // Starts at -1 because the first crossing only opens the first cycle: n crossings bound n - 1
    // cycles. With fewer than two crossings the result is 0 rather than a division by zero.
    int cycles = -1;
    for (size_t i = from + 1; i < x.size(); ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            // The zero lies where the straight line between the two samples crosses: from -0.1 to
            // 0.3 it is 0.1 / 0.4 = 0.25 of a sample after the first.
            const double t = (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++cycles;
        }
    }
    return cycles > 0 ? cycles * rate / (last - first) : 0.0;
}

// Magnitude spectrum (Blackman-Harris window) of n samples from `from`, in dB relative to the peak.
std::vector<double> SpectrumDb(const std::vector<float>& x, size_t from, size_t n)
{
    std::vector<double> w(n);
    for (size_t i = 0; i < n; ++i)
    {
        const double a = 2.0 * M_PI * i / n;
        w[i] = 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
    }
    std::vector<double> mag(n / 2);
    for (size_t k = 0; k < n / 2; ++k)
    {
        double re = 0.0, im = 0.0;
        const double step = 2.0 * M_PI * k / n;
        for (size_t i = 0; i < n; ++i)
        {
            re += x[from + i] * w[i] * std::cos(step * i);
            im -= x[from + i] * w[i] * std::sin(step * i);
        }
        mag[k] = std::hypot(re, im);
    }
    const double peak = *std::max_element(mag.begin(), mag.end());
    // The floor of 1e-30 turns an empty bin into -600 dB instead of minus infinity.
    for (double& m : mag)
        m = 20.0 * std::log10(std::max(m / peak, 1e-30));
    return mag;
}

struct OscFixture
{
    explicit OscFixture(int waveform = ug_oscillator2::kSine, float pitch = 0.5f)
    {
        osc = &bench.Add<ug_oscillator2>();
        bench.SetInput(*osc, L"Waveform", static_cast<float>(waveform));
        bench.SetInput(*osc, L"Pitch", pitch);
        bench.Record(*osc, L"Audio Out");
    }
    // Returns the whole recording since the fixture was made, not just the samples of this call,
    // so after two runs of 2048 the second one starts at index 2048.
    std::vector<float> Run(int64_t samples)
    {
        bench.Run(samples);
        return bench.Output(*osc, L"Audio Out");
    }
    ModuleTestBench bench{kRate, 512};
    ug_oscillator2* osc;
};
} // namespace

// The first 512 samples are skipped because they hold the fades from the table chosen at open. The
// tolerance of 1e-4 is 0.044 Hz.
TEST(Oscillator, FiveVoltsPlays440HzMeasuredFromTheOutput)
{
    OscFixture f(ug_oscillator2::kSine, 0.5f);
    const std::vector<float> out = f.Run(44100);
    EXPECT_NEAR(MeasureHz(out, 512, kRate), 440.0, 440.0 * 1e-4);
    EXPECT_NEAR(*std::max_element(out.begin() + 512, out.end()), 0.5f, 0.01f) << "swings about +-5 V";
}

// Calls the conversion directly after one sample has been run. On the octave scale 0.35 is 3.5 V,
// 1.5 octaves under 440 Hz, or 155.563 Hz. On the kilohertz scale negative values stop at 0 and
// 5.0 (50 kHz) stops at half the rate.
TEST(Oscillator, PitchToIncrementFollowsOneVoltPerOctaveAndOneVoltPerKilohertz)
{
    OscFixture f;
    f.Run(1);
    struct Case
    {
        int16_t scale;
        float pitch;
        double hz;
    };
    const Case cases[] = {
        {0, 0.5f, 440.0},    {0, 0.8f, 3520.0}, {0, 0.4f, 220.0},       {0, 0.0f, 13.75},
        {0, 0.35f, 155.563}, {0, 0.9f, 7040.0}, {0, -0.3f, 1.71875},    {1, 0.1f, 1000.0},
        {1, 0.25f, 2500.0},  {1, -0.1f, 0.0},   {1, 5.0f, kRate / 2.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " pitch " << c.pitch);
        f.osc->freqScale = c.scale;
        const double expected = c.hz * 4294967296.0 / kRate;
        // For 440 Hz the increment is about 42852282 and the relative part allows 429 units. The
        // added 1.0 is what leaves any tolerance at all in the 0 Hz case.
        EXPECT_NEAR(f.osc->PitchToIncrement(c.pitch), expected, expected * 1e-5 + 1.0);
    }
    f.osc->freqScale = 0;
    EXPECT_EQ(f.osc->PitchToIncrement(30.0f), 0xFFFFFFFFu) << "far above the table saturates";
    EXPECT_EQ(f.osc->PitchToIncrement(std::nanf("")), 0u);
}

// Each number is the highest harmonic of one table, from richest to poorest. The tables have 512
// steps per cycle, so 256 is the most they can hold. After the second entry the number falls to
// about 0.7 of the one before, half an octave, until rounding to small whole numbers coarsens the
// steps; the second list holds odd harmonics only.
TEST(Oscillator, WaveTablesHaveTheTopHarmonicsOfTheirKind)
{
    EXPECT_EQ(ug_oscillator2::TableTopHarmonics(2),
              (std::vector<int32_t>{256, 210, 148, 104, 73, 51, 36, 25, 17, 12, 8, 5, 3, 2, 1}));
    EXPECT_EQ(ug_oscillator2::TableTopHarmonics(5),
              (std::vector<int32_t>{255, 231, 163, 115, 81, 57, 39, 27, 19, 13, 9, 5, 3, 1}));
    EXPECT_EQ(ug_oscillator2::TableTopHarmonics(0), (std::vector<int32_t>{1}));
}

// A harmonic above half the rate would fold back between the real ones: the fifth, 25000 Hz, would
// land on 19100 Hz, bin 1910. That is 90 bins from the nearest true harmonic at 2000, so the loop
// would see it.
TEST(Oscillator, SawAt5kHzHasNoAliasAbove80DbBelowTheFundamental)
{
    for (bool smooth : {true, false})
    {
        SCOPED_TRACE(smooth ? "smoothed" : "plain");
        OscFixture f(ug_oscillator2::kSaw, VoltsForHz(5000.0));
        f.bench.SetInput(*f.osc, L"Smooth Peaks (Gibbs Effect)", smooth ? 1.0f : 0.0f);
        const std::vector<float> out = f.Run(8192);
        const size_t n = 4410; // 10 Hz bins: every harmonic of 5 kHz falls on a bin
        const std::vector<double> db = SpectrumDb(out, 2048, n);
        double worst = -300.0;
        for (size_t k = 1; k < db.size(); ++k)
        {
            // Rounds the bin to the closest multiple of 500 and skips four bins on each side, the
            // half width of the window's main lobe. Bins under 250 round to 0, which is no
            // harmonic, so they are judged as well. The larger index comes first in the
            // subtraction because size_t would wrap.
            const size_t nearestHarmonic = ((k + 250) / 500) * 500;
            if (nearestHarmonic != 0 &&
                (k > nearestHarmonic ? k - nearestHarmonic : nearestHarmonic - k) <= 4)
                continue;
            worst = std::max(worst, db[k]);
        }
        EXPECT_LT(worst, -80.0);
        EXPECT_NEAR(db[500], 0.0, 0.01) << "the fundamental is the peak";
    }
}

// Follows one table boundary through three pitch changes. Set indices rise as the tables get
// poorer, so start + 1 is the next table with fewer harmonics. Every change is queued at the
// sample the runs so far have reached (1024, 2048, 3072), so it takes effect on the first sample
// of the next run.
TEST(Oscillator, TableChoiceHasASemitoneOfHysteresisAndCrossfadesEachSwitch)
{
    OscFixture f(ug_oscillator2::kSaw, VoltsForHz(1000.0));
    f.Run(1024);
    const OscillatorWaveTables::Set& set = OscillatorWaveTables::Instance().sawSmooth;
    // Finds a table by address, since currentTable points into the shared set; -1 means that it
    // belongs to another set.
    auto indexOf = [&](const ULookup* t)
    {
        for (size_t i = 0; i < set.size(); ++i)
            if (&set[i] == t)
                return static_cast<int>(i);
        return -1;
    };
    const int start = indexOf(f.osc->currentTable);
    ASSERT_GT(start, 0);
    // Header word 1 holds the highest increment the table may be played at, and the next line
    // turns it back into Hz.
    const uint32_t upper = ug_oscillator2::HeaderWord(&set[start], 1);
    const double upperHz = upper * static_cast<double>(kRate) / 4294967296.0;
    // Just above the limit: one table poorer, reached over a 20-sample fade.
    f.bench.SetInput(*f.osc, L"Pitch", VoltsForHz(upperHz * 1.01), 1024);
    f.Run(1);
    EXPECT_EQ(f.osc->tableFadeCountdown, ug_oscillator2::kTableFade - 1) << "one sample of the fade has run";
    f.Run(1023);
    EXPECT_EQ(indexOf(f.osc->currentTable), start + 1);
    // Half a semitone back below the limit keeps the poorer table...
    f.bench.SetInput(*f.osc, L"Pitch", VoltsForHz(upperHz * std::exp2(-0.5 / 12)), 2048);
    f.Run(1024);
    EXPECT_EQ(indexOf(f.osc->currentTable), start + 1);
    // ...a semitone and a bit below it goes back to the richer one.
    f.bench.SetInput(*f.osc, L"Pitch", VoltsForHz(upperHz * std::exp2(-1.2 / 12)), 3072);
    f.Run(1024);
    EXPECT_EQ(indexOf(f.osc->currentTable), start);
}

// A table switch fades over 20 samples and a sync reset over 4; a host that cuts a fade into pieces must
// hear the same fade. A waveform change inside a table fade sends the fade to the set's richest table;
// the fade to the pitch's own table follows where the first one ends, not where the call ends.
TEST(Oscillator, CrossfadesCutByHostBlocksSoundTheSameAsInOneBlock)
{
    struct Input
    {
        const wchar_t* pin;
        float value;
        int64_t at;
    };
    // A pitch gliding from 1 kHz to 12 kHz over the render crosses several table limits between events.
    const auto glide = [](int64_t t)
    { return VoltsForHz(1000.0 * std::exp2(3.6 * static_cast<double>(t) / 2048.0)); };
    // An empty std::function means that the pin is not streamed. The waveform event at 1035 comes
    // five samples after the pitch event, while the 20-sample fade that one starts is still under
    // way.
    const struct
    {
        const char* what;
        std::vector<Input> inputs;
        std::function<float(int64_t)> pitchStream;
        std::function<float(int64_t)> syncStream;
    } changes[] = {
        {"pitch", {{L"Pitch", VoltsForHz(6000.0), 1030}}, {}, {}},
        {"sync", {{L"Sync", 0.5f, 1030}}, {}, {}},
        {"waveform inside a pitch fade",
         {{L"Pitch", VoltsForHz(6000.0), 1030},
          {L"Waveform", static_cast<float>(ug_oscillator2::kRamp), 1035}},
         {},
         {}},
        {"gliding pitch", {}, glide, {}},
        // A table fade found while Sync streams starts where it is found, not at the next call.
        {"gliding pitch under a streaming sync",
         {},
         glide,
         [](int64_t t) { return std::sin(0.043f * static_cast<float>(t)); }},
    };
    for (const auto& change : changes)
    {
        std::vector<float> reference;
        // The 512 render is the reference and must come first. With blocks of 7 there are
        // boundaries at 1036 and 1043, both inside the table fade that runs from 1030 to 1049;
        // with blocks of 1 each sample of a fade is a call of its own.
        for (int32_t hostBlock : {512, 7, 1})
        {
            SCOPED_TRACE(testing::Message() << "host block " << hostBlock << " change of " << change.what);
            OscFixture f(ug_oscillator2::kSaw, VoltsForHz(1000.0));
            f.bench.SetInput(*f.osc, L"Sync X-Fade (Anti Alias)", 1.0f);
            for (const Input& input : change.inputs)
                f.bench.SetInput(*f.osc, input.pin, input.value, input.at);
            if (change.pitchStream)
                f.bench.StreamInput(*f.osc, L"Pitch", change.pitchStream);
            if (change.syncStream)
                f.bench.StreamInput(*f.osc, L"Sync", change.syncStream);
            f.bench.Run(2048, hostBlock);
            const std::vector<float> out = f.bench.Output(*f.osc, L"Audio Out");
            if (reference.empty())
            {
                reference = out;
                continue;
            }
            ASSERT_EQ(out.size(), reference.size());
            for (size_t i = 1030; i < out.size(); ++i)
                ASSERT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(reference[i]))
                    << "sample " << i;
        }
    }
}

// A list that answers the host's value sends the waveform already playing again, at a time that depends
// on the GUI side: the sound must not change with it (no jump to the first table, no fade).
TEST(Oscillator, TheSameWaveformSentAgainChangesNothing)
{
    // At 3 kHz only seven harmonics fit under half the rate, so a saw plays far from its richest
    // table. If the repeated message restarted the table choice, the outputs would differ from
    // sample 1030 on.
    for (const int waveform : {ug_oscillator2::kSine, ug_oscillator2::kSaw, ug_oscillator2::kPulse})
    {
        SCOPED_TRACE(testing::Message() << "waveform " << waveform);
        OscFixture plain(waveform, VoltsForHz(3000.0));
        const std::vector<float> reference = plain.Run(2048);
        OscFixture again(waveform, VoltsForHz(3000.0));
        again.bench.SetInput(*again.osc, L"Waveform", static_cast<float>(waveform), 1030);
        const std::vector<float> out = again.Run(2048);
        ASSERT_EQ(out.size(), reference.size());
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(reference[i]))
                << "sample " << i;
    }
}

// 20 kHz lies above the limit of the last table, so the output has to be exactly zero once the
// opening samples are past. The later maximum starts at 3072, which is 1024 samples after the
// pitch drops to 15 kHz at 2048.
TEST(Oscillator, PitchAboveThePoorestTableIsSilentAndComesBackOnThePoorestTable)
{
    OscFixture f(ug_oscillator2::kSaw, VoltsForHz(20000.0));
    std::vector<float> out = f.Run(2048);
    EXPECT_TRUE(std::all_of(out.begin() + 1024, out.end(), [](float s) { return s == 0.0f; }));
    f.bench.SetInput(*f.osc, L"Pitch", VoltsForHz(15000.0), 2048);
    out = f.Run(2048);
    EXPECT_EQ(f.osc->currentTable, &OscillatorWaveTables::Instance().sawSmooth.back());
    EXPECT_GT(*std::max_element(out.begin() + 3072, out.end()), 0.1f);
}

TEST(Oscillator, PulseWidthShapesTheSquare)
{
    struct Case
    {
        float width;
        double highFraction;
        bool silent;
    };
    // The share of the cycle spent high is (1 - width) / 2: width 0 gives 0.5 and width 0.5 gives
    // 0.25. At both ends of the range the wave has no edges left and is silent.
    for (const Case& c :
         {Case{0.0f, 0.5, false}, Case{0.5f, 0.25, false}, Case{1.0f, 0.0, true}, Case{-1.0f, 0.0, true}})
    {
        SCOPED_TRACE(c.width);
        // 441 Hz makes a cycle exactly 100 samples, so the tail holds 400 cycles and only four
        // samples more, and a partial cycle hardly shifts the mean. The tolerance of 0.015 on the
        // high share is one and a half samples per cycle.
        OscFixture f(ug_oscillator2::kPulse, VoltsForHz(441.0));
        f.bench.SetInput(*f.osc, L"Pulse Width", c.width);
        const std::vector<float> out = f.Run(44100);
        const std::vector<float> tail(out.begin() + 4096, out.end());
        if (c.silent)
        {
            EXPECT_LT(std::fabs(*std::max_element(tail.begin(), tail.end())), 1e-6f);
            continue;
        }
        const double mean = std::accumulate(tail.begin(), tail.end(), 0.0) / tail.size();
        EXPECT_NEAR(mean, 0.0, 0.002) << "free of DC";
        const double peak = *std::max_element(tail.begin(), tail.end());
        const double high = std::count_if(tail.begin(), tail.end(), [&](float s) { return s > mean; });
        EXPECT_NEAR(high / tail.size(), c.highFraction, 0.015);
        EXPECT_GT(peak, 0.2);
    }
}

TEST(Oscillator, NoiseIsUniformAndEachOscillatorHasItsOwnSequence)
{
    for (int waveform : {ug_oscillator2::kWhiteNoise, ug_oscillator2::kPinkNoise})
    {
        SCOPED_TRACE(waveform);
        ModuleTestBench bench(kRate, 512);
        auto& a = bench.Add<ug_oscillator2>();
        auto& b = bench.Add<ug_oscillator2>();
        for (auto* o : {&a, &b})
        {
            bench.SetInput(*o, L"Waveform", static_cast<float>(waveform));
            bench.Record(*o, L"Audio Out");
        }
        bench.Run(8192);
        const std::vector<float> x = bench.Output(a, L"Audio Out");
        const std::vector<float> y = bench.Output(b, L"Audio Out");
        EXPECT_NE(std::vector<float>(x.begin() + 100, x.end()), std::vector<float>(y.begin() + 100, y.end()));
        const double mean = std::accumulate(x.begin(), x.end(), 0.0) / x.size();
        // White noise spread evenly over one unit has a deviation of 0.289, so the mean of 8192
        // samples strays by about 0.003 and 0.02 is a wide limit. Pink noise has much of its power
        // at low frequencies, so its mean wanders further.
        EXPECT_NEAR(mean, 0.0, waveform == ug_oscillator2::kWhiteNoise ? 0.02 : 0.2);
        if (waveform == ug_oscillator2::kWhiteNoise)
        {
            EXPECT_TRUE(std::all_of(x.begin(), x.end(), [](float s) { return s >= -0.5f && s < 0.5f; }));
        }
    }
}

TEST(Oscillator, StaticSyncEdgeRestartsThePhaseHardWithoutCrossfade)
{
    for (bool xfade : {false, true})
    {
        SCOPED_TRACE(xfade);
        OscFixture f(ug_oscillator2::kSaw, VoltsForHz(300.0));
        f.bench.SetInput(*f.osc, L"Sync X-Fade (Anti Alias)", xfade ? 1.0f : 0.0f);
        f.bench.SetInput(*f.osc, L"Sync", 0.5f, 1000);
        const std::vector<float> out = f.Run(2048);
        const float start = f.osc->currentSamples[0]; // the saw at phase 0
        if (xfade)
        {
            EXPECT_NE(out[1000], start) << "the reset is blended over four samples";
            // The four blended samples are 1000 to 1003, so 1004 is the first one on the new phase
            // alone. Multiplication binds before the shift: at 300 Hz four increments come to
            // table position 13.93, index 13. Dropping that fraction is why the comparison has a
            // tolerance.
            EXPECT_NEAR(out[1004], f.osc->currentSamples[4 * f.osc->increment >> 23], 0.02f);
        }
        else
        {
            EXPECT_FLOAT_EQ(out[1000], start);
        }
    }
}

// The wave tables depend on nothing but the wave, so oscillators of any rate read the process's one set;
// the pitch table is per rate.
TEST(Oscillator, OscillatorsOfEveryRateShareTheProcessWaveTables)
{
    const OscillatorWaveTables& tables = OscillatorWaveTables::Instance();
    ASSERT_EQ(tables.sawSmooth.size(), 15u);
    ASSERT_EQ(tables.triangle.size(), 14u);
    ModuleTestBench bench(kRate, 512);
    ModuleTestBench other(48000.0f, 512);
    auto& a = bench.Add<ug_oscillator2>();
    auto& b = bench.Add<ug_oscillator2>();
    auto& c = other.Add<ug_oscillator2>();
    bench.Run(64);
    other.Run(64);
    // Comparing addresses shows that the tables are shared and not merely equal. An increment
    // contains the rate, 440 Hz being about 42.85 million at 44100 and 39.37 million at 48000, so
    // the 48 kHz oscillator needs a pitch table of its own.
    for (const ug_oscillator2* osc : {&a, &b, &c})
    {
        EXPECT_EQ(osc->waveTables, &tables);
        EXPECT_EQ(osc->selectedSet, &tables.sawSmooth);
    }
    EXPECT_EQ(a.currentTable, b.currentTable);
    EXPECT_EQ(a.pitchTable, b.pitchTable);
    EXPECT_NE(a.pitchTable, c.pitchTable);
}

// The two streams repeat after 3 and 2 samples, so each pairing of a huge width with a huge or NaN
// phase offset turns up within six samples.
TEST(Oscillator, ExtremeModulationInputsKeepTheOutputFinite)
{
    OscFixture f(ug_oscillator2::kPulse, 0.5f);
    f.bench.StreamInput(*f.osc, L"Pulse Width", [](int64_t t) { return t % 3 == 0 ? 1e30f : -1e30f; });
    f.bench.StreamInput(*f.osc, L"Phase Mod", [](int64_t t) { return t % 2 ? std::nanf("") : 1e38f; });
    f.bench.SetInput(*f.osc, L"PM Depth", 1.0f);
    const std::vector<float> out = f.Run(4096);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(),
                            [](float s) { return std::isfinite(s) && std::fabs(s) <= 1.0f; }));
}

// The plain and ramp waves at a static pitch run four samples a step; every sample must be the
// one-at-a-time interpolation of the table at its phase, bit for bit, however the host cuts the blocks.
TEST(Oscillator, StaticWavesAreTheTableInterpolatedSampleBySampleForAnyHostBlock)
{
    struct Case
    {
        int waveform;
        double hz;
    };
    const Case cases[] = {{ug_oscillator2::kSaw, 1000.0},
                          {ug_oscillator2::kSaw, 13000.0},
                          {ug_oscillator2::kRamp, 30.0},
                          {ug_oscillator2::kSine, 4321.0}};
    for (const Case& c : cases)
    {
        for (int32_t hostBlock : {512, 1, 3, 7, 64})
        {
            SCOPED_TRACE(testing::Message()
                         << "waveform " << c.waveform << " at " << c.hz << " Hz, host block " << hostBlock);
            OscFixture f(c.waveform, VoltsForHz(c.hz));
            // 3001 is one more than a multiple of four, and blocks of 1, 3 and 7 are too short or
            // uneven for whole steps, so the samples left over after the groups of four are tested
            // too.
            f.bench.Run(3001, hostBlock);
            const std::vector<float> out = f.bench.Output(*f.osc, L"Audio Out");
            const float* t = f.osc->currentSamples;
            const uint32_t inc = f.osc->increment;
            // During a fade the output mixes two tables and could not be rebuilt from
            // currentSamples alone.
            ASSERT_EQ(f.osc->tableFadeCountdown, 0);
            // Counted back from the phase it ended on; the first 512 samples, which hold the fades from
            // the table chosen at open to the one the pitch asks for, are left out.
            uint32_t phase = f.osc->phase - static_cast<uint32_t>(out.size()) * inc;
            for (size_t i = 0; i < out.size(); ++i, phase += inc)
            {
                if (i < 512)
                    continue;
                // The top 9 bits choose one of 512 steps and the low 23 bits are the fraction
                // between two samples. At k = 511 the read of t[k + 1] needs one more sample after
                // the cycle.
                const uint32_t k = phase >> 23;
                const float r = static_cast<float>(phase & 0x7FFFFFu) * (1.0f / 8388608.0f);
                const float x = t[k] + (t[k + 1] - t[k]) * r;
                // The ramp is the saw table played with its sign turned, so both share the same
                // samples.
                const float want = c.waveform == ug_oscillator2::kRamp ? -x : x;
                ASSERT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(want)) << "sample " << i;
            }
        }
    }
}
