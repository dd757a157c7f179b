// A host restores the plug-in's state with a change that rebuilds the engine (the polyphony): the old
// engine fades out in the host's audio calls before it goes. A host that has stopped making audio calls
// runs no fade, and the restore does not wait for one: the new engine starts at once, without the
// timeout message a fade that never ends would bring.

#include "shell/HandTick.h"
#include "shell/PluginTestSupport.h"

#include "core/HostControls.h"
#include "presets/PatchParameter_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using namespace plugin_test;

namespace
{
constexpr int32_t kFrames = 64;
// A host that plays on while the restore waits for the fade: it announces a largest block it then calls
// with fewer frames, so that the plug-in, which takes a host silent for four such blocks (71 s here)
// as stopped, never takes it for stopped however long a loaded machine leaves its audio thread
// unscheduled; and each call is longer than the 20 ms fade, so that the fade needs one or two calls
// in the time the wait allows, not a run of calls.
constexpr int32_t kPatientHostBlock = 96 * 8192;
constexpr int32_t kPlayingFrames = 1024;

// A held key's gate at the output of a voice container, under a top container with a polyphony of 4.
std::vector<uint8_t> HeldGateProject()
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvFw";
    writer.GetHeader().pluginFlags = 1;
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto midiIn = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
    auto audioOut = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    writer.AddModule(top, L"KV Patch Automator", L"Automator");
    auto [voice, voiceMidi, voiceAudio] = AddVoice(writer, top, midiIn.second, audioOut.second);
    (void)voice;
    auto* keys = writer.AddModule(voice, L"Midi to CV", L"Keys");
    writer.Connect(voiceMidi, writer.PlugNamed(keys, L"MIDI In"));
    writer.Connect(writer.PlugNamed(keys, L"Gate"), voiceAudio);
    writer.SetPolyphony(top, 4);
    return writer.Write();
}

std::vector<uint8_t> SavedChunk(KvVst& plugin)
{
    void* data = nullptr;
    const VstIntPtr size = plugin.dispatcher(effGetChunk, 0, 0, &data, 0.0f);
    const auto* bytes = static_cast<const uint8_t*>(data);
    return size > 0 && bytes ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>{};
}

bool FadeTimeoutShown()
{
    const std::vector<MessageBoxRecord> boxes = MessageBoxSink::Messages();
    return std::any_of(boxes.begin(), boxes.end(),
                       [](const MessageBoxRecord& box)
                       { return box.text == L"Timeout during WaitForFadeout()"; });
}

// The plug-in with a key held, and the bank chunks of polyphony 4 (as loaded) and 6, made before the
// engine runs so that making them sends the engine nothing. The host announces `hostBlock` as its
// largest block.
struct HeldGatePlugin
{
    explicit HeldGatePlugin(int32_t hostBlock = kFrames) : file(HeldGateProject()), plugin(file)
    {
        if (plugin.Get() == nullptr)
            return;
        PatchParameter_base* polyphony = nullptr;
        for (PatchParameter_base* p : plugin->PatchManager()->Parameters())
            polyphony = p->hostControlId == HC_POLYPHONY ? p : polyphony;
        if (polyphony == nullptr)
            return;
        asLoaded = SavedChunk(*plugin.Get());
        int32_t six = 6;
        polyphony->SetField(FT_VALUE, &six, 4, 0, -1);
        sixVoices = SavedChunk(*plugin.Get());
        int32_t four = 4;
        polyphony->SetField(FT_VALUE, &four, 4, 0, -1);
        plugin->setSampleRate(44100.0f);
        plugin->setBlockSize(hostBlock);
        plugin->resume();
        HostEvents key({MidiEvent(0, 0x90, 60, 100)});
        plugin->processEvents(key.Get());
    }

    BoundFile file;
    PluginUnderTest plugin;
    std::vector<uint8_t> asLoaded;
    std::vector<uint8_t> sixVoices;
};
} // namespace

TEST(StateRestoreThreads, ARestoreAfterTheHostStoppedItsAudioCallsRebuildsAtOnceWithoutATimeout)
{
    MessageBoxSink::Clear();
    HeldGatePlugin held;
    ASSERT_NE(held.plugin.Get(), nullptr);
    ASSERT_FALSE(held.sixVoices.empty());
    ASSERT_NE(held.sixVoices, held.asLoaded);
    KvVst& plugin = *held.plugin.Get();

    // The host's audio thread plays the held key, takes the restore into the engine and stops.
    float gate = 0.0f;
    std::thread audio(
        [&]
        {
            for (int b = 0; b < 8; ++b)
                gate = held.plugin.Block(kFrames, 0.0f)[0].back();
        });
    audio.join();
    ASSERT_GT(gate, 0.0f) << "the held key sounds";
    ASSERT_EQ(plugin.dispatcher(effSetChunk, 0, static_cast<VstIntPtr>(held.sixVoices.size()),
                                held.sixVoices.data(), 0.0f),
              1);
    std::thread([&] { held.plugin.Block(kFrames, 0.0f); }).join();

    // The engine asked for its rebuild; the host's GUI thread runs it while no audio call comes.
    ASSERT_TRUE(TickByHand());
    EXPECT_FALSE(FadeTimeoutShown());
    EXPECT_TRUE(plugin.IsActive());
    EXPECT_EQ(SavedChunk(plugin), held.sixVoices);
    // The new engine holds no key: the rebuild happened.
    const std::vector<float> after = held.plugin.Block(kFrames, 0.0f)[0];
    EXPECT_EQ(*std::max_element(after.begin(), after.end()), 0.0f);
}

TEST(StateRestoreThreads, ARestoreWhileTheHostPlaysFadesTheOldEngineOut)
{
    MessageBoxSink::Clear();
    HeldGatePlugin held(kPatientHostBlock);
    ASSERT_NE(held.plugin.Get(), nullptr);
    ASSERT_FALSE(held.sixVoices.empty());
    KvVst& plugin = *held.plugin.Get();

    // The host's audio thread plays on, block after block, until the test has seen the rebuild.
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::vector<float> played;
    std::thread audio(
        [&]
        {
            while (!stop.load())
            {
                const std::vector<float> out = held.plugin.Block(kPlayingFrames, 0.0f)[0];
                played.insert(played.end(), out.begin(), out.end());
                blocks.fetch_add(1);
            }
        });
    while (blocks.load() < 8)
        std::this_thread::yield();
    ASSERT_EQ(plugin.dispatcher(effSetChunk, 0, static_cast<VstIntPtr>(held.sixVoices.size()),
                                held.sixVoices.data(), 0.0f),
              1);
    // Ticks until the engine's request has been read and the rebuild done (a later tick finds the
    // new engine playing silence, the held key gone).
    for (int tick = 0; tick < 200 && !FadeTimeoutShown(); ++tick)
    {
        const int before = blocks.load();
        while (blocks.load() < before + 2)
            std::this_thread::yield();
        ASSERT_TRUE(TickByHand());
    }
    stop.store(true);
    audio.join();
    EXPECT_FALSE(FadeTimeoutShown());
    EXPECT_EQ(SavedChunk(plugin), held.sixVoices);

    // The gate was held steady, then it fell: over the fade's 20 ms, not in one step.
    const float level = played[static_cast<size_t>(4 * kFrames)];
    ASSERT_GT(level, 0.0f);
    const auto falling = std::count_if(played.begin(), played.end(),
                                       [level](float s) { return s > 0.02f * level && s < 0.98f * level; });
    EXPECT_GT(falling, 400) << "the samples between full and silent";
    EXPECT_EQ(played.back(), 0.0f) << "the rebuilt engine holds no key";
}

namespace
{
// The gates of a voice container's "Midi to CV" summed at the output: with a chord of more keys than
// voices, the level counts the voices. The polyphony is 4, set on the top container or on the voice
// container.
std::vector<uint8_t> CountedVoicesProject(bool onVoice)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvPv";
    writer.GetHeader().pluginFlags = 1;
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto midiIn = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
    auto audioOut = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    writer.AddModule(top, L"KV Patch Automator", L"Automator");
    auto [voice, voiceMidi, voiceAudio] = AddVoice(writer, top, midiIn.second, audioOut.second);
    auto* keys = writer.AddModule(voice, L"Midi to CV", L"Keys");
    writer.Connect(voiceMidi, writer.PlugNamed(keys, L"MIDI In"));
    writer.Connect(writer.PlugNamed(keys, L"Gate"), voiceAudio);
    writer.SetPolyphony(onVoice ? voice : top, 4);
    return writer.Write();
}

// Six keys held for a few blocks: the level at the output, then the keys are let go until silence.
float ChordLevel(PluginUnderTest& plugin)
{
    std::vector<VstMidiEvent> on, off;
    for (uint8_t k = 0; k < 6; ++k)
    {
        on.push_back(MidiEvent(0, 0x90, uint8_t(60 + k), 100));
        off.push_back(MidiEvent(0, 0x80, uint8_t(60 + k), 0));
    }
    HostEvents press(on), release(off);
    plugin->processEvents(press.Get());
    float level = 0.0f;
    for (int b = 0; b < 4; ++b)
        level = plugin.Block(kFrames, 0.0f)[0].back();
    plugin->processEvents(release.Get());
    for (int b = 0; b < 400 && plugin.Block(kFrames, 0.0f)[0].back() != 0.0f; ++b)
    {
    }
    return level;
}
} // namespace

// A host that only processes (no editor idle, no GUI tick, no service-thread tick) restores a state whose
// polyphony differs: the next block plays with the restored count of voices, whichever container holds
// the setting, whichever thread restores, also while the plug-in is switched off.
TEST(StateRestoreThreads, ARestoredPolyphonyPlaysFromTheNextBlockInAHostThatOnlyProcesses)
{
    const struct
    {
        const char* name;
        bool onVoice;
        bool otherThread;
        bool switchedOff;
    } cases[] = {{"top container", false, false, false},
                 {"voice container", true, false, false},
                 {"restored on another thread", false, true, false},
                 {"restored while switched off", true, false, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MessageBoxSink::Clear();
        BoundFile file(CountedVoicesProject(c.onVoice));
        PluginUnderTest plugin(file);
        ASSERT_NE(plugin.Get(), nullptr);
        PatchParameter_base* polyphony = nullptr;
        for (PatchParameter_base* p : plugin->PatchManager()->Parameters())
            polyphony = p->hostControlId == HC_POLYPHONY ? p : polyphony;
        ASSERT_NE(polyphony, nullptr);
        const std::vector<uint8_t> four = SavedChunk(*plugin.Get());
        int32_t six = 6;
        polyphony->SetField(FT_VALUE, &six, 4, 0, -1);
        const std::vector<uint8_t> sixVoices = SavedChunk(*plugin.Get());
        int32_t back = 4;
        polyphony->SetField(FT_VALUE, &back, 4, 0, -1);
        ASSERT_NE(four, sixVoices);

        plugin->setSampleRate(44100.0f);
        plugin->setBlockSize(kFrames);
        plugin->resume();
        plugin.Block(kFrames, 0.0f);
        FreezeGuiTimer();
        struct Thaw
        {
            ~Thaw() { ThawGuiTimer(); }
        } thaw;
        const float oneVoice = ChordLevel(plugin) / 4.0f;
        ASSERT_GT(oneVoice, 0.0f);

        for (const std::vector<uint8_t>* chunk : {&sixVoices, &four})
        {
            const float voices = chunk == &sixVoices ? 6.0f : 4.0f;
            auto restore = [&]
            {
                EXPECT_EQ(plugin->dispatcher(effSetChunk, 0, static_cast<VstIntPtr>(chunk->size()),
                                             const_cast<uint8_t*>(chunk->data()), 0.0f),
                          1);
            };
            if (c.switchedOff)
                plugin->suspend();
            if (c.otherThread)
                std::thread(restore).join();
            else
                restore();
            if (c.switchedOff)
                plugin->resume();
            EXPECT_FLOAT_EQ(ChordLevel(plugin), voices * oneVoice) << voices << " voices";
        }
        EXPECT_EQ(SavedChunk(*plugin.Get()), four);
        EXPECT_EQ(MessageBoxSink::Count(), 0u);
    }
}
