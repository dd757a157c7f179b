/*
 * Drives a loaded VST 2 plug-in the way a host would and judges what comes back. Run walks the
 * table from Entries, calls each selected check with the one shared library, and turns exceptions
 * and unbalanced parameter gestures into failures. The audio checks start PluginInstances and send
 * them through Render, which feeds a fixed stimulus block by block, guards the output buffers and
 * keeps the samples for comparison. The two opcode checks go through RunInChild, which forks, so
 * that a crash there ends only the child.
 */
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
#include <functional>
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
// Writes into these extra frames stay inside the allocation, where Render finds them. With
// bufferFrames 512 a channel holds 544 samples; a write further out lands outside it.
constexpr int32_t kGuardFrames = 32;

// Notes, a controller and a bend at fixed frames: the same stimulus for every render of a check.
struct TimedMessage
{
    // Counted from the start of the render, not of a block; Render turns it into an offset within
    // the block it falls in.
    int64_t frame;
    std::vector<uint8_t> bytes;
};

// Returns the messages sorted by frame, because Render walks them once with a single index.
// Nothing here is random: the same rate and length give the same list. At 44100 Hz hold is 1764,
// so note 1 starts at frame 97 and is released at 97 + 1764 + 13 = 1874. Messages past the end of
// a short render stay in the list and are not sent.
std::vector<TimedMessage> Stimulus(double sampleRate, int64_t frames)
{
    std::vector<TimedMessage> messages;
    const auto hold = static_cast<int64_t>(sampleRate * 0.04);
    for (int i = 0; i < 8; ++i)
    {
        // The odd spacing puts the starts at different places within a block: in blocks of 64 the
        // notes at 0, 97 and 194 fall on offsets 0, 33 and 2.
        const int64_t on = i * 97;
        const auto key = static_cast<uint8_t>(48 + 3 * i);
        messages.push_back({on, {0x90, key, 100}});
        messages.push_back({on + hold + 13 * i, {0x80, key, 64}});
    }
    // The bend's low byte is 0 and its high byte 0x50, so its value is 80 * 128 = 10240, above the
    // centre of 8192. Both messages arrive while first notes are held: even at 22050 Hz note 0
    // lasts 882 frames.
    messages.push_back({301, {0xB0, 1, 64}});
    messages.push_back({517, {0xE0, 0x00, 0x50}});
    // A second wave of notes, so a longer render keeps starting and releasing voices.
    for (int64_t start = static_cast<int64_t>(sampleRate * 0.06); start < frames;
         start += static_cast<int64_t>(sampleRate * 0.05))
    {
        // At 44100 Hz these start at 2646 and then every 2205 frames, each released after 882,
        // before key 60 is struck again. A render of 2646 frames or fewer gets none of them.
        messages.push_back({start, {0x90, 60, 90}});
        messages.push_back({start + hold / 2, {0x80, 60, 0}});
    }
    // Releases were added right after their own notes, so the list is out of order until here. A
    // stable sort keeps messages on the same frame in the order they were added, which leaves
    // nothing about the stimulus to the sort's implementation.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const TimedMessage& a, const TimedMessage& b) { return a.frame < b.frame; });
    return messages;
}

// Block sizes of one render: a fixed size, or a seeded random walk below a maximum.
struct BlockPlan
{
    // Must be at least 1: Render advances by this many frames, so 0 would never reach the end.
    // Ignored when randomMax is above 0.
    int32_t fixed = 64;
    // When positive, each block is drawn evenly from 1 to this value. Like the fixed size, it must
    // not exceed the bufferFrames given to Render.
    int32_t randomMax = 0;
    // The same seed repeats the same cuts, so a failure with random blocks can be reproduced.
    uint32_t seed = 1;
    // Adds calls of 0 frames with no event list before some blocks. They do not move the position,
    // so the kept audio has the same length with or without them.
    bool zeroLengthBlocks = false;
};

struct Rendered
{
    // One entry per output, joined from the blocks, so that renders cut differently can be
    // compared frame by frame.
    std::vector<std::vector<float>> channels;
    std::string problem; // the first thing found wrong, empty when none
    // Summed over the probed blocks only, not over the whole render.
    realtime_probe::Counts probe;
};

// Zero passes, as fpclassify has a class of its own for it, and so does the smallest normal float,
// about 1.18e-38. A nonzero value closer to zero than that is refused.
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
    // sampleRate only times the stimulus and the input tone; the instance keeps the rate it got
    // from Start or effSetSampleRate. No block of the plan may be larger than bufferFrames,
    // because the buffers hold just that many frames and the guard.
    AEffect* effect = instance.Effect();
    const int inputs = std::max(0, effect->numInputs);
    const int outputs = std::max(0, effect->numOutputs);
    const size_t stride = static_cast<size_t>(bufferFrames + kGuardFrames);
    std::vector<std::vector<float>> in(inputs, std::vector<float>(stride, 0.0f));
    std::vector<std::vector<float>> out(outputs, std::vector<float>(stride, kGuardValue));
    // One null entry more than there are channels, so the array is never empty and data() points
    // at a real element even for a plug-in without inputs.
    std::vector<float*> inPointers(inputs + 1, nullptr);
    std::vector<float*> outPointers(outputs + 1, nullptr);
    for (int c = 0; c < inputs; ++c)
        inPointers[c] = in[c].data();
    for (int c = 0; c < outputs; ++c)
        outPointers[c] = out[c].data();

    Rendered result;
    result.channels.assign(outputs, {});
    // Room for the whole render at once, so appending the blocks below does not reallocate.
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
        // The last block is cut to what is left: 4410 frames in blocks of 256 make 17 full blocks
        // and one of 58.
        block = static_cast<int32_t>(std::min<int64_t>(block, frames - position));

        // The position is counted in blocks of the current size: with fixed blocks of 64 the extra
        // call comes before frames 0, 192, 384 and so on. With random sizes it falls irregularly,
        // except that frame 0 always gets one.
        if (plan.zeroLengthBlocks && (position / std::max(block, 1)) % 3 == 0)
            instance.Process(inPointers.data(), outPointers.data(), 0, nullptr);

        events.Clear();
        // Hands over each message once, in the block that contains its frame. In blocks of 64 the
        // note at frame 97 goes into the block starting at 64, with offset 33.
        while (nextMessage < stimulus.size() && stimulus[nextMessage].frame < position + block)
        {
            const TimedMessage& m = stimulus[nextMessage++];
            events.Add(m.bytes, static_cast<VstInt32>(std::max<int64_t>(0, m.frame - position)));
        }
        for (int c = 0; c < inputs; ++c)
        {
            // The phase comes from the frame's place in the whole render, so the input is the same
            // however the host cuts it; CheckBlockSplit depends on that. Each further input is
            // shifted by one radian, so the inputs do not all carry the same signal.
            for (int32_t i = 0; i < block; ++i)
                in[c][i] =
                    0.25f *
                    static_cast<float>(std::sin(
                        2.0 * std::numbers::pi * 220.0 * static_cast<double>(position + i) / sampleRate + c));
        }
        // The whole buffer is refilled for each block. Otherwise samples left by a long block
        // would look like an overrun of a shorter one after it.
        for (auto& channel : out)
            std::fill(channel.begin(), channel.end(), kGuardValue);

        // The event list is built before the probe is armed, and the samples are checked and
        // stored after it is disarmed, so the counts cover the call into the plug-in and not this
        // function's own vectors and strings.
        VstEvents* list = events.Build();
        // Decided by the first frame of the block: with blocks of 128 and warmFrames 22050, the
        // block at 22016 is still too early and the one at 22144 is the first to be probed.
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
            // The scan starts right after the block, not after bufferFrames, so a short block also
            // shows writes into the unused part of the buffer. A NaN written there is found too,
            // as it compares unequal to any value.
            for (size_t i = static_cast<size_t>(block); i < stride; ++i)
            {
                if (out[c][i] != kGuardValue && result.problem.empty())
                    result.problem = "a block of " + std::to_string(block) +
                                     " frames wrote past its end (output " + std::to_string(c) + ", frame " +
                                     std::to_string(i) + ")";
            }
            for (int32_t i = 0; i < block; ++i)
            {
                // Only the first problem is kept, but the loop goes on, so the channels still come
                // out at full length.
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

// A value printed so that two different values never read alike: all nine digits and the bits.
std::string Exact(float value)
{
    // Copying the bytes is the allowed way to look at a float's bits; reading it through a cast
    // pointer would break the aliasing rules. The bits tell apart what digits cannot, such as two
    // different NaNs. 1.0f reads "1 (0x3f800000)".
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    char text[64];
    std::snprintf(text, sizeof text, "%.9g (0x%08x)", static_cast<double>(value), bits);
    return text;
}

// The first frame where two renders differ, or -1.
int64_t FirstDifference(const Rendered& a, const Rendered& b, std::string* where)
{
    // The outputs are searched one after another, so the answer comes from the lowest output that
    // differs: frame 900 of output 0 is given even if output 1 already differs at frame 5.
    // Differing channel counts give 0, so callers must test for >= 0. The text is written only
    // when a difference is found.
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
            // Compares bits, not values: 0.0 and -0.0 count as different, and two NaNs with the
            // same bits as equal, where == would say the opposite.
            if (std::memcmp(&x[i], &y[i], sizeof(float)) != 0)
            {
                std::ostringstream text;
                text << "output " << c << " frame " << i << ": " << Exact(x[i]) << " vs " << Exact(y[i]);
                *where = text.str();
                return static_cast<int64_t>(i);
            }
        }
        // Reached only when the shared part is equal; the difference is then the first frame that
        // just one of the two has.
        if (x.size() != y.size())
        {
            *where = "different lengths";
            return static_cast<int64_t>(n);
        }
    }
    return -1;
}

// Every output whose samples differ, for a plug-in with many outputs: "outputs 3, 17 (of 40)".
std::string DifferingOutputs(const Rendered& a, const Rendered& b)
{
    std::string list;
    int count = 0;
    for (size_t c = 0; c < a.channels.size() && c < b.channels.size(); ++c)
    {
        const auto& x = a.channels[c];
        const auto& y = b.channels[c];
        if (x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0)
            continue;
        // The separator goes before each entry but the first, and the final count chooses between
        // "output" and "outputs" below.
        list += (count++ ? ", " : "") + std::to_string(c);
    }
    return (count == 1 ? "output " : "outputs ") + list + " (of " + std::to_string(a.channels.size()) + ")";
}

// ------------------------------------------------------------------------------------------- checks

CheckResult CheckOpen(const PluginLibrary& library, const Options&)
{
    constexpr const char* name = "open";
    PluginInstance instance(library);
    AEffect* effect = instance.Effect();
    // These tests only read the effect record and come before Start, so a record with a missing
    // function or absurd counts is reported before the instance is started with it.
    if (!(effect->flags & effFlagsCanReplacing))
        return Fail(name, "the effect does not say it can process replacing");
    if (!effect->processReplacing || !effect->dispatcher || !effect->setParameter || !effect->getParameter)
        return Fail(name, "the effect record lacks a required function");
    if (effect->numInputs < 0 || effect->numOutputs < 0 || effect->numInputs > 256 ||
        effect->numOutputs > 256)
        return Fail(name, "implausible channel counts");
    if (effect->numParams < 0 || effect->numPrograms < 0)
        return Fail(name, "negative parameter or program count");
    instance.Start(44100.0, 512);
    std::ostringstream text;
    // std::hex stays in force for what follows it, so the flags come last and the counts before
    // them read in decimal.
    text << effect->numInputs << " in, " << effect->numOutputs << " out, " << effect->numParams
         << " parameters, " << effect->numPrograms << " programs, flags 0x" << std::hex << effect->flags;
    return Pass(name, text.str());
}

CheckResult CheckRatesAndBlocks(const PluginLibrary& library, const Options& options)
{
    constexpr const char* name = "rates-and-blocks";
    // A quick run makes 3 x 3 = 9 renders, a full one 6 x 6 = 36. Each uses a fresh instance, so
    // nothing carries over from one combination to the next.
    const std::vector<double> rates =
        options.quick ? std::vector<double>{22050.0, 44100.0, 192000.0}
                      : std::vector<double>{22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0};
    const std::vector<int32_t> blocks =
        options.quick ? std::vector<int32_t>{1, 64, 8192} : std::vector<int32_t>{1, 16, 64, 512, 4096, 8192};
    int renders = 0;
    for (double rate : rates)
    {
        for (int32_t block : blocks)
        {
            PluginInstance instance(library);
            instance.Start(rate, block);
            // At least 20 ms and at least two blocks, so that the plug-in has to carry its state
            // across a block boundary. At 44100 Hz blocks of 64 render 882 frames, blocks of 8192
            // render 16384.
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
        const Rendered r =
            Render(instance, 48000.0, 4800, {.randomMax = 512, .seed = 7, .zeroLengthBlocks = true}, 512);
        if (!r.problem.empty())
            return Fail(name, "random blocks with zero-length blocks between: " + r.problem);
        // The same instance goes on, still announced at 512, and gets a single block of 1024. The
        // buffers are sized for 1024, so only a write past that frame counts as an overrun.
        const Rendered big = Render(instance, 48000.0, 1024, {.fixed = 1024}, 1024);
        if (!big.problem.empty())
            return Fail(name, "a block larger than announced: " + big.problem);
    }
    return Pass(name, std::to_string(renders) +
                          " rate and block combinations, zero-length, random and oversized blocks");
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
        // A change made here is for the next cycle: cycle 1 sets 96000, and cycle 2 renders with
        // it. After even cycles the instance is suspended and resumed with nothing changed in
        // between. The dispatches must stay between Suspend and Resume, because a VST 2 host
        // changes these settings only while the effect is off.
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
    // Without the probe there are no counts to judge, so the result is a skip and not a pass.
    if (!realtime_probe::Available())
        return Skip(name, "allocation and lock counting is unavailable in sanitizer builds");
    PluginInstance instance(library);
    instance.Start(44100.0, 128);
    // The first half warms up (first notes, first voices); the second half is the steady state.
    const Rendered r = Render(instance, 44100.0, 44100, {.fixed = 128}, 128, true, 22050);
    if (!r.problem.empty())
        return Fail(name, r.problem);
    // A single call is enough to fail. The second wave of the stimulus keeps arriving in the
    // probed half, so voices start and stop while the calls are counted.
    if (r.probe.heapCalls || r.probe.lockCalls)
        return Fail(name, std::to_string(r.probe.heapCalls) + " heap calls and " +
                              std::to_string(r.probe.lockCalls) + " lock calls in steady-state processing");
    return Pass(name, "no heap or lock call in 0.5 s of steady-state processing with notes");
}

CheckResult CheckThreads(const PluginLibrary& library, const Options&)
{
    constexpr const char* name = "threads";
    constexpr int kInstances = 16;
    // Each thread writes only its own element and the vector does not change size, so no lock is
    // needed; the elements are read after the joins. It stands outside the block below in order to
    // outlive the threads.
    std::vector<std::string> problems(kInstances);
    {
        // The instances are made on this thread, started and rendered on their own threads, and
        // destroyed here at the end of the block, after the joins.
        std::vector<std::unique_ptr<PluginInstance>> instances;
        for (int i = 0; i < kInstances; ++i)
            instances.push_back(std::make_unique<PluginInstance>(library));
        std::vector<std::thread> threads;
        for (int i = 0; i < kInstances; ++i)
        {
            // The index is captured by value, because the loop goes on changing it while the
            // threads run.
            threads.emplace_back(
                [&, i]
                {
                    try
                    {
                        // Blocks of 64, 128, 256 and 512 by turns, so instances of one library run
                        // side by side with different settings. The 512-frame buffers of the
                        // render fit the largest.
                        instances[i]->Start(44100.0, 64 << (i % 4));
                        problems[i] =
                            Render(*instances[i], 44100.0, 4410, {.fixed = 64 << (i % 4)}, 512).problem;
                    }
                    catch (const std::exception& error)
                    {
                        // An exception that left the thread's function would end the whole program
                        // through std::terminate, so it is stored as this instance's problem and
                        // reported after the joins.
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
    // Sweeps over all parameters until the render below is done, with values from 0 to 1 out of a
    // fixed seed. The calls go straight to the effect's own functions, alongside the processing on
    // the other thread. A plug-in without parameters just leaves this thread yielding.
    std::thread automation(
        [&]
        {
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
    // Ends the automation loop. The join has to come before the return on a problem: the thread
    // uses effect and done, and destroying a thread that is not yet joined ends the program.
    done.store(true, std::memory_order_release);
    automation.join();
    if (!r.problem.empty())
        return Fail(name, "processing while another thread automates: " + r.problem);
    return Pass(name, "16 instances on 16 threads; automation from a second thread while processing");
}

// Asks for the bank when isProgram is 0 and for the current program when it is 1. The memory
// behind the pointer belongs to the plug-in, so the bytes are copied at once, before a later call
// can change them. A size of 0 or less, or a null pointer, gives an empty vector.
std::vector<uint8_t> Chunk(PluginInstance& instance, VstInt32 isProgram)
{
    void* data = nullptr;
    const VstIntPtr size = instance.Dispatch(effGetChunk, isProgram, 0, &data);
    if (size <= 0 || !data)
        return {};
    const auto* bytes = static_cast<const uint8_t*>(data);
    return {bytes, bytes + size};
}

// Restores the state of one instance into another. What a plug-in does on its own is not held against
// it: two fresh instances show how far its instances differ without any restore (random by design,
// seeded per instance), and the restore is judged against that.
CheckResult CheckState(const PluginLibrary& library, const Options&)
{
    constexpr const char* name = "state";
    constexpr int64_t kFrames = 4410;
    const BlockPlan plan{.fixed = 256};
    std::vector<std::string> notes;

    PluginInstance freshA(library);
    PluginInstance freshB(library);
    freshA.Start(44100.0, 256);
    freshB.Start(44100.0, 256);
    // With chunks the state travels as the plug-in's own bytes; without them it is carried over
    // parameter by parameter.
    const bool chunks = (freshA.Effect()->flags & effFlagsProgramChunks) != 0;
    bool chunksVary = false;
    if (chunks)
    {
        for (VstInt32 isProgram : {0, 1})
            chunksVary = chunksVary || Chunk(freshA, isProgram) != Chunk(freshB, isProgram);
    }
    // Both renders use the same plan and stimulus, so a difference comes from the instances
    // themselves. These two serve only as the yardstick; the restore is tried on two more
    // instances that have not rendered yet.
    std::string freshWhere;
    const bool audioVaries = FirstDifference(Render(freshA, 44100.0, kFrames, plan, 256),
                                             Render(freshB, 44100.0, kFrames, plan, 256), &freshWhere) >= 0;
    if (audioVaries)
        notes.push_back("two fresh instances already sound different (" + freshWhere +
                        "), so audio is not compared");
    if (chunksVary)
        notes.push_back("two fresh instances give different chunks, so chunks are not compared");

    PluginInstance source(library);
    source.Start(44100.0, 256);
    AEffect* effect = source.Effect();
    // Even parameters go to 0.75 and odd ones to 0.25, to move the source away from its defaults,
    // so that a restore which does nothing is unlikely to pass.
    for (VstInt32 p = 0; p < effect->numParams; ++p)
        effect->setParameter(effect, p, p % 2 ? 0.25f : 0.75f);

    PluginInstance copy(library);
    copy.Start(44100.0, 256);
    bool chunksDiffer = false;
    if (chunks)
    {
        for (VstInt32 isProgram : {0, 1})
        {
            const char* form = isProgram ? "program chunk" : "bank chunk";
            // One form at a time, bank first: saved from the source, restored into the copy and
            // read back at once, before the next form can change the copy again.
            std::vector<uint8_t> saved = Chunk(source, isProgram);
            if (saved.empty())
                return Fail(name, std::string("the plug-in gave an empty ") + form);
            copy.Dispatch(effSetChunk, isProgram, static_cast<VstIntPtr>(saved.size()), saved.data());
            if (Chunk(copy, isProgram) != saved)
            {
                if (!chunksVary)
                    return Fail(name,
                                std::string("the ") + form + " read back differs from the one restored");
                // Not a failure when fresh instances already give different chunks, but
                // remembered: a parameter that differs as well then fails the check below.
                chunksDiffer = true;
            }
        }
    }
    else
    {
        for (VstInt32 p = 0; p < effect->numParams; ++p)
            copy.Effect()->setParameter(copy.Effect(), p, effect->getParameter(effect, p));
    }
    std::string parameterDifference;
    // Stops at the first parameter that differs. The values are compared by their bits, and before
    // either instance renders.
    for (VstInt32 p = 0; p < effect->numParams && parameterDifference.empty(); ++p)
    {
        const float before = effect->getParameter(effect, p);
        const float after = copy.Effect()->getParameter(copy.Effect(), p);
        if (std::memcmp(&before, &after, sizeof before) != 0)
            parameterDifference = "parameter " + std::to_string(p) + " reads " + Exact(before) +
                                  " in the source and " + Exact(after) + " after the restore";
    }
    // Neither instance has rendered before this, so both play the stimulus from the same starting
    // point.
    const Rendered a = Render(source, 44100.0, kFrames, plan, 256);
    const Rendered b = Render(copy, 44100.0, kFrames, plan, 256);
    if (!a.problem.empty() || !b.problem.empty())
        return Fail(name, a.problem.empty() ? b.problem : a.problem);
    std::string where;
    const bool audioDiffers = FirstDifference(a, b, &where) >= 0;
    if (audioDiffers && !audioVaries)
        return Fail(name, "the restored instance sounds different: " + where +
                              (parameterDifference.empty() ? "" : "; " + parameterDifference));
    // Say parameter 3 was set to 0.25 and reads 0 in the copy. If chunks and audio are identical,
    // this becomes a note. It fails without chunks, with a chunk that came back different, or when
    // fresh instances already sound different, as then the rest of the evidence for an equal state
    // is missing.
    if (!parameterDifference.empty())
    {
        // A plug-in may snap a value it was given (a switch set to 0.25) when it restores it; that is
        // only a fault when the restored state is otherwise not the same.
        if (!chunks || chunksDiffer || (audioDiffers || audioVaries))
            return Fail(name, parameterDifference);
        notes.push_back(parameterDifference +
                        ", with chunks and audio identical (a value snapped on restore)");
    }
    std::string detail = chunks ? "bank and program chunks round-trip" : "parameters round-trip";
    detail += audioVaries ? "" : ", audio identical";
    for (const std::string& note : notes)
        detail += "; " + note;
    return Pass(name, detail);
}

CheckResult CheckBlockSplit(const PluginLibrary& library, const Options&)
{
    constexpr const char* name = "block-split";
    constexpr double kRate = 44100.0;
    constexpr int64_t kFrames = 6615;
    // Each render gets a fresh instance, so nothing left by an earlier one, such as a ringing
    // voice, can make two renders differ.
    auto render = [&](const BlockPlan& plan, int32_t maxBlock)
    {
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
    // The reference is rendered a second time with the same plan. If even equal runs differ, a
    // difference between two cuts would prove nothing.
    if (FirstDifference(reference, render({.fixed = kAnnounced}, kAnnounced), &where) >= 0)
        return Skip(name, "the plug-in is not deterministic (two equal renders differ: " + where + ")");
    // The 6615 frames make 6615 blocks of 1, or exactly 945 blocks of 7. No size may go above 64,
    // which is both the announced size and the buffer size given to Render.
    const struct
    {
        const char* label;
        BlockPlan plan;
    } splits[] = {
        {"blocks of 1", {.fixed = 1}},
        {"blocks of 7", {.fixed = 7}},
        {"random blocks", {.randomMax = kAnnounced, .seed = 11}},
    };
    // Every cut is tried, so one run names every output that depends on them.
    std::string failures;
    for (const auto& split : splits)
    {
        const Rendered r = render(split.plan, kAnnounced);
        // A problem found by Render is reported in place of a comparison with the reference; a
        // difference is looked for only when the render itself was in order.
        std::string failure;
        if (!r.problem.empty())
            failure = std::string(split.label) + ": " + r.problem;
        else if (FirstDifference(reference, r, &where) >= 0)
            failure = std::string(split.label) + " render differently from blocks of 64: " + where +
                      "; differing: " + DifferingOutputs(reference, r);
        if (!failure.empty())
            failures += (failures.empty() ? "" : "; ") + failure;
    }
    if (!failures.empty())
        return Fail(name, failures);
    return Pass(name, "host blocks of 1, 7, 64 and random sizes up to the announced 64 render identically");
}

// Writes what the child is about to do into the pipe: the last line names the culprit of a crash.
using Say = std::function<void(const std::string&)>;

// Runs `body` in a child process, so that a crash is reported rather than suffered.
CheckResult RunInChild(const char* name, const std::function<void(PluginInstance&, const Say&)>& body,
                       const std::string& passText, const PluginLibrary& library)
{
    // The child writes its progress into the pipe and the parent reads until that end closes. The
    // verdict comes from how the child ended; the text only tells where it was.
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return Skip(name, "cannot create a pipe");
    // fork copies unwritten stdio buffers into the child as well; flushing them first keeps the
    // same text from being printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return Skip(name, "cannot fork");
    if (child == 0)
    {
        close(pipeEnds[0]);
        const Say say = [&](const std::string& text)
        {
            // A bare write without buffering, so the line is already in the pipe when the step it
            // announces begins, and is still there if that step crashes.
            const ssize_t ignored = write(pipeEnds[1], text.data(), text.size());
            (void)ignored;
        };
        try
        {
            PluginInstance instance(library);
            instance.Start(44100.0, 256);
            body(instance, say);
            // After the body the plug-in must still get through a suspend, a resume and two blocks
            // of audio. The samples are not judged here, only whether the child survives.
            say("processing after the opcodes\n");
            instance.Suspend();
            instance.Resume();
            Render(instance, 44100.0, 512, {.fixed = 256}, 256);
            // The instance is destroyed at the end of this try block, before the exit below, so a
            // crash while closing is reported with this line.
            say("closing\n");
        }
        catch (const std::exception& error)
        {
            say(std::string("exception: ") + error.what() + "\n");
            _exit(3);
        }
        // _exit skips exit handlers and static destructors, which the child has only as copies of
        // the parent's.
        _exit(0);
    }
    // A pipe reports its end only when no write end is open any more, the parent's own included.
    // Kept open, it would hold the loop below until the deadline.
    close(pipeEnds[1]);
    std::string transcript;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;)
    {
        pollfd p{pipeEnds[0], POLLIN, 0};
        // Waits 200 ms at most, so the deadline is looked at even while the child hangs without
        // writing.
        const int ready = poll(&p, 1, 200);
        if (ready > 0)
        {
            char chunk[4096];
            // Lines written before a crash are still delivered; 0 comes after them, once the child
            // has ended and its write end is closed.
            const ssize_t n = read(pipeEnds[0], chunk, sizeof chunk);
            if (n <= 0)
                break;
            transcript.append(chunk, static_cast<size_t>(n));
        }
        if (std::chrono::steady_clock::now() > deadline)
        {
            // A child that is still running after 120 s is ended here, so it shows up below as
            // signal 9 with the last line it wrote.
            kill(child, SIGKILL);
            break;
        }
    }
    close(pipeEnds[0]);
    int status = 0;
    // Fetches how the child ended and also releases its process entry, so no zombie stays behind.
    waitpid(child, &status, 0);
    std::string last;
    if (!transcript.empty())
    {
        // Picks the last line without its newline. For the two lines "opcode 1" and "closing", end
        // is 15 and start is 8, which gives the 7 characters from index 9.
        const size_t end = transcript.find_last_not_of('\n');
        const size_t start = transcript.rfind('\n', end);
        last = transcript.substr(start == std::string::npos ? 0 : start + 1,
                                 end - (start == std::string::npos ? 0 : start + 1) + 1);
    }
    // The order matters: an exit code means something only when no signal ended the child. After
    // an exception the code is 3 and the last line holds the exception's text.
    if (WIFSIGNALED(status))
        return Fail(name, "crashed (signal " + std::to_string(WTERMSIG(status)) + ") at " + last);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return Fail(name, "did not finish cleanly (" + last + ")");
    return Pass(name, passText);
}

// Every opcode a host sends, with the arguments hosts send: a buffer wherever one is written or read,
// indexes of parameters, programs and pins that exist, the plug-in's own chunks, arrangements of its
// own channel counts. The editor needs a display and stays closed (hosts ask its size only to open
// it); deprecated and offline opcodes, the vendor-specific one and shell enumeration are not sent.
CheckResult CheckOpcodes(const PluginLibrary& library, const Options&)
{
    constexpr const char* name = "opcodes";
    auto body = [](PluginInstance& instance, const Say& say)
    {
        AEffect* effect = instance.Effect();
        // One buffer serves the calls that read or write text or a struct; the alignment lets the
        // structs of the interface be laid over it.
        alignas(16) static char buffer[4096];
        auto call =
            [&](const char* what, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
        {
            // Said before the dispatch, so that a crash inside it leaves this opcode as the last
            // line.
            say("opcode " + std::to_string(opcode) + " (" + what + ") index " + std::to_string(index) +
                " value " + std::to_string(static_cast<long long>(value)) + "\n");
            return instance.Dispatch(opcode, index, value, ptr, opt);
        };
        auto text = [&](const char* what, VstInt32 opcode, VstInt32 index)
        {
            // Cleared each time, so nothing written by an earlier opcode is still there for this
            // one.
            std::memset(buffer, 0, sizeof buffer);
            call(what, opcode, index, 0, buffer, 0.0f);
        };
        text("vendor", effGetVendorString, 0);
        text("product", effGetProductString, 0);
        text("effect name", effGetEffectName, 0);
        call("vendor version", effGetVendorVersion, 0, 0, nullptr, 0.0f);
        call("VST version", effGetVstVersion, 0, 0, nullptr, 0.0f);
        call("category", effGetPlugCategory, 0, 0, nullptr, 0.0f);
        call("tail size", effGetTailSize, 0, 0, nullptr, 0.0f);
        for (const char* ask :
             {"receiveVstEvents", "receiveVstMidiEvent", "sendVstEvents", "sendVstMidiEvent",
              "receiveVstTimeInfo", "offline", "bypass", "midiProgramNames", "noRealTime"})
        {
            std::snprintf(buffer, sizeof buffer, "%s", ask);
            call("can do", effCanDo, 0, 0, buffer, 0.0f);
        }
        for (VstInt32 p = 0; p < effect->numParams; ++p)
        {
            text("parameter name", effGetParamName, p);
            text("parameter label", effGetParamLabel, p);
            text("parameter display", effGetParamDisplay, p);
            call("can be automated", effCanBeAutomated, p, 0, nullptr, 0.0f);
            text("parameter properties", effGetParameterProperties, p);
            // Gives the plug-in back the display text it produced itself. The text has to be
            // fetched again, because the properties call above used the same buffer.
            std::memset(buffer, 0, sizeof buffer);
            instance.Dispatch(effGetParamDisplay, p, 0, buffer, 0.0f);
            call("string to parameter", effString2Parameter, p, 0, buffer, 0.0f);
        }
        for (VstInt32 p = 0; p < effect->numPrograms; ++p)
            text("program name", effGetProgramNameIndexed, p);
        if (effect->numPrograms > 0)
        {
            // The switch goes to the last program, so with 16 programs to index 15. That one is
            // renamed, and then program 0 is chosen again for the rest of the body.
            call("begin set program", effBeginSetProgram, 0, 0, nullptr, 0.0f);
            call("set program", effSetProgram, 0, effect->numPrograms - 1, nullptr, 0.0f);
            call("end set program", effEndSetProgram, 0, 0, nullptr, 0.0f);
            call("get program", effGetProgram, 0, 0, nullptr, 0.0f);
            text("current program name", effGetProgramName, 0);
            std::snprintf(buffer, sizeof buffer, "%s", "Conform");
            call("set program name", effSetProgramName, 0, 0, buffer, 0.0f);
            call("set program", effSetProgram, 0, 0, nullptr, 0.0f);
        }
        for (VstInt32 i = 0; i < effect->numInputs; ++i)
            text("input properties", effGetInputProperties, i);
        for (VstInt32 i = 0; i < effect->numOutputs; ++i)
            text("output properties", effGetOutputProperties, i);
        // The step of 15 visits just the first and the last MIDI channel, 0 and 15.
        for (VstInt32 channel = 0; channel < 16; channel += 15)
        {
            call("MIDI programs changed", effHasMidiProgramsChanged, channel, 0, nullptr, 0.0f);
            std::memset(buffer, 0, sizeof buffer);
            call("current MIDI program", effGetCurrentMidiProgram, channel, 0, buffer, 0.0f);
        }
        call("MIDI input channels", effGetNumMidiInputChannels, 0, 0, nullptr, 0.0f);
        call("MIDI output channels", effGetNumMidiOutputChannels, 0, 0, nullptr, 0.0f);

        // Settings while suspended, as hosts change them.
        call("suspend", effMainsChanged, 0, 0, nullptr, 0.0f);
        auto arrangement = [](VstInt32 channels)
        {
            // Raw bytes, because the speaker records are an array at the end of the struct and a
            // plug-in may have more channels than the struct declares. Room for at least 8 records
            // is added: 2 channels get 8, 40 channels get 40. The shared pointer owns the bytes,
            // so in and out must be kept for as long as the calls use them.
            auto bytes = std::make_shared<std::vector<char>>(
                sizeof(VstSpeakerArrangement) +
                    sizeof(VstSpeakerProperties) * static_cast<size_t>(std::max(channels, 8)),
                0);
            auto* a = reinterpret_cast<VstSpeakerArrangement*>(bytes->data());
            a->numChannels = channels;
            a->type = channels == 1   ? kSpeakerArrMono
                      : channels == 2 ? kSpeakerArrStereo
                      : channels == 0 ? kSpeakerArrEmpty
                                      : kSpeakerArrUserDefined;
            return bytes;
        };
        auto in = arrangement(effect->numInputs);
        auto out = arrangement(effect->numOutputs);
        // The input arrangement travels in the value and the output arrangement in the pointer.
        // The get call below passes the addresses of two pointers the same way, for the plug-in to
        // fill in.
        call("set speaker arrangement", effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(in->data()),
             out->data(), 0.0f);
        VstSpeakerArrangement* gotIn = nullptr;
        VstSpeakerArrangement* gotOut = nullptr;
        call("get speaker arrangement", effGetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&gotIn),
             &gotOut, 0.0f);
        call("process precision", effSetProcessPrecision, 0, 0, nullptr, 0.0f);
        call("sample rate", effSetSampleRate, 0, 0, nullptr, 48000.0f);
        call("block size", effSetBlockSize, 0, 256, nullptr, 0.0f);
        call("pan law", effSetPanLaw, 0, 0, nullptr, 0.70710677f);
        call("resume", effMainsChanged, 0, 1, nullptr, 0.0f);
        // Comes after the resume and is matched by the stop at the end of the body, before
        // RunInChild suspends the instance.
        call("start process", effStartProcess, 0, 0, nullptr, 0.0f);
        call("bypass on", effSetBypass, 0, 1, nullptr, 0.0f);
        call("bypass off", effSetBypass, 0, 0, nullptr, 0.0f);
        // A proper list without events: its bytes are all zero, and so is its count.
        std::vector<char> noEvents(VstEventsSize(0), 0);
        call("process events (none)", effProcessEvents, 0, 0, noEvents.data(), 0.0f);
        call("idle", effIdle, 0, 0, nullptr, 0.0f);

        if (effect->flags & effFlagsProgramChunks)
        {
            for (VstInt32 isProgram : {0, 1})
            {
                void* data = nullptr;
                const VstIntPtr size = call(isProgram ? "get program chunk" : "get bank chunk", effGetChunk,
                                            isProgram, 0, &data, 0.0f);
                if (size <= 0 || data == nullptr)
                    continue;
                // The bytes belong to the plug-in, which may replace them while it loads, so they
                // are handed back from a copy.
                std::vector<char> copy(static_cast<const char*>(data), static_cast<const char*>(data) + size);
                std::memset(buffer, 0, sizeof buffer);
                call(isProgram ? "begin load program" : "begin load bank",
                     isProgram ? effBeginLoadProgram : effBeginLoadBank, 0, 0, buffer, 0.0f);
                call(isProgram ? "set program chunk" : "set bank chunk", effSetChunk, isProgram, size,
                     copy.data(), 0.0f);
            }
        }
        call("stop process", effStopProcess, 0, 0, nullptr, 0.0f);
    };
    return RunInChild(name, body, "every opcode a host sends, with the arguments hosts send", library);
}

// What no host sends: every opcode from 0 to 79 with null pointers and out-of-range indexes and values.
// Many plug-ins trust their host here; a plug-in that wants to survive any caller passes this too.
CheckResult CheckHostileOpcodes(const PluginLibrary& library, const Options&)
{
    constexpr const char* name = "hostile-opcodes";
    auto body = [](PluginInstance& instance, const Say& say)
    {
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
            {0, 0, false, 0.0f},
            {-1, -1, false, -1.0f},
            {INT32_MAX, kBig, false, 1e30f},
            {INT32_MIN, kSmall, false, nan},
            {-1, 0, true, 0.0f},
            {1 << 20, 16, true, 0.0f},
        };
        // Six argument sets per opcode, all on one instance, so each call meets the state the one
        // before it left. The range includes opcodes such as sample rate, block size and suspend,
        // and RunInChild afterwards tries whether the plug-in still processes.
        for (VstInt32 opcode = 0; opcode < 80; ++opcode)
        {
            // Closing destroys the effect, and the dispatches after it, those of RunInChild
            // included, would reach one that is gone.
            if (opcode == effClose)
                continue;
            for (const Arguments& a : argumentSets)
            {
                // Where the value or the pointer is an address or a window, only null is fair.
                const bool valueIsAddress =
                    opcode == effSetSpeakerArrangement || opcode == effGetSpeakerArrangement;
                const bool pointerIsWindow = opcode == effEditOpen;
                if (a.buffer && pointerIsWindow)
                    continue;
                const VstIntPtr value = valueIsAddress ? 0 : a.value;
                // An earlier opcode may have written into the buffer, and the line below promises
                // a zeroed one.
                std::memset(buffer, 0, sizeof buffer);
                char line[128];
                std::snprintf(line, sizeof line, "opcode %d index %d value %lld %s opt %g\n", opcode, a.index,
                              static_cast<long long>(value), a.buffer ? "a zeroed buffer" : "null", a.opt);
                say(line);
                instance.Dispatch(opcode, a.index, value, a.buffer ? buffer : nullptr, a.opt);
            }
            // Closes an editor that one of the calls above may have opened, before the next opcode
            // is sent.
            if (opcode == effEditOpen)
                instance.Dispatch(effEditClose);
        }
    };
    return RunInChild(name, body, "80 opcodes with null and out-of-range arguments", library);
}

using CheckFunction = CheckResult (*)(const PluginLibrary&, const Options&);
// Ties what Checks publishes about a check to the function that Run calls for it.
struct CheckEntry
{
    CheckInfo info;
    CheckFunction run;
};

const std::vector<CheckEntry>& Entries()
{
    // Run goes through this table from top to bottom, so its order is the order of the reports.
    // The name given here is matched against options.only and has to stay equal to the name
    // constant inside the check, which goes into the result. The extra true, set for
    // hostile-opcodes alone, keeps that check out of a plain run.
    static const std::vector<CheckEntry> entries = {
        {{"open", "the effect record and the first resume"}, &CheckOpen},
        {{"opcodes", "every opcode a host sends, with the arguments hosts send (in a child process)"},
         &CheckOpcodes},
        {{"hostile-opcodes",
          "every opcode 0 to 79 with null pointers and out-of-range arguments, which no host "
          "sends (in a child process; only when asked for with --hostile or --only)",
          true},
         &CheckHostileOpcodes},
        {{"rates-and-blocks", "sample rates 22 050 to 192 000 Hz x blocks 1 to 8192, zero-length, random and "
                              "oversized blocks: nothing written past a block, no NaN, infinity or denormal"},
         &CheckRatesAndBlocks},
        {{"suspend-resume", "suspend and resume cycles, rate changes while suspended"}, &CheckSuspendResume},
        {{"threads", "16 instances on 16 threads; automation from a second thread while processing"},
         &CheckThreads},
        {{"state", "bank and program chunks round-trip exactly; the restored instance sounds the same"},
         &CheckState},
        {{"realtime", "no heap call and no lock call in steady-state processing"}, &CheckRealtime},
        {{"block-split", "the same render for any host cut within one announced block size"},
         &CheckBlockSplit},
    };
    return entries;
}
} // namespace

const std::vector<CheckInfo>& Checks()
{
    // Built from the same table on the first call, so the published list cannot drift from what
    // Run executes. It is static, so the returned reference stays valid.
    static const std::vector<CheckInfo> infos = []
    {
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
    // Loaded once and shared by the checks. It stands outside the try below, so an exception
    // thrown while loading leaves Run instead of becoming a result.
    const PluginLibrary library(options.plugin);
    for (const CheckEntry& entry : Entries())
    {
        const bool named =
            std::find(options.only.begin(), options.only.end(), entry.info.name) != options.only.end();
        // When names are given, only they decide: naming hostile-opcodes is enough to run it, and
        // options.hostile adds nothing. Without names, a check marked onlyWhenAsked needs
        // options.hostile. A name that matches no entry runs nothing and gives no result.
        if (!options.only.empty() ? !named : entry.info.onlyWhenAsked && !options.hostile)
            continue;
        CheckResult result;
        // The counters run on from check to check, so only the increase from here on belongs to
        // this one.
        const PluginInstance::GestureFaults before = PluginInstance::GestureFaultsSoFar();
        try
        {
            result = entry.run(library, options);
        }
        catch (const std::exception& error)
        {
            result = Fail(entry.info.name, error.what());
        }
        // Hosts record Touch automation between a parameter's begin and end: one left open holds the
        // lane, an end with no begin is dropped or confuses the host.
        const PluginInstance::GestureFaults after = PluginInstance::GestureFaultsSoFar();
        // By now the check's own instances are destroyed, also after an exception. A passed check
        // becomes a failure, a failed one keeps its own text in front, and a skipped one is left
        // as it is.
        if (after.Total() != before.Total() && result.outcome != CheckResult::Outcome::Skipped)
        {
            result.outcome = CheckResult::Outcome::Failed;
            result.detail += (result.detail.empty() ? "" : "; ") + std::string("gestures out of balance: ") +
                             std::to_string(after.endWithoutBegin - before.endWithoutBegin) +
                             " audioMasterEndEdit without a begin, " +
                             std::to_string(after.beginTwice - before.beginTwice) +
                             " audioMasterBeginEdit inside an open one, " +
                             std::to_string(after.neverEnded - before.neverEnded) + " never ended";
        }
        // Reported before the move below, which takes the strings out of result. The caller thus
        // hears of each check as soon as it ends, not only when the whole run is over.
        report(result);
        results.push_back(std::move(result));
    }
    return results;
}
} // namespace conformance
