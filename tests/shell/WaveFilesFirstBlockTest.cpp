#include "support/AllocationCounter.h"
#include "support/ModuleSearch.h"
#include "support/TestFiles.h"

#include "shell/AudioThreadRuns.h"
#include "shell/HandTick.h"
#include "shell/MessageReports.h"
#include "shell/PluginTestSupport.h"

#include "modules/samples_io/WaveTestFiles.h"
#include "panel/CControl.h"
#include "platform/win32/CodePages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

// What a project's wave files do in the first blocks of an engine, offline and in a real-time host, from
// a new instance, a second one and an engine rebuilt at another rate: a "Wave Player" whose file is named
// by the project plays its first frame in the first block, and a "Wave Recorder" whose file cannot be
// made stops the engine after that block. The host's audio thread allocates, frees and locks nothing.

using namespace plugin_test;

// Named, not anonymous: the test sources compile in batches.
namespace wave_first_block
{
namespace fs = std::filesystem;
using namespace test_files;

constexpr int32_t kBlock = 512;
constexpr intptr_t kOffline = 4;
constexpr intptr_t kRealTime = 2;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kHeldToZero = false; // the sanitizers' runtimes own the heap and the lock calls
#else
constexpr bool kHeldToZero = true;
#endif

// The process level the host reports; read by the plug-in on the audio thread.
std::atomic<intptr_t> g_processLevel{kRealTime};

VstIntPtr LevelHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    switch (opcode)
    {
        case audioMasterVersion:
            return 2400;
        case audioMasterWantMidi:
        case audioMasterProcessEvents:
            return 1;
        case audioMasterGetCurrentProcessLevel:
            return g_processLevel.load();
        default:
            return 0;
    }
}

// The first output of `blocks` blocks played on a fresh thread, as a host's audio thread plays them.
struct Played
{
    std::vector<float> left;
    audio_thread::Counted counted;
    int64_t bytesRead = -1; // by the blocks' thread, -1 where the system does not count them
};

Played Play(KvVst& plugin, int32_t blocks)
{
    Played played;
    played.left.assign(static_cast<size_t>(blocks) * kBlock, 0.0f);
    std::vector<float> right(kBlock);
    std::thread audio(
        [&]
        {
            const int64_t readBefore = BytesReadByThisThread();
            {
                AllocationScope scope;
                for (int32_t n = 0; n < blocks; ++n)
                {
                    float* outputs[] = {played.left.data() + static_cast<size_t>(n) * kBlock, right.data()};
                    plugin.processReplacing(nullptr, outputs, kBlock);
                }
                played.counted.allocations = scope.Count();
                played.counted.frees = scope.Frees();
                played.counted.locks = scope.Locks();
            }
            if (readBefore >= 0)
                played.bytesRead = BytesReadByThisThread() - readBefore;
        });
    audio.join();
    return played;
}

void ExpectNothingCounted(const audio_thread::Counted& run)
{
    if (!kHeldToZero)
        return;
    EXPECT_EQ(run.allocations, 0);
    EXPECT_EQ(run.frees, 0);
    EXPECT_EQ(run.locks, 0);
}

void SuspendAndResume(KvVst& plugin, float newRate)
{
    AEffect* effect = plugin.getAeffect();
    effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, newRate);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
}

// The last frame that carried sound, or -1.
int64_t LastSounding(const std::vector<float>& left)
{
    for (size_t t = left.size(); t-- > 0;)
        if (left[t] != 0.0f)
            return static_cast<int64_t>(t);
    return -1;
}

ProjectWriter::Container* TopWithOutput(ProjectWriter& writer, const wchar_t* uniqueId,
                                        ProjectWriter::Plug*& output)
{
    writer.GetHeader().uniqueIdText = uniqueId;
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    output = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Out").second;
    return top;
}

// A "Wave Player" (or an "Audio In" whose "Mode" comes from a "List Entry" titled "Mode") playing the
// project's file name from its default gate, its left output the plug-in's output.
std::vector<uint8_t> PlayerProject(const std::wstring& fileName, bool audioIn)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    ProjectWriter::Plug* output = nullptr;
    auto* top = TopWithOutput(writer, L"KvWf", output);
    auto* player = writer.AddModule(top, audioIn ? L"Audio In" : L"Wave Player", L"Player");
    writer.SetPlugDefault(writer.PlugNamed(player, L"File Name"), fileName);
    if (audioIn)
    {
        auto* entry = writer.AddModule(top, L"List Entry", L"Mode");
        writer.SetPlugDefault(writer.PlugNamed(entry, L"patchValue", 0), L"0");
        writer.Connect(writer.PlugNamed(entry, L"Choice"), writer.PlugNamed(player, L"Mode"));
    }
    writer.Connect(writer.PlugNamed(player, L"Left Out"), output);
    return writer.Write();
}

// "1 KHz Tone" into a "Wave Recorder" and the plug-in's output. The take's name is the project's, or
// the text of a "Text Entry" titled "Take".
std::vector<uint8_t> RecorderProject(const std::wstring& takePath, bool entered)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    ProjectWriter::Plug* output = nullptr;
    auto* top = TopWithOutput(writer, L"KvWg", output);
    auto* tone = writer.AddModule(top, L"1 KHz Tone", L"Tone");
    auto* recorder = writer.AddModule(top, L"Wave Recorder", L"Recorder");
    if (entered)
    {
        auto* entry = writer.AddModule(top, L"Text Entry", L"Take");
        writer.SetPlugDefault(writer.PlugNamed(entry, L"patchValue", 0), takePath);
        writer.Connect(writer.PlugNamed(entry, L"Text Out"), writer.PlugNamed(recorder, L"File Name"));
    }
    else
    {
        writer.SetPlugDefault(writer.PlugNamed(recorder, L"File Name"), takePath);
    }
    writer.SetPlugDefault(writer.PlugNamed(recorder, L"Time Limit"), L"4");
    writer.Connect(writer.PlugNamed(tone, L"Signal Out"), writer.PlugNamed(recorder, L"Left (Mono)"));
    writer.Connect(writer.PlugNamed(tone, L"Signal Out"), output);
    return writer.Write();
}

enum class Road
{
    kNew,
    kSecondInstance,
    kRebuilt, // suspended, a new rate, resumed
};

struct Row
{
    const char* name;
    intptr_t level;
    Road road;
};

const Row kRows[] = {
    {"offline", kOffline, Road::kNew},
    {"real time", kRealTime, Road::kNew},
    {"offline, a second instance", kOffline, Road::kSecondInstance},
    {"real time, a second instance", kRealTime, Road::kSecondInstance},
    {"offline, rebuilt at 48 kHz", kOffline, Road::kRebuilt},
    {"real time, rebuilt at 48 kHz", kRealTime, Road::kRebuilt},
};

// The plug-ins whose first blocks a row looks at, started as the row says: the first instance after a
// rebuild, or both of two instances.
std::vector<std::unique_ptr<KvVst>> StartForRow(const BoundFile& file, const Row& row)
{
    std::vector<std::unique_ptr<KvVst>> plugins;
    plugins.push_back(audio_thread::Start(file, &LevelHost, 44100.0f, kBlock));
    if (plugins.back() == nullptr)
        return {};
    if (row.road == Road::kSecondInstance)
        plugins.push_back(audio_thread::Start(file, &LevelHost, 44100.0f, kBlock));
    if (row.road == Road::kRebuilt)
    {
        Play(*plugins.front(), 8);
        SuspendAndResume(*plugins.front(), 48000.0f);
    }
    return plugins;
}
} // namespace wave_first_block

// A static gate plays the file from the first frame of the first block: its head was read before that
// block, off the host's audio thread, which only plays it.
TEST(WaveFilesFirstBlockThreads, APlayersFileSoundsFromTheFirstFrameOfTheFirstBlock)
{
    using namespace wave_first_block;
    ASSERT_TRUE(AllocationScope::IsCounting());
    TempFolder folder("kv-wave-first");
    std::vector<float> values(1000);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(static_cast<int32_t>(i % 89) - 44) / 64.0f + 0.01f; // never 0
    wavetest::WriteBytes(folder.path / "take.wav", wavetest::WaveFile(values, 1, 44100, 1, 16));
    BoundFile file(PlayerProject(Utf8ToWString((folder.path / "take.wav").string()), false));

    for (const Row& row : kRows)
    {
        SCOPED_TRACE(row.name);
        g_processLevel = row.level;
        auto plugins = StartForRow(file, row);
        ASSERT_FALSE(plugins.empty());
        for (auto& plugin : plugins)
        {
            const Played played = Play(*plugin, 4);
            ExpectNothingCounted(played.counted);
            EXPECT_LT(played.bytesRead, 1000) << "the processing thread read the file";
            // Every frame of the file where it runs at its own rate; its first frame also at 48 kHz.
            const size_t checked = row.road == Road::kRebuilt ? 1 : values.size();
            for (size_t t = 0; t < checked; ++t)
                ASSERT_NEAR(played.left[t], 0.5f * values[t], 1e-4f) << "frame " << t;
            EXPECT_NE(LastSounding(played.left), -1);
        }
    }
    SetModuleFilePath(L"");
}

// A take whose folder does not exist: the file is refused when the engine starts, the user is told, and
// the first block, which plays, is the last.
TEST(WaveFilesFirstBlockThreads, ATakeThatCannotBeMadeStopsTheEngineAfterTheFirstBlock)
{
    using namespace wave_first_block;
    ASSERT_TRUE(AllocationScope::IsCounting());
    TempFolder folder("kv-take-first");
    const std::wstring takePath = Utf8ToWString((folder.path / "no such folder" / "take.wav").string());
    BoundFile file(RecorderProject(takePath, false));

    for (const Row& row : kRows)
    {
        SCOPED_TRACE(row.name);
        MessageBoxSink::Clear();
        g_processLevel = row.level;
        auto plugins = StartForRow(file, row);
        ASSERT_FALSE(plugins.empty());
        for (auto& plugin : plugins)
        {
            const Played played = Play(*plugin, 8);
            ExpectNothingCounted(played.counted);
            EXPECT_EQ(LastSounding(played.left), kBlock - 1);
        }
        TickByHand();
        EXPECT_GE(message_reports::Holding(L"Wave Recorder : File open error : " + takePath), 1u);
        plugins.clear();
        EXPECT_FALSE(fs::exists(folder.path / "no such folder"));
    }
    SetModuleFilePath(L"");
}

// A take named by a text entry is set up by the first block: offline that block waits for the writer to
// make the file, so a refusal stops the engine after it as well. A take that can be made records from the
// first frame.
TEST(WaveFilesFirstBlockThreads, ATakeNamedWhileProcessingIsDecidedInTheFirstBlockOffline)
{
    using namespace wave_first_block;
    TempFolder folder("kv-take-entered");
    g_processLevel = kOffline;
    struct Case
    {
        const char* name;
        fs::path take;
        bool made;
    };
    const Case cases[] = {
        {"a folder that does not exist", folder.path / "no such folder" / "take.wav", false},
        {"a folder that exists", folder.path / "take.wav", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BoundFile file(RecorderProject(Utf8ToWString(c.take.string()), true));
        auto plugin = audio_thread::Start(file, &LevelHost, 44100.0f, kBlock);
        ASSERT_NE(plugin, nullptr);
        const Played played = Play(*plugin, 8);
        EXPECT_EQ(LastSounding(played.left), c.made ? 8 * kBlock - 1 : kBlock - 1);
        plugin.reset(); // completes the take
        ASSERT_EQ(fs::exists(c.take), c.made);
        if (c.made)
        {
            const auto bytes = wavetest::ReadBytes(c.take);
            ASSERT_EQ(bytes.size(), 44u + 2u * 8 * kBlock) << "every frame from the first";
        }
    }
    SetModuleFilePath(L"");
}

// Changes that only take effect at the next start ("Mode" of an "Audio In", the take's name) are
// reported from the processing thread, which allocates, frees and locks nothing from its first block on.
TEST(WaveFilesFirstBlockThreads, ChangesWhileRunningAreReportedWithoutAllocating)
{
    using namespace wave_first_block;
    ASSERT_TRUE(AllocationScope::IsCounting());
    TempFolder folder("kv-wave-change");
    std::vector<float> values(5000, 0.25f);
    wavetest::WriteBytes(folder.path / "take.wav", wavetest::WaveFile(values, 1, 44100, 1, 16));
    struct Case
    {
        const char* name;
        std::vector<uint8_t> project;
        const wchar_t* control;
        std::wstring newValue;
        std::wstring report;
    };
    const Case cases[] = {
        {"Audio In, Mode", PlayerProject(Utf8ToWString((folder.path / "take.wav").string()), true), L"Mode",
         L"1", L"Audio In : For change to take effect, Restart sound"},
        {"Wave Recorder, File Name",
         RecorderProject(Utf8ToWString((folder.path / "first.wav").string()), true), L"Take",
         Utf8ToWString((folder.path / "second.wav").string()),
         L"Wave Recorder : For change to take effect, Restart sound"},
    };
    g_processLevel = kRealTime;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MessageBoxSink::Clear();
        BoundFile file(c.project);
        auto plugin = audio_thread::Start(file, &LevelHost, 44100.0f, kBlock);
        ASSERT_NE(plugin, nullptr);
        auto* control =
            dynamic_cast<CControl*>(FindTitled(plugin->App().GetDocument()->GetTopContainer(), c.control));
        ASSERT_NE(control, nullptr);
        ExpectNothingCounted(Play(*plugin, 4).counted);
        AsTheUser([&] { control->SetValueFromText(0, c.newValue); });
        const Played played = Play(*plugin, 4);
        ExpectNothingCounted(played.counted);
        // The report reaches the user once the GUI side has read it; the bound only guards against a hang.
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (message_reports::Holding(c.report) == 0 && std::chrono::steady_clock::now() < guard)
        {
            TickByHand();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(message_reports::Holding(c.report), 1u);
        plugin.reset();
    }
    MessageBoxSink::Clear();
    SetModuleFilePath(L"");
}
