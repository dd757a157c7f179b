#include "tools/kvconform/Conformance.h"

#include "tools/kvconform/ConformanceHost.h"
#include "tools/kvconform/RealtimeProbe.h"
#include "tools/kvhost/HostEventList.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace conformance
{
namespace
{
using Outcome = CheckResult::Outcome;

// A value the plug-in never writes by accident: any other value past a block's frames was written there.
constexpr float kGuardValue = -1234.5678f;
constexpr int32_t kGuardFrames = 32;

// Notes, a controller and a bend at fixed frames: the same stimulus for every render of a check.
struct TimedMessage
{
    int64_t frame;
    std::vector<uint8_t> bytes;
};

std::vector<TimedMessage> Stimulus(double sampleRate, int64_t frames)
{
    std::vector<TimedMessage> messages;
    const auto hold = static_cast<int64_t>(sampleRate * 0.04);
    for (int i = 0; i < 8; ++i)
    {
        const int64_t on = i * 97;
        const auto key = static_cast<uint8_t>(48 + 3 * i);
        messages.push_back({on, {0x90, key, 100}});
        messages.push_back({on + hold + 13 * i, {0x80, key, 64}});
    }
    messages.push_back({301, {0xB0, 1, 64}});
    messages.push_back({517, {0xE0, 0x00, 0x50}});
    // A second wave of notes, so a longer render keeps starting and releasing voices.
    for (int64_t start = static_cast<int64_t>(sampleRate * 0.06); start < frames; start += static_cast<int64_t>(sampleRate * 0.05))
    {
        messages.push_back({start, {0x90, 60, 90}});
        messages.push_back({start + hold / 2, {0x80, 60, 0}});
    }
    std::stable_sort(messages.begin(), messages.end(),
                     [](const TimedMessage& a, const TimedMessage& b) { return a.frame < b.frame; });
    return messages;
}

// Block sizes of one render: a fixed size, or a seeded random walk below a maximum.
struct BlockPlan
{
    int32_t fixed = 64;
    int32_t randomMax = 0;
    uint32_t seed = 1;
    bool zeroLengthBlocks = false;
};

struct Rendered
{
    std::vector<std::vector<float>> channels;
    std::string problem; // the first thing found wrong, empty when none
    realtime_probe::Counts probe;
};

bool IsBadSample(float value)
{
    return !std::isfinite(value) || std::fpclassify(value) == FP_SUBNORMAL;
}

// Renders `frames` frames through a started instance with the stimulus, checking every block: nothing
// written past the block, no NaN, infinity or denormal out. With `probe`, every call into the plug-in's
// processing after `warmFrames` is counted.
Rendered Render(PluginInstance& instance, double sampleRate, int64_t frames, const BlockPlan& plan,
                int32_t bufferFrames, bool probe = false, int64_t warmFrames = 0)
{
    AEffect* effect = instance.Effect();
    const int inputs = std::max(0, effect->numInputs);
    const int outputs = std::max(0, effect->numOutputs);
    const size_t stride = static_cast<size_t>(bufferFrames + kGuardFrames);
    std::vector<std::vector<float>> in(inputs, std::vector<float>(stride, 0.0f));
    std::vector<std::vector<float>> out(outputs, std::vector<float>(stride, kGuardValue));
    std::vector<float*> inPointers(inputs + 1, nullptr);
    std::vector<float*> outPointers(outputs + 1, nullptr);
    for (int c = 0; c < inputs; ++c)
        inPointers[c] = in[c].data();
    for (int c = 0; c < outputs; ++c)
        outPointers[c] = out[c].data();

    Rendered result;
    result.channels.assign(outputs, {});
    for (auto& channel : result.channels)
        channel.reserve(static_cast<size_t>(frames));

    const std::vector<TimedMessage> stimulus = Stimulus(sampleRate, frames);
    size_t nextMessage = 0;
    HostEventList events;
    std::mt19937 random(plan.seed);
    int64_t position = 0;
    realtime_probe::Counts counted;
    while (position < frames)
    {
        int32_t block = plan.fixed;
        if (plan.randomMax > 0)
            block = std::uniform_int_distribution<int32_t>(1, plan.randomMax)(random);
        block = static_cast<int32_t>(std::min<int64_t>(block, frames - position));

        if (plan.zeroLengthBlocks && (position / std::max(block, 1)) % 3 == 0)
            instance.Process(inPointers.data(), outPointers.data(), 0, nullptr);

        events.Clear();
        while (nextMessage < stimulus.size() && stimulus[nextMessage].frame < position + block)
        {
            const TimedMessage& m = stimulus[nextMessage++];
            events.Add(m.bytes, static_cast<VstInt32>(std::max<int64_t>(0, m.frame - position)));
        }
        for (int c = 0; c < inputs; ++c)
        {
            for (int32_t i = 0; i < block; ++i)
                in[c][i] = 0.25f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 * static_cast<double>(position + i) / sampleRate + c));
        }
        for (auto& channel : out)
            std::fill(channel.begin(), channel.end(), kGuardValue);

        VstEvents* list = events.Build();
        const bool armed = probe && position >= warmFrames;
        if (armed)
            realtime_probe::Arm();
        instance.Process(inPointers.data(), outPointers.data(), block, list);
        if (armed)
        {
            const realtime_probe::Counts c = realtime_probe::Disarm();
            counted.heapCalls += c.heapCalls;
            counted.lockCalls += c.lockCalls;
        }

        for (int c = 0; c < outputs; ++c)
        {
            for (size_t i = static_cast<size_t>(block); i < stride; ++i)
            {
                if (out[c][i] != kGuardValue && result.problem.empty())
                    result.problem = "a block of " + std::to_string(block) + " frames wrote past its end (output " +
                                     std::to_string(c) + ", frame " + std::to_string(i) + ")";
            }
            for (int32_t i = 0; i < block; ++i)
            {
                if (IsBadSample(out[c][i]) && result.problem.empty())
                {
                    std::ostringstream text;
                    text << "output " << c << " frame " << position + i << " is " << out[c][i]
                         << " (NaN, infinity or denormal)";
                    result.problem = text.str();
                }
            }
            result.channels[c].insert(result.channels[c].end(), out[c].begin(), out[c].begin() + block);
        }
        position += block;
    }
    result.probe = counted;
    return result;
}

CheckResult Pass(const char* name, std::string detail = {})
{
    return {name, Outcome::Passed, std::move(detail)};
}
CheckResult Fail(const char* name, std::string detail)
{
    return {name, Outcome::Failed, std::move(detail)};
}
CheckResult Skip(const char* name, std::string detail)
{
    return {name, Outcome::Skipped, std::move(detail)};
}

// The first frame where two renders differ, or -1.
int64_t FirstDifference(const Rendered& a, const Rendered& b, std::string* where)
{
    if (a.channels.size() != b.channels.size())
    {
        *where = "different channel counts";
        return 0;
    }
    for (size_t c = 0; c < a.channels.size(); ++c)
    {
        const auto& x = a.channels[c];
        const auto& y = b.channels[c];
        const size_t n = std::min(x.size(), y.size());
        for (size_t i = 0; i < n; ++i)
        {
            if (std::memcmp(&x[i], &y[i], sizeof(float)) != 0)
            {
                std::ostringstream text;
                text << "output " << c << " frame " << i << ": " << x[i] << " vs " << y[i];
                *where = text.str();
                return static_cast<int64_t>(i);
            }
        }
        if (x.size() != y.size())
        {
            *where = "different lengths";
            return static_cast<int64_t>(n);
        }
    }
    return -1;
}

// ------------------------------------------------------------------------------------------- checks

CheckResult CheckOpen(const PluginLibrary& library, const Options&)
{
    constexpr const char* name = "open";
    PluginInstance instance(library);
    AEffect* effect = instance.Effect();
    if (!(effect->flags & effFlagsCanReplacing))
        return Fail(name, "the effect does not say it can process replacing");
    if (!effect->processReplacing || !effect->dispatcher || !effect->setParameter || !effect->getParameter)
        return Fail(name, "the effect record lacks a required function");
    if (effect->numInputs < 0 || effect->numOutputs < 0 || effect->numInputs > 256 || effect->numOutputs > 256)
        return Fail(name, "implausible channel counts");
    if (effect->numParams < 0 || effect->numPrograms < 0)
        return Fail(name, "negative parameter or program count");
    instance.Start(44100.0, 512);
    std::ostringstream text;
    text << effect->numInputs << " in, " << effect->numOutputs << " out, " << effect->numParams << " parameters, "
         << effect->numPrograms << " programs, flags 0x" << std::hex << effect->flags;
    return Pass(name, text.str());
}

CheckResult CheckRatesAndBlocks(const PluginLibrary& library, const Options& options)
{
    constexpr const char* name = "rates-and-blocks";
    const std::vector<double> rates = options.quick ? std::vector<double>{22050.0, 44100.0, 192000.0}
                                                    : std::vector<double>{22050.0, 44100.0, 48000.0, 88200.0,
                                                                          96000.0, 192000.0};
    const std::vector<int32_t> blocks = options.quick ? std::vector<int32_t>{1, 64, 8192}
                                                      : std::vector<int32_t>{1, 16, 64, 512, 4096, 8192};
    int renders = 0;
    for (double rate : rates)
    {
        for (int32_t block : blocks)
        {
            PluginInstance instance(library);
            instance.Start(rate, block);
            const int64_t frames = std::max<int64_t>(2 * block, static_cast<int64_t>(rate * 0.02));
            const Rendered r = Render(instance, rate, frames, {.fixed = block}, block);
            ++renders;
            if (!r.problem.empty())
                return Fail(name, "rate " + std::to_string(static_cast<int>(rate)) + ", block " +
                                      std::to_string(block) + ": " + r.problem);
        }
    }
    // Zero-length blocks between the others, random sizes, then a block larger than announced.
    {
        PluginInstance instance(library);
        instance.Start(48000.0, 512);
        const Rendered r = Render(instance, 48000.0, 4800, {.randomMax = 512, .seed = 7, .zeroLengthBlocks = true}, 512);
        if (!r.problem.empty())
            return Fail(name, "random blocks with zero-length blocks between: " + r.problem);
        const Rendered big = Render(instance, 48000.0, 1024, {.fixed = 1024}, 1024);
        if (!big.problem.empty())
            return Fail(name, "a block larger than announced: " + big.problem);
    }
    return Pass(name, std::to_string(renders) + " rate and block combinations, zero-length, random and oversized blocks");
}

CheckResult CheckSuspendResume(const PluginLibrary& library, const Options&)
{
    constexpr const char* name = "suspend-resume";
    PluginInstance instance(library);
    instance.Start(44100.0, 256);
    const double rates[] = {44100.0, 48000.0, 96000.0, 22050.0};
    for (int cycle = 0; cycle < 10; ++cycle)
    {
        const double rate = rates[cycle % 4];
        const Rendered r = Render(instance, rate, 768, {.fixed = 256}, 256);
        if (!r.problem.empty())
            return Fail(name, "cycle " + std::to_string(cycle) + ": " + r.problem);
        instance.Suspend();
        if (cycle % 2 == 1)
        {
            // A rate and block-size change while suspended.
            instance.Dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(rates[(cycle + 1) % 4]));
            instance.Dispatch(effSetBlockSize, 0, 256);
        }
        instance.Resume();
    }
    return Pass(name, "10 cycles, rate changes while suspended");
}

CheckResult CheckRealtime(const PluginLibrary& library, const Options&)
{
    constexpr const char* name = "realtime";
    if (!realtime_probe::Available())
        return Skip(name, "allocation and lock counting is unavailable in sanitizer builds");
    PluginInstance instance(library);
    instance.Start(44100.0, 128);
    // The first half warms up (first notes, first voices); the second half is the steady state.
    const Rendered r = Render(instance, 44100.0, 44100, {.fixed = 128}, 128, true, 22050);
    if (!r.problem.empty())
        return Fail(name, r.problem);
    if (r.probe.heapCalls || r.probe.lockCalls)
        return Fail(name, std::to_string(r.probe.heapCalls) + " heap calls and " + std::to_string(r.probe.lockCalls) +
                              " lock calls in steady-state processing");
    return Pass(name, "no heap or lock call in 0.5 s of steady-state processing with notes");
}

CheckResult CheckThreads(const PluginLibrary& library, const Options&)
{
    constexpr const char* name = "threads";
    constexpr int kInstances = 16;
    std::vector<std::string> problems(kInstances);
    {
        std::vector<std::unique_ptr<PluginInstance>> instances;
        for (int i = 0; i < kInstances; ++i)
            instances.push_back(std::make_unique<PluginInstance>(library));
        std::vector<std::thread> threads;
        for (int i = 0; i < kInstances; ++i)
        {
            threads.emplace_back([&, i] {
                try
                {
                    instances[i]->Start(44100.0, 64 << (i % 4));
                    problems[i] = Render(*instances[i], 44100.0, 4410, {.fixed = 64 << (i % 4)}, 512).problem;
                }
                catch (const std::exception& error)
                {
                    problems[i] = error.what();
                }
            });
        }
        for (auto& t : threads)
            t.join();
    }
    for (int i = 0; i < kInstances; ++i)
    {
        if (!problems[i].empty())
            return Fail(name, "instance " + std::to_string(i) + " on its own thread: " + problems[i]);
    }

    // Automation from a second thread while the first processes.
    PluginInstance instance(library);
    instance.Start(44100.0, 64);
    AEffect* effect = instance.Effect();
    std::atomic<bool> done{false};
    std::thread automation([&] {
        std::mt19937 random(3);
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        while (!done.load(std::memory_order_acquire))
        {
            for (VstInt32 p = 0; p < effect->numParams; ++p)
            {
                effect->setParameter(effect, p, value(random));
                (void)effect->getParameter(effect, p);
            }
            std::this_thread::yield();
        }
    });
    const Rendered r = Render(instance, 44100.0, 8820, {.fixed = 64}, 64);
    done.store(true, std::memory_order_release);
    automation.join();
    if (!r.problem.empty())
        return Fail(name, "processing while another thread automates: " + r.problem);
    return Pass(name, "16 instances on 16 threads; automation from a second thread while processing");
}

std::vector<uint8_t> Chunk(PluginInstance& instance, VstInt32 isProgram)
{
    void* data = nullptr;
    const VstIntPtr size = instance.Dispatch(effGetChunk, isProgram, 0, &data);
    if (size <= 0 || !data)
        return {};
    const auto* bytes = static_cast<const uint8_t*>(data);
    return {bytes, bytes + size};
}

CheckResult CheckState(const PluginLibrary& library, const Options&)
{
    constexpr const char* name = "state";
    PluginInstance source(library);
    source.Start(44100.0, 256);
    AEffect* effect = source.Effect();
    for (VstInt32 p = 0; p < effect->numParams; ++p)
        effect->setParameter(effect, p, p % 2 ? 0.25f : 0.75f);

    PluginInstance copy(library);
    copy.Start(44100.0, 256);
    if (effect->flags & effFlagsProgramChunks)
    {
        for (VstInt32 isProgram : {0, 1})
        {
            const char* form = isProgram ? "program chunk" : "bank chunk";
            std::vector<uint8_t> saved = Chunk(source, isProgram);
            if (saved.empty())
                return Fail(name, std::string("the plug-in gave an empty ") + form);
            copy.Dispatch(effSetChunk, isProgram, static_cast<VstIntPtr>(saved.size()), saved.data());
            if (Chunk(copy, isProgram) != saved)
                return Fail(name, std::string("the ") + form + " read back differs from the one restored");
        }
    }
    else
    {
        for (VstInt32 p = 0; p < effect->numParams; ++p)
            copy.Effect()->setParameter(copy.Effect(), p, effect->getParameter(effect, p));
    }
    for (VstInt32 p = 0; p < effect->numParams; ++p)
    {
        if (effect->getParameter(effect, p) != copy.Effect()->getParameter(copy.Effect(), p))
            return Fail(name, "parameter " + std::to_string(p) + " differs after the restore");
    }
    const Rendered a = Render(source, 44100.0, 4410, {.fixed = 256}, 256);
    const Rendered b = Render(copy, 44100.0, 4410, {.fixed = 256}, 256);
    std::string where;
    if (!a.problem.empty() || !b.problem.empty())
        return Fail(name, a.problem.empty() ? b.problem : a.problem);
    if (FirstDifference(a, b, &where) >= 0)
        return Fail(name, "the restored instance sounds different: " + where);
    return Pass(name, effect->flags & effFlagsProgramChunks ? "bank and program chunks round-trip, audio identical"
                                                           : "parameters round-trip, audio identical");
}

CheckResult CheckBlockSplit(const PluginLibrary& library, const Options&)
{
    constexpr const char* name = "block-split";
    constexpr double kRate = 44100.0;
    constexpr int64_t kFrames = 6615;
    auto render = [&](const BlockPlan& plan, int32_t maxBlock) {
        PluginInstance instance(library);
        instance.Start(kRate, maxBlock);
        return Render(instance, kRate, kFrames, plan, maxBlock);
    };
    // The announced size is held: the engine's internal block follows it, and free voices stop at
    // internal block boundaries, so another announced size may rightly start a later note at another
    // phase. Only the host's cuts within that size must not matter.
    constexpr int32_t kAnnounced = 64;
    const Rendered reference = render({.fixed = kAnnounced}, kAnnounced);
    if (!reference.problem.empty())
        return Fail(name, reference.problem);
    std::string where;
    if (FirstDifference(reference, render({.fixed = kAnnounced}, kAnnounced), &where) >= 0)
        return Skip(name, "the plug-in is not deterministic (two equal renders differ: " + where + ")");
    const struct
    {
        const char* label;
        BlockPlan plan;
    } splits[] = {
        {"blocks of 1", {.fixed = 1}},
        {"blocks of 7", {.fixed = 7}},
        {"random blocks", {.randomMax = kAnnounced, .seed = 11}},
    };
    for (const auto& split : splits)
    {
        const Rendered r = render(split.plan, kAnnounced);
        if (!r.problem.empty())
            return Fail(name, std::string(split.label) + ": " + r.problem);
        if (FirstDifference(reference, r, &where) >= 0)
            return Fail(name, std::string(split.label) + " render differently from blocks of 64: " + where);
    }
    return Pass(name, "host blocks of 1, 7, 64 and random sizes up to the announced 64 render identically");
}

// Every opcode with null and out-of-range arguments, in a child process so that a crash is reported
// rather than suffered. The child writes what it is about to call; the last line names the culprit.
CheckResult CheckOpcodes(const PluginLibrary& library, const Options&)
{
    constexpr const char* name = "opcodes";
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return Skip(name, "cannot create a pipe");
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return Skip(name, "cannot fork");
    if (child == 0)
    {
        close(pipeEnds[0]);
        auto say = [&](const char* text) {
            const ssize_t ignored = write(pipeEnds[1], text, std::strlen(text));
            (void)ignored;
        };
        try
        {
            PluginInstance instance(library);
            instance.Start(44100.0, 256);
            alignas(16) static char buffer[4096];
            constexpr VstIntPtr kBig = std::numeric_limits<VstIntPtr>::max();
            constexpr VstIntPtr kSmall = std::numeric_limits<VstIntPtr>::min();
            const float nan = std::numeric_limits<float>::quiet_NaN();
            struct Arguments
            {
                VstInt32 index;
                VstIntPtr value;
                bool buffer;
                float opt;
            } const argumentSets[] = {
                {0, 0, false, 0.0f},           {-1, -1, false, -1.0f},         {INT32_MAX, kBig, false, 1e30f},
                {INT32_MIN, kSmall, false, nan}, {-1, 0, true, 0.0f},          {1 << 20, 16, true, 0.0f},
            };
            for (VstInt32 opcode = 0; opcode < 80; ++opcode)
            {
                if (opcode == effClose)
                    continue;
                for (const Arguments& a : argumentSets)
                {
                    // Where the value or the pointer is an address or a window, only null is fair.
                    const bool valueIsAddress = opcode == effSetSpeakerArrangement || opcode == effGetSpeakerArrangement;
                    const bool pointerIsWindow = opcode == effEditOpen;
                    if (a.buffer && pointerIsWindow)
                        continue;
                    const VstIntPtr value = valueIsAddress ? 0 : a.value;
                    std::memset(buffer, 0, sizeof buffer);
                    char line[128];
                    std::snprintf(line, sizeof line, "opcode %d index %d value %lld %s opt %g\n", opcode, a.index,
                                  static_cast<long long>(value), a.buffer ? "a zeroed buffer" : "null", a.opt);
                    say(line);
                    instance.Dispatch(opcode, a.index, value, a.buffer ? buffer : nullptr, a.opt);
                }
                if (opcode == effEditOpen)
                    instance.Dispatch(effEditClose);
            }
            say("processing after the opcodes\n");
            instance.Suspend();
            instance.Resume();
            Render(instance, 44100.0, 512, {.fixed = 256}, 256);
            say("closing\n");
        }
        catch (const std::exception& error)
        {
            say("exception: ");
            say(error.what());
            say("\n");
            _exit(3);
        }
        _exit(0);
    }
    close(pipeEnds[1]);
    std::string transcript;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;)
    {
        pollfd p{pipeEnds[0], POLLIN, 0};
        const int ready = poll(&p, 1, 200);
        if (ready > 0)
        {
            char chunk[4096];
            const ssize_t n = read(pipeEnds[0], chunk, sizeof chunk);
            if (n <= 0)
                break;
            transcript.append(chunk, static_cast<size_t>(n));
        }
        if (std::chrono::steady_clock::now() > deadline)
        {
            kill(child, SIGKILL);
            break;
        }
    }
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    std::string last;
    if (!transcript.empty())
    {
        const size_t end = transcript.find_last_not_of('\n');
        const size_t start = transcript.rfind('\n', end);
        last = transcript.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
    }
    if (WIFSIGNALED(status))
        return Fail(name, "crashed (signal " + std::to_string(WTERMSIG(status)) + ") at " + last);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return Fail(name, "did not finish cleanly (" + last + ")");
    return Pass(name, "80 opcodes with null and out-of-range arguments");
}

using CheckFunction = CheckResult (*)(const PluginLibrary&, const Options&);
struct CheckEntry
{
    CheckInfo info;
    CheckFunction run;
};

const std::vector<CheckEntry>& Entries()
{
    static const std::vector<CheckEntry> entries = {
        {{"open", "the effect record and the first resume"}, &CheckOpen},
        {{"opcodes", "every dispatcher opcode with null and out-of-range arguments (in a child process)"},
         &CheckOpcodes},
        {{"rates-and-blocks", "sample rates 22 050 to 192 000 Hz x blocks 1 to 8192, zero-length, random and "
                              "oversized blocks: nothing written past a block, no NaN, infinity or denormal"},
         &CheckRatesAndBlocks},
        {{"suspend-resume", "suspend and resume cycles, rate changes while suspended"}, &CheckSuspendResume},
        {{"threads", "16 instances on 16 threads; automation from a second thread while processing"},
         &CheckThreads},
        {{"state", "bank and program chunks round-trip exactly; the restored instance sounds the same"},
         &CheckState},
        {{"realtime", "no heap call and no lock call in steady-state processing"}, &CheckRealtime},
        {{"block-split", "the same render for any host cut within one announced block size"}, &CheckBlockSplit},
    };
    return entries;
}
} // namespace

const std::vector<CheckInfo>& Checks()
{
    static const std::vector<CheckInfo> infos = [] {
        std::vector<CheckInfo> list;
        for (const CheckEntry& e : Entries())
            list.push_back(e.info);
        return list;
    }();
    return infos;
}

std::vector<CheckResult> Run(const Options& options, const std::function<void(const CheckResult&)>& report)
{
    std::vector<CheckResult> results;
    const PluginLibrary library(options.plugin);
    for (const CheckEntry& entry : Entries())
    {
        if (!options.only.empty() &&
            std::find(options.only.begin(), options.only.end(), entry.info.name) == options.only.end())
            continue;
        CheckResult result;
        try
        {
            result = entry.run(library, options);
        }
        catch (const std::exception& error)
        {
            result = Fail(entry.info.name, error.what());
        }
        report(result);
        results.push_back(std::move(result));
    }
    return results;
}
} // namespace conformance
