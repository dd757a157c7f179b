// "Wave Player" in a plug-in played by the command-line host from a file far larger than it holds in
// memory: the host's peak memory stays small, the file sounds from the first sample offline and, in real
// time, from the start of a block once its head is in, every frame in its place.

#include "PlayTestSupport.h"
#include "WavePlayerProject.h"
#include "platform/win32/CodePages.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/resource.h>

#include <cmath>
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
    const Case cases[] = {
        // Three seconds: past what the player holds of the file, into the stream.
        {"offline", {}, 3.0, true},
        // Two seconds of blocks paced by the clock are only a bound on how long the loader may take to
        // read the head of the file, not the behaviour checked.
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
        int64_t start = -1;
        for (size_t t = 0; t < channels[0].size() && start < 0; ++t)
            if (channels[0][t] != 0.0f)
                start = int64_t(t);
        ASSERT_GE(start, 0) << "the file never sounded (in real time: its head was not read within the run)";
        if (c.waitsForTheFile)
        {
            EXPECT_EQ(start, 0) << "the offline render did not wait for the file";
        }
        else
        {
            // The player takes the loaded file at the start of a block and plays the whole block;
            // silence before it is the loader still reading, never a wait on the audio thread.
            EXPECT_EQ(start % kBlock, 0) << "the sound began inside a block, at sample " << start;
        }
        // From its first sound every frame comes in its place, at half level.
        for (size_t t = size_t(start); t < channels[0].size(); ++t)
        {
            const float want = 0.5f * PlacedValue(t - size_t(start));
            ASSERT_NEAR(channels[0][t], want, 1e-6f) << "sample " << t;
            ASSERT_NEAR(channels[1][t], -want, 1e-6f) << "sample " << t;
        }
    }
}
