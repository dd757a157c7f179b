#include "modules/samples_io/ug_wave_in.h"

#include "WaveTestFiles.h"
#include "core/Datatype.h"
#include "engine/DspEvent.h"
#include "engine/queues/QueueMessageHeader.h"
#include "support/FileNameCases.h"
#include "support/ModuleTestBench.h"
#include "support/PinTableCheck.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace wavetest;

namespace
{
namespace fs = std::filesystem;
using namespace test_files;

class WavePlayerFilesThreads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kv-waveplayer-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // A player on the bench playing the bytes as the file "take".
    ug_wave_in& Player(ModuleTestBench& bench, const Bytes& file)
    {
        const fs::path path = folder / "take.wav";
        WriteBytes(path, file);
        bench.files.emplace_back(L"take", path.wstring());
        auto& player = bench.Add<ug_wave_player>();
        bench.SetInput(player, L"File Name", L"take");
        bench.Record(player, L"Left Out");
        bench.Record(player, L"Right Out");
        return player;
    }

    static std::vector<std::wstring> Reports(const ModuleTestBench& bench)
    {
        std::vector<std::wstring> texts;
        for (const auto& m : bench.Messages())
            if (m.id == QueueMessageId::mbox)
                texts.push_back(m.Text());
        return texts;
    }

    fs::path folder;
};

// Distinct 16-bit values, so that a frame played out of place shows.
std::vector<float> Ramp(size_t frames)
{
    std::vector<float> v(frames);
    for (size_t i = 0; i < frames; ++i)
        v[i] = static_cast<float>(static_cast<int>(i % 997) - 498) / 1024.0f;
    return v;
}
} // namespace

TEST(WavePlayer, PinTablesAsSavedProjectsAddressThem)
{
    const std::wstring help =
        L"Enter the .WAV filename.  Check the menu 'Audio - Preferences' for the default directory.";
    ug_wave_in in;
    const std::vector<ExpectedPinRow> rows = {
        {L"Gate", 0, DT_AUDIO, L"1", L"", 0x1, L"Triggers wave file playback", &in.gate},
        {L"Pitch Shift", 0, DT_AUDIO, L"5", L"100, 0, 10, 0", 0x1, L"1 Volt per Octave, 5V = Original Pitch",
         &in.pitch},
        {L"Left Out", 1, DT_AUDIO, L"", L"", 0, L"", &in.leftOut},
        {L"Right Out", 1, DT_AUDIO, L"", L"", 0, L"", &in.rightOut},
        {L"File Name", 0, DT_TEXT, L"Wavefile", L"wav", 0x10, help, &in.fileName},
        {L"Mode", 0, DT_ENUM, L"1", L"File,Soundcard In", 0,
         L"Selects either live audio or Wave file playback", &in.mode},
    };
    ExpectPinTable(in, rows);

    ug_wave_player player;
    std::vector<ExpectedPinRow> playerRows(rows.begin(), rows.begin() + 5);
    playerRows[0].defaultText = L"10";
    for (size_t i = 0; i < playerRows.size(); ++i)
        playerRows[i].member = std::nullopt;
    ExpectPinTable(player, playerRows);
    EXPECT_EQ(player.mode, ug_wave_in::kModeFile);
}

TEST(WavePlayer, PitchStepIsClampedBeforeConversion)
{
    struct Case
    {
        float pitch;
        double fileRate;
        int32_t step;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {0.5f, 44100, 0x1000000},
        {0.5f, 22050, 0x800000},
        {1.0f, 44100, 0x20000000},
        {0.0f, 44100, 0x80000},
        {1.0f, 192000, ug_wave_in::kMaxStep},
        {100.0f, 44100, ug_wave_in::kMaxStep},
        {inf, 44100, ug_wave_in::kMaxStep},
        {-inf, 44100, 0},
        {std::numeric_limits<float>::quiet_NaN(), 44100, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ug_wave_in::PitchStep(c.pitch, 44100.0, c.fileRate), c.step)
            << c.pitch << " " << c.fileRate;
}

TEST_F(WavePlayerFilesThreads, FilePlaysFromTheFirstSampleAtHalfLevelThenGoesStatic)
{
    // Longer than the buffer, so it refills several times.
    const std::vector<float> values = Ramp(10000);
    ModuleTestBench bench(44100.0f, 512);
    auto& player = Player(bench, WaveFile(values, 1, 44100, 1, 16));
    bench.Run(10500);
    const std::vector<float> left = bench.Output(player, L"Left Out");
    const std::vector<float> right = bench.Output(player, L"Right Out");
    for (size_t t = 0; t < values.size(); ++t)
    {
        ASSERT_NEAR(left[t], 0.5f * values[t], 1e-6f) << "sample " << t;
        ASSERT_EQ(right[t], left[t]) << "sample " << t;
    }
    for (size_t t = values.size(); t < left.size(); ++t)
        ASSERT_EQ(left[t], 0.0f) << "sample " << t;

    int64_t staticAt = -1;
    for (const auto& e : bench.Events(player, L"Left Out"))
        if (e.type == UET_EVENT_STREAMING_STOP)
            staticAt = e.time;
    EXPECT_EQ(staticAt, static_cast<int64_t>(values.size()));
    EXPECT_TRUE(Reports(bench).empty());
}

// However many players an engine has, one loader thread reads their files, and it goes with the engine.
TEST_F(WavePlayerFilesThreads, EveryPlayerOfAnEngineIsServedByOneLoaderThread)
{
    const int32_t before = WaveFileLoader::RunningThreads();
    {
        ModuleTestBench bench(44100.0f, 512);
        std::vector<ug_wave_in*> players;
        for (int i = 0; i < 4; ++i)
        {
            const std::wstring name = L"take" + std::to_wstring(i);
            const fs::path path = folder / (name + L".wav");
            WriteBytes(path, WaveFile(std::vector<float>(600, 0.125f * (i + 1)), 1, 44100, 1, 16));
            bench.files.emplace_back(name, path.wstring());
            ug_wave_in& player = bench.Add<ug_wave_player>();
            bench.SetInput(player, L"File Name", name);
            bench.Record(player, L"Left Out");
            players.push_back(&player);
        }
        bench.Run(1024);
        EXPECT_EQ(WaveFileLoader::RunningThreads(), before + 1);
        for (int i = 0; i < 4; ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_TRUE(players[i]->FileLoaded());
            const std::vector<float> left = bench.Output(*players[i], L"Left Out");
            EXPECT_NEAR(left[0], 0.5f * 0.125f * (i + 1), 1e-4f);
            EXPECT_EQ(left[700], 0.0f);
        }
    }
    EXPECT_EQ(WaveFileLoader::RunningThreads(), before);
}

TEST_F(WavePlayerFilesThreads, TransposedPlaybackFollowsTheSignalAcrossRefills)
{
    // A stereo float file of a 300 Hz sine (left) and cosine (right); any glitch at a refill would
    // stand far above the interpolation's error.
    constexpr int kFrames = 20000;
    std::vector<float> values;
    for (int i = 0; i < kFrames; ++i)
    {
        const double phase = 2.0 * std::numbers::pi * 300.0 * i / 44100.0;
        values.push_back(static_cast<float>(0.8 * std::sin(phase)));
        values.push_back(static_cast<float>(0.6 * std::cos(phase)));
    }
    const Bytes file = WaveFile(values, 2, 44100, 3, 32);
    for (const float volts : {5.0f, 6.0f, 4.0f, 5.5f, 7.3f})
    {
        SCOPED_TRACE(volts);
        ModuleTestBench bench(44100.0f, 256);
        auto& player = Player(bench, file);
        bench.SetInput(player, L"Pitch Shift", volts / 10.0f);
        constexpr int kSamples = 3000;
        bench.Run(kSamples);
        const std::vector<float> left = bench.Output(player, L"Left Out");
        const std::vector<float> right = bench.Output(player, L"Right Out");
        const int32_t step = ug_wave_in::PitchStep(volts / 10.0f, 44100.0, 44100.0);
        float worst = 0.0f;
        for (int t = 0; t < kSamples; ++t)
        {
            const double position = static_cast<double>(t) * step / 16777216.0;
            if (position < 4.0)
                continue; // the taps still reach into the silence before the file
            const double phase = 2.0 * std::numbers::pi * 300.0 * position / 44100.0;
            worst = std::max(worst, std::abs(left[t] - static_cast<float>(0.4 * std::sin(phase))));
            worst = std::max(worst, std::abs(right[t] - static_cast<float>(0.3 * std::cos(phase))));
        }
        EXPECT_LT(worst, 2e-3f);
    }
}

TEST_F(WavePlayerFilesThreads, LargestStepRunsThroughTheFileWithinTheBuffer)
{
    // 127 frames a sample: every sample moves the read position, many samples need a refill.
    const std::vector<float> values = Ramp(2 * 9000);
    struct Case
    {
        const char* name;
        std::function<float(int64_t)> pitch;
    };
    const Case cases[] = {
        {"10 V", [](int64_t) { return 1.0f; }},
        {"wild streaming pitch",
         [](int64_t t)
         {
             const float wild[] = {1e30f, -1e30f, std::numeric_limits<float>::quiet_NaN(), 0.73f, 3.0f};
             return wild[t % 5];
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModuleTestBench bench(44100.0f, 64);
        auto& player = Player(bench, WaveFile(values, 2, 192000, 1, 16));
        bench.StreamInput(player, L"Pitch Shift", c.pitch);
        bench.Run(4096);
        const std::vector<float> left = bench.Output(player, L"Left Out");
        for (float v : left)
            ASSERT_TRUE(std::isfinite(v) && std::abs(v) <= 1.0f);
        bool wentStatic = false;
        for (const auto& e : bench.Events(player, L"Left Out"))
            wentStatic |= e.type == UET_EVENT_STREAMING_STOP && e.time > 0;
        EXPECT_TRUE(wentStatic);
    }
}

TEST_F(WavePlayerFilesThreads, NonFiniteFloatSamplesNeverLeaveThePlayer)
{
    // 1000 NaN and infinite samples among a quiet signal, transposed so the taps mix them in.
    std::vector<float> values(2 * 3000, 0.25f);
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (size_t i = 0; i < 1000; ++i)
        values[6 * i + 1] = bad[i % 3];
    for (const float volts : {5.0f, 5.7f})
    {
        SCOPED_TRACE(volts);
        ModuleTestBench bench(44100.0f, 256);
        auto& player = Player(bench, WaveFile(values, 2, 44100, 3, 32));
        bench.SetInput(player, L"Pitch Shift", volts / 10.0f);
        bench.Run(3500);
        const std::vector<float> left = bench.Output(player, L"Left Out");
        const std::vector<float> right = bench.Output(player, L"Right Out");
        for (size_t t = 0; t < left.size(); ++t)
        {
            ASSERT_TRUE(std::isfinite(left[t]) && std::isfinite(right[t])) << "sample " << t;
            ASSERT_LE(std::abs(right[t]), 0.5f) << "sample " << t;
        }
        EXPECT_NEAR(left[100], 0.125f, 1e-3f);
    }
}

// A stereo frame whose value tells its place (period 65521, prime, so an offset by a chunk or a head
// shows): left, then right = -left.
std::vector<float> PlacedFrames(size_t frames)
{
    std::vector<float> v(2 * frames);
    for (size_t i = 0; i < frames; ++i)
    {
        v[2 * i] = static_cast<float>(i % 65521) / 65536.0f - 0.5f;
        v[2 * i + 1] = -v[2 * i];
    }
    return v;
}

// Files longer than what the player holds in memory stream through the loader; every frame must come in
// its place across the head, the ring's chunks, restarts and loops that reach past the head.
TEST_F(WavePlayerFilesThreads, StreamedFilesPlayEveryFrameInPlace)
{
    constexpr int64_t kFrames = 200000; // 1.6 MB of stereo floats: the head holds a third of it
    const std::vector<float> values = PlacedFrames(kFrames);
    struct Case
    {
        const char* name;
        std::vector<Chunk> after;
        std::function<float(int64_t)> gate;
        int64_t samples;
        std::function<int64_t(int64_t)> frameAt; // -1: silence
    };
    const Case cases[] = {
        {"played through, then restarted in the middle",
         {},
         [](int64_t t) { return t < 90000 || t >= 120000 ? 1.0f : 0.0f; },
         120000 + kFrames + 100,
         [](int64_t t)
         {
             const int64_t f = t < 120000 ? t : t - 120000;
             return f < kFrames ? f : -1;
         }},
        {"a loop that starts and ends past the head",
         {Smpl({{100000, 190000, 0}})},
         [](int64_t) { return 1.0f; },
         400000,
         [](int64_t t) { return t < 190000 ? t : 100000 + (t - 190000) % 90000; }},
        {"a short loop past the head",
         {Smpl({{150000, 150500, 0}})},
         [](int64_t) { return 1.0f; },
         170000,
         [](int64_t t) { return t < 150500 ? t : 150000 + (t - 150500) % 500; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModuleTestBench bench(44100.0f, 512);
        auto& player = Player(bench, WaveFile(values, 2, 44100, 3, 32, {}, c.after));
        bench.StreamInput(player, L"Gate", c.gate);
        bench.Run(c.samples);
        ASSERT_TRUE(player.FileLoaded());
        ASSERT_FALSE(player.Stream()->Data().Whole());
        const std::vector<float> left = bench.Output(player, L"Left Out");
        const std::vector<float> right = bench.Output(player, L"Right Out");
        for (int64_t t = 0; t < c.samples; ++t)
        {
            const int64_t f = c.frameAt(t);
            const float want = f < 0 ? 0.0f : 0.5f * values[size_t(2 * f)];
            ASSERT_NEAR(left[size_t(t)], want, 1e-6f) << "sample " << t << ", frame " << f;
            ASSERT_NEAR(right[size_t(t)], -want, 1e-6f) << "sample " << t << ", frame " << f;
        }
    }
}

// Players of one file share what is held of it, whether on disk or carried by the project; the rest each
// reads through its own bounded ring.
TEST_F(WavePlayerFilesThreads, PlayersOfOneFileShareItsHeads)
{
    const Bytes file = WaveFile(PlacedFrames(100000), 2, 44100, 3, 32);
    WriteBytes(folder / "take.wav", file);
    WriteBytes(folder / "other.wav", file);
    for (const std::wstring name : {L"take", L"C:\\Samples\\carried.wav"})
    {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        ModuleTestBench bench(44100.0f, 512);
        bench.files.emplace_back(L"take", (folder / "take.wav").wstring());
        bench.files.emplace_back(L"other", (folder / "other.wav").wstring());
        bench.embedded.emplace_back(L"carried.wav", file);
        std::vector<ug_wave_in*> players;
        for (const std::wstring& each : {name, name, std::wstring(L"other")})
        {
            players.push_back(&bench.Add<ug_wave_player>());
            bench.SetInput(*players.back(), L"File Name", each);
        }
        bench.Run(1024);
        for (const ug_wave_in* player : players)
            ASSERT_TRUE(player->FileLoaded());
        EXPECT_EQ(&players[0]->Stream()->Data(), &players[1]->Stream()->Data());
        EXPECT_NE(&players[0]->Stream()->Data(), &players[2]->Stream()->Data());
        EXPECT_NE(players[0]->Stream(), players[1]->Stream());
    }
}

TEST_F(WavePlayerFilesThreads, RisingGateRestartsTheFileAndAFallLetsItPlayOn)
{
    const std::vector<float> values = Ramp(1000);
    ModuleTestBench bench(44100.0f, 128);
    auto& player = Player(bench, WaveFile(values, 1, 44100, 1, 16));
    bench.StreamInput(player, L"Gate",
                      [](int64_t t) { return (t >= 100 && t < 300) || t >= 500 ? 0.5f : 0.0f; });
    bench.Run(700);
    const std::vector<float> left = bench.Output(player, L"Left Out");
    for (int t = 0; t < 100; ++t)
        ASSERT_EQ(left[t], 0.0f) << t;
    for (int t = 100; t < 500; ++t)
        ASSERT_NEAR(left[t], 0.5f * values[t - 100], 1e-6f) << t;
    for (int t = 500; t < 700; ++t)
        ASSERT_NEAR(left[t], 0.5f * values[t - 500], 1e-6f) << t;
}

TEST_F(WavePlayerFilesThreads, LoopRepeatsWhileTheGateStaysHigh)
{
    const std::vector<float> values = Ramp(300);
    ModuleTestBench bench(44100.0f, 512);
    auto& player = Player(bench, WaveFile(values, 1, 44100, 1, 16, {}, {Smpl({{100, 200, 0}})}));
    bench.Run(10000); // several refills of looped frames
    const std::vector<float> left = bench.Output(player, L"Left Out");
    for (int t = 0; t < 10000; ++t)
    {
        const int frame = t < 200 ? t : 100 + (t - 200) % 100;
        ASSERT_NEAR(left[t], 0.5f * values[frame], 1e-6f) << t;
    }
}

TEST_F(WavePlayerFilesThreads, UnplayableFilesReportOnceAndStaySilent)
{
    const Bytes data = Encode({0.1f, 0.2f}, 1, 16);
    struct Case
    {
        const char* name;
        Bytes file;
        std::wstring report;
    };
    const Case cases[] = {
        {"not a RIFF file", Bytes(64, 0),
         L"Can't open: take. Check: filename is correct, check it's a WAVE file"},
        {"no channels", Riff("WAVE", {Fmt(1, 0, 44100, 16, 2), {"data", data}}),
         L"This is not a valid WAVE file format (no channels)"},
        {"truncated data", Riff("WAVE", {Fmt(1, 1, 44100, 16), {"data", data, 4000}}),
         L"This is not a valid WAVE file format"},
        {"four channels", Riff("WAVE", {Fmt(1, 4, 44100, 16), {"data", data}}),
         L"Multichannel WAVE file format is not supported"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModuleTestBench bench(44100.0f, 256);
        auto& player = Player(bench, c.file);
        bench.StreamInput(player, L"Gate", [](int64_t t) { return (t / 100) % 2 ? 1.0f : 0.0f; });
        bench.Run(1024);
        for (float v : bench.Output(player, L"Left Out"))
            ASSERT_EQ(v, 0.0f);
        const auto reports = Reports(bench);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find(c.report), std::wstring::npos)
            << std::string(reports[0].begin(), reports[0].end());
        EXPECT_FALSE(player.FileLoaded());
    }
}

TEST_F(WavePlayerFilesThreads, MissingFileIsReportedByName)
{
    ModuleTestBench bench(44100.0f, 256);
    auto& player = bench.Add<ug_wave_player>();
    bench.SetInput(player, L"File Name", L"nowhere");
    bench.Record(player, L"Left Out");
    bench.Run(512);
    const auto reports = Reports(bench);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find(L"Can't open: nowhere. Check: filename is correct, check it's a WAVE file"),
              std::wstring::npos);
}

// A name never leads a player out of the data folder, whatever the shell would find for it; what it
// refuses it says why, in a message of reasonable length.
TEST_F(WavePlayerFilesThreads, FileNamesFollowTheDataFolderRuleAndEveryRefusalSaysWhy)
{
    const Bytes wave = WaveFile(Ramp(500), 1, 44100, 1, 16);
    const fs::path file = folder / "take.wav";
    WriteBytes(file, wave);
    for (const bool audioIn : {false, true})
    {
        for (const auto& c : file_name_cases::Cases(file, L"Carried.WAV"))
        {
            SCOPED_TRACE(std::string(audioIn ? "Audio In: " : "Wave Player: ") + c.what);
            ModuleTestBench bench(44100.0f, 256);
            bench.files.emplace_back(c.name, file.wstring()); // what a shell without the rule would open
            bench.embedded.emplace_back(L"carried.wav", wave);
            ug_wave_in& player = audioIn ? bench.Add<ug_wave_in>() : bench.Add<ug_wave_player>();
            if (audioIn)
                bench.SetInput(player, L"Mode", 0.0f);
            bench.SetInput(player, L"File Name", c.name);
            bench.Record(player, L"Left Out");
            bench.Run(1024);
            EXPECT_EQ(player.FileLoaded(), c.opens);
            const auto reports = Reports(bench);
            if (c.report.empty())
            {
                EXPECT_TRUE(reports.empty());
                EXPECT_NEAR(bench.Output(player, L"Left Out")[10], 0.5f * Ramp(500)[10], 1e-4f);
                continue;
            }
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_NE(reports[0].find(c.report), std::wstring::npos)
                << std::string(reports[0].begin(), reports[0].end());
            EXPECT_LT(reports[0].size(), 600u);
        }
    }
}

TEST_F(WavePlayerFilesThreads, AudioInLiveModePlaysNothingAndAModeChangeAsksForARestart)
{
    {
        // Left at its defaults: "Soundcard In", and "Wavefile" names no file; nothing is read or reported.
        ModuleTestBench bench(44100.0f, 256);
        auto& in = bench.Add<ug_wave_in>();
        bench.Record(in, L"Left Out");
        bench.Run(1024);
        for (float v : bench.Output(in, L"Left Out"))
            ASSERT_EQ(v, 0.0f);
        EXPECT_TRUE(Reports(bench).empty());
        EXPECT_FALSE(in.FileLoaded());
    }
    ModuleTestBench bench(44100.0f, 256);
    auto& in = bench.Add<ug_wave_in>();
    bench.SetInput(in, L"Mode", 1.0f);
    bench.SetInput(in, L"Mode", 0.0f, 600);
    bench.Record(in, L"Left Out");
    bench.Run(1024);
    const auto reports = Reports(bench);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find(L"For change to take effect, Restart sound"), std::wstring::npos);
}

namespace
{
// Whether every other thread of this process sleeps (none running or waiting for the disk) twice in a
// row; the deadline only keeps a thread that never sleeps from hanging the test.
bool OtherThreadsSleepSoon()
{
    const std::string self = std::to_string(::gettid());
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int quiet = 0; quiet < 2;)
    {
        if (std::chrono::steady_clock::now() > guard)
            return false;
        bool asleep = true;
        for (const auto& task : fs::directory_iterator("/proc/self/task"))
        {
            if (task.path().filename() == self)
                continue;
            std::ifstream in(task.path() / "stat");
            std::string line;
            std::getline(in, line);
            // The state follows the command name, which is in parentheses and may hold anything.
            const size_t close = line.rfind(')');
            if (close != std::string::npos && close + 2 < line.size() &&
                (line[close + 2] == 'R' || line[close + 2] == 'D'))
                asleep = false;
        }
        quiet = asleep ? quiet + 1 : 0;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}
} // namespace

// A real-time host (process level 2) never waits: the file is read by the player's loader thread, the
// player is silent until the head of the data is in, then a static high gate starts it at that sample,
// and the rest streams in while it plays.
TEST_F(WavePlayerFilesThreads, RealTimeHostNeverReadsTheFileOnTheProcessingThread)
{
    if (BytesReadByThisThread() < 0)
        GTEST_SKIP() << "the system keeps no count of a thread's reads";
    const std::vector<float> values = Ramp(1 << 19); // 1 MB of 16-bit frames: twice what is held
    ModuleTestBench bench(44100.0f, 512);
    bench.processLevel = 2;
    auto& player = Player(bench, WaveFile(values, 1, 44100, 1, 16));
    const int64_t before = BytesReadByThisThread();
    bench.Run(512);
    // The guard only keeps a load that never ends from hanging the test.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (player.Loading() && std::chrono::steady_clock::now() < guard)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        bench.Run(512);
    }
    const int64_t loadedAt = bench.Now();
    ASSERT_TRUE(player.FileLoaded()) << "the file never loaded";
    ASSERT_FALSE(player.Stream()->Data().Whole());
    // Through the whole file, every 64 blocks (64 KB of the file, an eighth of what the stream's ring
    // holds) once the loader has done what the blocks woke it for: a host whose loader keeps up, on a
    // machine however busy. (A real-time host's stream that falls behind plays silence; that is not
    // what this checks.)
    for (int32_t block = 0; bench.Now() < loadedAt + int64_t(values.size()); ++block)
    {
        if (block % 64 == 0)
        {
            // Looked at from a thread of its own: this thread's count of reads is the one checked.
            bool asleep = false;
            std::thread([&asleep] { asleep = OtherThreadsSleepSoon(); }).join();
            ASSERT_TRUE(asleep) << "the loader never went back to sleep";
        }
        bench.Run(512);
    }
    const int64_t readHere = BytesReadByThisThread() - before;
    EXPECT_LT(readHere, 64 * 1024) << "the processing thread read the file";

    const std::vector<float> left = bench.Output(player, L"Left Out");
    for (int64_t t = 0; t < loadedAt - 512; ++t)
        ASSERT_EQ(left[size_t(t)], 0.0f) << t;
    // Frame 0 of the ramp is -498/1024: the file plays from its start, at half level.
    int64_t start = -1;
    for (int64_t t = loadedAt - 512; t < loadedAt + 512 && start < 0; ++t)
        if (std::fabs(left[size_t(t)] - 0.5f * values[0]) < 1e-3f)
            start = t;
    ASSERT_GE(start, 0);
    // The end of the file came through the stream.
    int64_t inPlace = 0;
    const int64_t last = start + int64_t(values.size()) - 8;
    for (int64_t t = last - 4096; t < last; ++t)
        inPlace += std::fabs(left[size_t(t)] - 0.5f * values[size_t(t - start)]) < 1e-3f;
    EXPECT_GT(inPlace, 4000);
}
