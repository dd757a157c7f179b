// A parameter changed while the voices sleep reaches them as the value they wake with: a session whose
// knob was turned while nothing played renders a note exactly as the same session saved and reloaded.

#include "platform/win32/CodePages.h"
#include "shell/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace plugin_test;

namespace
{
constexpr float kRate = 44100.0f;
constexpr int32_t kBlock = 512;

// A poly-synth voice (oscillator, amplifier shaped by an envelope, then a filter) with a panel slider
// ("Knob", 0 ... 10 V) on one pin of the filter or the envelope. The filter comes after the amplifier:
// a voice that has not played yet feeds it silence, so what it holds when it wakes does not depend on
// the value the knob had while the voice first ran.
std::vector<uint8_t> KnobSynthProject(const std::wstring& targetModule, const std::wstring& targetPin)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvSc";
    writer.GetHeader().pluginFlags = 1;
    auto* top = writer.AddContainer(writer.Root(), L"Synth");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto midiIn = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
    auto audioOut = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    auto [voice, voiceMidi, voiceAudio] = AddVoice(writer, top, midiIn.second, audioOut.second);
    auto* keys = writer.AddModule(voice, L"Midi to CV", L"Keys");
    auto* osc = writer.AddModule(voice, L"Oscillator", L"Osc");
    auto* envelope = writer.AddModule(voice, L"ADSR", L"Envelope");
    auto* vca = writer.AddModule(voice, L"VCA", L"Amp");
    auto* filter = writer.AddModule(voice, L"SV Filter", L"Filter");
    auto* knob = writer.AddModule(voice, L"Slider", L"Knob");
    writer.SetPlugDefault(writer.PlugNamed(knob, L"Appearance"), L"-1");
    writer.Connect(voiceMidi, writer.PlugNamed(keys, L"MIDI In"));
    writer.Connect(writer.PlugNamed(keys, L"Pitch"), writer.PlugNamed(osc, L"Pitch"));
    writer.Connect(writer.PlugNamed(keys, L"Gate"), writer.PlugNamed(envelope, L"Gate"));
    writer.Connect(writer.PlugNamed(osc, L"Audio Out"), writer.PlugNamed(vca, L"Signal"));
    writer.Connect(writer.PlugNamed(envelope, L"Signal Out"), writer.PlugNamed(vca, L"Volume"));
    writer.Connect(writer.PlugNamed(vca, L"Output"), writer.PlugNamed(filter, L"Signal"));
    writer.Connect(writer.PlugNamed(filter, L"Low Pass"), voiceAudio);
    writer.Connect(writer.PlugNamed(knob, L"Signal Out"),
                   writer.PlugNamed(targetModule == L"Filter" ? filter : envelope, targetPin));
    writer.SetPlugDefault(writer.PlugNamed(filter, L"Resonance"), L"2");
    writer.SetPlugDefault(writer.PlugNamed(envelope, L"Attack"), L"1");
    writer.SetPlugDefault(writer.PlugNamed(envelope, L"Release"), L"3");
    writer.SetPlugDefault(writer.PlugNamed(vca, L"Response Curve"), L"2");
    return writer.Write();
}

std::vector<float> Render(PluginUnderTest& plugin, int32_t blocks)
{
    std::vector<float> out;
    for (int32_t b = 0; b < blocks; ++b)
    {
        const auto buffers = plugin.Block(kBlock, 0.0f);
        out.insert(out.end(), buffers[0].begin(), buffers[0].end());
    }
    return out;
}

std::vector<float> PlayNote(PluginUnderTest& plugin)
{
    HostEvents on({MidiEvent(17, 0x90, 57, 100)});
    plugin->processEvents(on.Get());
    return Render(plugin, 20);
}

void Start(PluginUnderTest& plugin)
{
    ASSERT_NE(plugin.Get(), nullptr);
    ASSERT_EQ(plugin->getAeffect()->numParams, 1);
    plugin->setSampleRate(kRate);
    plugin->setBlockSize(kBlock);
    plugin->resume();
}

// Renders a note in a session whose knob was turned from 0.2 to 0.7 while its voices slept, and the
// same note in a fresh session given that session's chunk: the two must agree sample for sample.
void CompareWithReloadedSession(const std::vector<uint8_t>& project)
{
    BoundFile file(project);
    std::vector<uint8_t> chunk;
    std::vector<float> turned;
    {
        PluginUnderTest plugin(file);
        ASSERT_NE(plugin.Get(), nullptr);
        plugin->setParameter(0, 0.2f); // the session's value before it starts, as the reloaded one has
        Start(plugin);
        Render(plugin, 10); // the voices have gone to sleep
        plugin->setParameter(0, 0.7f);
        Render(plugin, 10);
        turned = PlayNote(plugin);
        void* data = nullptr;
        const VstIntPtr size =
            plugin->getAeffect()->dispatcher(plugin->getAeffect(), effGetChunk, 0, 0, &data, 0);
        ASSERT_GT(size, 0);
        chunk.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    }
    PluginUnderTest reloaded(file);
    ASSERT_NE(reloaded.Get(), nullptr);
    ASSERT_EQ(reloaded->getAeffect()->dispatcher(reloaded->getAeffect(), effSetChunk, 0,
                                                 static_cast<VstIntPtr>(chunk.size()), chunk.data(), 0),
              1);
    Start(reloaded);
    Render(reloaded, 20);
    const std::vector<float> fresh = PlayNote(reloaded);
    ASSERT_EQ(turned.size(), fresh.size());
    size_t firstDifference = turned.size();
    for (size_t i = 0; i < turned.size(); ++i)
    {
        if (turned[i] != fresh[i])
        {
            firstDifference = i;
            break;
        }
    }
    EXPECT_EQ(firstDifference, turned.size()) << turned[firstDifference] << " vs " << fresh[firstDifference];
}
} // namespace

TEST(SleepingVoiceParameter, AValueChangedWhileVoicesSleepSoundsAsInTheReloadedSession)
{
    const struct
    {
        const wchar_t* module;
        const wchar_t* pin;
    } targets[] = {
        {L"Filter", L"Pitch"},
        {L"Envelope", L"Attack"},
        {L"Envelope", L"Decay"},
        {L"Envelope", L"Sustain"},
    };
    for (const auto& target : targets)
    {
        SCOPED_TRACE(testing::Message() << WStringToUtf8(target.module) << " " << WStringToUtf8(target.pin));
        CompareWithReloadedSession(KnobSynthProject(target.module, target.pin));
    }
}
