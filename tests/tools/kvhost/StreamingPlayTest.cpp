// "Wave Player" in a plug-in played by the command-line host from a file far larger than it holds in
// memory: the host's peak memory stays small and the file sounds from the first sample, its head (read
// when the engine starts) every frame in its place. After the head, offline every frame is in its
// place; in real time a frame is in its place or, where the loader fell behind, silent, never torn or
// out of order, so a busy machine can thin the sound but not garble it.

#include "PlayTestSupport.h"
#include "WavePlayerProject.h"
#include "platform/win32/CodePages.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace play_test;

namespace
{
// The host is built as this test program is: a sanitizer's runtime in this process means a sanitized host.
bool HostIsSanitized()
{
    return ::dlsym(RTLD_DEFAULT, "__sanitizer_get_current_allocated_bytes") != nullptr;
}

constexpr int kStreamRate = 44100;
constexpr uint64_t kStreamFrames = (256ull << 20) / 8; // 256 MB of stereo floats
// What the player holds of the file from the engine's start: 512 KiB of stereo floats.
constexpr uint64_t kStreamHeadFrames = (512u << 10) / 8;

// The left sample of a frame tells its place; the right is its negation.
float PlacedValue(uint64_t frame)
{
    return static_cast<float>(frame % 65521) / 65536.0f - 0.5f;
}

void WriteLargeStereoFloatWave(const std::filesystem::path& path)
{
    std::ofstream out(path, std::ios::binary);
    auto put32 = [&out](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&out](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto dataBytes = static_cast<uint32_t>(kStreamFrames * 8);
    out.write("RIFF", 4);
    put32(dataBytes + 36);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(3);
    put16(2);
    put32(kStreamRate);
    put32(kStreamRate * 8);
    put16(8);
    put16(32);
    out.write("data", 4);
    put32(dataBytes);
    std::vector<float> block;
    constexpr uint64_t kBlockFrames = 1 << 16;
    for (uint64_t first = 0; first < kStreamFrames; first += kBlockFrames)
    {
        block.clear();
        for (uint64_t f = first; f < first + kBlockFrames && f < kStreamFrames; ++f)
        {
            block.push_back(PlacedValue(f));
            block.push_back(-PlacedValue(f));
        }
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 4));
    }
}

struct MeasuredHostRun
{
    int status = -1;
    long peakKilobytes = -1; // the host process's largest resident set
    std::string printed;
};

// Runs the host and takes its own resource use as it ends (not that of other children of the test).
MeasuredHostRun RunHostMeasured(const std::vector<std::string>& arguments,
                                const std::filesystem::path& stdoutFile)
{
    std::vector<char*> argv{const_cast<char*>(KV_KVHOST_PATH)};
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env = SpawnEnvironment();
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    MeasuredHostRun run;
    pid_t pid = 0;
    if (posix_spawn(&pid, KV_KVHOST_PATH, &actions, nullptr, argv.data(), envp.data()) == 0)
    {
        rusage usage{};
        if (wait4(pid, &run.status, 0, &usage) == pid)
            run.peakKilobytes = usage.ru_maxrss;
    }
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(stdoutFile);
    run.printed.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}
} // namespace

TEST(StreamingPlay, AFileOfAQuarterGigabytePlaysAtOnceInLittleMemory)
{
    PlayFolder folder("kv-streaming-play-");
    const std::filesystem::path wave = folder.path / "large.wav";
    WriteLargeStereoFloatWave(wave);
    ASSERT_EQ(std::filesystem::file_size(wave), kStreamFrames * 8 + 44);
    const std::string plugin = (folder.path / "Player.so").string();
    ASSERT_TRUE(WritePluginWithProject(
        WavePlayerProject(L"KvSp", Utf8ToWString(wave.string()), {L"Left", L"Right"}), plugin));

    struct Case
    {
        const char* name;
        std::vector<std::string> options;
        double seconds;
        bool waitsForTheFile; // offline the render waits for the disk; in real time it never does
    };
    constexpr int32_t kBlock = 512;
    // Past what the player holds of the file, into the stream.
    const Case cases[] = {
        {"offline", {}, 3.0, true},
        {"real time, blocks paced by the clock", {"--realtime"}, 2.0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::filesystem::path out = folder.path / "out.wav";
        std::vector<std::string> arguments = {plugin,      "-q",
                                              "--rate",    std::to_string(kStreamRate),
                                              "--block",   std::to_string(kBlock),
                                              "--seconds", std::to_string(c.seconds),
                                              "-o",        out.string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const MeasuredHostRun run = RunHostMeasured(arguments, folder.path / "stdout.txt");
        ASSERT_TRUE(ExitedCleanly(run.status)) << run.printed;
        EXPECT_GT(run.peakKilobytes, 0);
        // A sanitizer's shadow memory and its quarantine of freed blocks make a sanitized host's peak say
        // nothing of the player; the plain build holds the bound.
        if (!HostIsSanitized())
        {
            EXPECT_LT(run.peakKilobytes, 100 * 1024) << "the host's peak memory grew with the file";
        }

        const auto channels = ReadFloatWav(out);
        ASSERT_EQ(channels.size(), 2u);
        ASSERT_EQ(channels[0].size(), size_t(c.seconds * kStreamRate));
        // The head is read on the thread that starts the engine, before any block, on any machine.
        ASSERT_EQ(channels[0][0], 0.5f * PlacedValue(0)) << "the file did not sound from the first sample";
        size_t silent = 0;
        for (size_t t = 0; t < channels[0].size(); ++t)
        {
            const float want = 0.5f * PlacedValue(t);
            const bool inPlace =
                std::fabs(channels[0][t] - want) <= 1e-6f && std::fabs(channels[1][t] + want) <= 1e-6f;
            // Where the stream fell behind a real-time host, the frame is silent in both channels.
            const bool dropped = !c.waitsForTheFile && t >= kStreamHeadFrames && channels[0][t] == 0.0f &&
                                 channels[1][t] == 0.0f;
            silent += !inPlace && dropped ? 1 : 0;
            ASSERT_TRUE(inPlace || dropped) << "sample " << t << ": " << channels[0][t] << ", "
                                            << channels[1][t] << " for " << want << ", " << -want;
        }
        std::printf("%s: %zu frames silent where the stream fell behind\n", c.name, silent);
    }
}
