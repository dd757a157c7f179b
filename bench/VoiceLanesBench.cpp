// The static low-pass step of 64 "SV Filter" voices over a block of 64 samples: each voice's own
// routine one after the other, then the voices side by side in lanes on SSE2 and on AVX2. Items are
// voice-samples, so the rate reads as ns per voice-sample of the filter alone. The wired rows add what the
// voice container pays each block to load the lanes from the filters and hand their states back.

#include "engine/IKvAudioMaster.h"
#include "modules/sources/VoiceLanes.h"
#include "modules/sources/ug_filter_sv.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace
{
constexpr int32_t kVoices = 64;
constexpr int32_t kBlock = 64;

struct Voices
{
    Voices() : input(kVoices, std::vector<float>(kBlock)), output(kVoices, std::vector<float>(kBlock))
    {
        for (int32_t v = 0; v < kVoices; ++v)
        {
            auto f = std::make_unique<ug_filter_sv>();
            f->cutoffCoef = 0.26f; // 2 kHz at 48 kHz
            f->damping = 0.5f;     // Q 2 ... 4 in the reference patch's terms
            f->PrepareLowPassGroup();
            f->signal = input[v].data();
            f->lowPass = output[v].data();
            for (int32_t i = 0; i < kBlock; ++i)
                input[v][i] = static_cast<float>((i * (v + 3)) % 64) / 32.0f - 1.0f; // saws of many pitches
            filters.push_back(std::move(f));
        }
    }
    std::vector<std::vector<float>> input;
    std::vector<std::vector<float>> output;
    std::vector<std::unique_ptr<ug_filter_sv>> filters;
};

void BM_SvLowPass64Voices_OwnRoutines(benchmark::State& state)
{
    Voices voices;
    for (auto _ : state)
    {
        for (auto& f : voices.filters)
            f->ProcessLowPass(0, kBlock);
        benchmark::DoNotOptimize(voices.output[0][kBlock - 1]);
    }
    state.SetItemsProcessed(state.iterations() * kVoices * kBlock);
}

void SvLowPassLanes(benchmark::State& state, VoiceLanes::Isa isa)
{
    if (isa == VoiceLanes::Isa::kAvx2 && VoiceLanes::BestIsa() != VoiceLanes::Isa::kAvx2)
    {
        state.SkipWithError("this processor has no AVX2");
        return;
    }
    Voices voices;
    auto bank = std::make_unique<VoiceLanes::SvLowPassBank>();
    bank->lanes = kVoices;
    for (int32_t v = 0; v < kVoices; ++v)
        bank->SetLane(v, *voices.filters[v], voices.input[v].data(), voices.output[v].data());
    for (auto _ : state)
    {
        bank->Step(kBlock, isa);
        benchmark::DoNotOptimize(voices.output[0][kBlock - 1]);
    }
    state.SetItemsProcessed(state.iterations() * kVoices * kBlock);
}

// The bank as the voice container runs it: the lanes loaded from the filters, stepped and handed back
// every block.
void SvLowPassBankAsWired(benchmark::State& state, int32_t voiceLanes)
{
    Voices voices;
    std::vector<ug_base*> clones;
    for (auto& f : voices.filters)
        clones.push_back(f.get());
    for (auto _ : state)
    {
        ug_filter_sv::StepLowPassBank(clones.data(), kVoices, 0, kBlock, voiceLanes);
        benchmark::DoNotOptimize(voices.output[0][kBlock - 1]);
    }
    state.SetItemsProcessed(state.iterations() * kVoices * kBlock);
}

void BM_SvLowPass64Voices_WiredBankSse2(benchmark::State& state)
{
    SvLowPassBankAsWired(state, IKvAudioMaster::kLanesBaseline);
}

void BM_SvLowPass64Voices_WiredBankWidest(benchmark::State& state)
{
    SvLowPassBankAsWired(state, IKvAudioMaster::kLanesWidest);
}

void BM_SvLowPass64Voices_LanesSse2(benchmark::State& state)
{
    SvLowPassLanes(state, VoiceLanes::Isa::kSse2);
}

void BM_SvLowPass64Voices_LanesAvx2(benchmark::State& state)
{
    SvLowPassLanes(state, VoiceLanes::Isa::kAvx2);
}
} // namespace

BENCHMARK(BM_SvLowPass64Voices_OwnRoutines);
BENCHMARK(BM_SvLowPass64Voices_LanesSse2);
BENCHMARK(BM_SvLowPass64Voices_LanesAvx2);
BENCHMARK(BM_SvLowPass64Voices_WiredBankSse2);
BENCHMARK(BM_SvLowPass64Voices_WiredBankWidest);

namespace
{
// The saw of 64 voices at 64 different increments over a block of 64, on each instruction set.
void PlainWave64Voices(benchmark::State& state, VoiceLanes::Isa isa)
{
    if (isa == VoiceLanes::Isa::kAvx2 && VoiceLanes::BestIsa() != VoiceLanes::Isa::kAvx2)
    {
        state.SkipWithError("this processor has no AVX2");
        return;
    }
    std::vector<float> table(517);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<float>(i % 512) / 256.0f - 1.0f;
    std::vector<uint32_t> phases(kVoices, 0);
    std::vector<float> out(kBlock);
    for (auto _ : state)
    {
        for (int32_t v = 0; v < kVoices; ++v)
        {
            phases[v] = VoiceLanes::PlainWave(table.data(), phases[v], 4000000u + 77777u * v, out.data(),
                                              kBlock, false, isa);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kVoices * kBlock);
}

void BM_PlainWave64Voices_Sse2(benchmark::State& state)
{
    PlainWave64Voices(state, VoiceLanes::Isa::kSse2);
}

void BM_PlainWave64Voices_Avx2(benchmark::State& state)
{
    PlainWave64Voices(state, VoiceLanes::Isa::kAvx2);
}
} // namespace

BENCHMARK(BM_PlainWave64Voices_Sse2);
BENCHMARK(BM_PlainWave64Voices_Avx2);
