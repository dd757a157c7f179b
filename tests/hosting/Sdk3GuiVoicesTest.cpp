// A module library's GUI half and its audio half's voices in a running synth: a value the GUI half sets
// for a voice reaches that voice's clone of the audio half through the module's polyphonic patch
// parameter, and a value the patch side sets for a voice reaches the GUI half as that voice.

#include "Sdk3SynthProject.h"
#include "shell/PluginTestSupport.h"

#include "catalogue/IPlug.h"
#include "catalogue/ModuleRegistry.h"
#include "document/CContainer.h"
#include "document/CUG2.h"
#include "engine/queues/QueueMessageHeader.h"
#include "hosting/ui_plugin3.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter_base.h"
#include "support/ModuleSearch.h"
#include "support/ModuleTestBench.h"
#include "support/TestSdk3GainType.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace plugin_test;

namespace
{
// The gain under an id of its own: its "Gain" pin and the GUI half's "Voice Gain" pin share one
// polyphonic parameter. Once a project has brought the description, the catalogue keeps it.
const Sdk3TestType kVoiceGain{L"KvTestSdk3VoiceGain",
                              R"(<Plugin id="KvTestSdk3VoiceGain" name="Test Voice Gain" category="Tests"
        graphicsApi="composited"><Parameters>
        <Parameter id="0" name="Gain" datatype="float" default="1" isPolyphonic="true"
            ignorePatchChange="true"/></Parameters><Audio>
        <Pin id="0" name="Signal In" datatype="float" rate="audio" default="0"/>
        <Pin id="1" name="Gain" datatype="float" parameterId="0" isPolyphonic="true"/>
        <Pin id="2" name="Signal Out" datatype="float" rate="audio" direction="out"/>
        <Pin id="3" name="Level" datatype="float" direction="out"/></Audio><GUI>
        <Pin id="0" name="Voice Gain" datatype="float" parameterId="0" isPolyphonic="true"/>
        <Pin id="1" name="Clicks" datatype="int" direction="out"/></GUI></Plugin>)",
                              L"TestGainVoices.kvm", 2, true};

// A synth whose voice plays an oscillator through the library's gain; the library embedded.
std::vector<uint8_t> VoiceGainProject()
{
    const auto fill = [](ProjectWriter& writer, ProjectWriter::Container* top, ProjectWriter::Plug* midiIn,
                         ProjectWriter::Plug* audioOut)
    {
        auto* voice = writer.AddContainer(top, L"Voice");
        writer.SetPlugDefault(writer.PlugNamed(ProjectWriter::AsModule(voice), L"Controls on Parent", 0),
                              L"1");
        auto* voiceIo = writer.AddModule(voice, L"IO Mod", L"IO");
        auto voiceMidi = writer.PairContainerIo(voice, voiceIo, 0, DT_MIDI, L"MIDI In");
        auto voiceAudio = writer.PairContainerIo(voice, voiceIo, 1, DT_AUDIO, L"Audio Out");
        writer.Connect(midiIn, voiceMidi.first);
        writer.Connect(voiceAudio.first, audioOut);
        auto* keys = writer.AddModule(voice, L"Midi to CV", L"Keys");
        auto* osc = writer.AddModule(voice, L"Oscillator", L"Osc");
        // The gate keeps the voices that play no key silent, so the level is the held key's voice.
        auto* vca = writer.AddModule(voice, L"VCA", L"Vca");
        auto* gain = writer.AddModule(voice, L"KvTestSdk3VoiceGain", L"Gain");
        writer.SetPanelRect(gain, 40, 30, 120, 60);
        writer.Connect(voiceMidi.second, writer.PlugNamed(keys, L"MIDI In"));
        writer.Connect(writer.PlugNamed(keys, L"Pitch"), writer.PlugNamed(osc, L"Pitch"));
        writer.Connect(writer.PlugNamed(keys, L"Gate"), writer.PlugNamed(vca, L"Volume"));
        writer.Connect(writer.PlugNamed(osc, L"Audio Out"), writer.PlugNamed(vca, L"Signal"));
        writer.Connect(writer.PlugNamed(vca, L"Output"), writer.PlugNamed(gain, L"Signal In"));
        writer.Connect(writer.PlugNamed(gain, L"Signal Out"), voiceAudio.second);
    };
    return Sdk3SynthProject(L"KvGv", kVoiceGain, fill);
}

double Rms(const std::vector<float>& samples)
{
    double sum = 0.0;
    for (float s : samples)
    {
        sum += double(s) * s;
    }
    return samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size()));
}

// Message 10 from the audio side makes the GUI half set its "Voice Gain" pin for that voice.
void GuiHalfSetsVoice(CUG2* module, int32_t voice, float value)
{
    std::vector<uint8_t> payload(16);
    const int32_t header[2] = {10, 8};
    std::memcpy(payload.data(), header, 8);
    std::memcpy(payload.data() + 8, &voice, 4);
    std::memcpy(payload.data() + 12, &value, 4);
    BytesInputStream stream(payload);
    module->OnMessage(QueueMessageId::sdk, stream);
}

float PinVoice(IGuiPin* pin, int32_t voice)
{
    void* data = nullptr;
    int32_t size = 0;
    pin->GetValueRaw(&data, &size, voice);
    float value = -1.0f;
    if (size == 4)
    {
        std::memcpy(&value, data, 4);
    }
    delete[] static_cast<uint8_t*>(data);
    return value;
}

// The synth running with its editor open headless and key 60 held.
class Sdk3GuiVoices : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ModuleRegistry::Instance().ClearModuleScanDone();
        MessageBoxSink::Clear();
        file = std::make_unique<BoundFile>(VoiceGainProject());
        plugin = std::make_unique<PluginUnderTest>(*file);
        ASSERT_NE(plugin->Get(), nullptr);
        effect = (*plugin)->getAeffect();
        (*plugin)->setSampleRate(44100.0f);
        (*plugin)->setBlockSize(256);
        (*plugin)->resume();
        plugin->Block(256);
        ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
        effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
        CContainer* top = (*plugin)->App().GetDocument()->GetTopContainer();
        ASSERT_NE(top, nullptr);
        module = dynamic_cast<CUG2*>(FindTitled(top, L"Gain"));
        ASSERT_NE(module, nullptr);
        ASSERT_EQ(module->Visuals().size(), 1u);
        gui = dynamic_cast<ui_plugin3*>(module->Visuals()[0]);
        ASSERT_NE(gui, nullptr);
        auto* manager = dynamic_cast<CPatchManager*>(module->GetPatchManager());
        ASSERT_NE(manager, nullptr);
        program = manager->GetCurrentProgram();
        parameter = manager->FindParameter(module, 0);
        ASSERT_NE(parameter, nullptr);
        HostEvents note({MidiEvent(0, 0x90, 60, 100)});
        (*plugin)->processEvents(note.Get());
    }
    void TearDown() override
    {
        if (effect != nullptr)
        {
            effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
        }
        for (const auto& message : MessageBoxSink::Messages())
        {
            ADD_FAILURE() << "message shown: " << WStringToUtf8(message.text);
        }
    }

    // The level after a block that lets a value set just before reach the voices (a GUI value comes
    // through the queue up to a sub-block late).
    double Level()
    {
        plugin->Block(1024);
        return Rms(plugin->Block(1024)[0]);
    }

    std::unique_ptr<BoundFile> file;
    std::unique_ptr<PluginUnderTest> plugin;
    AEffect* effect = nullptr;
    CUG2* module = nullptr;
    ui_plugin3* gui = nullptr;
    PatchParameter_base* parameter = nullptr;
    int32_t program = 0;
};
} // namespace

TEST_F(Sdk3GuiVoices, TheGuiHalfAndThePatchParameterExchangeValuesVoiceByVoice)
{
    // The GUI half sets voice 60: the module's parameter holds it for voice 60 only.
    const double before61 = parameter->GetValueAsDouble(FT_VALUE, 61, program);
    GuiHalfSetsVoice(module, 60, 2.0f);
    EXPECT_EQ(parameter->GetValueAsDouble(FT_VALUE, 60, program), 2.0);
    EXPECT_EQ(parameter->GetValueAsDouble(FT_VALUE, 61, program), before61);

    // The patch side writes voice 62: the GUI half's pin has it as voice 62, voice 60 keeps its value.
    const float written = 4.5f;
    parameter->SetField(FT_VALUE, &written, 4, 62, program);
    IGuiPin* pin = gui->FindPin(0);
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(PinVoice(pin, 62), 4.5f);
    EXPECT_EQ(PinVoice(pin, 60), 2.0f);
}

TEST_F(Sdk3GuiVoices, TheVoiceOfAKeyRendersWithThatKeysValue)
{
    GuiHalfSetsVoice(module, 60, 1.0f);
    const double unity = Level();
    ASSERT_GT(unity, 0.0);
    // Another key's value leaves the playing voice alone; its own key's value scales it.
    GuiHalfSetsVoice(module, 61, 3.0f);
    EXPECT_NEAR(Level() / unity, 1.0, 0.03);
    GuiHalfSetsVoice(module, 60, 2.0f);
    EXPECT_NEAR(Level() / unity, 2.0, 0.03);
    const float written = 0.5f;
    parameter->SetField(FT_VALUE, &written, 4, 60, program);
    EXPECT_NEAR(Level() / unity, 0.5, 0.03);
}
