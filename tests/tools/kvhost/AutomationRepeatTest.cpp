// The polyphonic synth example bound into the built plug-in and automated as a DAW automates it: a
// setParameter before each block, on the thread that processes the blocks. A render depends only on the
// notes, the automation and the state, never on how many blocks ran before or on an earlier pass.

#include "PlayTestSupport.h"

#include "tools/kvhost/HostEventList.h"
#include "tools/kvhost/PluginHost.h"

#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "document/writer/ProjectWriter.h"
#include "examples/poly_synth.h"
#include "platform/win32/MessageBox.h"
#include "shell/LoadTimeRegistrations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace automation_repeat
{
constexpr float kRate = 48000.0f;
// The played part: a tenth of a second's rest, then a chord whose second key starts mid-block, both
// released while the automation still moves (frames from the part's start).
constexpr int64_t kNoteFrames = 28800;
constexpr int64_t kFirstNoteFrame = 4800;

struct NoteEvent
{
    int64_t frame;
    std::vector<uint8_t> bytes;
};

const std::vector<NoteEvent>& Notes()
{
    static const std::vector<NoteEvent> notes = {{kFirstNoteFrame, {0x90, 60, 100}},
                                                 {kFirstNoteFrame + 3001, {0x90, 64, 90}},
                                                 {kFirstNoteFrame + 14003, {0x80, 60, 0}},
                                                 {kFirstNoteFrame + 17777, {0x80, 64, 0}}};
    return notes;
}

// The registry filled first, as the plug-in fills its own.
void FillRegistry()
{
    RunLoadTimeRegistrations();
    MessageBoxSink::SetEchoToStderr(false);
}

class BoundPolySynth : public play_test::BoundProjectCopy
{
public:
    BoundPolySynth() : BoundProjectCopy("kv-automation-", "KorvanePolySynth.so", Project()) {}

private:
    static std::vector<uint8_t> Project()
    {
        FillRegistry();
        return PolySynthProject(ModuleRegistry::Instance());
    }
};

// A host's automation lane: a 3 Hz sweep between two values from the played part's first frame on.
struct Lane
{
    float low = 0.05f;
    float high = 0.95f;
    // The value for the block starting `frame` frames into the played part.
    float At(int64_t frame) const
    {
        const double t = static_cast<double>(frame) / kRate;
        return low + (high - low) * 0.5f * (1.0f - static_cast<float>(std::cos(2.0 * M_PI * 3.0 * t)));
    }
};

constexpr int32_t kNoAutomation = -1;

// Opens and resumes an instance as a host does, at that block size.
void OpenAndResume(PluginHost& host, int32_t block)
{
    host.Dispatch(effOpen);
    host.Dispatch(effSetSampleRate, 0, 0, nullptr, kRate);
    host.Dispatch(effSetBlockSize, 0, block);
    host.Dispatch(effMainsChanged, 0, 1);
}

// One instance loaded and resumed as a host does it; blocks are played by `Play`.
class Instance
{
public:
    Instance(const std::string& plugin, int32_t hostBlock) : host(plugin), block(hostBlock)
    {
        OpenAndResume(host, block);
        buffer.resize(static_cast<size_t>(block));
    }
    ~Instance() { host.Dispatch(effMainsChanged, 0, 0); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // `lead` silent blocks, then the notes; before every block the host sets the parameter to its lane's
    // value (a DAW reads the lane for every block it plays; before the played part it holds its first
    // value). Returns the audio of the played part.
    std::vector<float> Play(int32_t lead, int32_t parameter, const Lane& lane = {})
    {
        AEffect* e = host.Effect();
        float* outputs[] = {buffer.data()};
        for (int32_t i = 0; i < lead; ++i)
        {
            if (parameter != kNoAutomation)
            {
                e->setParameter(e, parameter, lane.At(0));
            }
            e->processReplacing(e, nullptr, outputs, block);
        }
        std::vector<float> audio;
        size_t next = 0;
        for (int64_t done = 0; done < kNoteFrames; done += block)
        {
            events.Clear();
            while (next < Notes().size() && Notes()[next].frame < done + block)
            {
                events.Add(Notes()[next].bytes, static_cast<VstInt32>(Notes()[next].frame - done));
                ++next;
            }
            if (parameter != kNoAutomation)
            {
                e->setParameter(e, parameter, lane.At(done));
            }
            if (VstEvents* list = events.Build())
            {
                host.Dispatch(effProcessEvents, 0, 0, list);
            }
            e->processReplacing(e, nullptr, outputs, block);
            audio.insert(audio.end(), buffer.begin(), buffer.end());
        }
        return audio;
    }

private:
    PluginHost host;
    int32_t block;
    std::vector<float> buffer;
    HostEventList events;
};

// Where the host runs its blocks: the thread that loaded the plug-in (an offline renderer) or an audio
// thread of its own (a DAW).
enum class Thread
{
    Loading,
    Audio
};

std::vector<float> PlayOn(Thread thread, const std::function<std::vector<float>()>& play)
{
    if (thread == Thread::Loading)
    {
        return play();
    }
    std::vector<float> audio;
    std::thread audioThread([&] { audio = play(); });
    audioThread.join();
    return audio;
}

// The first frame at which two renders differ bit for bit (signed zeros included), -1 when none does.
int64_t FirstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
    {
        return 0;
    }
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0)
        {
            return static_cast<int64_t>(i);
        }
    }
    return -1;
}

float LargestDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    float largest = 0.0f;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    {
        largest = std::max(largest, std::fabs(a[i] - b[i]));
    }
    return largest;
}

double Energy(const std::vector<float>& audio)
{
    double energy = 0.0;
    for (float s : audio)
    {
        energy += static_cast<double>(s) * s;
    }
    return energy;
}

// Every parameter of the example, automated block by block at three host block sizes, renders the same
// samples after 0, 1, 2 and 45 silent blocks, whichever thread the host processes on: a value set before
// a block takes effect at that block's start, not at a time counted from the engine's start. Without a
// lead the lane already moves while the voices that have not played yet run their first blocks; their
// first notes still start as after a long lead.
TEST(AutomationRepeat, RenderDoesNotDependOnTheBlocksBeforeTheFirstNote)
{
    BoundPolySynth bound;
    int32_t parameters = 0;
    {
        PluginHost probe(bound.path);
        parameters = probe.Effect()->numParams;
    }
    ASSERT_GE(parameters, 7) << "the example offers its knobs and its wave selector";
    for (Thread thread : {Thread::Audio, Thread::Loading})
    {
        SCOPED_TRACE(thread == Thread::Audio ? "audio thread" : "loading thread");
        for (int32_t block : {64, 512, 1024})
        {
            for (int32_t parameter = kNoAutomation; parameter < parameters; ++parameter)
            {
                SCOPED_TRACE("block " + std::to_string(block) + ", parameter " + std::to_string(parameter));
                std::vector<float> first;
                for (int32_t lead : {0, 1, 2, 45})
                {
                    SCOPED_TRACE("lead " + std::to_string(lead));
                    Instance instance(bound.path, block);
                    const std::vector<float> audio =
                        PlayOn(thread, [&] { return instance.Play(lead, parameter); });
                    if (first.empty())
                    {
                        first = audio;
                        ASSERT_GT(Energy(first), 1.0) << "the render is silent";
                        continue;
                    }
                    EXPECT_EQ(FirstDifference(audio, first), -1)
                        << "largest difference " << LargestDifference(audio, first);
                }
            }
        }
    }
}

// A knob ("Slider", a host parameter through the patch automator) whose output is the plug-in's output:
// the value as the patch's modules receive it.
std::vector<uint8_t> KnobOutputProject(ModuleRegistry& registry)
{
    ProjectWriter writer(registry);
    writer.GetHeader().uniqueIdText = L"KvKo";
    writer.GetHeader().programCount = 1;
    auto* top = writer.AddContainer(writer.Root(), L"Knob Out");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto audioOut = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    writer.AddModule(top, L"KV Patch Automator", L"Patch Automator");
    auto* knob = writer.AddModule(top, L"Slider", L"Level");
    writer.SetPlugDefault(writer.PlugNamed(knob, L"patchValue", 0), L"2");
    writer.Connect(writer.PlugNamed(knob, L"Signal Out"), audioOut.second);
    return writer.Write();
}

class BoundKnobOutput : public play_test::BoundProjectCopy
{
public:
    BoundKnobOutput() : BoundProjectCopy("kv-resume-", "KorvaneKnobOut.so", Project()) {}

private:
    static std::vector<uint8_t> Project()
    {
        FillRegistry();
        return KnobOutputProject(ModuleRegistry::Instance());
    }
};

// `count` blocks of `block` frames of the one output, end to end.
std::vector<float> PlayBlocks(AEffect* e, int32_t block, int32_t count)
{
    std::vector<float> buffer(static_cast<size_t>(block));
    float* outputs[] = {buffer.data()};
    std::vector<float> audio;
    for (int32_t i = 0; i < count; ++i)
    {
        e->processReplacing(e, nullptr, outputs, block);
        audio.insert(audio.end(), buffer.begin(), buffer.end());
    }
    return audio;
}

// A host that suspends and resumes between two runs, as DAWs do around playback, and sets its values
// before the first block of the new run gets them at once, exactly as a fresh instance does, whatever
// the last run left; a value set during the run still glides.
TEST(AutomationRepeat, ValuesSetAfterResumeStartTheRunAsInAFreshInstance)
{
    constexpr int32_t kBlock = 256;
    BoundKnobOutput bound;
    for (Thread thread : {Thread::Audio, Thread::Loading})
    {
        SCOPED_TRACE(thread == Thread::Audio ? "audio thread" : "loading thread");
        std::vector<float> fresh;
        {
            PluginHost host(bound.path);
            AEffect* e = host.Effect();
            ASSERT_EQ(e->numParams, 1);
            OpenAndResume(host, kBlock);
            fresh = PlayOn(thread,
                           [&]
                           {
                               e->setParameter(e, 0, 0.7f);
                               return PlayBlocks(e, kBlock, 4);
                           });
            host.Dispatch(effMainsChanged, 0, 0);
        }
        ASSERT_EQ(fresh.front(), 0.7f) << "a fresh instance starts at the host's value";

        PluginHost host(bound.path);
        AEffect* e = host.Effect();
        OpenAndResume(host, kBlock);
        PlayOn(thread,
               [&]
               {
                   e->setParameter(e, 0, 0.1f);
                   return PlayBlocks(e, kBlock, 20);
               });
        host.Dispatch(effMainsChanged, 0, 0);
        host.Dispatch(effMainsChanged, 0, 1);
        const std::vector<float> resumed = PlayOn(thread,
                                                  [&]
                                                  {
                                                      e->setParameter(e, 0, 0.7f);
                                                      return PlayBlocks(e, kBlock, 4);
                                                  });
        EXPECT_EQ(FirstDifference(resumed, fresh), -1)
            << "largest difference " << LargestDifference(resumed, fresh);

        const std::vector<float> moved = PlayOn(thread,
                                                [&]
                                                {
                                                    e->setParameter(e, 0, 0.3f);
                                                    return PlayBlocks(e, kBlock, 1);
                                                });
        EXPECT_GT(moved.front(), 0.3f) << "a change during the run glides";
        EXPECT_LT(moved.front(), 0.7f);
        host.Dispatch(effMainsChanged, 0, 0);
    }
}

// The plug-in's report of a value it applied reaches the GUI side on the next service tick, whenever
// the wall clock lets that tick run. A host whose lane comes back to an earlier value (0.6, 0.4, 0.6)
// after such a late report of that earlier value still has its value applied at the next block. Only
// values set on the audio thread are reported (the loading thread's are in the GUI side's document at
// once); the loading thread's row checks that its values apply all the same.
TEST(AutomationRepeat, AValueTheHostSetsAgainAfterALateReportStillApplies)
{
    constexpr int32_t kBlock = 64;
    BoundKnobOutput bound;
    for (Thread thread : {Thread::Audio, Thread::Loading})
    {
        SCOPED_TRACE(thread == Thread::Audio ? "audio thread" : "loading thread");
        PluginHost host(bound.path);
        AEffect* e = host.Effect();
        OpenAndResume(host, kBlock);
        std::vector<float> buffer(kBlock);
        float* outputs[] = {buffer.data()};
        const auto play = [&](float value)
        {
            e->setParameter(e, 0, value);
            e->processReplacing(e, nullptr, outputs, kBlock);
        };
        PlayOn(thread,
               [&]
               {
                   // The audio side reports values set on the audio thread to the GUI side every seventh
                   // block of 64 frames at 48 kHz: the report written in block 7 carries 0.6.
                   for (int32_t i = 0; i < 7; ++i)
                   {
                       play(0.2f);
                   }
                   play(0.6f);
                   play(0.4f);
                   // Long enough for the service thread's tick to read the report of 0.6.
                   std::this_thread::sleep_for(std::chrono::milliseconds(200));
                   for (int32_t i = 0; i < 40; ++i)
                   {
                       play(0.6f);
                   }
                   return buffer;
               });
        EXPECT_EQ(buffer.back(), 0.6f) << "the value set last reached the patch";
        EXPECT_EQ(e->getParameter(e, 0), 0.6f);
        host.Dispatch(effMainsChanged, 0, 0);
    }
}

// A state the host restores between two blocks (a session's saved chunk) takes effect at the start of
// the next block: the render from there on does not depend on how many blocks ran before.
TEST(AutomationRepeat, AStateRestoredBetweenBlocksTakesEffectAtTheNextBlock)
{
    constexpr int32_t kBlock = 64;
    BoundKnobOutput bound;
    std::vector<uint8_t> chunk;
    {
        PluginHost source(bound.path);
        OpenAndResume(source, kBlock);
        source.Effect()->setParameter(source.Effect(), 0, 0.7f);
        void* data = nullptr;
        const VstIntPtr size = source.Dispatch(effGetChunk, 0, 0, &data);
        ASSERT_GT(size, 0);
        chunk.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        source.Dispatch(effMainsChanged, 0, 0);
    }
    std::vector<float> first;
    for (int32_t lead : {1, 2, 45})
    {
        SCOPED_TRACE("lead " + std::to_string(lead));
        PluginHost host(bound.path);
        OpenAndResume(host, kBlock);
        PlayBlocks(host.Effect(), kBlock, lead);
        host.Dispatch(effSetChunk, 0, static_cast<VstIntPtr>(chunk.size()), chunk.data());
        const std::vector<float> audio = PlayBlocks(host.Effect(), kBlock, 40);
        host.Dispatch(effMainsChanged, 0, 0);
        ASSERT_EQ(audio.back(), 0.7f) << "the restored value arrived";
        if (first.empty())
        {
            first = audio;
            continue;
        }
        EXPECT_EQ(FirstDifference(audio, first), -1)
            << "largest difference " << LargestDifference(audio, first);
    }
}

// Frames of `b` that differ from `a` bit for bit, leaving out the first `span` frames after each note-on.
int64_t DifferencesAwayFromNoteStarts(const std::vector<float>& a, const std::vector<float>& b, int64_t span)
{
    int64_t count = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    {
        const auto frame = static_cast<int64_t>(i);
        const bool nearStart =
            std::any_of(Notes().begin(), Notes().end(),
                        [&](const NoteEvent& n)
                        { return n.bytes[0] == 0x90 && frame >= n.frame && frame < n.frame + span; });
        if (!nearStart && std::memcmp(&a[i], &b[i], sizeof(float)) != 0)
        {
            ++count;
        }
    }
    return count;
}

// A DAW plays the part again in the same instance (a second play, an export) after the first has died
// away: the second pass repeats the first sample for sample, for every parameter's automation but the
// waveform's. The voices keep two things on purpose. A voice asleep when the waveform changed takes the
// change when it next plays, with the oscillator's short cross-fade between wave tables (a few dozen
// samples at the note's start). And the oscillators' shared noise sequence runs on from pass to pass:
// a lane that reaches the noise waveforms sounds other noise the second time.
TEST(AutomationRepeat, ASecondPassRepeatsTheFirst)
{
    BoundPolySynth bound;
    constexpr int32_t kWaveform = 6;
    int32_t parameters = 0;
    {
        PluginHost probe(bound.path);
        parameters = probe.Effect()->numParams;
        ASSERT_EQ(probe.Text(effGetParamName, kWaveform), "Oscillator Waveform");
    }
    const Lane tonal{0.05f, 0.6f}; // sine to pulse
    const Lane withNoise{0.05f, 0.95f};
    for (const auto& run :
         {std::pair{Thread::Audio, 64}, std::pair{Thread::Audio, 512}, std::pair{Thread::Loading, 64}})
    {
        // Plain names, not a structured binding: clang 14 lets no lambda capture a binding.
        const Thread thread = run.first;
        const int32_t block = run.second;
        SCOPED_TRACE(thread == Thread::Audio ? "audio thread" : "loading thread");
        // A second of silence between the passes: the first pass's releases end and its voices sleep.
        const int32_t gap = static_cast<int32_t>(kRate) / block;
        const auto twice = [&](int32_t parameter, const Lane& lane)
        {
            Instance instance(bound.path, block);
            std::vector<float> first = PlayOn(thread, [&] { return instance.Play(0, parameter, lane); });
            std::vector<float> second = PlayOn(thread, [&] { return instance.Play(gap, parameter, lane); });
            return std::pair{std::move(first), std::move(second)};
        };
        for (int32_t parameter = kNoAutomation; parameter < parameters; ++parameter)
        {
            SCOPED_TRACE("block " + std::to_string(block) + ", parameter " + std::to_string(parameter));
            if (parameter == kWaveform)
            {
                continue;
            }
            const auto [first, second] = twice(parameter, withNoise);
            EXPECT_EQ(FirstDifference(second, first), -1)
                << "largest difference " << LargestDifference(second, first);
        }
        SCOPED_TRACE("block " + std::to_string(block) + ", waveform");
        const auto [first, second] = twice(kWaveform, tonal);
        EXPECT_EQ(DifferencesAwayFromNoteStarts(first, second, 100), 0);
        const auto [firstNoise, secondNoise] = twice(kWaveform, withNoise);
        EXPECT_GT(DifferencesAwayFromNoteStarts(firstNoise, secondNoise, 100), 0)
            << "the noise sequence runs on";
    }
}
} // namespace automation_repeat
