/*
 * Checks a state variable filter with low-pass, high-pass, band-pass and band-reject outputs by
 * running it on a bench and reading its outputs, coefficients and chosen routine. Expected values
 * come from a closed-form response, from a double-precision copy of the recurrence, and from
 * further runs of the filter that must agree bit for bit. The wired outputs and the streaming
 * inputs pick the processing routine, so what a test records and streams matters as much as the
 * values it sets. The noise signal depends on the sample index alone, which makes runs with
 * different block sizes comparable.
 */
#include "modules/sources/ug_filter_sv.h"

#include "core/LookupTable.h"
#include "engine/KvAudioMaster.h"
#include "engine/UPlug.h"
#include "engine/USampBlock.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <iterator>
#include <vector>

namespace
{
constexpr float kRate = 44100.0f;

// The filter step's transfer functions at one frequency, for coefficient F and damping q.
struct Response
{
    // Magnitudes as plain factors, not decibels; the phase is dropped.
    double lowPass, hiPass, bandPass, bandReject;
};

// Solves the recurrence lp += F * bp, then bp += F * (x - q * bp - lp), for an input of amplitude
// 1. The band-pass update reads the new lp but the old bp, which is why q carries a delay d here.
// A frequency of 0 would make a zero and divide by it.
Response Analytic(double hz, double F, double q)
{
    using C = std::complex<double>;
    const C d = std::exp(C(0.0, -2.0 * M_PI * hz / kRate)); // z^-1
    const C a = 1.0 - d;
    const C bp = 1.0 / (a / F + q * d + F * d / a);
    const C lp = F * d * bp / a;
    const C hp = a * bp / F;
    // Band reject is the magnitude of the complex sum; adding the two magnitudes would lose the
    // cancellation between high pass and low pass.
    return {std::abs(lp), std::abs(hp), std::abs(bp), std::abs(hp + lp)};
}

// The mean square of a sine of amplitude A is A * A / 2, so twice the mean under the root gives A
// back. The samples before from are left out to let the start-up transient die away; x must be
// longer than from.
double Amplitude(const std::vector<float>& x, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += double(x[i]) * x[i];
    return std::sqrt(2.0 * sum / (x.size() - from));
}

// The order is relied on by index: the expected values in the response test follow it, and the
// block-sharing test treats index 0 as the low pass.
const wchar_t* const kOutputs[] = {L"Low Pass", L"Hi Pass", L"Band Pass", L"Band Reject"};

// A filter whose audio inputs all have a source (the bench leaves unwired inputs without a block).
ug_filter_sv& AddFilter(ModuleTestBench& bench, float signal = 0.0f, float pitch = 0.5f,
                        float resonance = 0.5f)
{
    // The defaults stand for 5 V, which is 440 Hz, and a damping of 2 * (1 - 0.5) = 1.
    auto& filter = bench.Add<ug_filter_sv>();
    bench.SetInput(filter, L"Signal", signal);
    bench.SetInput(filter, L"Pitch", pitch);
    bench.SetInput(filter, L"Resonance", resonance);
    return filter;
}
} // namespace

TEST(SvFilter, MeasuredResponseOfEveryOutputMatchesTheFilterStep)
{
    const float pitch = 0.5f;     // 440 Hz
    const float resonance = 0.5f; // q = 1
    for (double hz : {110.0, 440.0, 1000.0, 1760.0, 5000.0})
    {
        SCOPED_TRACE(hz);
        ModuleTestBench bench(kRate, 512);
        auto& filter = bench.Add<ug_filter_sv>();
        bench.SetInput(filter, L"Pitch", pitch);
        bench.SetInput(filter, L"Resonance", resonance);
        bench.StreamInput(filter, L"Signal",
                          [hz](int64_t t) { return 0.25f * std::sin(2.0 * M_PI * hz * t / kRate); });
        for (const wchar_t* out : kOutputs)
            bench.Record(filter, out);
        // The second half is measured. At 110 Hz a period is about 401 samples, so those 16384
        // samples hold some 41 periods and the incomplete last one hardly shifts the mean.
        bench.Run(32768);
        const double F = 2.0 * M_PI * 440.0 / kRate;
        const Response expected = Analytic(hz, F, 1.0);
        const double want[] = {expected.lowPass, expected.hiPass, expected.bandPass, expected.bandReject};
        for (int i = 0; i < 4; ++i)
        {
            SCOPED_TRACE(testing::Message() << std::wstring(kOutputs[i]).size() << " output " << i);
            // Dividing by the input amplitude of 0.25 turns the measured amplitude into a gain.
            // The comparison is in decibels, so 0.05 dB allows about 0.6 percent at each output,
            // however strongly it attenuates.
            const double got = Amplitude(bench.Output(filter, kOutputs[i]), 16384) / 0.25;
            EXPECT_NEAR(20 * std::log10(got), 20 * std::log10(want[i]), 0.05);
        }
    }
}

TEST(SvFilter, SharedTablesHoldTheirDocumentedEntries)
{
    ModuleTestBench bench(kRate, 512);
    auto& filter = AddFilter(bench);
    bench.Run(1);
    // Entries 0, 256 and 512 are 0 V, 5 V and 10 V, each holding 2 * pi * hz / 44100. For entry
    // 256 that is 2 * pi * 440 / 44100 = 0.06269; entries 0 and 512 belong to 13.75 Hz and 14080
    // Hz, five octaves either way.
    const float* cutoff = filter.cutoffTableData;
    EXPECT_FLOAT_EQ(cutoff[0], 0.0019590431f);
    EXPECT_FLOAT_EQ(cutoff[256], 0.062689379f);
    EXPECT_FLOAT_EQ(cutoff[512], 2.0060601f);
    // The limit caps the cutoff coefficient and rises with resonance: 0.78 at none, 1.8927 at
    // full. The static coefficient test meets both ends.
    const float* limit = filter.resonanceLimitData;
    EXPECT_FLOAT_EQ(limit[0], 0.78f);
    EXPECT_FLOAT_EQ(limit[256], 1.17424f);
    EXPECT_FLOAT_EQ(limit[511], 1.8927025f);
}

TEST(SvFilter, StaticCoefficientsClampPitchAndResonance)
{
    ModuleTestBench bench(kRate, 512);
    auto& filter = AddFilter(bench);
    bench.Run(1);
    struct Case
    {
        int16_t scale;
        float pitch;
        float resonance;
        float coefficient;
        float damping;
    };
    // Damping is 2 * (1 - resonance) with resonance held between 0 and 0.9992, so full resonance
    // leaves 0.0016. At -4 V the pitch is nine octaves below 440 Hz, 0.86 Hz, and its coefficient
    // of 0.00012 still clears the floor of 0.00001. At -10 V it would be about 0.000002, so the
    // floor takes over.
    const Case cases[] = {
        {0, 1.0f, 0.0f, 0.78f, 2.0f},         // 10 V: the limit decides
        {0, 2.0f, 1.0f, 1.8927025f, 0.0016f}, // beyond 10 V counts as 10 V; resonance capped
        {0, -0.4f, -0.5f, float(440.0 * std::exp2(-9.0) * 6.2831855 / kRate), 2.0f}, // below 0 V: exact
        {0, -1.0f, 0.5f, 0.00001f, 1.0f}, // -10 V lies below the floor
        {1, 0.1f, 0.5f, float(1000.0 * 6.2831855 / kRate), 1.0f},
        {1, -0.1f, 0.5f, 0.00001f, 1.0f}, // negative kHz pitch: floored
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " pitch " << c.pitch);
        // The scale is written straight to the member, ahead of the input changes at the current
        // sample, so the one sample run afterwards computes the coefficient with it.
        filter.freqScale = c.scale;
        bench.SetInput(filter, L"Resonance", c.resonance, bench.Now());
        bench.SetInput(filter, L"Pitch", c.pitch, bench.Now());
        bench.Run(1);
        // The tolerance is relative because the expected coefficients span from 0.00001 to 1.89; a
        // fixed one would either miss errors at the floor or be too strict at the top.
        EXPECT_NEAR(filter.cutoffCoef, c.coefficient, c.coefficient * 1e-4f);
        EXPECT_NEAR(filter.damping, c.damping, 1e-6f);
    }
}

TEST(SvFilter, NegativeKilohertzPitchKeepsEveryRoutineFinite)
{
    // Which outputs are wired and which controls stream picks the routine; each must hold the
    // coefficient at the floor.
    struct Case
    {
        const char* routine;
        bool pitchStreams;
        bool resonanceStreams;
        std::vector<const wchar_t*> outputs;
    };
    const std::vector<const wchar_t*> all(std::begin(kOutputs), std::end(kOutputs));
    // Full resonance leaves the least damping. A negative coefficient would turn the damping term
    // into growth, which three seconds of signal are long enough to show.
    const Case cases[] = {
        {"all, static pitch", false, true, all},
        {"all, streaming pitch", true, true, all},
        {"low pass", false, false, {L"Low Pass"}},
        {"low pass modulated", true, false, {L"Low Pass"}},
        {"high pass", false, false, {L"Hi Pass"}},
        {"all, high pass only and streaming pitch", true, false, {L"Hi Pass"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.routine);
        ModuleTestBench bench(kRate, 512);
        auto& filter = bench.Add<ug_filter_sv>();
        bench.SetInput(filter, L"Freq Scale", 1.0f);
        // Sweeps from -5 V to about -5.1 V, so the streamed pitch is negative at each sample.
        if (c.pitchStreams)
            bench.StreamInput(filter, L"Pitch", [](int64_t t) { return -0.5f - 0.0001f * (t % 100); });
        else
            bench.SetInput(filter, L"Pitch", -0.5f);
        if (c.resonanceStreams)
            bench.StreamInput(filter, L"Resonance", [](int64_t) { return 1.0f; });
        else
            bench.SetInput(filter, L"Resonance", 1.0f);
        bench.StreamInput(filter, L"Signal", [](int64_t t) { return 0.3f * std::sin(t * 0.05f); });
        for (const wchar_t* out : c.outputs)
            bench.Record(filter, out);
        bench.Run(3 * 44100);
        for (const wchar_t* out : c.outputs)
        {
            const std::vector<float> x = bench.Output(filter, out);
            EXPECT_TRUE(std::all_of(x.begin(), x.end(),
                                    [](float s) { return std::isfinite(s) && std::fabs(s) < 10.0f; }));
        }
    }
}

// With a still input the recurrence rests at band pass 0 and low pass equal to the input, which
// makes high pass 0 and band reject the input again. The comparisons are exact, so a small
// leftover from the decay fails the test.
TEST(SvFilter, ConstantInputSettlesExactlyAndSleeps)
{
    for (float input : {0.0f, 0.3f})
    {
        SCOPED_TRACE(input);
        ModuleTestBench bench(kRate, 512);
        auto& filter = AddFilter(bench, input);
        for (const wchar_t* out : kOutputs)
            bench.Record(filter, out);
        bench.Run(4096);
        EXPECT_TRUE(filter.asleep);
        EXPECT_EQ(bench.Output(filter, L"Low Pass").back(), input);
        EXPECT_EQ(bench.Output(filter, L"Band Reject").back(), input);
        EXPECT_EQ(bench.Output(filter, L"Hi Pass").back(), 0.0f);
        EXPECT_EQ(bench.Output(filter, L"Band Pass").back(), 0.0f);
    }
}

TEST(SvFilter, OnlyTheLowPassWiredRunsTheLowPassRoutine)
{
    ModuleTestBench bench(kRate, 512);
    auto& filter = bench.Add<ug_filter_sv>();
    bench.SetInput(filter, L"Pitch", 0.5f);
    bench.SetInput(filter, L"Resonance", 0.5f);
    bench.Record(filter, L"Low Pass");
    bench.StreamInput(filter, L"Signal", [](int64_t t) { return std::sin(t * 0.1f); });
    bench.Run(600);
    EXPECT_TRUE(filter.lowPassOnly);
    // The member pointer is cast to the base class type, the form in which the routine is
    // compared.
    EXPECT_TRUE(filter.IsProcess(static_cast<ug_base::ProcessRoutine>(&ug_filter_sv::ProcessLowPass)));
}

namespace
{
// A deterministic signal with every frequency in it, so each state of the filter takes part.
float Noise(int64_t t)
{
    // Hashes the index with no stored state, so a sample has the same value in whatever order or
    // block it is asked for. The multiplications wrap in unsigned arithmetic.
    uint32_t s = static_cast<uint32_t>(t) * 2654435761u + 12345u;
    s ^= s >> 15;
    s *= 2246822519u;
    s ^= s >> 13;
    // The low 16 bits give values from -0.5 up to just under 0.5.
    return static_cast<float>(s & 0xFFFF) / 65536.0f - 0.5f;
}

// Low Pass of a filter playing Noise with pitch and resonance steps at odd samples and a signal that
// turns static at the end, in host blocks of the given sizes (cycled).
std::vector<float> RenderCut(const std::vector<int32_t>& blocks, bool allOutputs, bool pitchStreams)
{
    // Longer than one settle interval of 4000 samples, and with 500 samples of static signal after
    // sample 4500.
    constexpr int64_t kLength = 5000;
    ModuleTestBench bench(4000.0f, 512); // the settle check runs every 4000 samples
    auto& filter = bench.Add<ug_filter_sv>();
    if (pitchStreams)
        bench.StreamInput(filter, L"Pitch", [](int64_t t) { return 0.6f + 0.2f * Noise(t + 7); });
    else
    {
        bench.SetInput(filter, L"Pitch", 0.7f);
        // Neither 1001 nor the resonance step at 2003 is a multiple of four, so both changes fall
        // inside what would be a group of four samples counted from the start.
        bench.SetInput(filter, L"Pitch", 0.55f, 1001);
    }
    bench.SetInput(filter, L"Resonance", 0.9f);
    bench.SetInput(filter, L"Resonance", 0.3f, 2003);
    bench.StreamInput(filter, L"Signal", [](int64_t t) { return t < 4500 ? Noise(t) : 0.25f; });
    bench.Record(filter, L"Low Pass");
    if (allOutputs)
        bench.Record(filter, L"Band Pass");
    // The last block is shortened to end at kLength, which gives the runs equal lengths whatever
    // their cuts.
    for (size_t i = 0; bench.Now() < kLength; ++i)
        bench.Run(std::min<int64_t>(blocks[i % blocks.size()], kLength - bench.Now()), 512);
    return bench.Output(filter, L"Low Pass");
}
} // namespace

TEST(SvFilter, OutputIsTheSameWhereverTheHostCutsTheBlocks)
{
    struct Routine
    {
        const char* name;
        bool allOutputs;
        bool pitchStreams;
    };
    const Routine routines[] = {
        {"static low pass", false, false},
        {"modulated low pass", false, true},
        {"all outputs", true, false},
    };
    // Sizes of 1 and 3 are too short for a group of four, 7 leaves a remainder, 64 divides evenly,
    // and the last list mixes tiny blocks with nearly full ones.
    const std::vector<std::vector<int32_t>> cuts = {{1}, {3}, {7}, {64}, {5, 1, 13, 2, 130, 3, 511, 4}};
    for (const Routine& r : routines)
    {
        SCOPED_TRACE(r.name);
        const std::vector<float> whole = RenderCut({512}, r.allOutputs, r.pitchStreams);
        for (const auto& cut : cuts)
        {
            SCOPED_TRACE(testing::Message() << "first block " << cut[0] << " of " << cut.size());
            const std::vector<float> parts = RenderCut(cut, r.allOutputs, r.pitchStreams);
            ASSERT_EQ(parts.size(), whole.size());
            // Comparing bit patterns also tells 0.0 from -0.0, which a float comparison would let
            // pass.
            for (size_t i = 0; i < whole.size(); ++i)
                ASSERT_EQ(std::bit_cast<uint32_t>(parts[i]), std::bit_cast<uint32_t>(whole[i]))
                    << "sample " << i;
        }
    }
}

TEST(SvFilter, StaticLowPassStepsFourSamplesWithinRoundingOfTheOneSampleStep)
{
    // The static low-pass routine takes four samples per step from the step's powers, so its samples
    // round differently from the one-sample step in single precision. Against a run in double
    // precision its error stays below 1e-5 of the signal's peak: measured 5.2e-6 at the highest
    // resonance (where the one-sample step is off by 0.7e-6 to 2.5e-6) and 1e-6 or less elsewhere.
    struct Case
    {
        float pitch;
        float resonance;
    };
    const Case cases[] = {{0.2f, 0.0f}, {0.5f, 0.5f}, {0.8f, 0.9992f}, {1.0f, 0.1f}, {1.0f, 0.9992f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "pitch " << c.pitch << " resonance " << c.resonance);
        ModuleTestBench bench(kRate, 64);
        auto& filter = AddFilter(bench, 0.0f, c.pitch, c.resonance);
        bench.StreamInput(filter, L"Signal", [](int64_t t) { return Noise(t); });
        bench.Record(filter, L"Low Pass");
        // 4099 is 64 blocks of 64 and three samples more, so the run ends on a block too short for
        // a four-sample step.
        bench.Run(4099);
        ASSERT_TRUE(filter.IsProcess(static_cast<ug_base::ProcessRoutine>(&ug_filter_sv::ProcessLowPass)));
        const std::vector<float> got = bench.Output(filter, L"Low Pass");
        // Both references use the filter's own coefficients, so the differences come from rounding
        // in the steps and not from how the coefficients were computed.
        const float f = filter.cutoffCoef;
        const float q = filter.damping;
        double lp = 0.0, bp = 0.0, groupWorst = 0.0, stepWorst = 0.0, peak = 0.0;
        float lpStep = 0.0f, bpStep = 0.0f;
        for (size_t i = 0; i < got.size(); ++i)
        {
            const float x = Noise(static_cast<int64_t>(i));
            // The order matters: lp takes the old bp, then bp takes the new lp. Swapping the two
            // lines would describe a different filter.
            lp += double(f) * bp;
            bp += double(f) * (x - double(q) * bp - lp);
            lpStep += f * bpStep;
            bpStep += f * (x - q * bpStep - lpStep);
            groupWorst = std::max(groupWorst, std::fabs(got[i] - lp));
            stepWorst = std::max(stepWorst, std::fabs(lpStep - lp));
            peak = std::max(peak, std::fabs(lp));
        }
        EXPECT_LT(groupWorst, 1e-5 * peak);
        EXPECT_LT(stepWorst, 1e-5 * peak) << "the reference itself";
    }
}

// Unwired high-pass, band-pass and band-reject outputs write into the engine's one write-only block
// (another filter writes there too); whichever outputs are wired, they play what they play with all
// four wired, through the steps and the settling once the input holds still. The low-pass output is
// read back to settle, so it keeps a block of its own.
TEST(SvFilter, UnwiredOutputsShareTheWriteOnlyBlockAndWiredOnesPlayAsWithAllWired)
{
    auto play = [](const std::vector<int>& wired, bool checkBlocks)
    {
        ModuleTestBench bench(kRate, 64);
        auto& other = AddFilter(bench, 0.0f, 0.7f, 0.9f);
        // The pulse repeats every 37 samples, which does not divide the block of 64, so the other
        // filter keeps writing changing values into the shared block. A wired output that landed
        // there by mistake would differ from the all-wired run.
        bench.StreamInput(other, L"Signal", [](int64_t t) { return t % 37 == 0 ? 0.8f : -0.3f; });
        auto& filter = AddFilter(bench, 0.0f, 0.4f, 0.8f);
        bench.SetInput(filter, L"Signal", 0.5f, 100);
        // The last change of the input; the remaining 47000 samples let the filter ring out and
        // settle.
        bench.SetInput(filter, L"Signal", -0.25f, 3000);
        for (int i : wired)
            bench.Record(filter, kOutputs[i]);
        bench.Run(50000);
        // Indexed like kOutputs; the entries of unwired outputs stay empty.
        std::vector<std::vector<float>> outputs(4);
        for (int i : wired)
            outputs[i] = bench.Output(filter, kOutputs[i]);
        if (checkBlocks)
        {
            const USampBlock* shared = bench.Engine().WriteOnlyBlock();
            // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda
            // returns the outputs.
            EXPECT_NE(shared, nullptr);
            for (int i = 0; i < 4; ++i)
            {
                const bool isWired = std::find(wired.begin(), wired.end(), i) != wired.end();
                const USampBlock* block = bench.Pin(filter, kOutputs[i])->GetSampleBlock();
                EXPECT_NE(block, nullptr);
                // An output uses the shared block exactly when it is unwired and not the low pass.
                // The other filter has nothing wired, so its outputs 1 to 3 must all be there.
                EXPECT_EQ(block == shared, !isWired && i != 0) << "output " << i;
                EXPECT_EQ(bench.Pin(other, kOutputs[i])->GetSampleBlock() == shared, i != 0)
                    << "output " << i;
            }
        }
        return outputs;
    };
    const std::vector<std::vector<float>> all = play({0, 1, 2, 3}, false);
    for (const std::vector<int>& wired : std::vector<std::vector<int>>{{0}, {1}, {2, 3}, {1, 2}, {3}})
    {
        SCOPED_TRACE(testing::Message() << "first wired output " << wired[0] << " of " << wired.size());
        const std::vector<std::vector<float>> some = play(wired, true);
        for (int i : wired)
            EXPECT_TRUE(std::equal(some[i].begin(), some[i].end(), all[i].begin(), all[i].end(),
                                   [](float a, float b)
                                   { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }))
                << "output " << i;
    }
}
