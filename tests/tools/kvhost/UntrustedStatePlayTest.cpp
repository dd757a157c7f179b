// State from outside the plug-in (a bound project, a host's chunk) that carries values no session could
// have saved: the plug-in must play on, finitely and in bounded time, and a chunk it refuses must leave
// its state as it was.

#include "PlayTestSupport.h"
#include "tools/kvhost/PluginHost.h"

#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "core/HostControls.h"
#include "document/writer/ProjectWriter.h"
#include "examples/ExampleProjects.h"
#include "shell/LoadTimeRegistrations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace play_test;

namespace
{
constexpr int32_t kFrames = 512;
constexpr int32_t kHugeRate = 1174405122;

// Runs kvhost with both its output streams read back: the plug-in's message boxes go to standard error.
std::string RunHostWithMessages(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                                int& status)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(KV_KVHOST_PATH));
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::filesystem::path out = folder / "printed.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> env = SpawnEnvironment();
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    status = -1;
    if (posix_spawn(&pid, KV_KVHOST_PATH, &actions, nullptr, argv.data(), envp.data()) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A "1 KHz Tone" in a sub-container run at the given oversampling rate, out to the plug-in's output.
std::vector<uint8_t> OversampledToneProject(int32_t rate)
{
    RunLoadTimeRegistrations();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvOs";
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto out = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    auto* sub = writer.AddContainer(top, L"Fast");
    writer.SetHostControl(sub, HC_OVERSAMPLING_RATE, rate);
    writer.SetHostControl(sub, HC_OVERSAMPLING_FILTER, 5);
    auto* tone = writer.AddModule(sub, L"1 KHz Tone", L"Tone");
    auto* subIo = writer.AddModule(sub, L"IO Mod", L"SubIO");
    auto pair = writer.PairContainerIo(sub, subIo, 1, DT_AUDIO, L"Out");
    writer.Connect(writer.PlugNamed(tone, L"Signal Out"), pair.second);
    writer.Connect(pair.first, out.second);
    return writer.Write();
}

// A host session on a plug-in copy, resumed unless asked not to.
struct Session
{
    explicit Session(const std::string& path, bool resume = true) : host(path)
    {
        host.Dispatch(effOpen);
        host.Dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
        host.Dispatch(effSetBlockSize, 0, kFrames);
        if (resume)
            host.Dispatch(effMainsChanged, 0, 1);
    }
    AEffect* Effect() const { return host.Effect(); }
    std::vector<uint8_t> Chunk(bool program)
    {
        void* data = nullptr;
        const VstIntPtr size = host.Dispatch(effGetChunk, program ? 1 : 0, 0, &data);
        if (data == nullptr || size <= 0)
            return {};
        const auto* bytes = static_cast<const uint8_t*>(data);
        return {bytes, bytes + size};
    }
    VstIntPtr SetChunk(std::vector<uint8_t> chunk, bool program)
    {
        return host.Dispatch(effSetChunk, program ? 1 : 0, static_cast<VstIntPtr>(chunk.size()), chunk.data());
    }
    void Send(uint8_t status, uint8_t key, uint8_t velocity)
    {
        VstMidiEvent e{};
        e.type = kVstMidiType;
        e.byteSize = sizeof(VstMidiEvent);
        e.midiData[0] = static_cast<char>(status);
        e.midiData[1] = static_cast<char>(key);
        e.midiData[2] = static_cast<char>(velocity);
        std::vector<uint8_t> header(VstEventsSize(1), 0);
        auto* list = reinterpret_cast<VstEvents*>(header.data());
        list->numEvents = 1;
        VstEventPointers(list)[0] = reinterpret_cast<VstEvent*>(&e);
        host.Dispatch(effProcessEvents, 0, 0, list);
    }
    // The first output of the blocks rendered.
    std::vector<float> Play(int blocks)
    {
        const int32_t channels = std::max(Effect()->numOutputs, 1);
        std::vector<std::vector<float>> buffers(static_cast<size_t>(channels), std::vector<float>(kFrames));
        std::vector<float*> pointers;
        for (auto& b : buffers)
            pointers.push_back(b.data());
        std::vector<float> played;
        for (int b = 0; b < blocks; ++b)
        {
            Effect()->processReplacing(Effect(), nullptr, pointers.data(), kFrames);
            played.insert(played.end(), buffers[0].begin(), buffers[0].end());
        }
        return played;
    }
    PluginHost host;
};

size_t NonFinite(const std::vector<float>& samples)
{
    return static_cast<size_t>(std::count_if(samples.begin(), samples.end(), [](float x) { return !std::isfinite(x); }));
}

// Where the chunk holds a one-program enum value: its type id 0, count 1, then the value.
size_t FindEnumValue(const std::vector<uint8_t>& chunk, int32_t value)
{
    uint8_t pattern[12] = {};
    const int32_t fields[3] = {0, 1, value};
    std::memcpy(pattern, fields, sizeof(pattern));
    const auto at = std::search(chunk.begin(), chunk.end(), std::begin(pattern), std::end(pattern));
    return at == chunk.end() ? std::string::npos : static_cast<size_t>(at - chunk.begin()) + 8;
}
} // namespace

TEST(UntrustedState, ProjectAskingForAHugeOversamplingRatePlaysAtTheLargestAndSaysSo)
{
    PlayFolder folder("kv-oversampling-");
    const std::string plugin = (folder.path / "Oversampled.so").string();
    ASSERT_TRUE(WritePluginWithProject(OversampledToneProject(kHugeRate), plugin));
    int status = -1;
    const std::string printed = RunHostWithMessages(
        {plugin, "-q", "--seconds", "0.2", "-o", (folder.path / "out.wav").string()}, folder.path, status);
    ASSERT_TRUE(ExitedCleanly(status)) << printed;
    EXPECT_NE(printed.find("asks for 1174405122 times oversampling. It runs at 32 times"), std::string::npos)
        << printed;
    const auto channels = ReadFloatWav(folder.path / "out.wav");
    ASSERT_FALSE(channels.empty());
    EXPECT_EQ(NonFinite(channels[0]), 0u);
    EXPECT_GT(*std::max_element(channels[0].begin(), channels[0].end()), 0.4f);
}

TEST(UntrustedState, ChunkCarryingAHugeOversamplingRatePlaysAsTheLargest)
{
    BoundProjectCopy plugin("kv-oversampling-chunk-", "Oversampled.so", OversampledToneProject(3));
    std::vector<uint8_t> largest;
    std::vector<float> atLargest;
    {
        Session session(plugin.path);
        largest = session.Chunk(false);
        const size_t at = FindEnumValue(largest, 3);
        ASSERT_NE(at, std::string::npos);
        const int32_t rate = 32;
        std::memcpy(largest.data() + at, &rate, 4);
        ASSERT_EQ(session.SetChunk(largest, false), 1);
        atLargest = session.Play(8);
    }
    for (const int32_t rate : {kHugeRate, INT32_MAX, INT32_MIN + 1, INT32_MIN})
    {
        std::vector<uint8_t> chunk = largest;
        const size_t at = FindEnumValue(chunk, 32);
        ASSERT_NE(at, std::string::npos);
        std::memcpy(chunk.data() + at, &rate, 4);
        Session session(plugin.path);
        ASSERT_EQ(session.SetChunk(chunk, false), 1) << rate;
        const std::vector<float> played = session.Play(8);
        EXPECT_EQ(NonFinite(played), 0u) << rate;
        if (rate > 0)
        {
            EXPECT_EQ(played, atLargest) << rate;
        }
    }
}
