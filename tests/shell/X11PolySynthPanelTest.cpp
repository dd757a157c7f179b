// The poly-synth example's panel in a host's X11 window, played with the display's real pointer
// through XTEST: a knob drag moves its host parameter and the sound, the wave is picked in the
// selector's list, and a click on a key of the panel's keyboard sounds a note.

#include "shell/PolySynthPanel.h"

#include "panel/CMyBmpCtrl3.h"
#include "panel/CMyComboBox3.h"
#include "panel/Ctl_Keyboard.h"
#include "panel/hasOwnerDrawn.h"
#include "platform/windows/Window.h"
#include "shell/KvEditor.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
class X11PolySynthPanel : public poly_synth_panel::PolySynthFixture<x11_editor::X11EditorFixture<>>
{
protected:
    void SetUp() override { OpenInHostWindow(40); }

    // Rounds of a block, a tick of the GUI timer and the host's idle call, so that what one side sends
    // reaches the other.
    void Settle(int rounds = 4)
    {
        for (int i = 0; i < rounds; ++i)
        {
            plugin->Block(poly_synth_panel::kBlock, 0.0f);
            ASSERT_TRUE(plugin_test::TickByHand());
            Idle(1);
        }
    }
    // An 80-pixel drag down the cutoff knob: its host parameter and the sound follow.
    void DragTheCutoffKnobDown()
    {
        const int32_t cutoff = parameters.at("Filter Cutoff");
        const double open = NoteLevel();
        CMyBmpCtrl3* knob = ControlOf<CMyBmpCtrl3>(L"Filter Cutoff");
        ASSERT_NE(knob, nullptr);
        const KvPoint from = Centre(knob->GetRectInHostWindow());
        Drag(from, {from.x, from.y + 80});
        EXPECT_NEAR((*plugin)->getParameter(cutoff), 0.4f, 1e-4) << "0.005 per pixel";
        EXPECT_EQ(Display(cutoff).substr(0, 1), "4");
        EXPECT_LT(NoteLevel(), open * 0.8) << "a lower cutoff takes the saw's upper harmonics away";
    }
};

#if defined(KV_KVPACK_PATH) && defined(KV_PLUGIN_PATH)
// The poly synth bound by a plain "kvpack bind", as a user's first bind makes it, into a folder with
// nothing else in it.
class X11BoundCopyPanel : public X11PolySynthPanel
{
protected:
    void SetUp() override
    {
        folder = std::filesystem::temp_directory_path() / ("kv-bound-copy-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "elsewhere");
        const std::filesystem::path project = folder / "poly_synth.kv1";
        {
            EnsureRegistered();
            const std::vector<uint8_t> bytes = PolySynthProject(ModuleRegistry::Instance());
            std::ofstream(project, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        const std::filesystem::path copy = folder / "elsewhere" / "PolySynth.so";
        const std::string bind = std::string("'") + KV_KVPACK_PATH + "' bind '" + KV_PLUGIN_PATH + "' '" +
                                 project.string() + "' '" + copy.string() + "'";
        ASSERT_EQ(std::system(bind.c_str()), 0) << bind;
        OpenInHostWindow(40, copy.string());
    }
    void TearDown() override
    {
        X11PolySynthPanel::TearDown();
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path folder;
};
#endif
} // namespace

TEST_F(X11PolySynthPanel, DraggingTheCutoffKnobMovesItsHostParameterAndTheSound)
{
    DragTheCutoffKnobDown();
}

#if defined(KV_KVPACK_PATH) && defined(KV_PLUGIN_PATH)
// The copy carries the default skin: its knob is drawn and turns by drag where no skin folder is.
TEST_F(X11BoundCopyPanel, AKnobOfAPlainlyBoundCopyTurnsByDrag)
{
    DragTheCutoffKnobDown();
}
#endif

TEST_F(X11PolySynthPanel, TheWaveIsPickedInTheSelectorsList)
{
    const int32_t wave = parameters.at("Oscillator Waveform");
    CMyComboBox3* box = ControlOf<CMyComboBox3>(L"Oscillator Waveform");
    ASSERT_NE(box, nullptr);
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
    CMyOwnerDrawn* keys = ControlOf<CMyOwnerDrawn>(L"Keyboard");
    ASSERT_NE(keys, nullptr);
    Settle(2);
    const double silence = Level();
    // Low in the middle of the keys, where only white keys are.
    const CRect area = keys->GetRectInHostWindow();
    const KvPoint at{area.Width() / 2, area.Height() * 3 / 4};
    const int32_t note = Ctl_Keyboard2::NoteAt(area.Width(), area.Height(), at.x, at.y);
    ASSERT_GE(note, 0);
    MoveToLayer({area.left + at.x, area.top + at.y});
    Idle(1);
    Button(1, true);
    Settle();
    EXPECT_EQ(keyboard->GetLastKey(), note) << "the press reached the key under the pointer";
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
