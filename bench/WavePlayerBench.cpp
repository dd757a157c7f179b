#include "bench/ModuleRig.h"

#include "modules/samples_io/ug_wave_in.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using namespace bench_rig;

// A 64 MB stereo 16-bit WAV file (about 6 minutes at 48 kHz), written once and removed at exit. The path
// is never destroyed: a static's destructor would run before the removal and leave the file behind.
const std::filesystem::path& LargeWave()
{
    static const std::filesystem::path& path = *new std::filesystem::path(
        []
        {
            const auto file = std::filesystem::temp_directory_path() /
                              ("kv-bench-large-" + std::to_string(::getpid()) + ".wav");
            constexpr uint32_t kDataBytes = 64u << 20;
            std::ofstream out(file, std::ios::binary);
            auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
            auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
            out.write("RIFF", 4);
            put32(kDataBytes + 36);
            out.write("WAVEfmt ", 8);
            put32(16);
            put16(1);
            put16(2);
            put32(48000);
            put32(48000 * 4);
            put16(4);
            put16(16);
            out.write("data", 4);
            put32(kDataBytes);
            std::vector<int16_t> chunk(1 << 16);
            for (size_t i = 0; i < chunk.size(); ++i)
                chunk[i] = static_cast<int16_t>((i * 37) & 0x7FFF);
            for (uint32_t written = 0; written < kDataBytes; written += uint32_t(chunk.size() * 2))
                out.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(chunk.size() * 2));
            std::atexit(
                []
                {
                    std::error_code ignored;
                    std::filesystem::remove(LargeWave(), ignored);
                });
            return file;
        }());
    return path;
}

// A "Wave Player" starting on the large file in a real-time host: the longest of the host blocks from the
// start until the file plays. "longest_block_us" is what a host's audio thread sees at the player's
// start; the file is read by the player's loader, so it stays near an ordinary block.
void WavePlayerStart(benchmark::State& state)
{
    LargeWave();
    double longest = 0.0;
    int64_t blocks = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto* rig = new ModuleRig(ug_wave_player::kRegistration);
        rig->shell.servedFile = LargeWave().wstring();
        auto* player = static_cast<ug_wave_in*>(rig->Add(L"Wave Player"));
        player->pins[ug_wave_in::kFileName]->SetDefaultFromText(L"large");
        rig->Take(player, ug_wave_in::kLeftOut);
        rig->Start();
        state.ResumeTiming();
        for (int32_t i = 0; i < 100000 && (i < 16 || player->Loading() || !player->FileLoaded()); ++i)
        {
            const auto start = std::chrono::steady_clock::now();
            rig->engine.ProcessBlock(kHostBlock);
            const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
            longest = std::max(longest, took.count());
            ++blocks;
            if (player->Loading())
                std::this_thread::sleep_for(std::chrono::microseconds(1333)); // a host's block period
        }
        state.PauseTiming();
        delete rig;
        state.ResumeTiming();
    }
    state.counters["longest_block_us"] = longest;
    state.counters["blocks_to_ready"] =
        benchmark::Counter(double(blocks), benchmark::Counter::kAvgIterations);
}
BENCHMARK(WavePlayerStart)->Iterations(3)->Unit(benchmark::kMillisecond);

// The process's resident memory, in kilobytes.
long ResidentKilobytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string key; status >> key;)
    {
        long value = 0;
        status >> value;
        if (key == "VmRSS:")
            return value;
    }
    return 0;
}

// A "Wave Player" playing most of the large file: the time of a host block while the file streams, and
// how far the resident memory grows meanwhile ("rss_growth_kb": the read-ahead, not the file).
void WavePlayerStreaming(benchmark::State& state)
{
    LargeWave();
    auto* rig = new ModuleRig(ug_wave_player::kRegistration);
    rig->shell.servedFile = LargeWave().wstring();
    auto* player = static_cast<ug_wave_in*>(rig->Add(L"Wave Player"));
    player->pins[ug_wave_in::kFileName]->SetDefaultFromText(L"large");
    player->pins[ug_wave_in::kGate]->SetDefaultFromText(L"10");
    rig->Take(player, ug_wave_in::kLeftOut);
    const long before = ResidentKilobytes();
    rig->Start();
    for (int32_t i = 0; i < 100000 && (player->Loading() || !player->FileLoaded()); ++i)
    {
        rig->engine.ProcessBlock(kHostBlock);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    for (auto _ : state)
    {
        rig->engine.ProcessBlock(kHostBlock);
    }
    state.counters["rss_growth_kb"] = double(ResidentKilobytes() - before);
    benchmark::DoNotOptimize(rig->Sum());
    state.SetItemsProcessed(state.iterations() * kHostBlock);
    delete rig;
}
// 48 MB of the 64 MB file.
BENCHMARK(WavePlayerStreaming)->Iterations(12 << 20 >> 6)->Unit(benchmark::kMicrosecond);
} // namespace
