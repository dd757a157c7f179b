// The poly-synth example's panel as a musician meets it: host parameters named after the panel's
// modules, a cutoff knob whose drag moves its host parameter and the sound, and a wave selector whose
// choice reaches the host with its item's name; Learn on the cutoff knob takes the next controller.

#include "shell/DropDownChoice.h"
#include "shell/PolySynthPanel.h"

#include "core/AutomationId.h"
#include "panel/CMyBmpCtrl3.h"
#include "panel/CMyComboBox3.h"
#include "panel/CMyEdit.h"
#include "panel/ReferenceImage.h"
#include "platform/windows/Window.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter_base.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace plugin_test;

namespace
{
class PanelPolySynth : public poly_synth_panel::PolySynthFixture<PluginFixture<>>
{
protected:
    void SetUp() override { LoadPolySynth(); }
    void TearDown() override
    {
        EXPECT_EQ(MessageBoxSink::Count(), 0u);
        PolySynthFixture::TearDown();
    }

    // The editor opened headless, as a host without a window opens it.
    void OpenEditor()
    {
        ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
        effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
        editor = dynamic_cast<kv_vst_editor*>((*plugin)->getEditor());
        ASSERT_NE(editor, nullptr);
    }

    // A fresh plug-in with its editor open.
    void Reload()
    {
        PolySynthFixture::TearDown();
        LoadPolySynth();
        if (!HasFatalFailure())
            OpenEditor();
    }

    // The user clicks into the knob's readout (which selects its text), types `text` and leaves with Tab.
    void TypeIntoReadout(const std::wstring& knob, const std::string& text)
    {
        CMyEdit* readout = ControlOf<CMyEdit>(knob);
        ASSERT_NE(readout, nullptr);
        const CRect box = readout->GetRectInHostWindow();
        WindowScript::MouseDown(editor->HostWindow(), box.left + 4, box.top + 4);
        WindowScript::MouseUp(editor->HostWindow(), box.left + 4, box.top + 4);
        HostTypes(effect, text);
        HostKey(effect, 0, VKEY_TAB);
    }

    // The highest sample of a chord held at full velocity for `blocks` blocks; the chord is let go and
    // dies away after.
    float HeldChordPeak(int blocks)
    {
        HostEvents on(
            {MidiEvent(0, 0x90, 60, 127), MidiEvent(0, 0x90, 64, 127), MidiEvent(0, 0x90, 67, 127)});
        (*plugin)->processEvents(on.Get());
        float peak = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            const std::vector<std::vector<float>> out = plugin->Block(poly_synth_panel::kBlock, 0.0f);
            for (float s : out[0])
                peak = std::max(peak, std::abs(s));
        }
        HostEvents off({MidiEvent(0, 0x80, 60, 0), MidiEvent(0, 0x80, 64, 0), MidiEvent(0, 0x80, 67, 0)});
        (*plugin)->processEvents(off.Get());
        for (int b = 0; b < 1300; ++b)
            plugin->Block(poly_synth_panel::kBlock, 0.0f);
        return peak;
    }
};

const std::vector<std::wstring> kKnobs = {L"Filter Cutoff",  L"Filter Resonance", L"Envelope Attack",
                                          L"Envelope Decay", L"Envelope Sustain", L"Envelope Release"};
} // namespace

TEST_F(PanelPolySynth, HostParametersAreNamedAfterTheirModulesInFullWithTheirValues)
{
    const struct
    {
        const char* name;
        const char* display;
    } expected[] = {
        {"Filter Cutoff", "8"},         {"Filter Resonance", "2"}, {"Envelope Attack", "1"},
        {"Envelope Decay", "5"},        {"Envelope Sustain", "7"}, {"Envelope Release", "3"},
        {"Oscillator Waveform", "Saw"},
    };
    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.name);
        ASSERT_EQ(parameters.count(e.name), 1u);
        EXPECT_EQ(Display(parameters[e.name]).substr(0, std::string(e.display).size()), e.display);
    }
}

TEST_F(PanelPolySynth, DraggingTheCutoffKnobMovesItsHostParameterAndTheSound)
{
    const int32_t cutoff = parameters.at("Filter Cutoff");
    const double open = NoteLevel();
    OpenEditor();
    CMyBmpCtrl3* knob = ControlOf<CMyBmpCtrl3>(L"Filter Cutoff");
    ASSERT_NE(knob, nullptr);
    ASSERT_NEAR(knob->GetPosition(), 0.8f, 1e-4) << "the cutoff's knob shows its value";
    const CRect at = knob->GetRectInHostWindow();
    const KvPoint from{(at.left + at.right) / 2, (at.top + at.bottom) / 2};
    WindowScript::Drag(editor->HostWindow(), from, KvPoint{from.x, from.y + 80}); // 0.005 per pixel
    EXPECT_NEAR((*plugin)->getParameter(cutoff), 0.4f, 1e-4);
    EXPECT_EQ(Display(cutoff).substr(0, 1), "4");
    EXPECT_LT(NoteLevel(), open * 0.8) << "a lower cutoff takes the saw's upper harmonics away";
}

TEST_F(PanelPolySynth, TheWaveSelectorsChoiceReachesTheHostWithItsName)
{
    const int32_t wave = parameters.at("Oscillator Waveform");
    OpenEditor();
    CMyComboBox3* box = ControlOf<CMyComboBox3>(L"Oscillator Waveform");
    ASSERT_NE(box, nullptr);
    // The user opens the list and picks "Triangle".
    ASSERT_NO_FATAL_FAILURE(drop_down_choice::Choose(editor->HostWindow(), *box, L"Triangle"));
    EXPECT_EQ(Display(wave), "Triangle");
    EXPECT_NEAR((*plugin)->getParameter(wave), 3.0f / 6.0f, 1e-4);
    {
        std::lock_guard<std::mutex> lock(plugin->host.mutex);
        ASSERT_FALSE(plugin->host.automations.empty()) << "the host hears of the choice";
        EXPECT_EQ(plugin->host.automations.back().first, wave);
    }
}

// "Learn" from the cutoff knob's menu waits for a controller; the first one the host sends takes the knob
// and moves it from then on.
TEST_F(PanelPolySynth, LearnOnTheCutoffKnobThenAControllerMovesIt)
{
    const int32_t cutoff = parameters.at("Filter Cutoff");
    CUG* knob = FindTitled((*plugin)->App().GetDocument()->GetTopContainer(), L"Filter Cutoff");
    PatchParameter_base* parameter = (*plugin)->PatchManager()->FindParameter(knob, 0);
    ASSERT_NE(parameter, nullptr);
    const int32_t learn = PatchParameter_base::kMenuLearn;
    parameter->SetField(FT_MENU_SELECTION, &learn, 4, 0, -1);
    ASSERT_EQ(parameter->automationId, -2);
    // Rounds of a block, a tick of the GUI timer and the host's idle call, so that what one side sends
    // reaches the other.
    auto settle = [this](int rounds)
    {
        for (int i = 0; i < rounds; ++i)
        {
            plugin->Block(poly_synth_panel::kBlock, 0.0f);
            if (!plugin_test::TickByHand())
                return;
            effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
        }
    };
    // A controller, then the cutoff the host sees once it has had time to change to `expected`.
    auto controller = [&](uint8_t number, uint8_t value, float expected)
    {
        HostEvents events({MidiEvent(0, 0xB0, number, value)});
        (*plugin)->processEvents(events.Get());
        for (int i = 0; i < 40 && std::abs((*plugin)->getParameter(cutoff) - expected) > 1e-4f; ++i)
            settle(1);
        settle(4);
        return (*plugin)->getParameter(cutoff);
    };
    settle(4); // the audio side hears of the learning
    EXPECT_NEAR(controller(74, 20, 20.0f / 127.0f), 20.0f / 127.0f, 1e-4) << "the first controller is learnt";
    EXPECT_EQ(parameter->automationId, MakeAutomationId(AT_CC, 74)) << "the knob shows what it learnt";
    EXPECT_NEAR(controller(74, 127, 1.0f), 1.0f, 1e-4) << "and it moves the knob from then on";
    EXPECT_NEAR(controller(7, 0, 0.0f), 1.0f, 1e-4) << "another controller leaves it";
}

TEST_F(PanelPolySynth, PictureOfThePanelInTheDefaultSkin)
{
    OpenEditor();
    const WindowScript::Image image = WindowScript::Capture(editor->HostWindow());
    ASSERT_EQ(image.width, kPolySynthPanelWidth);
    ASSERT_EQ(image.height, kPolySynthPanelHeight);
    // Titles and readouts are text from the machine's fonts.
    EXPECT_TRUE(reference_image::Matches(image, "poly_synth_panel", 0.04));
}

// A value typed into a knob's readout past the knob's end is held at that end: the host's parameter, its
// display, the readout and the sound all say the knob's end (the Resonance knob stops at 6).
TEST_F(PanelPolySynth, AValueTypedPastAKnobsEndIsHeldThereForTheHostTheDisplayAndTheSound)
{
    const int32_t resonance = parameters.at("Filter Resonance");
    OpenEditor();
    TypeIntoReadout(L"Filter Resonance", "20");
    EXPECT_FLOAT_EQ((*plugin)->getParameter(resonance), 1.0f);
    EXPECT_EQ(Display(resonance).substr(0, 1), "6");
    CMyEdit* readout = ControlOf<CMyEdit>(L"Filter Resonance");
    ASSERT_NE(readout, nullptr);
    EXPECT_EQ(readout->GetWindowText().substr(0, 1), L"6");
    const float typed = HeldChordPeak(200);

    // The knob's end set by the host: the same sound.
    (*plugin)->setParameter(resonance, 0.0f);
    plugin->Block(poly_synth_panel::kBlock, 0.0f);
    (*plugin)->setParameter(resonance, 1.0f);
    const float knobEnd = HeldChordPeak(200);
    EXPECT_NEAR(typed, knobEnd, 0.02f * knobEnd);
    EXPECT_LE(typed, 2.0f);

    TypeIntoReadout(L"Filter Resonance", "-7");
    EXPECT_FLOAT_EQ((*plugin)->getParameter(resonance), 0.0f);
    EXPECT_EQ(Display(resonance).substr(0, 1), "0");
}

// Whatever a user types into the knobs' readouts, a held chord stays at or below 2.0 (+6 dBFS): each knob
// typed far past either end, and every knob typed past its top with the quickest attack and the slowest.
TEST_F(PanelPolySynth, NoValueTypedIntoTheReadoutsPeaksAboveSixDecibelsOnAHeldChord)
{
    struct Corner
    {
        std::string name;
        std::vector<std::pair<std::wstring, std::string>> typed;
    };
    std::vector<Corner> corners;
    for (const std::wstring& knob : kKnobs)
    {
        for (const char* value : {"1000000", "-1000000"})
            corners.push_back({std::string(knob.begin(), knob.end()) + " typed " + value, {{knob, value}}});
    }
    for (const char* attack : {"-1000", "1000"})
    {
        Corner c{std::string("every knob typed past its top, attack typed ") + attack, {}};
        for (const std::wstring& knob : kKnobs)
            c.typed.push_back({knob, knob == L"Envelope Attack" ? attack : "1000"});
        corners.push_back(c);
    }
    OpenEditor();
    for (const Corner& corner : corners)
    {
        SCOPED_TRACE(corner.name);
        Reload();
        ASSERT_FALSE(HasFatalFailure());
        for (const auto& [knob, value] : corner.typed)
            TypeIntoReadout(knob, value);
        // The slowest attack takes several seconds to reach the top.
        EXPECT_LE(HeldChordPeak(1300), 2.0f);
    }
}
