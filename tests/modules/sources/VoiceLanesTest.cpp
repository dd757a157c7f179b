#include "modules/sources/VoiceLanes.h"

#include "modules/sources/ug_filter_sv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

namespace
{
float Noise(uint32_t s)
{
    s = s * 2654435761u + 977u;
    s ^= s >> 15;
    s *= 2246822519u;
    s ^= s >> 13;
    return static_cast<float>(s & 0xFFFF) / 32768.0f - 1.0f;
}

// A filter on its static low-pass routine, off the engine: coefficients, states and buffers set here.
struct Voice
{
    Voice(int32_t v, int32_t samples) : input(samples), output(samples, 99.0f)
    {
        filter.cutoffCoef = 0.002f + 0.07f * static_cast<float>(v % 9);
        filter.damping = v % 4 == 3 ? 0.0016f : 2.0f - 0.3f * static_cast<float>(v % 4);
        filter.PrepareLowPassGroup();
        // Voice 0 starts from zero states on an input of -0, where a +0 term changes the sign of a sum.
        filter.lowPassState = v == 0 ? -0.0f : 0.2f * Noise(v + 1000);
        filter.bandPassState = v == 0 ? -0.0f : 0.2f * Noise(v + 2000);
        for (int32_t i = 0; i < samples; ++i)
            input[i] = v == 0 ? -0.0f : Noise(static_cast<uint32_t>(v * 7919 + i));
        filter.signal = input.data();
        filter.lowPass = output.data();
    }
    ug_filter_sv filter;
    std::vector<float> input;
    std::vector<float> output;
};

std::vector<std::unique_ptr<Voice>> MakeVoices(int32_t count, int32_t samples)
{
    std::vector<std::unique_ptr<Voice>> voices;
    for (int32_t v = 0; v < count; ++v)
        voices.push_back(std::make_unique<Voice>(v, samples));
    return voices;
}
} // namespace

// A bank of lanes must play every voice as the voice's own routine would, bit for bit, for each
// instruction set and for lane counts that leave tails for the narrower kernels. Off an engine the own
// routine steps on the widest set, so where that is AVX2 its eight-lane group step meets the SSE2 bank.
TEST(VoiceLanes, SvLowPassLanesPlayEachVoiceAsItsOwnRoutine)
{
    constexpr int32_t kSamples = 64;
    std::vector<VoiceLanes::Isa> isas{VoiceLanes::Isa::kSse2};
    if (VoiceLanes::BestIsa() == VoiceLanes::Isa::kAvx2)
        isas.push_back(VoiceLanes::Isa::kAvx2);
    for (VoiceLanes::Isa isa : isas)
    {
        for (int32_t lanes : {1, 4, 5, 8, 13, 64})
        {
            SCOPED_TRACE(testing::Message()
                         << (isa == VoiceLanes::Isa::kAvx2 ? "AVX2 " : "SSE2 ") << lanes << " lanes");
            auto own = MakeVoices(lanes, kSamples);
            auto banked = MakeVoices(lanes, kSamples);
            auto bank = std::make_unique<VoiceLanes::SvLowPassBank>();
            bank->lanes = lanes;
            for (int32_t v = 0; v < lanes; ++v)
            {
                // The voice's own routine in two calls, the second across a whole number of groups.
                own[v]->filter.ProcessLowPass(0, 20);
                own[v]->filter.clock = 20;
                own[v]->filter.ProcessLowPass(20, kSamples - 20);
                bank->SetLane(v, banked[v]->filter, banked[v]->input.data(), banked[v]->output.data());
            }
            bank->Step(kSamples, isa);
            for (int32_t v = 0; v < lanes; ++v)
            {
                SCOPED_TRACE(testing::Message() << "voice " << v);
                bank->StoreLane(v, banked[v]->filter);
                for (int32_t i = 0; i < kSamples; ++i)
                    ASSERT_EQ(std::bit_cast<uint32_t>(banked[v]->output[i]),
                              std::bit_cast<uint32_t>(own[v]->output[i]))
                        << "sample " << i;
                EXPECT_EQ(std::bit_cast<uint32_t>(banked[v]->filter.lowPassState),
                          std::bit_cast<uint32_t>(own[v]->filter.lowPassState));
                EXPECT_EQ(std::bit_cast<uint32_t>(banked[v]->filter.bandPassState),
                          std::bit_cast<uint32_t>(own[v]->filter.bandPassState));
            }
        }
    }
}

// A bank kept from block to block copies a lane's rows only when its filter or that filter's
// coefficients changed: every block must still play each voice as its own routine, when a coefficient
// changes between blocks, when voices trade lanes and when one leaves the bank.
TEST(VoiceLanes, SvLowPassBankKeptAcrossBlocksFollowsCoefficientAndMembershipChanges)
{
    constexpr int32_t kVoices = 9;
    constexpr int32_t kBlock = 16;
    constexpr int32_t kBlocks = 5;
    auto own = MakeVoices(kVoices, kBlock * kBlocks);
    auto banked = MakeVoices(kVoices, kBlock * kBlocks);
    auto bank = std::make_unique<VoiceLanes::SvLowPassBank>();
    for (int32_t b = 0; b < kBlocks; ++b)
    {
        SCOPED_TRACE(testing::Message() << "block " << b);
        if (b == 2 || b == 4)
        {
            // A new cutoff for voices 1 and 5, the way a pitch change sets it.
            for (auto* voices : {&own, &banked})
            {
                for (int32_t v : {1, 5})
                {
                    ug_filter_sv& f = (*voices)[v]->filter;
                    f.cutoffCoef = 0.03f + 0.01f * static_cast<float>(b);
                    f.PrepareLowPassGroup();
                }
            }
        }
        // Block 3 trades the lanes around (reversed) and leaves voice 0 out of the bank.
        std::vector<int32_t> order;
        for (int32_t v = 0; v < kVoices; ++v)
            order.push_back(b == 3 ? kVoices - 1 - v : v);
        if (b == 3)
            order.pop_back();
        const int32_t offset = b * kBlock;
        bank->lanes = static_cast<int32_t>(order.size());
        for (int32_t lane = 0; lane < bank->lanes; ++lane)
        {
            Voice& v = *banked[order[lane]];
            bank->SetLane(lane, v.filter, v.input.data() + offset, v.output.data() + offset);
        }
        bank->Step(kBlock, VoiceLanes::BestIsa());
        for (int32_t lane = 0; lane < bank->lanes; ++lane)
            bank->StoreLane(lane, banked[order[lane]]->filter);
        if (b == 3)
            banked[0]->filter.ProcessLowPass(offset, kBlock); // the voice left out runs alone
        for (int32_t v = 0; v < kVoices; ++v)
        {
            own[v]->filter.clock = offset;
            own[v]->filter.ProcessLowPass(offset, kBlock);
            banked[v]->filter.clock = offset + kBlock;
        }
        for (int32_t v = 0; v < kVoices; ++v)
        {
            for (int32_t i = offset; i < offset + kBlock; ++i)
                ASSERT_EQ(std::bit_cast<uint32_t>(banked[v]->output[i]),
                          std::bit_cast<uint32_t>(own[v]->output[i]))
                    << "voice " << v << " sample " << i;
        }
    }
}

// Every sample of the plain wave is the one-at-a-time interpolation at its phase, bit for bit, on each
// instruction set: phases that wrap past 2^32, the largest and the zero increment, and counts that
// leave tails for the narrower steps.
TEST(VoiceLanes, PlainWaveIsTheOneSampleInterpolationOnEveryInstructionSet)
{
    std::vector<float> table(514);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = Noise(static_cast<uint32_t>(i));
    struct Case
    {
        uint32_t phase;
        uint32_t inc;
        int32_t count;
    };
    const Case cases[] = {{0, 97391u, 64},
                          {0xFFFFF000u, 0x01234567u, 67},
                          {0x7FFFFFFFu, 0xFFFFFFFFu, 9},
                          {12345u, 0, 8},
                          {0x80000000u, 0x10000000u, 3},
                          {0, 1u << 23, 1},
                          {0xABCDEF01u, 0x00800001u, 0}};
    std::vector<VoiceLanes::Isa> isas{VoiceLanes::Isa::kSse2};
    if (VoiceLanes::BestIsa() == VoiceLanes::Isa::kAvx2)
        isas.push_back(VoiceLanes::Isa::kAvx2);
    for (VoiceLanes::Isa isa : isas)
    {
        for (const Case& c : cases)
        {
            for (bool negate : {false, true})
            {
                SCOPED_TRACE(testing::Message()
                             << (isa == VoiceLanes::Isa::kAvx2 ? "AVX2" : "SSE2") << " phase " << c.phase
                             << " increment " << c.inc << " count " << c.count << (negate ? " negated" : ""));
                std::vector<float> out(static_cast<size_t>(c.count) + 1, 99.0f);
                const uint32_t end =
                    VoiceLanes::PlainWave(table.data(), c.phase, c.inc, out.data(), c.count, negate, isa);
                uint32_t p = c.phase;
                for (int32_t i = 0; i < c.count; ++i, p += c.inc)
                {
                    const uint32_t k = p >> 23;
                    const float r = static_cast<float>(p & 0x7FFFFFu) * (1.0f / 8388608.0f);
                    const float x = table[k] + (table[k + 1] - table[k]) * r;
                    ASSERT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(negate ? -x : x))
                        << "sample " << i;
                }
                EXPECT_EQ(end, p);
                EXPECT_EQ(out[c.count], 99.0f) << "nothing written past the count";
            }
        }
    }
}

// A bank of plain waves plays each voice as PlainWave does alone, for counts with and without a tail
// past the widest step, and leaves each voice's phase where PlainWave ends it.
TEST(VoiceLanes, PlainWavesPlayEachVoiceAsPlainWaveAlone)
{
    std::vector<float> table(514);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = Noise(static_cast<uint32_t>(i) + 1000u);
    const uint32_t increments[] = {97391u, 0x01234567u, 0, 0xFFFFFFFFu, 1u << 23};
    constexpr int32_t kVoices = static_cast<int32_t>(std::size(increments));
    std::vector<VoiceLanes::Isa> isas{VoiceLanes::Isa::kSse2};
    if (VoiceLanes::BestIsa() == VoiceLanes::Isa::kAvx2)
        isas.push_back(VoiceLanes::Isa::kAvx2);
    for (VoiceLanes::Isa isa : isas)
    {
        for (int32_t count : {64, 13, 5, 0})
        {
            SCOPED_TRACE(testing::Message()
                         << (isa == VoiceLanes::Isa::kAvx2 ? "AVX2" : "SSE2") << " count " << count);
            std::vector<std::vector<float>> banked(kVoices,
                                                   std::vector<float>(static_cast<size_t>(count) + 1, 99.0f));
            VoiceLanes::PlainWaveVoice voices[kVoices];
            for (int32_t v = 0; v < kVoices; ++v)
                voices[v] = {table.data(), banked[v].data(), 0xFFFF0000u * static_cast<uint32_t>(v),
                             increments[v]};
            VoiceLanes::PlainWaves(voices, kVoices, count, true, isa);
            for (int32_t v = 0; v < kVoices; ++v)
            {
                std::vector<float> alone(static_cast<size_t>(count) + 1, 99.0f);
                const uint32_t end =
                    VoiceLanes::PlainWave(table.data(), 0xFFFF0000u * static_cast<uint32_t>(v), increments[v],
                                          alone.data(), count, true, VoiceLanes::Isa::kSse2);
                EXPECT_EQ(std::memcmp(banked[v].data(), alone.data(), alone.size() * sizeof(float)), 0)
                    << "voice " << v;
                EXPECT_EQ(voices[v].phase, end) << "voice " << v;
            }
        }
    }
}

// The gain banks give each sample its one-sample product, bit for bit: negative, signed-zero, NaN and
// infinite volumes and signals, NaNs on both sides (the product keeps the signal's), and counts with
// and without tails past the widest step.
TEST(VoiceLanes, GainBanksAreTheOneSampleProductOnEveryInstructionSet)
{
    const float nan1 = std::bit_cast<float>(0x7FC00001u);
    const float nan2 = std::bit_cast<float>(0xFFC00002u);
    const float inf = std::numeric_limits<float>::infinity();
    const float specials[] = {-0.0f, 0.0f, -1.5f, nan1, nan2, inf, -inf, 1e-38f, -3.0f, 2.5f, nan2, -0.0f};
    constexpr int32_t kSamples = 45;
    constexpr int32_t kVoices = 3;
    std::vector<std::vector<float>> signal(kVoices), volume(kVoices);
    for (int32_t v = 0; v < kVoices; ++v)
    {
        for (int32_t i = 0; i < kSamples; ++i)
        {
            const size_t k = static_cast<size_t>(i * (v + 1) + v) % std::size(specials);
            signal[v].push_back(i % 5 == v ? specials[(k + 3) % std::size(specials)] : Noise(i + 100 * v));
            volume[v].push_back(i % 3 == 0 ? specials[k] : Noise(i + 100 * v + 50));
        }
    }
    const float gains[kVoices] = {0.75f, -0.0f, nan1};
    std::vector<VoiceLanes::Isa> isas{VoiceLanes::Isa::kSse2};
    if (VoiceLanes::BestIsa() == VoiceLanes::Isa::kAvx2)
        isas.push_back(VoiceLanes::Isa::kAvx2);
    for (VoiceLanes::Isa isa : isas)
    {
        for (int32_t count : {kSamples - 1, 16, 7, 0})
        {
            for (bool linear : {false, true})
            {
                SCOPED_TRACE(testing::Message() << (isa == VoiceLanes::Isa::kAvx2 ? "AVX2" : "SSE2")
                                                << " count " << count << (linear ? " linear" : " static"));
                std::vector<std::vector<float>> out(kVoices, std::vector<float>(kSamples, 99.0f));
                VoiceLanes::GainVoice voices[kVoices];
                for (int32_t v = 0; v < kVoices; ++v)
                    voices[v] = {signal[v].data(), volume[v].data(), out[v].data(), gains[v]};
                if (linear)
                    VoiceLanes::LinearGains(voices, kVoices, count, isa);
                else
                    VoiceLanes::StaticGains(voices, kVoices, count, isa);
                for (int32_t v = 0; v < kVoices; ++v)
                {
                    for (int32_t i = 0; i < kSamples; ++i)
                    {
                        const float s = signal[v][i];
                        const float expected = i >= count ? 99.0f
                                               : linear   ? s * std::max(volume[v][i], 0.0f)
                                                          : s * gains[v];
                        ASSERT_EQ(std::bit_cast<uint32_t>(out[v][i]), std::bit_cast<uint32_t>(expected))
                            << "voice " << v << " sample " << i;
                    }
                }
            }
        }
    }
}

// Ramps side by side give each voice the samples and end states of its own one-sample ramp, bit for bit,
// on each instruction set and for lane counts that leave lanes to pad or to step one at a time.
TEST(VoiceLanes, RampLanesStepEachVoiceAsItsOwnRamp)
{
    constexpr int32_t kSamples = 64;
    std::vector<VoiceLanes::Isa> isas{VoiceLanes::Isa::kSse2};
    if (VoiceLanes::BestIsa() == VoiceLanes::Isa::kAvx2)
        isas.push_back(VoiceLanes::Isa::kAvx2);
    for (VoiceLanes::Isa isa : isas)
    {
        for (int32_t lanes : {1, 3, 5, 8, 13, 64})
        {
            SCOPED_TRACE(testing::Message()
                         << (isa == VoiceLanes::Isa::kAvx2 ? "AVX2 " : "SSE2 ") << lanes << " lanes");
            auto ramps = std::make_unique<VoiceLanes::RampLanes>();
            std::vector<std::vector<float>> out(lanes, std::vector<float>(kSamples + 1, 99.0f));
            ramps->lanes = lanes;
            for (int32_t v = 0; v < lanes; ++v)
            {
                // Steps far below the values, so every sum rounds; voice 0 starts at -0.
                ramps->output[v] = v == 0 ? -0.0f : 3.0f * Noise(v + 300);
                ramps->level[v] = 0.5f + Noise(v + 400);
                ramps->outputStep[v] = 1e-5f * Noise(v + 500);
                ramps->levelStep[v] = v == 0 ? -0.0f : 1e-6f * Noise(v + 600);
                ramps->outputs[v] = out[v].data();
            }
            const auto start = std::make_unique<VoiceLanes::RampLanes>(*ramps);
            ramps->Step(kSamples, isa);
            for (int32_t v = 0; v < lanes; ++v)
            {
                SCOPED_TRACE(testing::Message() << "voice " << v);
                float o = start->output[v];
                float level = start->level[v];
                for (int32_t i = 0; i < kSamples; ++i)
                {
                    o += start->outputStep[v];
                    level += start->levelStep[v];
                    ASSERT_EQ(std::bit_cast<uint32_t>(out[v][i]), std::bit_cast<uint32_t>(o))
                        << "sample " << i;
                }
                EXPECT_EQ(out[v][kSamples], 99.0f) << "nothing written past the count";
                EXPECT_EQ(std::bit_cast<uint32_t>(ramps->output[v]), std::bit_cast<uint32_t>(o));
                EXPECT_EQ(std::bit_cast<uint32_t>(ramps->level[v]), std::bit_cast<uint32_t>(level));
            }
        }
    }
}
