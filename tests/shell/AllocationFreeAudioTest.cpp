#include "support/AllocationCounter.h"

#include "shell/AudioThreadRuns.h"
#include "shell/PluginTestSupport.h"

#include "catalogue/Module_Info.h"
#include "catalogue/ParameterDescription.h"
#include "examples/poly_synth.h"
#include "examples/voice_bench.h"
#include "modules/samples_io/WaveTestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using namespace plugin_test;

namespace
{
constexpr int32_t kFrames = 512;

// Sanitizer builds give every event record its own allocation so the sanitizer sees its life: there
// the scenario runs but the counts are not held to zero.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kEventsRecycled = false;
#else
constexpr bool kEventsRecycled = true;
#endif

// Counts what the plug-in sends the host without touching the heap (the recording host of the other
// plug-in tests keeps copies, which would count against the audio thread).
std::atomic<int32_t> g_midiToHost{0};

VstIntPtr CountingHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float)
{
    switch (opcode)
    {
        case audioMasterVersion:
            return 2400;
        case audioMasterWantMidi:
        case audioMasterAutomate:
            return 1;
        case audioMasterProcessEvents:
            g_midiToHost += static_cast<VstEvents*>(ptr)->numEvents;
            return 1;
        default:
            return 0;
    }
}

// A module type with one host parameter of each fixed-size kind.
void RegisterKnobsType()
{
    ModuleRegistry& registry = ModuleRegistry::Instance();
    const std::wstring id = L"KvTest Fixed Knobs";
    if (registry.Find(id) != nullptr)
    {
        return;
    }
    auto* type = new Module_Info(id, -1, 0, nullptr, nullptr, 0);
    struct Knob
    {
        const wchar_t* name;
        int32_t datatype;
        const wchar_t* metadata;
    };
    const Knob knobs[] = {{L"Cutoff", DT_FLOAT, L""},
                          {L"Steps", DT_INT, L""},
                          {L"Bypass", DT_BOOL, L""},
                          {L"Shape", DT_ENUM, L"Sine,Saw=4,Square,Noise"}};
    for (int32_t i = 0; i < 4; ++i)
    {
        ParameterDescription* parameter = type->GetOrCreateParameter(i);
        parameter->id = i;
        parameter->datatype = knobs[i].datatype;
        parameter->metadata = knobs[i].metadata;
        parameter->flags = ParameterDescription::kPersistent;
        parameter->name = knobs[i].name;
    }
    registry.RegisterModule(type);
}

// Notes into a voice (keys, oscillator, envelope, amplifier), MIDI straight through to the host, the
// patch automator and the knobs.
std::vector<uint8_t> SynthWithKnobsProject()
{
    EnsureRegistered();
    RegisterKnobsType();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvAf";
    writer.GetHeader().pluginFlags = 1;
    auto* top = writer.AddContainer(writer.Root(), L"Synth");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto midiIn = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
    auto midiOut = writer.PairContainerIo(top, io, 1, DT_MIDI, L"MIDI Out");
    auto audioOut = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    writer.ConnectAsStored(midiIn.second, midiOut.second); // thru on the IO module itself
    writer.AddModule(top, L"KV Patch Automator", L"Automator");
    writer.AddModule(top, L"KvTest Fixed Knobs", L"Knobs");

    auto [voice, voiceMidi, voiceAudio] = AddVoice(writer, top, midiIn.second, audioOut.second);
    auto* keys = writer.AddModule(voice, L"Midi to CV", L"Keys");
    auto* osc = writer.AddModule(voice, L"Oscillator", L"Osc");
    auto* envelope = writer.AddModule(voice, L"ADSR", L"Envelope");
    auto* vca = writer.AddModule(voice, L"VCA", L"Amp");
    writer.Connect(voiceMidi, writer.PlugNamed(keys, L"MIDI In"));
    writer.Connect(writer.PlugNamed(keys, L"Pitch"), writer.PlugNamed(osc, L"Pitch"));
    writer.Connect(writer.PlugNamed(keys, L"Gate"), writer.PlugNamed(envelope, L"Gate"));
    writer.Connect(writer.PlugNamed(osc, L"Audio Out"), writer.PlugNamed(vca, L"Signal"));
    writer.Connect(writer.PlugNamed(envelope, L"Signal Out"), writer.PlugNamed(vca, L"Volume"));
    writer.Connect(writer.PlugNamed(vca, L"Output"), voiceAudio);
    return writer.Write();
}

// An example synth the event floods play, by name.
struct SynthRow
{
    const char* name;
    std::function<std::vector<uint8_t>()> project;
};

std::vector<SynthRow> ExampleSynths()
{
    return {
        {"poly synth", [] { return PolySynthProject(ModuleRegistry::Instance()); }},
        {"voice bench", [] { return VoiceBenchProject(ModuleRegistry::Instance()); }},
    };
}

// The bound file opened by the counting host as a host opens a plug-in: started at 44.1 kHz with blocks of
// kFrames. Null when the plug-in reports that it failed to load.
std::unique_ptr<KvVst> StartCounted(const BoundFile& file)
{
    return audio_thread::Start(file, &CountingHost, 44100.0f, kFrames);
}

using AudioRun = audio_thread::Counted;

// `blocks` blocks on a fresh thread, as a host's audio thread is; `before(n)` runs on it ahead of block n.
AudioRun RunOnFreshAudioThread(KvVst& plugin, int32_t blocks, const std::function<void(int32_t)>& before)
{
    return audio_thread::RunBlocks(plugin, kFrames, blocks,
                                   [&](int32_t n)
                                   {
                                       before(n);
                                       return true;
                                   });
}

// The host's side of one block: notes, then automation of every parameter from two threads.
struct BlockDriver
{
    explicit BlockDriver(KvVst& plugin) : plugin(plugin)
    {
        const int32_t outputs = std::max(plugin.getAeffect()->numOutputs, 1);
        buffers.assign(static_cast<size_t>(outputs), std::vector<float>(kFrames, 0.0f));
        for (auto& b : buffers)
        {
            pointers.push_back(b.data());
        }
        for (int32_t i = 0; i < 8; ++i)
        {
            const auto key = static_cast<uint8_t>(48 + 5 * i);
            events.push_back(std::make_unique<HostEvents>(std::vector<VstMidiEvent>{
                MidiEvent(7 * i, 0x90, key, 100), MidiEvent(300 + i, 0x80, static_cast<uint8_t>(key - 5), 0),
                MidiEvent(400, 0xB0, 7, static_cast<uint8_t>(10 * i))}));
        }
    }

    // One block on the calling thread (the host's audio thread), automating every parameter on it.
    void Block(int32_t n)
    {
        plugin.processEvents(events[static_cast<size_t>(n) % events.size()]->Get());
        Automate(plugin, n, 0.0f);
        plugin.processReplacing(nullptr, pointers.data(), kFrames);
    }

    static void Automate(KvVst& plugin, int32_t n, float offset)
    {
        for (VstInt32 i = 0; i < plugin.getAeffect()->numParams; ++i)
        {
            plugin.setParameter(i, offset + 0.0625f * static_cast<float>((n + 3 * i) % 15));
        }
    }

    KvVst& plugin;
    std::vector<std::vector<float>> buffers;
    std::vector<float*> pointers;
    std::vector<std::unique_ptr<HostEvents>> events;
};
} // namespace

TEST(AllocationFreeAudio, NotesMidiThroughAndHostAutomationFromEveryThreadAllocateNothingOnTheAudioThread)
{
    ASSERT_TRUE(AllocationScope::IsCounting());
    BoundFile file(SynthWithKnobsProject());
    auto plugin = StartCounted(file);
    ASSERT_NE(plugin, nullptr);
    ASSERT_EQ(plugin->getAeffect()->numParams, 4);
    BlockDriver driver(*plugin);

    // The host's audio thread and an automation thread beside this (the GUI) thread.
    std::atomic<int32_t> automationAllocations{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> counting{false};
    std::atomic<bool> audioDone{false};
    std::thread automation(
        [&]
        {
            for (int32_t n = 0; !stop; ++n)
            {
                AllocationScope scope;
                BlockDriver::Automate(*plugin, n, 0.03125f);
                if (counting)
                {
                    automationAllocations += static_cast<int32_t>(scope.Count());
                }
                std::this_thread::yield();
            }
        });
    int64_t audioAllocations = -1;
    std::thread audio(
        [&]
        {
            // Warm-up: voices start, queues and buffers reach their working size.
            for (int32_t n = 0; n < 64; ++n)
            {
                driver.Block(n);
            }
            counting = true;
            AllocationScope scope;
            for (int32_t n = 64; n < 256; ++n)
            {
                driver.Block(n);
            }
            audioAllocations = scope.Count();
            audioDone = true;
        });
    // The GUI thread sets parameters too: those reach the audio side as queue messages.
    for (int32_t n = 0; !audioDone; ++n)
    {
        BlockDriver::Automate(*plugin, n, 0.015625f);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    audio.join();
    stop = true;
    automation.join();

    if (kEventsRecycled)
    {
        EXPECT_EQ(audioAllocations, 0);
    }
    EXPECT_EQ(automationAllocations.load(), 0);
    EXPECT_GT(g_midiToHost.load(), 0); // the MIDI really went through
    float peak = 0.0f;
    for (float s : driver.buffers[0])
    {
        peak = std::max(peak, std::abs(s));
    }
    EXPECT_GT(peak, 0.0f); // and the notes really played

    plugin.reset();
    SetModuleFilePath(L"");
}

// A host's audio thread is a fresh thread: nothing the plug-in keeps per thread exists on it yet. From the
// very first block of a new instance, notes, 1,000 pitch bends and 1,000 pressure messages in one block,
// and polyphonic pressure allocate nothing there; resume (the engine's start) may.
TEST(AllocationFreeAudio, ANewInstanceAllocatesNothingFromItsFirstBlockEvenUnderAFloodOfBends)
{
    ASSERT_TRUE(AllocationScope::IsCounting());
    std::vector<SynthRow> rows = ExampleSynths();
    // Its start has more events in flight than a small graph's whole pool.
    rows.push_back(
        {"voice bench, 128 voices", [] { return VoiceBenchProject(ModuleRegistry::Instance(), 128); }});
    EnsureRegistered();
    for (const SynthRow& row : rows)
    {
        BoundFile file(row.project());
        auto plugin = StartCounted(file);
        ASSERT_NE(plugin, nullptr) << row.name;

        std::vector<VstMidiEvent> chord;
        for (int32_t n = 0; n < 12; ++n)
            chord.push_back(MidiEvent(n * 3, 0x90, static_cast<uint8_t>(48 + n), 100));
        std::vector<VstMidiEvent> bends;
        std::vector<VstMidiEvent> pressures;
        for (int32_t n = 0; n < 1000; ++n)
        {
            bends.push_back(MidiEvent(n * kFrames / 1000, 0xE0, static_cast<uint8_t>(n & 0x7F),
                                      static_cast<uint8_t>(32 + n % 64)));
            pressures.push_back(n % 2 == 0
                                    ? MidiEvent(n * kFrames / 1000, 0xD0, static_cast<uint8_t>(n % 128), 0)
                                    : MidiEvent(n * kFrames / 1000, 0xA0, static_cast<uint8_t>(48 + n % 12),
                                                static_cast<uint8_t>(n % 128)));
        }
        std::vector<VstMidiEvent> release;
        for (int32_t n = 0; n < 12; ++n)
            release.push_back(MidiEvent(n, 0x80, static_cast<uint8_t>(48 + n), 0));
        HostEvents chordEvents(chord), bendEvents(bends), pressureEvents(pressures), releaseEvents(release);
        std::vector<VstEvents*> script = {chordEvents.Get(), nullptr, bendEvents.Get(), pressureEvents.Get(),
                                          releaseEvents.Get()};

        const AudioRun run = RunOnFreshAudioThread(
            *plugin, 64,
            [&](int32_t n)
            {
                if (n < static_cast<int32_t>(script.size()) && script[static_cast<size_t>(n)] != nullptr)
                    plugin->processEvents(script[static_cast<size_t>(n)]);
            });
        if (kEventsRecycled)
        {
            EXPECT_EQ(run.allocations, 0) << row.name;
        }
        EXPECT_GT(run.peak, 0.0f) << row.name; // the notes really played
        plugin.reset();
        SetModuleFilePath(L"");
    }
}

// The very first block of a new instance holds a note, or a note on every voice, and 1,000 pitch bends:
// every voice's note source takes its share of the bends while every module's start is still in flight,
// and none of it allocates.
TEST(AllocationFreeAudio, ANoteAndAThousandBendsInTheVeryFirstBlockAllocateNothing)
{
    ASSERT_TRUE(AllocationScope::IsCounting());
    EnsureRegistered();
    struct Row
    {
        int32_t voices;
        int32_t keys;
    };
    for (const Row row :
         {Row{voice_bench::kVoices, 1}, Row{128, 1}, Row{voice_bench::kVoices, voice_bench::kVoices},
          Row{128, 127 - voice_bench::kFirstKey}})
    {
        SCOPED_TRACE(testing::Message() << row.voices << " voices, " << row.keys << " keys");
        BoundFile file(VoiceBenchProject(ModuleRegistry::Instance(), row.voices));
        auto plugin = StartCounted(file);
        ASSERT_NE(plugin, nullptr);

        std::vector<VstMidiEvent> first;
        for (int32_t key = 0; key < row.keys; ++key)
            first.push_back(MidiEvent(key, 0x90, static_cast<uint8_t>(voice_bench::kFirstKey + key), 100));
        for (int32_t n = 0; n < 1000; ++n)
            first.push_back(MidiEvent(n * kFrames / 1000, 0xE0, static_cast<uint8_t>(n & 0x7F),
                                      static_cast<uint8_t>(32 + n % 64)));
        HostEvents firstEvents(first);
        const AudioRun run = RunOnFreshAudioThread(*plugin, 8,
                                                   [&](int32_t n)
                                                   {
                                                       if (n == 0)
                                                           plugin->processEvents(firstEvents.Get());
                                                   });
        if (kEventsRecycled)
        {
            EXPECT_EQ(run.allocations, 0);
        }
        EXPECT_GT(run.peak, 0.0f); // the note really played
        plugin.reset();
        SetModuleFilePath(L"");
    }
}

// From the first block of a new instance, every block brings 5,000 events: notes struck and released all
// over the keyboard, controllers, bends and both kinds of pressure. None of it allocates on the audio
// thread, however many events the graph has in flight.
TEST(AllocationFreeAudio, FiveThousandEventBurstsEveryBlockFromTheFirstAllocateNothing)
{
    ASSERT_TRUE(AllocationScope::IsCounting());
    const std::vector<SynthRow> rows = ExampleSynths();
    constexpr int32_t kBurst = 5000;
    std::vector<std::unique_ptr<HostEvents>> bursts;
    for (int32_t b = 0; b < 4; ++b)
        bursts.push_back(std::make_unique<HostEvents>(
            audio_thread::MidiBurst(kBurst, kFrames, b, audio_thread::Controllers::kEvery)));
    EnsureRegistered();
    for (const SynthRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        BoundFile file(row.project());
        auto plugin = StartCounted(file);
        ASSERT_NE(plugin, nullptr);

        const AudioRun run = RunOnFreshAudioThread(
            *plugin, 32,
            [&](int32_t n) { plugin->processEvents(bursts[static_cast<size_t>(n) % bursts.size()]->Get()); });
        if (kEventsRecycled)
        {
            EXPECT_EQ(run.allocations, 0);
        }
        EXPECT_GT(run.peak, 0.0f); // the notes really played
        plugin.reset();
        SetModuleFilePath(L"");
    }
}

// A real-time host's audio thread never waits for the loader: the player is silent until its file is in,
// then plays it through the held head and on from the stream. From the first block, while the file name
// is taken up, loaded and played, nothing allocates on that thread.
TEST(AllocationFreeAudio, AFilePlayerAllocatesNothingFromItsFirstBlock)
{
    ASSERT_TRUE(AllocationScope::IsCounting());
    EnsureRegistered();
    // Stereo floats, longer than the player holds in memory.
    constexpr int32_t kFileFrames = 100000;
    std::vector<float> values(2 * kFileFrames);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(static_cast<int32_t>(i % 997) - 498) / 1024.0f;
    const std::filesystem::path wave = std::filesystem::temp_directory_path() /
                                       ("kv-allocation-free-" + std::to_string(::getpid()) + ".wav");
    wavetest::WriteBytes(wave, wavetest::WaveFile(values, 2, 44100, 3, 32));
    struct Row
    {
        const wchar_t* type;
        const wchar_t* mode; // the "Mode" pin's default, when the type has one
    };
    for (const Row row : {Row{L"Wave Player", nullptr}, Row{L"Audio In", L"0"}})
    {
        SCOPED_TRACE(testing::Message() << std::string(row.type, row.type + std::wcslen(row.type)));
        ProjectWriter writer(ModuleRegistry::Instance());
        writer.GetHeader().uniqueIdText = L"KvAp";
        auto* top = writer.AddContainer(writer.Root(), L"Player");
        auto* io = writer.AddModule(top, L"IO Mod", L"IO");
        auto* player = writer.AddModule(top, row.type, L"Player");
        writer.SetPlugDefault(writer.PlugNamed(player, L"File Name"), wave.wstring());
        if (row.mode != nullptr)
            writer.SetPlugDefault(writer.PlugNamed(player, L"Mode"), row.mode);
        auto out = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Out");
        writer.Connect(writer.PlugNamed(player, L"Left Out"), out.second);
        BoundFile file(writer.Write());
        auto plugin = StartCounted(file);
        ASSERT_NE(plugin, nullptr);

        std::vector<float> left(kFrames), right(kFrames);
        float* outputs[] = {left.data(), right.data()};
        int64_t allocations = -1;
        int32_t soundingBlocks = 0;
        std::thread audio(
            [&]
            {
                AllocationScope scope;
                // Blocks paced so that the loader has time to answer; then through the head and on into
                // the stream.
                for (int32_t n = 0; n < 10000 && soundingBlocks < kFileFrames / kFrames; ++n)
                {
                    plugin->processReplacing(nullptr, outputs, kFrames);
                    float peak = 0.0f;
                    for (float s : left)
                        peak = std::max(peak, std::abs(s));
                    soundingBlocks += peak > 0.0f || soundingBlocks > 0;
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
                allocations = scope.Count();
            });
        audio.join();
        if (kEventsRecycled)
        {
            EXPECT_EQ(allocations, 0);
        }
        EXPECT_EQ(soundingBlocks, kFileFrames / kFrames); // the file really played
        plugin.reset();
        SetModuleFilePath(L"");
    }
    std::filesystem::remove(wave);
}
