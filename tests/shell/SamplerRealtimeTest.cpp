#include "support/AllocationCounter.h"
#include "support/ModuleSearch.h"
#include "support/SoundfontWriter.h"
#include "support/TestFiles.h"

#include "shell/AudioThreadRuns.h"
#include "shell/HandTick.h"
#include "shell/MessageReports.h"
#include "shell/PluginTestSupport.h"
#include "shell/SoundfontListsProject.h"

#include "modules/FileNameRule.h"
#include "modules/samples_io/WaveTestFiles.h"
#include "panel/Ctl_Slider.h"
#include "platform/win32/CodePages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

// The sampler roads of the audio thread, from the very first block of an instance, a resume or a rebuilt
// engine: the SoundFont player under single notes, bursts and voice stealing, and a Wave Player whose file
// is missing. None of them allocates, frees or takes a blocking lock on the host's audio thread.

using namespace plugin_test;

// Named, not anonymous: the test sources compile in batches, and other files have helpers of these names.
namespace sampler_rt
{
namespace fs = std::filesystem;
using namespace test_files;

constexpr int32_t kBlock = 512;

// Sanitizer builds give every event record its own allocation, and their runtimes own the lock calls:
// there the roads run but the counts are not held to zero.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kHeldToZero = false;
#else
constexpr bool kHeldToZero = true;
#endif

// Answers what the plug-in asks during a block without touching the heap.
VstIntPtr QuietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    switch (opcode)
    {
        case audioMasterVersion:
            return 2400;
        case audioMasterWantMidi:
        case audioMasterProcessEvents:
            return 1;
        default:
            return 0;
    }
}

using audio_thread::Counted;

void ExpectNothingCounted(const Counted& run)
{
    if (!kHeldToZero)
        return;
    EXPECT_EQ(run.allocations, 0);
    EXPECT_EQ(run.frees, 0);
    EXPECT_EQ(run.locks, 0);
}

// The bound file opened as a host opens a plug-in, started at `rate` with blocks of kBlock.
std::unique_ptr<KvVst> Start(const BoundFile& file, float rate = 44100.0f)
{
    return audio_thread::Start(file, &QuietHost, rate, kBlock);
}

// The host's suspend and resume, at a new rate when one is given (the engine is then rebuilt).
void SuspendAndResume(KvVst& plugin, float newRate = 0.0f)
{
    AEffect* effect = plugin.getAeffect();
    effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    if (newRate > 0.0f)
        effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, newRate);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
}

// `blocks` blocks on a fresh thread, as a host's audio thread is, counted from the first; `before(n)`
// runs on it ahead of block n and ends the run early by answering false.
Counted RunBlocks(KvVst& plugin, int32_t blocks, const std::function<bool(int32_t)>& before)
{
    return audio_thread::RunBlocks(plugin, kBlock, blocks, before);
}

// A sine of a tenth of a second that loops while the key is held: bank 0, program 0, every key.
sf2_writer::Bytes LoopedFont()
{
    using namespace sf2_writer;
    Sample s;
    for (int i = 0; i < 4410; ++i)
        s.data.push_back(int16_t(std::lround(12000.0 * std::sin(i * 0.0627))));
    s.loopStart = 100;
    s.loopEnd = 4400;
    Font font;
    font.samples = {s};
    font.instruments = {{"i", {SampleZone(0, {{54, 1}})}}};
    font.presets = {{"p", 0, 0, {InstrumentZone(0)}}};
    return Build(font);
}

// Host MIDI -> a voice container of `voices` voices holding "Soundfont Player" -> the output.
std::vector<uint8_t> SamplerProject(const std::wstring& fontPath, int32_t voices)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvSr";
    writer.GetHeader().pluginFlags = 1;
    auto* top = writer.AddContainer(writer.Root(), L"Sampler");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto midiIn = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
    auto audioOut = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Left");
    auto [voice, voiceMidi, voiceAudio] = AddVoice(writer, top, midiIn.second, audioOut.second);
    writer.SetPolyphony(voice, voices);
    auto* player = writer.AddModule(voice, L"Soundfont Player", L"Player");
    writer.SetSoundfontFileName(player, fontPath);
    writer.Connect(voiceMidi, writer.PlugNamed(player, L"MIDI In"));
    writer.Connect(writer.PlugNamed(player, L"Left Out"), voiceAudio);
    return writer.Write();
}

// `count` events over one block; no bank select, which would leave the font's only bank.
std::vector<VstMidiEvent> Burst(int32_t count, int32_t variant)
{
    return audio_thread::MidiBurst(count, kBlock, variant, audio_thread::Controllers::kNoBankSelect);
}

// `keys` notes struck over one block from key 24 up, none released.
std::vector<VstMidiEvent> Chord(int32_t keys)
{
    std::vector<VstMidiEvent> chord;
    for (int32_t k = 0; k < keys; ++k)
        chord.push_back(MidiEvent(k * kBlock / keys, 0x90, static_cast<uint8_t>(24 + k), 100));
    return chord;
}

// A "Wave Player" whose left output is the plug-in's output, its "File Name" `stored`: the pin's own
// value, or the text of a "Text Entry" titled "Take" that the user may change.
std::vector<uint8_t> WavePlayerProject(const std::wstring& stored, bool entered)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvWm";
    auto* top = writer.AddContainer(writer.Root(), L"Player");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto* player = writer.AddModule(top, L"Wave Player", L"Player");
    if (entered)
    {
        auto* entry = writer.AddModule(top, L"Text Entry", L"Take");
        writer.SetPlugDefault(writer.PlugNamed(entry, L"patchValue", 0), stored);
        writer.Connect(writer.PlugNamed(entry, L"Text Out"), writer.PlugNamed(player, L"File Name"));
    }
    else
    {
        writer.SetPlugDefault(writer.PlugNamed(player, L"File Name"), stored);
    }
    auto out = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Out");
    writer.Connect(writer.PlugNamed(player, L"Left Out"), out.second);
    return writer.Write();
}

// Blocks paced on a fresh audio thread while this (the GUI) thread ticks the timer, until `done` holds
// after a tick; the GUI side's work between ticks is `gui`, told whether the output has sounded yet. The
// cap on blocks only keeps a `done` that never comes from hanging the test: it is far more than any
// machine needs, however busy.
Counted RunWithGui(KvVst& plugin, const std::function<bool()>& done,
                   const std::function<void(bool heard)>& gui = {})
{
    constexpr int32_t blocks = 200000;
    std::atomic<bool> stop{false};
    std::atomic<bool> heard{false};
    std::atomic<int32_t> played{0};
    Counted run;
    std::thread audio(
        [&]
        {
            std::vector<float> left(kBlock), right(kBlock);
            float* outputs[] = {left.data(), right.data()};
            AllocationScope scope;
            for (int32_t n = 0; n < blocks && !stop; ++n)
            {
                plugin.processReplacing(nullptr, outputs, kBlock);
                for (float s : left)
                    run.peak = std::max(run.peak, std::abs(s));
                if (run.peak > 0.0f)
                    heard = true;
                played = n + 1;
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            run.allocations = scope.Count();
            run.frees = scope.Frees();
            run.locks = scope.Locks();
        });
    while (played < blocks)
    {
        if (gui)
            gui(heard);
        TickByHand();
        if (done())
        {
            // A few blocks more: nothing the audio side does after the report allocates either.
            const int32_t after = played + 8;
            while (played < std::min(after, blocks))
                std::this_thread::yield();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    audio.join();
    return run;
}
} // namespace sampler_rt

// Every row starts the counted audio thread at a fresh start of the engine (a new instance, a resume or a
// rebuild at another rate) and strikes its notes in that first block; the voice container steals where
// the notes outnumber its voices.
TEST(AllocationFreeSoundfontPlayer, NotesBurstsAndStealingFromTheFirstBlockAllocateFreeAndLockNothing)
{
    using namespace sampler_rt;
    ASSERT_TRUE(AllocationScope::IsCounting());
    if (kHeldToZero)
    {
        ASSERT_TRUE(AllocationScope::CountsLocks());
    }
    TempFolder folder("kv-sampler-rt");
    const sf2_writer::Bytes font = LoopedFont();
    std::ofstream(folder.path / "loop.sf2", std::ios::binary)
        .write(reinterpret_cast<const char*>(font.data()), std::streamsize(font.size()));
    const std::wstring fontPath = Utf8ToWString((folder.path / "loop.sf2").string());

    enum class From
    {
        kNew,
        kResumed,
        kRebuilt,
    };
    struct Row
    {
        const char* name;
        int32_t voices;
        From start;
        std::vector<VstMidiEvent> first; // in the first block
        bool everyBlock;                 // the first block's events again in every block
    };
    const Row rows[] = {
        {"a single note", 6, From::kNew, {MidiEvent(0, 0x90, 60, 100)}, false},
        {"5,000 events", 6, From::kNew, Burst(5000, 0), false},
        {"5,000 events in every block", 6, From::kNew, Burst(5000, 1), true},
        {"64 keys on 8 voices: every key past the eighth steals", 8, From::kNew, Chord(64), true},
        {"5,000 events on 128 voices", 128, From::kNew, Burst(5000, 2), true},
        {"5,000 events after a resume", 6, From::kResumed, Burst(5000, 3), false},
        {"64 keys on 8 voices after a resume", 8, From::kResumed, Chord(64), false},
        {"5,000 events after a rebuild at 48 kHz", 6, From::kRebuilt, Burst(5000, 4), false},
        {"64 keys on 8 voices after a rebuild at 48 kHz", 8, From::kRebuilt, Chord(64), true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        BoundFile file(SamplerProject(fontPath, row.voices));
        auto plugin = Start(file);
        ASSERT_NE(plugin, nullptr);
        if (row.start != From::kNew)
        {
            // A run the host played before: notes still sounding when it stops.
            HostEvents earlier(Chord(16));
            RunBlocks(*plugin, 16,
                      [&](int32_t n)
                      {
                          if (n == 0)
                              plugin->processEvents(earlier.Get());
                          return true;
                      });
            SuspendAndResume(*plugin, row.start == From::kRebuilt ? 48000.0f : 0.0f);
        }
        HostEvents first(row.first);
        const Counted run = RunBlocks(*plugin, 24,
                                      [&](int32_t n)
                                      {
                                          if (n == 0 || row.everyBlock)
                                              plugin->processEvents(first.Get());
                                          return true;
                                      });
        ExpectNothingCounted(run);
        EXPECT_GT(run.peak, 0.0f); // the notes really played
        plugin.reset();
    }
    SetModuleFilePath(L"");
}

// A Wave Player whose file is missing: the block where the loader's answer is taken sends the report
// without allocating, and the user reads it once on the GUI side. Rows: the name the project starts with
// (the pin's own or a text entry's), the same after the engine is rebuilt at another rate, and a name the
// user changes to a missing file while the first one plays.
TEST(AllocationFreeMissingWaveThreads, TheReportOfAMissingFileIsSentWithoutAllocatingAndReadOnce)
{
    using namespace sampler_rt;
    ASSERT_TRUE(AllocationScope::IsCounting());
    EnsureRegistered();
    TempFolder folder("kv-missing-wave");
    const std::wstring playable = Utf8ToWString((folder.path / "take.wav").string());
    std::vector<float> values(20000);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(static_cast<int32_t>(i % 97) - 48) / 64.0f;
    wavetest::WriteBytes(folder.path / "take.wav", wavetest::WaveFile(values, 1, 44100, 3, 32));
    const std::wstring missing = Utf8ToWString((folder.path / "nowhere.wav").string());
    const std::wstring missingLater = Utf8ToWString((folder.path / "not here either.wav").string());
    auto reportOf = [](const std::wstring& name)
    {
        return L"Can't open: " + FileNameRule::Quoted(name) +
               L". Check: filename is correct, check it's a WAVE file";
    };

    enum class Road
    {
        kFromTheStart,
        kAfterARebuild,
        kNameChangedWhilePlaying,
    };
    struct Row
    {
        const char* name;
        bool entered;
        Road road;
    };
    const Row rows[] = {
        {"the pin's name, from the start", false, Road::kFromTheStart},
        {"a text entry's name, from the start", true, Road::kFromTheStart},
        {"the pin's name, after a rebuild at 48 kHz", false, Road::kAfterARebuild},
        {"a text entry's name, after a rebuild at 48 kHz", true, Road::kAfterARebuild},
        {"a text entry's name changed while the first file plays", true, Road::kNameChangedWhilePlaying},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        MessageBoxSink::Clear();
        BoundFile file(
            WavePlayerProject(row.road == Road::kNameChangedWhilePlaying ? playable : missing, row.entered));
        auto plugin = Start(file);
        ASSERT_NE(plugin, nullptr);

        if (row.road != Road::kNameChangedWhilePlaying)
        {
            const Counted run =
                RunWithGui(*plugin, [&] { return message_reports::Holding(reportOf(missing)) > 0; });
            ExpectNothingCounted(run);
            EXPECT_EQ(message_reports::Holding(reportOf(missing)), 1u);
        }
        if (row.road == Road::kAfterARebuild)
        {
            MessageBoxSink::Clear();
            SuspendAndResume(*plugin, 48000.0f);
            const Counted run =
                RunWithGui(*plugin, [&] { return message_reports::Holding(reportOf(missing)) > 0; });
            ExpectNothingCounted(run);
            EXPECT_EQ(message_reports::Holding(reportOf(missing)), 1u)
                << "the rebuilt player reports its file once";
        }
        if (row.road == Road::kNameChangedWhilePlaying)
        {
            auto* entry =
                dynamic_cast<Ctl_Text*>(FindTitled(plugin->App().GetDocument()->GetTopContainer(), L"Take"));
            ASSERT_NE(entry, nullptr);
            bool changed = false;
            const Counted run = RunWithGui(
                *plugin, [&] { return message_reports::Holding(reportOf(missingLater)) > 0; },
                [&](bool heard)
                {
                    // Once the first file has been heard, the user types another name.
                    if (heard && !changed)
                    {
                        AsTheUser([&] { entry->SetValueFromText(0, missingLater); });
                        changed = true;
                    }
                });
            ExpectNothingCounted(run);
            EXPECT_GT(run.peak, 0.0f) << "the first file played";
            EXPECT_EQ(message_reports::Holding(reportOf(missingLater)), 1u);
        }
        // More ticks bring nothing more.
        for (int32_t tick = 0; tick < 5; ++tick)
            TickByHand();
        EXPECT_EQ(MessageBoxSink::Count(), 1u);
        plugin.reset();
    }
    MessageBoxSink::Clear();
    SetModuleFilePath(L"");
}

namespace sampler_rt
{
// Two banks of 60 presets with names of the full 20 characters: the Patch list of either is long.
sf2_writer::Bytes TwoLongBanksFont()
{
    using namespace sf2_writer;
    Font font;
    Sample s;
    s.data.assign(400, 8000);
    font.samples = {s};
    font.instruments = {{"i", {SampleZone(0)}}};
    for (uint16_t bank : {uint16_t(0), uint16_t(2)})
    {
        for (uint16_t program = 0; program < 60; ++program)
        {
            std::string name = "Long preset name " + std::to_string(100 + program);
            font.presets.push_back({name, program, bank, {InstrumentZone(0)}});
        }
    }
    return Build(font);
}
} // namespace sampler_rt

// A bank chosen in the wired Bank list gives the Patch list the new bank's names, which the audio side
// takes in a block: from the GUI thread at once, and from another thread or the audio thread at the GUI
// side's next tick.
TEST(AllocationFreeSoundfontPlayer, ABankChosenFromAnyThreadAllocatesNothingOnTheAudioThread)
{
    using namespace sampler_rt;
    ASSERT_TRUE(AllocationScope::IsCounting());
    FreezeGuiTimer();
    BoundFile file(SoundfontPlayerListsProject(L"KvSb", L"long.sf2", TwoLongBanksFont()));
    auto plugin = Start(file);
    ASSERT_NE(plugin, nullptr);
    int32_t bankParameter = -1;
    for (int32_t i = 0; i < plugin->getAeffect()->numParams; ++i)
    {
        char name[80] = {};
        plugin->getAeffect()->dispatcher(plugin->getAeffect(), effGetParamName, i, 0, name, 0);
        if (std::string(name) == "Bank")
            bankParameter = i;
    }
    ASSERT_GE(bankParameter, 0);
    RunBlocks(*plugin, 4, [](int32_t) { return true; });
    ASSERT_TRUE(TickByHand());

    enum class From
    {
        kGuiThread,
        kOtherThread,
        kAudioThread,
    };
    const struct
    {
        const char* name;
        From from;
    } rows[] = {{"the GUI thread", From::kGuiThread},
                {"another thread", From::kOtherThread},
                {"the audio thread", From::kAudioThread}};
    float bank = 1.0f;
    for (int round = 0; round < 2; ++round)
    {
        for (const auto& row : rows)
        {
            SCOPED_TRACE(row.name);
            bank = 1.0f - bank;
            if (row.from == From::kGuiThread)
                plugin->setParameter(bankParameter, bank);
            else if (row.from == From::kOtherThread)
                std::thread([&] { plugin->setParameter(bankParameter, bank); }).join();
            const Counted chosen = RunBlocks(*plugin, 2,
                                             [&](int32_t n)
                                             {
                                                 if (n == 0 && row.from == From::kAudioThread)
                                                     plugin->setParameter(bankParameter, bank);
                                                 return true;
                                             });
            ASSERT_TRUE(TickByHand());
            const Counted told = RunBlocks(*plugin, 4, [](int32_t) { return true; });
            ExpectNothingCounted(chosen);
            ExpectNothingCounted(told);
        }
    }
    plugin.reset();
    ThawGuiTimer();
}
