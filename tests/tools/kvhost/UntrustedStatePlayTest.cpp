// State from outside the plug-in (a bound project, a host's chunk) that carries values no session could
// have saved: the plug-in must play on, finitely and in bounded time, and a chunk it refuses must leave
// its state as it was.

#include "HostChunks.h"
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
constexpr int32_t kBlockFrames = 512;
constexpr int32_t kHugeRate = 1174405122;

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
struct UntrustedSession
{
    explicit UntrustedSession(const std::string& path, bool resume = true) : host(path)
    {
        host.Dispatch(effOpen);
        host.Dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
        host.Dispatch(effSetBlockSize, 0, kBlockFrames);
        if (resume)
            host.Dispatch(effMainsChanged, 0, 1);
    }
    AEffect* Effect() const { return host.Effect(); }
    std::vector<uint8_t> Chunk(bool program) { return GetChunk(host, program); }
    VstIntPtr SetChunk(std::vector<uint8_t> chunk, bool program)
    {
        return play_test::SetChunk(host, chunk, program);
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
        std::vector<std::vector<float>> buffers(static_cast<size_t>(channels),
                                                std::vector<float>(kBlockFrames));
        std::vector<float*> pointers;
        for (auto& b : buffers)
            pointers.push_back(b.data());
        std::vector<float> played;
        for (int b = 0; b < blocks; ++b)
        {
            Effect()->processReplacing(Effect(), nullptr, pointers.data(), kBlockFrames);
            played.insert(played.end(), buffers[0].begin(), buffers[0].end());
        }
        return played;
    }
    PluginHost host;
};

size_t NonFinite(const std::vector<float>& samples)
{
    return static_cast<size_t>(
        std::count_if(samples.begin(), samples.end(), [](float x) { return !std::isfinite(x); }));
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
    const std::string printed =
        RunHostWithMessages({plugin, "-q", "--seconds", "0.2", "-o", (folder.path / "out.wav").string()},
                            folder.path / "printed.txt", status);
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
        UntrustedSession session(plugin.path);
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
        UntrustedSession session(plugin.path);
        ASSERT_EQ(session.SetChunk(chunk, false), 1) << rate;
        const std::vector<float> played = session.Play(8);
        EXPECT_EQ(NonFinite(played), 0u) << rate;
        if (rate > 0)
        {
            EXPECT_EQ(played, atLargest) << rate;
        }
    }
}

namespace
{
// The poly synth's current-program chunk: every float parameter's value sits behind its type id 6 and
// the count 1.
std::vector<size_t> FloatValueOffsets(const std::vector<uint8_t>& chunk)
{
    const uint8_t pattern[8] = {6, 0, 0, 0, 1, 0, 0, 0};
    std::vector<size_t> offsets;
    for (auto at = chunk.begin();
         (at = std::search(at, chunk.end(), std::begin(pattern), std::end(pattern))) != chunk.end(); ++at)
    {
        offsets.push_back(static_cast<size_t>(at - chunk.begin()) + 8);
    }
    return offsets;
}

// A held note: three blocks on, then released for another twenty.
std::vector<float> PlayNote(UntrustedSession& session)
{
    session.Send(0x90, 60, 100);
    std::vector<float> played = session.Play(3);
    session.Send(0x80, 60, 0);
    const std::vector<float> tail = session.Play(20);
    played.insert(played.end(), tail.begin(), tail.end());
    return played;
}
} // namespace

TEST(UntrustedState, TwoDamagedProgramChunksInARowLeaveThePolySynthFinite)
{
    RunLoadTimeRegistrations();
    BoundProjectCopy plugin("kv-untrusted-poly-", "PolySynth.so",
                            PolySynthProject(ModuleRegistry::Instance()));
    UntrustedSession session(plugin.path);
    const std::vector<uint8_t> original = session.Chunk(true);
    ASSERT_EQ(original.size(), 202u);
    // An automation id made -256, then the release knob's value made a NaN.
    std::vector<uint8_t> first = original;
    std::fill(first.begin() + 191, first.begin() + 195, uint8_t(0));
    std::vector<uint8_t> second = original;
    std::fill(second.begin() + 172, second.begin() + 179, uint8_t(0xFF));
    EXPECT_EQ(session.SetChunk(first, true), 1);
    EXPECT_EQ(session.SetChunk(second, true), 1);
    // The NaN is refused: the knob keeps its value, and what the second chunk does carry is taken.
    EXPECT_EQ(session.Chunk(true), original);
    const std::vector<float> played = PlayNote(session);
    EXPECT_EQ(NonFinite(played), 0u);
    EXPECT_GT(*std::max_element(played.begin(), played.end()), 0.01f);
}

TEST(UntrustedState, NoFloatAChunkCarriesMakesThePolySynthSoundNonFinite)
{
    RunLoadTimeRegistrations();
    BoundProjectCopy plugin("kv-untrusted-floats-", "PolySynth.so",
                            PolySynthProject(ModuleRegistry::Instance()));
    std::vector<uint8_t> original;
    {
        UntrustedSession session(plugin.path);
        original = session.Chunk(true);
    }
    const std::vector<size_t> offsets = FloatValueOffsets(original);
    ASSERT_GE(offsets.size(), 6u);
    const float hostile[] = {std::nanf(""), -std::nanf(""), INFINITY, -INFINITY, 1e30f, -1e30f, 3.4e38f};
    for (const float value : hostile)
    {
        UntrustedSession session(plugin.path);
        std::vector<uint8_t> chunk = original;
        for (const size_t at : offsets)
            std::memcpy(chunk.data() + at, &value, 4);
        EXPECT_EQ(session.SetChunk(chunk, true), 1) << value;
        const std::vector<float> played = PlayNote(session);
        EXPECT_EQ(NonFinite(played), 0u) << value;
        for (int32_t i = 0; i < session.Effect()->numParams; ++i)
        {
            const float normalized = session.Effect()->getParameter(session.Effect(), i);
            EXPECT_TRUE(normalized >= 0.0f && normalized <= 1.0f) << value << " parameter " << i;
        }
    }
}

// Cuts of a valid chunk, in the bank and the one-program form, are refused and leave the whole
// state (every program, not only the one the chunk is for) as it was; the whole chunk is then taken.
TEST(UntrustedState, RefusedChunkPrefixesLeaveTheStateAsItWas)
{
    RunLoadTimeRegistrations();
    BoundProjectCopy plugin("kv-untrusted-prefix-", "PolySynth.so",
                            PolySynthProject(ModuleRegistry::Instance()));
    for (const bool programForm : {false, true})
    {
        SCOPED_TRACE(programForm ? "program" : "bank");
        UntrustedSession session(plugin.path);
        AEffect* effect = session.Effect();
        for (int32_t i = 0; i < effect->numParams; ++i)
            effect->setParameter(effect, i, 0.25f);
        std::string name = "Saved";
        session.host.Dispatch(effSetProgramName, 0, 0, name.data());
        const std::vector<uint8_t> valid = session.Chunk(programForm);
        for (int32_t i = 0; i < effect->numParams; ++i)
            effect->setParameter(effect, i, 0.75f);
        name = "Playing";
        session.host.Dispatch(effSetProgramName, 0, 0, name.data());
        const std::vector<uint8_t> before = session.Chunk(false);
        ASSERT_NE(session.Chunk(programForm), valid);
        // The bank chunk holds 128 program names: every cut through its head, its first names and its
        // values, and one in every 61 bytes of the names between.
        std::vector<size_t> cuts;
        for (size_t size = 1; size < valid.size(); ++size)
        {
            if (size < 512 || size + 512 > valid.size() || size % 61 == 0)
                cuts.push_back(size);
        }
        for (const size_t size : cuts)
        {
            std::vector<uint8_t> prefix(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(size));
            EXPECT_EQ(session.SetChunk(prefix, programForm), 0) << size;
            ASSERT_EQ(session.Chunk(false), before) << "after the first " << size << " bytes";
        }
        EXPECT_EQ(session.SetChunk(valid, programForm), 1);
        EXPECT_EQ(session.Chunk(programForm), valid);
    }
}
