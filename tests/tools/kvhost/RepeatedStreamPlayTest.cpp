// "Wave Player" repeating parts of files longer than it holds in memory, played by the command-line host:
// every pass of a loop and every restart equals the file, offline and in real time, whether the loop lies
// in the held head of the data, starts there and reaches past it, or lies wholly in the streamed part.

#include "PlayTestSupport.h"
#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "document/writer/ProjectWriter.h"
#include "modules/samples_io/WaveTestFiles.h"
#include "platform/win32/CodePages.h"
#include "shell/LoadTimeRegistrations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using namespace play_test;

namespace
{
constexpr int kEngineRate = 44100;
// Four file frames a sample at the pitch of 5 V (an exact step), so a few passes of long loops take a
// short render.
constexpr int kFrameStep = 4;
constexpr uint32_t kFileRate = kEngineRate * kFrameStep;
constexpr uint32_t kFileFrames = 220000; // 1.76 MB of stereo floats; the player holds 512 KB of its start
constexpr uint32_t kHeadFrames = 512 * 1024 / 8;

// The left sample of a frame tells its place (period 65521, prime, so a frame off by a chunk or a head
// shows); the right is its negation.
float LoopFrameValue(uint64_t frame)
{
    return static_cast<float>(frame % 65521) / 65536.0f - 0.5f;
}

struct LoopCase
{
    const char* name;
    uint32_t start; // frames; the end is not played
    uint32_t end;
};

constexpr LoopCase kLoops[] = {
    {"a loop inside the head", 10000, 50000},
    {"a loop from inside the head to past it", 30000, 100000},
    // Its return reaches the head's end within the frames one refill converts.
    {"a loop from just before the head's end to past it", kHeadFrames - 100, 140000},
    {"a loop past the head, longer than a head", 80000, 180000},
};
static_assert(kLoops[0].end < kHeadFrames && kLoops[1].start < kHeadFrames && kLoops[1].end > kHeadFrames &&
              kLoops[2].end - kLoops[2].start > kHeadFrames && kLoops[3].start > kHeadFrames &&
              kLoops[3].end - kLoops[3].start > kHeadFrames);

wavetest::Bytes PlacedFile(uint32_t frames, const std::vector<wavetest::Chunk>& after)
{
    std::vector<float> values(2 * size_t(frames));
    for (size_t f = 0; f < frames; ++f)
    {
        values[2 * f] = LoopFrameValue(f);
        values[2 * f + 1] = -LoopFrameValue(f);
    }
    return wavetest::WaveFile(values, 2, kFileRate, 3, 32, {}, after);
}

wavetest::Bytes LoopedFile(const LoopCase& loop)
{
    return PlacedFile(kFileFrames, {wavetest::Smpl({{loop.start, loop.end, 0}})});
}

// One "Wave Player" a file, each started by its default gate, each one's left output a plug-in output.
std::vector<uint8_t> PlayersProject(const std::vector<std::wstring>& wavePaths)
{
    RunLoadTimeRegistrations();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvLs";
    auto* top = writer.AddContainer(writer.Root(), L"Players");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    for (size_t i = 0; i < wavePaths.size(); ++i)
    {
        auto* player = writer.AddModule(top, L"Wave Player", L"Player " + std::to_wstring(i + 1));
        writer.SetPlugDefault(writer.PlugNamed(player, L"File Name"), wavePaths[i]);
        auto out = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Out " + std::to_wstring(i + 1));
        writer.Connect(writer.PlugNamed(player, L"Left Out"), out.second);
    }
    return writer.Write();
}
} // namespace

TEST(RepeatedStreamPlay, EveryPassOfALoopEqualsTheFileOfflineAndInRealTime)
{
    PlayFolder folder("kv-repeated-stream-play-");
    std::vector<std::wstring> paths;
    for (size_t i = 0; i < std::size(kLoops); ++i)
    {
        const std::filesystem::path wave = folder.path / ("loop" + std::to_string(i) + ".wav");
        wavetest::WriteBytes(wave, LoopedFile(kLoops[i]));
        paths.push_back(Utf8ToWString(wave.string()));
    }
    const std::string plugin = (folder.path / "Players.so").string();
    ASSERT_TRUE(WritePluginWithProject(PlayersProject(paths), plugin));

    // The first pass and two repeats of the longest loop, with room for a real-time start.
    constexpr int64_t kPlayedFrames = 180000 + 2 * 100000;
    constexpr int64_t kSamples = kPlayedFrames / kFrameStep + kEngineRate / 4;
    for (const bool realtime : {false, true})
    {
        SCOPED_TRACE(realtime ? "real time, blocks paced by the clock" : "offline");
        const std::filesystem::path out = folder.path / "out.wav";
        std::vector<std::string> arguments = {
            plugin,    "-q",        "--rate",    std::to_string(kEngineRate),
            "--block", "512",       "--seconds", std::to_string(double(kSamples) / kEngineRate),
            "-o",      out.string()};
        if (realtime)
            arguments.push_back("--realtime");
        int status = -1;
        const std::string printed = RunHost(arguments, folder.path / "stdout.txt", status);
        ASSERT_TRUE(ExitedCleanly(status)) << printed;
        const auto channels = ReadFloatWav(out);
        ASSERT_EQ(channels.size(), std::size(kLoops));
        for (size_t i = 0; i < std::size(kLoops); ++i)
        {
            const LoopCase& loop = kLoops[i];
            SCOPED_TRACE(loop.name);
            const std::vector<float>& played = channels[i];
            ASSERT_GE(played.size(), size_t(kSamples) - 1);
            // Frame 0 is -0.5: the first sample that sounds is the file's start.
            int64_t start = -1;
            for (size_t t = 0; t < played.size() && start < 0; ++t)
                if (played[t] != 0.0f)
                    start = int64_t(t);
            ASSERT_GE(start, 0) << "the file never sounded";
            ASSERT_LE(start + kPlayedFrames / kFrameStep, int64_t(played.size())) << "the file sounded late";
            const uint32_t length = loop.end - loop.start;
            for (int64_t t = start; t < start + kPlayedFrames / kFrameStep; ++t)
            {
                const int64_t f = (t - start) * kFrameStep;
                const int64_t frame = f < loop.end ? f : loop.start + (f - loop.end) % length;
                const int64_t pass = f < loop.end ? 0 : 1 + (f - loop.end) / length;
                const float want = 0.5f * LoopFrameValue(uint64_t(frame));
                if (std::fabs(played[size_t(t)] - want) > 1e-6f)
                {
                    ADD_FAILURE() << "sample " << t << " is " << played[size_t(t)] << ", not frame " << frame
                                  << " of pass " << pass << " (" << want << ")";
                    break;
                }
            }
        }
    }
}

// A file played to its end and started again: the stream, idle since it delivered the end, is asked for
// what follows the head as the restart plays the head, so the second play is whole in real time too.
TEST(RepeatedStreamPlay, AFilePlayedToItsEndAndStartedAgainEqualsTheFile)
{
    PlayFolder folder("kv-repeated-stream-play-");
    constexpr uint32_t kFrames = 100000; // the stream past the head fits the ring at once
    const std::filesystem::path wave = folder.path / "take.wav";
    wavetest::WriteBytes(wave, PlacedFile(kFrames, {}));
    RunLoadTimeRegistrations();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvRs";
    writer.GetHeader().pluginFlags = 1;
    auto* top = writer.AddContainer(writer.Root(), L"Player");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto midiIn = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
    auto out = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Out");
    // The kick's trigger gates the player: each kick note starts the file.
    auto* drums = writer.AddModule(top, L"Drum Trigger", L"Drums");
    auto* player = writer.AddModule(top, L"Wave Player", L"Player");
    writer.SetPlugDefault(writer.PlugNamed(player, L"File Name"), Utf8ToWString(wave.string()));
    writer.Connect(midiIn.second, writer.PlugNamed(drums, L"MIDI In"));
    writer.Connect(writer.PlugNamed(drums, L"Kick Trig"), writer.PlugNamed(player, L"Gate"));
    writer.Connect(writer.PlugNamed(player, L"Left Out"), out.second);
    const std::string plugin = (folder.path / "Player.so").string();
    ASSERT_TRUE(WritePluginWithProject(writer.Write(), plugin));
    // 480 ticks a quarter note at 120 beats a minute: a tick is 1/960 s. The first play ends by 0.6 s.
    WriteBytes(
        folder.path / "kicks.mid",
        StandardMidiFile(
            {{10, {0x90, 36, 127}}, {20, {0x80, 36, 0}}, {768, {0x90, 36, 127}}, {778, {0x80, 36, 0}}}));

    constexpr int64_t kPlaySamples = kFrames / kFrameStep;
    for (const bool realtime : {false, true})
    {
        SCOPED_TRACE(realtime ? "real time, blocks paced by the clock" : "offline");
        const std::filesystem::path rendered = folder.path / "out.wav";
        std::vector<std::string> arguments = {plugin,    "--midi", (folder.path / "kicks.mid").string(),
                                              "-q",      "--rate", std::to_string(kEngineRate),
                                              "--block", "512",    "--seconds",
                                              "1.5",     "-o",     rendered.string()};
        if (realtime)
            arguments.push_back("--realtime");
        int status = -1;
        const std::string printed = RunHost(arguments, folder.path / "stdout.txt", status);
        ASSERT_TRUE(ExitedCleanly(status)) << printed;
        const auto channels = ReadFloatWav(rendered);
        ASSERT_EQ(channels.size(), 1u);
        const std::vector<float>& played = channels[0];
        // The second play starts at the first sound after the second kick.
        const auto secondKick = size_t(768 * kEngineRate / 960);
        int64_t restart = -1;
        for (size_t t = secondKick; t < played.size() && restart < 0; ++t)
            if (played[t] != 0.0f)
                restart = int64_t(t);
        ASSERT_GE(restart, 0) << "the file never sounded again";
        EXPECT_EQ(played[size_t(restart) - 1], 0.0f) << "the first play ran on into the second kick";
        ASSERT_LE(restart + kPlaySamples, int64_t(played.size()));
        for (int64_t t = restart; t < restart + kPlaySamples; ++t)
        {
            const float want = 0.5f * LoopFrameValue(uint64_t((t - restart) * kFrameStep));
            ASSERT_NEAR(played[size_t(t)], want, 1e-6f)
                << "sample " << t << ", frame " << (t - restart) * kFrameStep;
        }
    }
}
