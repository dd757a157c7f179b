// The 64-voice reference played the way a host plays it: the voice_bench example project bound into a
// copy of the plug-in, loaded with dlopen and driven through the VST 2 interface at 48 kHz in blocks of
// 64, on one thread. Every event list is built before the clock starts; nothing touches a file while it
// runs. Counters: the real-time factor (seconds of audio per CPU second), ns per voice-sample and CPU ms
// per second of audio.
//
// BM_PluginVoiceBench plays the example's MIDI for 60 s; BM_PluginVoiceBenchOneVoice plays only the
// first key's part of it, so one voice slot of 64 sounds (its ns_per_voice_sample is per playing voice,
// to set beside the full row's; it runs five times, read its _min row); BM_PluginVoiceBenchReleased
// plays every key, releases them all and, once the voices have gone to sleep, measures 60 s of nothing
// to do. Where faust is installed,
// BM_PluginVoiceBench/faust renders the same patch and gates compiled from bench/faust/voice_bench.dsp.
// Setting KV_BENCH_BASELINE_PLUGIN to another build's korvane.so (or several, separated by ':') adds the
// same rows for each such build, so a before/after comparison runs in one process on one project. The current
// build plays each project three ways (KV_VOICE_LANES): every voice through its own routines, the voices'
// clones in banks on SSE2, and in banks on the widest instruction set the processor has.
//
// BM_PluginLoadToReady loads the project with 1, 64 and 128 voices and times what a host waits from
// loading the library to the first block played (open, rate, block size, resume, one block); its
// bytes_per_voice_slot is the heap the extra voices hold, against the 1-voice load. Each load runs in a
// child process of its own, as a host's first load does: nothing of the plug-in is in it yet.

#ifdef KV_PLUGIN_PATH

#include "catalogue/ModuleRegistry.h"
#include "examples/voice_bench.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/Resources.h"
#include "shell/LoadTimeRegistrations.h"
#include "tools/kvhost/HostEventList.h"
#include "tools/kvhost/PluginHost.h"

#ifdef KV_FAUST_BENCH
#include "bench/faust/FaustVoiceBench.h"
#endif

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <malloc.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
constexpr int64_t kRate = 48000;
constexpr int32_t kBlock = 64;
constexpr int64_t kSeconds = 60;

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A copy of a plug-in build carrying the voice_bench project, removed with its folder at the end.
class BoundCopy
{
public:
    BoundCopy(const std::string& plugin, const std::string& tag, int32_t voices = voice_bench::kVoices)
    {
        RunLoadTimeRegistrations();
        MessageBoxSink::SetEchoToStderr(false);
        std::vector<uint8_t> archive = VoiceBenchProject(ModuleRegistry::Instance(), voices);
        ScrambleResourceBytes(archive.data(), archive.size());
        folder =
            std::filesystem::temp_directory_path() / ("kv-bench-" + std::to_string(::getpid()) + "-" + tag);
        std::filesystem::create_directories(folder);
        path = (folder / "KorvaneVoiceBench.so").string();
        std::string error;
        if (!WriteLibraryWithResources(plugin, path, {{kProjectResourceType, kProjectResourceId, archive}},
                                       &error))
        {
            throw std::runtime_error("cannot bind the project into " + plugin + ": " + error);
        }
    }
    ~BoundCopy()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::filesystem::path folder;
    std::string path;
};

// The host's event lists for every block that has any, made ahead of the render.
class Schedule
{
public:
    explicit Schedule(const std::vector<voice_bench::TimedMessage>& messages)
    {
        for (const auto& m : messages)
        {
            const int64_t block = m.frame / kBlock;
            if (blocks.empty() || blocks.back() != block)
            {
                blocks.push_back(block);
                lists.push_back(std::make_unique<HostEventList>());
            }
            lists.back()->Add(m.bytes, static_cast<VstInt32>(m.frame - block * kBlock));
        }
        for (auto& list : lists)
            built.push_back(list->Build());
    }
    std::vector<int64_t> blocks;
    std::vector<std::unique_ptr<HostEventList>> lists;
    std::vector<VstEvents*> built;
};

// The plug-in opened, set to 48 kHz and block 64 and resumed, as a host does before playing.
class Session
{
public:
    explicit Session(const std::string& path) : host(path)
    {
        host.Dispatch(effOpen);
        host.Dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
        host.Dispatch(effSetBlockSize, 0, kBlock);
        host.Dispatch(effMainsChanged, 0, 1);
        AEffect* e = host.Effect();
        if (e->numOutputs < 1)
            throw std::runtime_error("the bound plug-in has no audio output");
        buffers.assign(static_cast<size_t>(e->numOutputs), std::vector<float>(kBlock));
        for (auto& b : buffers)
            outputs.push_back(b.data());
    }
    ~Session() { host.Dispatch(effMainsChanged, 0, 0); }

    // Renders blocks [first, last) with the scheduled events; returns the sum of squares of each
    // block's last sample, a sanity reading that costs the loop next to nothing.
    double Render(const Schedule& schedule, int64_t first, int64_t last)
    {
        AEffect* e = host.Effect();
        size_t next = 0;
        while (next < schedule.blocks.size() && schedule.blocks[next] < first)
            ++next;
        double energy = 0.0;
        for (int64_t b = first; b < last; ++b)
        {
            if (next < schedule.blocks.size() && schedule.blocks[next] == b)
                host.Dispatch(effProcessEvents, 0, 0, schedule.built[next++]);
            e->processReplacing(e, nullptr, outputs.data(), kBlock);
            const double last = outputs[0][kBlock - 1];
            energy += last * last;
            if (fingerprint)
                FoldBits();
        }
        return energy;
    }

    // Every output sample's bits folded into one number (FNV-1a), with KV_BENCH_FINGERPRINT set: two
    // builds that render the same give the same figure. Off by default, so the timed loop stays as it was.
    void FoldBits()
    {
        for (const auto& b : buffers)
        {
            for (const float x : b)
            {
                uint32_t bits;
                std::memcpy(&bits, &x, sizeof bits);
                hash = (hash ^ bits) * 1099511628211ull;
            }
        }
    }

    PluginHost host;
    const bool fingerprint = std::getenv("KV_BENCH_FINGERPRINT") != nullptr;
    uint64_t hash = 14695981039346656037ull;
    std::vector<std::vector<float>> buffers;
    std::vector<float*> outputs;
};

// `voices` is the number of voices that play.
void Report(benchmark::State& state, double cpu, int64_t frames, double energy,
            int32_t voices = voice_bench::kVoices)
{
    const double audioSeconds = static_cast<double>(frames) / kRate;
    state.counters["realtime_factor"] = audioSeconds / cpu;
    state.counters["ns_per_voice_sample"] = cpu * 1e9 / (static_cast<double>(voices) * frames);
    state.counters["cpu_ms_per_audio_s"] = cpu * 1e3 / audioSeconds;
    state.counters["mix_rms"] = std::sqrt(energy * kBlock / static_cast<double>(frames));
}

void Report(benchmark::State& state, double cpu, int64_t frames, double energy, const Session& session,
            int32_t voices = voice_bench::kVoices)
{
    if (session.fingerprint)
        state.counters["fingerprint"] = static_cast<double>(session.hash % 999983ull);
    Report(state, cpu, frames, energy, voices);
}

// The example's MIDI, or with `oneKey` only the tuning and the first key's notes.
std::vector<voice_bench::TimedMessage> BenchMidi(int64_t frames, bool oneKey)
{
    std::vector<voice_bench::TimedMessage> messages = voice_bench::Midi(frames, kRate);
    if (oneKey)
    {
        std::erase_if(messages, [](const voice_bench::TimedMessage& m)
                      { return m.bytes.size() == 3 && m.bytes[1] != voice_bench::kFirstKey; });
    }
    return messages;
}

// Sets KV_VOICE_LANES (when given) for the engines started while it lives.
class LanesSetting
{
public:
    explicit LanesSetting(const char* value) : set(value != nullptr)
    {
        if (set)
            ::setenv("KV_VOICE_LANES", value, 1);
    }
    ~LanesSetting()
    {
        if (set)
            ::unsetenv("KV_VOICE_LANES");
    }
    LanesSetting(const LanesSetting&) = delete;
    LanesSetting& operator=(const LanesSetting&) = delete;

private:
    bool set;
};

void PlayActive(benchmark::State& state, const std::string& plugin, const std::string& tag, const char* lanes,
                bool oneKey)
{
    LanesSetting setting(lanes);
    for (auto _ : state)
    {
        state.PauseTiming();
        BoundCopy copy(plugin, tag);
        const int64_t blocks = kSeconds * kRate / kBlock;
        Schedule schedule(BenchMidi(blocks * kBlock, oneKey));
        auto session = std::make_unique<Session>(copy.path);
        state.ResumeTiming();
        const double start = CpuSeconds();
        const double energy = session->Render(schedule, 0, blocks);
        const double cpu = CpuSeconds() - start;
        state.PauseTiming();
        Report(state, cpu, blocks * kBlock, energy, *session, oneKey ? 1 : voice_bench::kVoices);
        session.reset();
        state.ResumeTiming();
    }
}

void PlayReleased(benchmark::State& state, const std::string& plugin, const std::string& tag,
                  const char* lanes)
{
    LanesSetting setting(lanes);
    for (auto _ : state)
    {
        state.PauseTiming();
        BoundCopy copy(plugin, tag);
        // Every key held for a second from frame 0, then all released; five seconds to fall asleep.
        std::vector<voice_bench::TimedMessage> messages{{0, voice_bench::TuningMessage()}};
        for (int32_t i = 0; i < voice_bench::kVoices; ++i)
            messages.push_back({0, {0x90, static_cast<uint8_t>(voice_bench::kFirstKey + i), 100}});
        for (int32_t i = 0; i < voice_bench::kVoices; ++i)
            messages.push_back({kRate, {0x80, static_cast<uint8_t>(voice_bench::kFirstKey + i), 0}});
        Schedule schedule(messages);
        auto session = std::make_unique<Session>(copy.path);
        const int64_t settle = 6 * kRate / kBlock;
        session->Render(schedule, 0, settle);
        const int64_t blocks = kSeconds * kRate / kBlock;
        state.ResumeTiming();
        const double start = CpuSeconds();
        const double energy = session->Render(schedule, settle, settle + blocks);
        const double cpu = CpuSeconds() - start;
        state.PauseTiming();
        Report(state, cpu, blocks * kBlock, energy, *session);
        session.reset();
        state.ResumeTiming();
    }
}

// Bytes the main heap holds (mmapped blocks included).
int64_t HeapInUse()
{
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

struct LoadCost
{
    double seconds;
    int64_t bytes;
};

// One load of a bound copy, from dlopen to the first block played; the copy is made before the clock.
LoadCost LoadToReady(const BoundCopy& copy)
{
    const int64_t heapBefore = HeapInUse();
    const auto start = std::chrono::steady_clock::now();
    auto session = std::make_unique<Session>(copy.path);
    AEffect* e = session->host.Effect();
    e->processReplacing(e, nullptr, session->outputs.data(), kBlock);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int64_t bytes = HeapInUse() - heapBefore;
    session.reset();
    return {seconds, bytes};
}

// LoadToReady in a forked child, answered through a pipe. False when the child failed.
bool FirstLoadToReady(const BoundCopy& copy, LoadCost& cost)
{
    int fds[2];
    if (::pipe(fds) != 0)
    {
        return false;
    }
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(fds[0]);
        LoadCost measured{-1.0, 0};
        try
        {
            measured = LoadToReady(copy);
        }
        catch (...)
        {
        }
        const bool sent =
            ::write(fds[1], &measured, sizeof measured) == static_cast<ssize_t>(sizeof measured);
        ::_exit(sent && measured.seconds >= 0.0 ? 0 : 1);
    }
    ::close(fds[1]);
    LoadCost measured{-1.0, 0};
    const bool read =
        child > 0 && ::read(fds[0], &measured, sizeof measured) == static_cast<ssize_t>(sizeof measured);
    ::close(fds[0]);
    int status = -1;
    if (child > 0)
    {
        ::waitpid(child, &status, 0);
    }
    if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        return false;
    }
    cost = measured;
    return true;
}

void LoadReady(benchmark::State& state, const std::string& plugin, const std::string& tag)
{
    const auto voices = static_cast<int32_t>(state.range(0));
    BoundCopy single(plugin, tag + "-1", 1);
    BoundCopy copy(plugin, tag + "-" + std::to_string(voices), voices);
    int64_t singleBytes = 0;
    int64_t bytes = 0;
    for (auto _ : state)
    {
        LoadCost singleCost{};
        LoadCost cost{};
        if (!FirstLoadToReady(single, singleCost) || !FirstLoadToReady(copy, cost))
        {
            state.SkipWithError("the load in a child process failed");
            break;
        }
        singleBytes = singleCost.bytes;
        bytes = cost.bytes;
        state.SetIterationTime(cost.seconds);
    }
    state.counters["heap_bytes"] = static_cast<double>(bytes);
    if (voices > 1)
        state.counters["bytes_per_voice_slot"] = static_cast<double>(bytes - singleBytes) / (voices - 1);
}

void Register(const std::string& plugin, const std::string& tag, const char* lanes = nullptr)
{
    if (lanes == nullptr || std::strcmp(lanes, "off") == 0)
    {
        benchmark::RegisterBenchmark(("BM_PluginLoadToReady/" + tag).c_str(), LoadReady, plugin, tag)
            ->ArgName("voices")
            ->Arg(1)
            ->Arg(64)
            ->Arg(128)
            ->Iterations(10)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    const std::string name = lanes != nullptr ? tag + "/lanes-" + lanes : tag;
    benchmark::RegisterBenchmark(("BM_PluginVoiceBench/" + name).c_str(), PlayActive, plugin, tag, lanes,
                                 false)
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
    // One voice is a few milliseconds of CPU, where a neighbour's burst shows: several runs, and the
    // quickest stands beside the full row.
    benchmark::RegisterBenchmark(("BM_PluginVoiceBenchOneVoice/" + name).c_str(), PlayActive, plugin, tag,
                                 lanes, true)
        ->Iterations(1)
        ->Repetitions(5)
        ->ComputeStatistics("min", [](const std::vector<double>& v)
                            { return *std::min_element(v.begin(), v.end()); })
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_PluginVoiceBenchReleased/" + name).c_str(), PlayReleased, plugin, tag,
                                 lanes)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

#ifdef KV_FAUST_BENCH
// The same 60 s through the Faust build: each key's notes become its voice's gate edges.
void PlayFaust(benchmark::State& state)
{
    static_assert(faust_voice_bench::kVoices == voice_bench::kVoices);
    const int64_t blocks = kSeconds * kRate / kBlock;
    std::vector<faust_voice_bench::GateEdge> edges;
    for (const auto& m : voice_bench::Midi(blocks * kBlock, kRate))
    {
        if (m.bytes.size() == 3 && (m.bytes[0] == 0x90 || m.bytes[0] == 0x80))
        {
            edges.push_back({m.frame, m.bytes[1] - voice_bench::kFirstKey, m.bytes[0] == 0x90 ? 1.0f : 0.0f});
        }
    }
    std::vector<float> frequencies;
    for (int32_t i = 0; i < voice_bench::kVoices; ++i)
        frequencies.push_back(static_cast<float>(55.0 * std::exp2(i / 16.0)));
    for (auto _ : state)
    {
        double energy = 0.0;
        const double cpu = faust_voice_bench::Render(static_cast<int32_t>(kRate), kBlock, blocks,
                                                     frequencies.data(), edges.data(), edges.size(), &energy);
        if (cpu < 0.0)
        {
            state.SkipWithError("the Faust patch lacks a voice's controls");
            return;
        }
        state.PauseTiming();
        Report(state, cpu, blocks * kBlock, energy);
        state.ResumeTiming();
    }
}
#endif

[[maybe_unused]] const bool kRegistered = []
{
#ifdef KV_FAUST_BENCH
    benchmark::RegisterBenchmark("BM_PluginVoiceBench/faust", PlayFaust)
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
#endif
    if (const char* baselines = std::getenv("KV_BENCH_BASELINE_PLUGIN"); baselines != nullptr)
    {
        const std::string list = baselines;
        int32_t n = 0;
        for (size_t from = 0; from < list.size();)
        {
            const size_t colon = std::min(list.find(':', from), list.size());
            if (colon > from)
            {
                Register(list.substr(from, colon - from),
                         n == 0 ? "baseline" : "baseline" + std::to_string(n + 1));
                ++n;
            }
            from = colon + 1;
        }
    }
    for (const char* lanes : {"off", "sse2", "widest"})
        Register(KV_PLUGIN_PATH, "current", lanes);
    return true;
}();
} // namespace

#endif
