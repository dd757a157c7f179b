// The voice allocation mode and polyphony a project sets on a container, played by the plug-in: a "Midi
// to CV" that leaves the choice to its patch plays mono, legato or with the container's polyphony, also
// inside a voice container with programs of its own that inherits the setting from an ancestor.

#include "shell/PluginTestSupport.h"

#include "core/HostControls.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace plugin_test;

namespace
{
constexpr int32_t kVoiceFrames = 64;
constexpr int32_t kMonoLast = 4 + 3 * 256;      // mono, last-note priority, no retrigger (legato)
constexpr int32_t kMonoRetrigger = 5 + 3 * 256; // mono, last-note priority, retriggered
constexpr int32_t kPolyphonic = 768;            // soft steal, the default

enum class SetOn
{
    Nothing,
    Top,
    Voice,
};

struct VoiceModeCase
{
    const char* what;
    SetOn where;
    int32_t mode;          // host control VoiceAllocationMode, when set
    int32_t polyphony;     // host control Polyphony, 0 when not set
    bool voicePrograms;    // the voice container has a patch automator, so a preset manager of its own
    float secondNoteLevel; // the summed gates once two keys are held, in single gates
    // Whether the gate drops as the second key starts (a retriggered mono note); not asked when a voice is
    // stolen, where the old gate closes as the new one opens.
    enum Dip
    {
        kNoDip,
        kDip,
        kEither,
    } dip;
};

// The gates of a voice container's "Midi to CV" summed at the plug-in's output.
std::vector<uint8_t> GatesProject(const VoiceModeCase& c)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvVm";
    writer.GetHeader().pluginFlags = 1;
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto midiIn = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
    auto audioOut = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    writer.AddModule(top, L"KV Patch Automator", L"Automator");
    auto [voice, voiceMidi, voiceAudio] = AddVoice(writer, top, midiIn.second, audioOut.second);
    if (c.voicePrograms)
    {
        writer.AddModule(voice, L"KV Patch Automator", L"Voice Programs");
    }
    auto* keys = writer.AddModule(voice, L"Midi to CV", L"Keys");
    // -1: the patch's allocation mode rather than the module's own.
    writer.SetPlugDefault(writer.PlugNamed(keys, L"Polyphony Mode"), L"-1");
    writer.Connect(voiceMidi, writer.PlugNamed(keys, L"MIDI In"));
    writer.Connect(writer.PlugNamed(keys, L"Gate"), voiceAudio);
    if (c.where != SetOn::Nothing)
    {
        ProjectWriter::Container* at = c.where == SetOn::Top ? top : voice;
        writer.SetHostControl(at, HC_VOICE_ALLOCATION_MODE, c.mode);
        if (c.polyphony > 0)
        {
            writer.SetPolyphony(at, c.polyphony);
        }
    }
    return writer.Write();
}

struct Played
{
    float single = 0.0f; // the gate level of the first key alone
    float both = 0.0f;   // the level once the second key has started
    float lowest = 0.0f; // the lowest level from the second key's start on
};

Played PlayTwoKeys(const VoiceModeCase& c)
{
    BoundFile file(GatesProject(c));
    PluginUnderTest plugin(file);
    Played played;
    EXPECT_NE(plugin.Get(), nullptr);
    if (plugin.Get() == nullptr)
    {
        return played;
    }
    plugin->setSampleRate(44100.0f);
    plugin->setBlockSize(kVoiceFrames);
    plugin->resume();
    HostEvents first({MidiEvent(0, 0x90, 60, 100)});
    HostEvents second({MidiEvent(0, 0x90, 64, 100)});
    played.lowest = 1e9f;
    for (int32_t block = 0; block < 12; ++block)
    {
        if (block == 0)
        {
            plugin->processEvents(first.Get());
        }
        if (block == 6)
        {
            plugin->processEvents(second.Get());
        }
        const std::vector<float> out = plugin.Block(kVoiceFrames, 0.0f)[0];
        if (block == 5)
        {
            played.single = out.back();
        }
        if (block >= 6)
        {
            played.lowest = std::min(played.lowest, *std::min_element(out.begin(), out.end()));
        }
        played.both = out.back();
    }
    plugin->suspend();
    return played;
}
} // namespace

TEST(ContainerVoiceMode, TheModeAndPolyphonySetOnAContainerDecideHowTwoHeldKeysPlay)
{
    const VoiceModeCase cases[] = {
        {"nothing set: polyphonic", SetOn::Nothing, 0, 0, false, 2.0f, VoiceModeCase::kNoDip},
        {"mono on the top container", SetOn::Top, kMonoLast, 0, false, 1.0f, VoiceModeCase::kNoDip},
        {"retriggered mono on the top container", SetOn::Top, kMonoRetrigger, 0, false, 1.0f,
         VoiceModeCase::kDip},
        {"mono on a voice container with programs", SetOn::Voice, kMonoLast, 0, true, 1.0f,
         VoiceModeCase::kNoDip},
        {"polyphony of one on the top container", SetOn::Top, kPolyphonic, 1, false, 1.0f,
         VoiceModeCase::kEither},
        {"polyphonic, set explicitly", SetOn::Top, kPolyphonic, 4, false, 2.0f, VoiceModeCase::kNoDip},
        {"mono inherited by a voice container with programs", SetOn::Top, kMonoLast, 0, true, 1.0f,
         VoiceModeCase::kNoDip},
        {"retriggered mono inherited by a voice container with programs", SetOn::Top, kMonoRetrigger, 0, true,
         1.0f, VoiceModeCase::kDip},
        {"polyphony of one inherited by a voice container with programs", SetOn::Top, kPolyphonic, 1, true,
         1.0f, VoiceModeCase::kEither},
    };
    for (const VoiceModeCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        MessageBoxSink::Clear();
        const Played played = PlayTwoKeys(c);
        ASSERT_GT(played.single, 0.0f) << "the first key opens its gate";
        EXPECT_NEAR(played.both / played.single, c.secondNoteLevel, 0.01f);
        if (c.dip == VoiceModeCase::kDip)
        {
            EXPECT_LT(played.lowest, 0.5f * played.single) << "the second key retriggers the gate";
        }
        else if (c.dip == VoiceModeCase::kNoDip)
        {
            EXPECT_GT(played.lowest, 0.5f * played.single) << "the gate stays open across the second key";
        }
        EXPECT_EQ(MessageBoxSink::Count(), 0u);
    }
}
