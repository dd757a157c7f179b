// More keys struck at one frame than a patch has voices, played through the bound plug-in as a host plays
// it: whatever ends the notes (their note-offs, All Sound Off, All Notes Off, or the host suspending and
// resuming the plug-in), every voice falls silent within its release, and a chord afterwards sounds.

#include "PlayTestSupport.h"

#include "tools/kvhost/HostEventList.h"
#include "tools/kvhost/PluginHost.h"

#include "catalogue/ModuleRegistry.h"
#include "examples/poly_synth.h"
#include "examples/voice_bench.h"
#include "platform/win32/MessageBox.h"
#include "shell/LoadTimeRegistrations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace
{
constexpr int32_t kStealRate = 44100;
constexpr int32_t kStealBlock = 512;

// The host's side: fixed blocks, each with the MIDI given for it, the loudest sample of each block kept.
class StealSession
{
public:
    explicit StealSession(const std::string& plugin) : host(plugin), buffer(kStealBlock)
    {
        host.Dispatch(effOpen);
        host.Dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(kStealRate));
        host.Dispatch(effSetBlockSize, 0, kStealBlock);
        host.Dispatch(effMainsChanged, 0, 1);
    }
    ~StealSession() { host.Dispatch(effMainsChanged, 0, 0); }

    // One block with the messages at their frames; its peak.
    float Block(const std::vector<std::pair<int32_t, std::vector<uint8_t>>>& messages = {})
    {
        events.Clear();
        for (const auto& [frame, bytes] : messages)
            events.Add(bytes, frame);
        if (VstEvents* list = events.Build())
            host.Dispatch(effProcessEvents, 0, 0, list);
        float* outputs[] = {buffer.data(), buffer.data()};
        host.Effect()->processReplacing(host.Effect(), nullptr, outputs, kStealBlock);
        float peak = 0.0f;
        for (float s : buffer)
            peak = std::max(peak, std::fabs(s));
        return peak;
    }

    // The peak over the given number of silent blocks.
    float Blocks(int32_t count)
    {
        float peak = 0.0f;
        for (int32_t i = 0; i < count; ++i)
            peak = std::max(peak, Block());
        return peak;
    }

    void SuspendAndResume()
    {
        host.Dispatch(effMainsChanged, 0, 0);
        host.Dispatch(effMainsChanged, 0, 1);
    }

private:
    PluginHost host;
    std::vector<float> buffer;
    HostEventList events;
};

int32_t BlocksOf(double seconds)
{
    return static_cast<int32_t>(std::ceil(seconds * kStealRate / kStealBlock));
}

std::vector<std::pair<int32_t, std::vector<uint8_t>>> Keys(int32_t first, int32_t count, uint8_t status,
                                                           int32_t frame)
{
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> keys;
    for (int32_t i = 0; i < count; ++i)
        keys.push_back(
            {frame,
             {status, static_cast<uint8_t>(first + i), static_cast<uint8_t>(status == 0x90 ? 100 : 0)}});
    return keys;
}
} // namespace

TEST(VoiceStealPlay, KeysBeyondThePolyphonyAtOneFrameFallSilentHoweverTheyEndAndTheNextChordSounds)
{
    RunLoadTimeRegistrations();
    MessageBoxSink::SetEchoToStderr(false);
    play_test::BoundProjectCopy polySynth("kv-steal-PolySynth-", "PolySynth.so",
                                          PolySynthProject(ModuleRegistry::Instance()));
    play_test::BoundProjectCopy voiceBench("kv-steal-VoiceBench-", "VoiceBench.so",
                                           VoiceBenchProject(ModuleRegistry::Instance()));

    struct Patch
    {
        const char* name;
        const play_test::BoundProjectCopy* bound;
        int32_t keys;
        int32_t firstKey;
        double release; // seconds: the envelope's release (0.08 s and 0.2 s) and a few blocks
    };
    const Patch patches[] = {
        {"poly synth, 6 keys", &polySynth, 6, 48, 0.1},
        {"poly synth, 7 keys", &polySynth, 7, 48, 0.1},
        {"poly synth, 10 keys", &polySynth, 10, 48, 0.1},
        {"poly synth, 16 keys", &polySynth, 16, 48, 0.1},
        {"voice bench, 70 keys", &voiceBench, 70, voice_bench::kFirstKey, 0.25},
    };
    struct Ending
    {
        const char* name;
        std::function<void(StealSession&, int32_t firstKey, int32_t keys)> run;
    };
    const Ending endings[] = {
        {"note-offs",
         [](StealSession& s, int32_t first, int32_t keys) { s.Block(Keys(first, keys, 0x80, 200)); }},
        {"all sound off",
         [](StealSession& s, int32_t, int32_t) {
             s.Block({{200, {0xB0, 120, 0}}});
         }},
        {"all notes off",
         [](StealSession& s, int32_t, int32_t) {
             s.Block({{200, {0xB0, 123, 0}}});
         }},
        {"suspend and resume", [](StealSession& s, int32_t, int32_t) { s.SuspendAndResume(); }},
    };

    for (const Patch& patch : patches)
    {
        for (const Ending& ending : endings)
        {
            SCOPED_TRACE(std::string(patch.name) + ", " + ending.name);
            StealSession session(patch.bound->path);
            session.Blocks(4); // the keys come in a block other than the first
            session.Block(Keys(patch.firstKey, patch.keys, 0x90, 100));
            const float held = session.Blocks(BlocksOf(0.2));
            EXPECT_GT(held, 0.01f);

            ending.run(session, patch.firstKey, patch.keys);
            session.Blocks(BlocksOf(patch.release));
            EXPECT_LT(session.Blocks(BlocksOf(0.1)), 1e-4f) << "still sounding after the release";

            session.Block(Keys(patch.firstKey + 2, 3, 0x90, 0));
            EXPECT_GT(session.Blocks(BlocksOf(0.1)), 0.01f) << "the chord afterwards is silent";
        }
    }
}
