// A per-voice host control in a running synth: a module library's gain whose "Gain" input the voice's gate
// drives ("Voice/Gate") plays each held key's voice and silences each released key's voice alone.

#include "Sdk3SynthProject.h"
#include "shell/PluginTestSupport.h"
#include "support/TestSdk3GainType.h"

#include "catalogue/ModuleRegistry.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace plugin_test;

namespace
{
constexpr int32_t kGateFrames = 256;

// The library's gain under an id of its own, its "Gain" bound to the voice's gate.
const Sdk3TestType kGateGain{L"KvTestSdk3GateGain",
                             R"(<Plugin id="KvTestSdk3GateGain" name="Test Gate Gain" category="Tests">
        <Audio>
        <Pin id="0" name="Signal In" datatype="float" rate="audio" default="0"/>
        <Pin id="1" name="Gain" datatype="float" hostConnect="Voice/Gate" isPolyphonic="true"/>
        <Pin id="2" name="Signal Out" datatype="float" rate="audio" direction="out"/>
        <Pin id="3" name="Level" datatype="float" direction="out"/></Audio></Plugin>)",
                             L"TestGainGate.kvm"};

// A synth whose voice plays an oscillator through the gate-driven gain; the library embedded.
std::vector<uint8_t> GateGainProject()
{
    const auto fill = [](ProjectWriter& writer, ProjectWriter::Container* top, ProjectWriter::Plug* midiIn,
                         ProjectWriter::Plug* audioOut)
    {
        auto [voice, voiceMidi, voiceAudio] = AddVoice(writer, top, midiIn, audioOut);
        // Listed before the note source, so that its gate input is bound once the voice has one.
        auto* gain = writer.AddModule(voice, L"KvTestSdk3GateGain", L"Gain");
        auto* osc = writer.AddModule(voice, L"Oscillator", L"Osc");
        auto* keys = writer.AddModule(voice, L"Midi to CV", L"Keys");
        writer.Connect(voiceMidi, writer.PlugNamed(keys, L"MIDI In"));
        writer.Connect(writer.PlugNamed(keys, L"Pitch"), writer.PlugNamed(osc, L"Pitch"));
        writer.Connect(writer.PlugNamed(osc, L"Audio Out"), writer.PlugNamed(gain, L"Signal In"));
        writer.Connect(writer.PlugNamed(gain, L"Signal Out"), voiceAudio);
    };
    return Sdk3SynthProject(L"KvGg", kGateGain, fill);
}

double BlockRms(PluginUnderTest& plugin)
{
    const std::vector<float> out = plugin.Block(kGateFrames, 0.0f)[0];
    double sum = 0.0;
    for (float s : out)
    {
        sum += double(s) * s;
    }
    return std::sqrt(sum / double(out.size()));
}

// The level of the block after the events, once the gates have moved (a block to settle).
double LevelAfter(PluginUnderTest& plugin, std::vector<VstMidiEvent> events)
{
    HostEvents host(std::move(events));
    plugin->processEvents(host.Get());
    BlockRms(plugin);
    return BlockRms(plugin);
}
} // namespace

TEST(Sdk3VoiceHostControl, EachVoiceOfAPolyphonicPatchGetsItsOwnGate)
{
    ModuleRegistry::Instance().ClearModuleScanDone();
    MessageBoxSink::Clear();
    BoundFile file(GateGainProject());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    plugin->setSampleRate(44100.0f);
    plugin->setBlockSize(kGateFrames);
    plugin->resume();
    for (int32_t i = 0; i < 4; ++i)
    {
        BlockRms(plugin);
    }
    EXPECT_LT(BlockRms(plugin), 1e-4) << "no key held: every voice's gate is closed";
    const double one = LevelAfter(plugin, {MidiEvent(0, 0x90, 60, 100)});
    EXPECT_GT(one, 0.01) << "the held key's voice sounds";
    const double two = LevelAfter(plugin, {MidiEvent(0, 0x90, 67, 100)});
    EXPECT_NEAR(two / one, std::sqrt(2.0), 0.15) << "two voices, each at its full gate";
    const double left = LevelAfter(plugin, {MidiEvent(0, 0x80, 60, 0)});
    // The other voice plays on (its own key, so not quite the first level).
    EXPECT_GT(left, 0.6 * one) << "releasing one key closes that voice's gate only";
    EXPECT_LT(left, 0.9 * two);
    EXPECT_LT(LevelAfter(plugin, {MidiEvent(0, 0x80, 67, 0)}), 1e-4);
    plugin->suspend();
    for (const auto& message : MessageBoxSink::Messages())
    {
        ADD_FAILURE() << "message shown: " << WStringToUtf8(message.text);
    }
}
