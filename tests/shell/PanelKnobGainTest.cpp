// A panel knob GUI-wired to a slider's patch value: dragging it moves the parameter, the host hears of
// it and the gain the slider feeds a VCA follows.

#include "shell/GainPatch.h"
#include "shell/KnobPanelProject.h"
#include "shell/PluginTestSupport.h"

#include "catalogue/IPlug.h"
#include "document/CContainer.h"
#include "document/CUG2.h"
#include "gui/Skins.h"
#include "panel/CMyBmpCtrl3.h"
#include "panel/GuiModuleSupport.h"
#include "platform/windows/Window.h"
#include "shell/KvEditor.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace plugin_test;

namespace
{
using knob_panel::kKnobSide;

struct ProjectOptions
{
    bool guiWire = true; // knob wired to the slider's value in the file
};

// Tone -> VCA (linear) -> output; a "Slider" (0 .. 10, no widget of its own) feeds the VCA's volume;
// an "Image2" knob follows the slider's patch value by a GUI wire.
std::vector<uint8_t> KnobProject(const ProjectOptions& options)
{
    // The types have to be registered before the writer looks up modules and plugs by name in the
    // registry.
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvKg";
    writer.GetHeader().skins.push_back(knob_panel::KnobSkin(L"knob"));
    const GainPatch patch = AddGainPatch(writer);
    auto* slider = patch.slider;
    auto* knob = writer.AddModule(patch.top, L"Image2", L"Knob");
    // This is the name of the skin put into the project's header above, which is where the knob
    // gets its picture.
    writer.SetPlugDefault(writer.PlugNamed(knob, L"Filename"), L"knob");
    writer.SetPlugDefault(writer.PlugNamed(slider, L"Appearance"), L"-1");
    writer.SetPanelRect(slider, 200, 20, 300, 120);
    // The rectangle is a square of side kKnobSide, which is why DragKnob can find the centre by
    // adding half a side to the corner.
    writer.SetPanelRect(knob, 40, 150, 40 + kKnobSide, 150 + kKnobSide);
    if (options.guiWire)
    {
        writer.Connect(writer.PlugNamed(slider, L"patchValue", 1),
                       writer.PlugNamed(knob, L"Animation Position"));
    }
    return writer.Write();
}

using knob_panel::Rms;

// The skins and the recorded message boxes are shared by the whole process, so the fixture empties
// both before a test and the skins again afterwards. A test calls Open first, because the other
// helpers use the pointers it fills in, and Close last.
class PanelKnobGain : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SkinManager::Instance().DeleteAll();
        MessageBoxSink::Clear();
    }
    void TearDown() override { SkinManager::Instance().DeleteAll(); }

    // The plug-in running the project with its editor open headless; the slider's value at 0.25.
    void Open(const ProjectOptions& options)
    {
        file = std::make_unique<BoundFile>(KnobProject(options));
        plugin = std::make_unique<PluginUnderTest>(*file);
        ASSERT_NE(plugin->Get(), nullptr);
        effect = (*plugin)->getAeffect();
        ASSERT_EQ(effect->numParams, 1);
        (*plugin)->setSampleRate(44100.0f);
        (*plugin)->setBlockSize(512);
        (*plugin)->resume();
        (*plugin)->setParameter(0, 0.025f);
        // The parameter runs from 0 to 1 over the slider's range of 0 to 10, so the 0.025 just set
        // is a patch value of 0.25.
        plugin->Block(512);
        ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
        effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
        top = (*plugin)->App().GetDocument()->GetTopContainer();
        ASSERT_NE(top, nullptr);
        knobModule = dynamic_cast<CUG2*>(FindTitled(top, L"Knob"));
        slider = FindTitled(top, L"Level");
        ASSERT_NE(knobModule, nullptr);
        ASSERT_NE(slider, nullptr);
        // The knob's visual exists once the editor has built the panel, so this lookup has to come
        // after effEditOpen.
        ASSERT_EQ(knobModule->Visuals().size(), 1u);
        knob = dynamic_cast<CMyBmpCtrl3*>(knobModule->Visuals()[0]);
        ASSERT_NE(knob, nullptr);
    }

    // The count covers the whole test, from the Clear in SetUp through loading, opening and
    // dragging, so a message box at any of those points makes the test fail here.
    void Close()
    {
        effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
        EXPECT_EQ(MessageBoxSink::Count(), 0u);
    }

    // A vertical drag from the knob's centre; up is negative.
    void DragKnob(int32_t dy)
    {
        auto* editor = dynamic_cast<kv_vst_editor*>((*plugin)->getEditor());
        ASSERT_NE(editor, nullptr);
        // The rectangle is in the coordinates of the host window, the same window that receives
        // the scripted mouse, so a knob inside nested objects needs no further conversion.
        const CRect at = knob->GetRectInHostWindow();
        const KvPoint from{at.left + kKnobSide / 2, at.top + kKnobSide / 2};
        // A pixel of travel is worth 0.005 of the knob's position: 40 pixels up add 0.2 and 20
        // pixels up add 0.1.
        WindowScript::Drag(editor->HostWindow(), from, KvPoint{from.x, from.y + dy});
    }

    std::vector<std::pair<int32_t, float>> Automations()
    {
        // The list is copied while the lock is held, so a test can read the result at leisure
        // without holding the host's mutex.
        std::lock_guard<std::mutex> lock(plugin->host.mutex);
        return plugin->host.automations;
    }

    // Declared before the plug-in so that it is destroyed after it, as the plug-in is constructed
    // from this file.
    std::unique_ptr<BoundFile> file;
    std::unique_ptr<PluginUnderTest> plugin;
    AEffect* effect = nullptr;
    CContainer* top = nullptr;
    CUG2* knobModule = nullptr;
    CUG* slider = nullptr;
    CMyBmpCtrl3* knob = nullptr;
};
} // namespace

TEST_F(PanelKnobGain, DraggingAWiredKnobMovesThePatchParameterAndTellsTheHost)
{
    Open({});
    EXPECT_FLOAT_EQ(knob->GetPosition(), 0.25f) << "the knob shows the slider's value";

    DragKnob(-40); // +0.2
    // The position goes from 0.25 to 0.45. The parameter is a tenth of it because of the slider's
    // range of 10, hence 0.045 for both the plug-in and the host.
    EXPECT_NEAR(knob->GetPosition(), 0.45f, 1e-4);
    EXPECT_NEAR((*plugin)->getParameter(0), 0.045f, 1e-4);
    const auto automations = Automations();
    ASSERT_FALSE(automations.empty()) << "the host hears of the drag";
    // A drag may report several values on its way, so only the last one is compared; its first
    // member is the parameter's index.
    EXPECT_EQ(automations.back().first, 0);
    EXPECT_NEAR(automations.back().second, 0.045f, 1e-4);

    // And the other way: the host's change reaches the knob.
    (*plugin)->setParameter(0, 0.08f);
    // No block is rendered and no idle call is made in between, so the change has to reach the
    // knob within setParameter itself.
    EXPECT_NEAR(knob->GetPosition(), 0.8f, 1e-4);
    Close();
}

TEST_F(PanelKnobGain, AGuiWireDrawnWhileThePanelShowsJoinsTheKnobToTheValue)
{
    // The braces set guiWire to false, so the project is stored without the wire and the knob
    // starts out on its own.
    Open({false});
    EXPECT_FLOAT_EQ(knob->GetPosition(), 0.0f) << "unwired: the pin's default";
    IPlug* value = slider->FindPlugById(13);
    IPlug* position = knobModule->FindPlugById(CMyBmpCtrl3::kPosition);
    ASSERT_NE(value, nullptr);
    ASSERT_NE(position, nullptr);
    // Direction 1 is an output. The slider's plug must be the source, since it is passed to
    // CreateLine as the first end.
    ASSERT_EQ(value->GetDirection(), 1);

    top->CreateLine(value, position);
    // Drawing the wire must carry the output's current value to the knob at once. The knob's own 0
    // must not travel back and overwrite the slider.
    EXPECT_FLOAT_EQ(knob->GetPosition(), 0.25f);
    DragKnob(-20); // +0.1
    EXPECT_NEAR((*plugin)->getParameter(0), 0.035f, 1e-4);
    Close();
}

TEST_F(PanelKnobGain, TheRenderedLevelFollowsTheKnob)
{
    // The slider glides to each new value; four blocks let the level settle.
    auto settledRms = [this]
    {
        for (int i = 0; i < 4; ++i)
        {
            plugin->Block(512);
        }
        // A fifth block is the one measured. The four before it, 2048 samples or about 46 ms,
        // absorb the glide and stay out of the result.
        return Rms(plugin->Block(512)[0]);
    };
    Open({});
    const double before = settledRms();
    // The level before the drag is the divisor below, so silence has to stop the test here.
    ASSERT_GT(before, 0.0) << "the slider's value reaches the VCA";
    DragKnob(-40);
    const double after = settledRms();
    // Dividing the two levels cancels the oscillator's own loudness and leaves the ratio of the
    // gains, 0.45 / 0.25 = 1.8.
    EXPECT_NEAR(after / before, 0.45 / 0.25, 0.02) << "a linear VCA's level follows the gain";
    Close();
}

namespace
{
// A synth whose voice plays an oscillator through a linear VCA whose gain a "Slider" of the voice sets.
std::vector<uint8_t> PolySliderProject(bool sliderInVoices)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvPS";
    writer.GetHeader().pluginFlags = 1; // a synth
    auto* top = writer.AddContainer(writer.Root(), L"Poly");
    auto* topIo = writer.AddModule(top, L"IO Mod", L"IO");
    // In the pairs returned here, first is the plug on the outside of the container and second the
    // matching one inside it. A signal entering a container is therefore wired to first and picked
    // up again at second, and one leaving it goes the other way round.
    auto midiIn = writer.PairContainerIo(top, topIo, 0, DT_MIDI, L"MIDI In");
    auto audioOut = writer.PairContainerIo(top, topIo, 1, DT_AUDIO, L"Audio Out");
    auto* voice = writer.AddContainer(top, L"Voice");
    auto* voiceIo = writer.AddModule(voice, L"IO Mod", L"IO");
    auto voiceMidi = writer.PairContainerIo(voice, voiceIo, 0, DT_MIDI, L"MIDI In");
    auto voiceAudio = writer.PairContainerIo(voice, voiceIo, 1, DT_AUDIO, L"Audio Out");
    writer.Connect(midiIn.second, voiceMidi.first);
    writer.Connect(voiceAudio.first, audioOut.second);
    auto* keys = writer.AddModule(voice, L"Midi to CV", L"Keys");
    auto* osc = writer.AddModule(voice, L"Oscillator", L"Osc");
    auto* slider = writer.AddModule(voice, L"Slider", L"Level");
    auto* vca = writer.AddModule(voice, L"VCA", L"Amp");
    // The test expects twice the parameter to give twice the level, which holds only if the VCA's
    // response is linear.
    writer.SetPlugDefault(writer.PlugNamed(vca, L"Response Curve"), L"2");
    writer.SetPlugDefault(writer.PlugNamed(slider, L"Appearance"), L"-1");
    writer.Connect(voiceMidi.second, writer.PlugNamed(keys, L"MIDI In"));
    writer.Connect(writer.PlugNamed(keys, L"Pitch"), writer.PlugNamed(osc, L"Pitch"));
    writer.Connect(writer.PlugNamed(osc, L"Audio Out"), writer.PlugNamed(vca, L"Signal"));
    writer.Connect(writer.PlugNamed(slider, L"Signal Out"), writer.PlugNamed(vca, L"Volume"));
    writer.Connect(writer.PlugNamed(vca, L"Output"), voiceAudio.second);
    // Without this wire nothing ties the slider to a note, and a single one serves all voices. The
    // test runs both forms and expects the same result from them.
    if (sliderInVoices)
    {
        // Fed by the keys (aftertouch stays 0), the slider gets a copy in every voice.
        // An audio output on a float input: the editor refuses it, a stored project may hold it.
        writer.ConnectAsStored(writer.PlugNamed(keys, L"Aftertouch"), writer.PlugNamed(slider, L"Lo Value"));
    }
    return writer.Write();
}
} // namespace

TEST(PolyphonicSlider, EveryVoiceFollowsTheSlidersParameter)
{
    for (bool sliderInVoices : {false, true})
    {
        SCOPED_TRACE(sliderInVoices ? "a slider in every voice" : "one slider for all voices");
        BoundFile file(PolySliderProject(sliderInVoices));
        PluginUnderTest plugin(file);
        ASSERT_NE(plugin.Get(), nullptr);
        AEffect* effect = plugin->getAeffect();
        ASSERT_EQ(effect->numParams, 1);
        plugin->setSampleRate(44100.0f);
        plugin->setBlockSize(256);
        plugin->resume();
        // On the slider's range of 0 to 10 this is a gain value of 0.2; the later 0.04 makes it
        // 0.4, exactly double.
        plugin->setParameter(0, 0.02f);
        plugin.Block(256);
        // Two notes at the start of the block make two voices sound together. With a single note
        // the test could not tell whether voices after the first follow the parameter.
        HostEvents notes({MidiEvent(0, 0x90, 60, 100), MidiEvent(0, 0x90, 67, 100)});
        plugin->processEvents(notes.Get());
        // The slider glides to each new value; a few blocks let the level settle.
        auto settledRms = [&plugin]
        {
            for (int i = 0; i < 8; ++i)
            {
                plugin.Block(256);
            }
            // A longer stretch is measured than the settling blocks, 2048 samples or about 46 ms,
            // so that where the two notes' waveforms happen to stand weighs little in the ratio.
            return Rms(plugin.Block(2048)[0]);
        };
        const double before = settledRms();
        ASSERT_GT(before, 0.0);
        plugin->setParameter(0, 0.04f);
        const double after = settledRms();
        // Both voices doubled; had only the first followed, the sum would rise by about half.
        EXPECT_NEAR(after / before, 2.0, 0.05);
    }
}

TEST(GuiWireDrawnLater, AnInputWiredAfterItsModuleStartedFollowsTheOutputBothWays)
{
    using namespace gui_module_test;
    GuiModuleDocument document;
    IPlug* output = document.Probe(1, kFloat, L"0.5");
    IPlug* input = document.Probe(0, kFloat);
    // Starting before wiring is the point of the test: the modules are already running when the
    // connection appears, so the 0.5 has to arrive through the wiring itself and not through
    // start-up.
    document.Start();
    document.Wire(output, input);
    EXPECT_FLOAT_EQ(Read<float>(input), 0.5f);
    // The value is set from the input's side and must travel against the wire to the output. The
    // next pair of lines checks the ordinary direction over the same connection.
    SetThrough(input, 0.7f);
    EXPECT_FLOAT_EQ(Own<float>(output), 0.7f);
    SetOwn(output, 0.2f);
    EXPECT_FLOAT_EQ(Read<float>(input), 0.2f);
}

namespace
{
// The slider's patch value sits outside a sub-container whose knob, shown on the parent's panel,
// reads it through the sub-container's input plug; a second knob outside reads it directly.
std::vector<uint8_t> NestedKnobProject()
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvKn";
    writer.GetHeader().skins.push_back(knob_panel::KnobSkin(L"knob"));
    const GainPatch patch = AddGainPatch(writer);
    auto* top = patch.top;
    auto* slider = patch.slider;
    writer.SetPlugDefault(writer.PlugNamed(slider, L"Appearance"), L"-1");
    writer.SetPanelRect(slider, 200, 20, 300, 120);
    auto* outerKnob = writer.AddModule(top, L"Image2", L"Outer Knob");
    writer.SetPlugDefault(writer.PlugNamed(outerKnob, L"Filename"), L"knob");
    writer.SetPanelRect(outerKnob, 120, 150, 120 + kKnobSide, 150 + kKnobSide);
    writer.Connect(writer.PlugNamed(slider, L"patchValue", 1),
                   writer.PlugNamed(outerKnob, L"Animation Position"));

    auto* sub = writer.AddContainer(top, L"Sub");
    // Set to 1, this makes the sub-container's knob appear on the panel of the container around
    // it, which is the one the editor shows.
    writer.SetPlugDefault(writer.PlugNamed(ProjectWriter::AsModule(sub), L"Controls on Parent", 0), L"1");
    auto* subIo = writer.AddModule(sub, L"IO Mod", L"IO");
    auto level = writer.PairContainerIo(sub, subIo, 0, DT_FLOAT, L"Level");
    auto* knob = writer.AddModule(sub, L"Image2", L"Knob");
    writer.SetPlugDefault(writer.PlugNamed(knob, L"Filename"), L"knob");
    writer.SetPanelRect(knob, 40, 150, 40 + kKnobSide, 150 + kKnobSide);
    // The slider's one output feeds two wires, straight to the outer knob and into the
    // sub-container's input. The next line continues the second from the inside of that input to
    // the inner knob, so a drag on either knob has to come back to the slider to reach the other.
    writer.Connect(writer.PlugNamed(slider, L"patchValue", 1), level.first);
    writer.Connect(level.second, writer.PlugNamed(knob, L"Animation Position"));
    return writer.Write();
}
} // namespace

TEST(NestedPanelKnob, AKnobInASubContainerFollowsAndMovesAValueOutsideIt)
{
    // This test does not use the fixture, so it clears the shared skins and message boxes itself
    // and removes the skins again at the end.
    SkinManager::Instance().DeleteAll();
    MessageBoxSink::Clear();
    BoundFile file(NestedKnobProject());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    AEffect* effect = plugin->getAeffect();
    ASSERT_EQ(effect->numParams, 1);
    plugin->setSampleRate(44100.0f);
    plugin->setBlockSize(512);
    plugin->resume();
    plugin->setParameter(0, 0.025f);
    plugin.Block(512);
    ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
    effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
    CContainer* top = plugin->App().GetDocument()->GetTopContainer();
    ASSERT_NE(top, nullptr);
    auto* sub = dynamic_cast<CContainer*>(FindTitled(top, L"Sub"));
    ASSERT_NE(sub, nullptr);
    auto* knobModule = dynamic_cast<CUG2*>(FindTitled(sub, L"Knob"));
    ASSERT_NE(knobModule, nullptr);
    // The sub-container has no window of its own open here, so the single visual must be the one
    // built into the parent's panel.
    ASSERT_EQ(knobModule->Visuals().size(), 1u) << "the knob shows on the parent's panel";
    auto* knob = dynamic_cast<CMyBmpCtrl3*>(knobModule->Visuals()[0]);
    ASSERT_NE(knob, nullptr);
    auto* outerModule = dynamic_cast<CUG2*>(FindTitled(top, L"Outer Knob"));
    ASSERT_NE(outerModule, nullptr);
    ASSERT_EQ(outerModule->Visuals().size(), 1u);
    auto* outer = dynamic_cast<CMyBmpCtrl3*>(outerModule->Visuals()[0]);
    ASSERT_NE(outer, nullptr);
    EXPECT_FLOAT_EQ(knob->GetPosition(), 0.25f) << "the knob shows the outer slider's value";
    EXPECT_FLOAT_EQ(outer->GetPosition(), 0.25f);

    auto* editor = dynamic_cast<kv_vst_editor*>(plugin->getEditor());
    ASSERT_NE(editor, nullptr);
    auto drag = [&](CMyBmpCtrl3* control, int32_t dy)
    {
        const CRect at = control->GetRectInHostWindow();
        const KvPoint from{at.left + kKnobSide / 2, at.top + kKnobSide / 2};
        WindowScript::Drag(editor->HostWindow(), from, KvPoint{from.x, from.y + dy});
    };
    drag(knob, -40); // +0.2
    EXPECT_NEAR(knob->GetPosition(), 0.45f, 1e-4);
    EXPECT_NEAR(outer->GetPosition(), 0.45f, 1e-4) << "the knob outside follows the one inside";
    EXPECT_NEAR(plugin->getParameter(0), 0.045f, 1e-4) << "the drag reaches the value outside";

    // The drag starts from the 0.45 left by the first one, so 20 pixels down give 0.35. The change
    // now has to travel inwards, through the slider's value and the sub-container's input.
    drag(outer, 20); // -0.1
    EXPECT_NEAR(outer->GetPosition(), 0.35f, 1e-4);
    EXPECT_NEAR(knob->GetPosition(), 0.35f, 1e-4) << "and the one inside follows the one outside";

    // Both knobs take the host's value times ten, so 0.08 replaces the dragged 0.35 with 0.8.
    plugin->setParameter(0, 0.08f);
    EXPECT_NEAR(knob->GetPosition(), 0.8f, 1e-4) << "the host's change reaches both";
    EXPECT_NEAR(outer->GetPosition(), 0.8f, 1e-4);
    effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
    EXPECT_EQ(MessageBoxSink::Count(), 0u);
    SkinManager::Instance().DeleteAll();
}
