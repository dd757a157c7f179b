// The poly-synth example's panel in a host's X11 window, played with the display's real pointer
// through XTEST: a knob drag moves its host parameter and the sound, the wave is picked in the
// selector's list, and a click on a key of the panel's keyboard sounds a note.

#include "examples/poly_synth.h"

#include "shell/PluginTestSupport.h"

#include "gui/Skins.h"
#include "panel/CMyBmpCtrl3.h"
#include "panel/CMyComboBox3.h"
#include "panel/Ctl_Keyboard.h"
#include "platform/windows/Window.h"
#include "shell/KnobPanelProject.h"
#include "shell/KvEditor.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros would clash with the headers above.
#include "shell/X11EditorFixture.h"
#include "support/DropDownRows.h"

#if KV_TEST_X11 && KV_TEST_XTEST

using namespace plugin_test;

namespace
{
constexpr int32_t kBlock = 512;

class X11PolySynthPanel : public x11_editor::X11EditorFixture<>
{
protected:
    void SetUp() override
    {
        OpenHostWindow(true, 4, 40, kPolySynthPanelWidth, kPolySynthPanelHeight);
        if (IsSkipped() || HasFatalFailure())
            return;
        // The default skin the build installs beside the plug-in, one folder above the test programs.
        SkinManager::Instance().DeleteAll();
        SkinManager::Instance().SetRootFolder(
            std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().wstring());
        MessageBoxSink::Clear();
        LoadPlugin(PolySynthProject(ModuleRegistry::Instance()));
        if (HasFatalFailure())
            return;
        (*plugin)->setSampleRate(44100.0f);
        (*plugin)->setBlockSize(kBlock);
        (*plugin)->resume();
        plugin->Block(kBlock);
        for (int32_t i = 0; i < effect->numParams; ++i)
        {
            char name[80] = {};
            effect->dispatcher(effect, effGetParamName, i, 0, name, 0);
            parameters[name] = i;
        }
        OpenEditor();
    }
    void TearDown() override
    {
        X11EditorFixture::TearDown();
        SkinManager::Instance().DeleteAll();
        SkinManager::Instance().SetRootFolder(L"");
    }

    std::string Display(int32_t index)
    {
        char text[80] = {};
        effect->dispatcher(effect, effGetParamDisplay, index, 0, text, 0);
        return text;
    }
    // Blocks and GUI rounds, so that what one side sends reaches the other.
    void Settle(int rounds = 4)
    {
        for (int i = 0; i < rounds; ++i)
        {
            plugin->Block(kBlock, 0.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            Idle(1);
        }
    }
    double Level(int blocks = 6)
    {
        double sum = 0.0;
        size_t count = 0;
        for (int b = 0; b < blocks; ++b)
        {
            const std::vector<std::vector<float>> out = plugin->Block(kBlock, 0.0f);
            for (float s : out[0])
            {
                sum += double(s) * s;
                ++count;
            }
        }
        return std::sqrt(sum / double(count));
    }
    // The level of a note the host plays, after its attack.
    double NoteLevel()
    {
        HostEvents on({MidiEvent(0, 0x90, 57, 100)});
        (*plugin)->processEvents(on.Get());
        Level(10);
        const double level = Level(20);
        HostEvents off({MidiEvent(0, 0x80, 57, 0)});
        (*plugin)->processEvents(off.Get());
        Level(40);
        return level;
    }

    std::map<std::string, int32_t> parameters;
};
} // namespace

TEST_F(X11PolySynthPanel, DraggingTheCutoffKnobMovesItsHostParameterAndTheSound)
{
    const int32_t cutoff = parameters.at("Filter Cutoff");
    const double open = NoteLevel();
    std::vector<CMyBmpCtrl3*> knobs; // the top row; the meter's bar sits lower
    for (CMyBmpCtrl3* image : knob_panel::FindVisuals<CMyBmpCtrl3>(&editor->View()))
        if (image->GetRectInHostWindow().top < 112)
            knobs.push_back(image);
    ASSERT_EQ(knobs.size(), 6u);
    CMyBmpCtrl3* knob = knobs[0];
    for (CMyBmpCtrl3* k : knobs)
        if (k->GetRectInHostWindow().left < knob->GetRectInHostWindow().left)
            knob = k;
    const CRect at = knob->GetRectInHostWindow();
    const KvPoint from = Centre(at);
    Drag(from, {from.x, from.y + 80});
    EXPECT_NEAR((*plugin)->getParameter(cutoff), 0.4f, 1e-4) << "0.005 per pixel";
    EXPECT_EQ(Display(cutoff).substr(0, 1), "4");
    EXPECT_LT(NoteLevel(), open * 0.8) << "a lower cutoff takes the saw's upper harmonics away";
}

TEST_F(X11PolySynthPanel, TheWaveIsPickedInTheSelectorsList)
{
    const int32_t wave = parameters.at("Oscillator Waveform");
    const std::vector<CMyComboBox3*> boxes = knob_panel::FindVisuals<CMyComboBox3>(&editor->View());
    ASSERT_EQ(boxes.size(), 1u);
    CMyComboBox3* box = boxes[0];
    const CRect r = box->GetRectInHostWindow();
    Click({r.left + 8, (r.top + r.bottom) / 2});
    ASSERT_TRUE(box->GetDroppedState()) << "a click opens the list";
    int32_t row = -1;
    for (int32_t i = 0; i < box->GetCount(); ++i)
        if (box->GetText(i) == L"Triangle")
            row = i;
    ASSERT_GE(row, 0);
    const CRect at = box->GetRectInHostWindow();
    Click({at.left + 12, at.top + DroppedRowCentre(*box, row)});
    EXPECT_FALSE(box->GetDroppedState());
    EXPECT_EQ(Display(wave), "Triangle");
    EXPECT_NEAR((*plugin)->getParameter(wave), 3.0f / 6.0f, 1e-4);
}

TEST_F(X11PolySynthPanel, AClickOnAKeySoundsANote)
{
    auto* keyboard = dynamic_cast<Ctl_Keyboard2*>(
        FindTitled((*plugin)->App().GetDocument()->GetTopContainer(), L"Keyboard"));
    ASSERT_NE(keyboard, nullptr);
    Settle(2);
    const double silence = Level();
    // Low on the panel's keyboard, where only white keys are.
    MoveToLayer({300, 246});
    Idle(1);
    Button(1, true);
    Settle();
    const int32_t note = keyboard->GetLastKey();
    ASSERT_GE(note, 0) << "the press reached a key";
    EXPECT_TRUE(keyboard->IsKeyDown(note));
    const double held = Level();
    Button(1, false);
    Settle();
    EXPECT_FALSE(keyboard->IsKeyDown(note));
    EXPECT_GT(held, silence + 0.01) << "the note sounds";
    Level(60); // the release
    EXPECT_LT(Level(), held * 0.1) << "and ends when the key is let go";
}
#endif
