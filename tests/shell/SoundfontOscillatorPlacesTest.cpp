// A "Soundfont Oscillator" alone, cloned per voice under a top-level "Midi to CV" and in a voice
// container, with the engine built once or rebuilt: a bank or patch chosen after the load (in the wired
// lists by the host or in their drop-downs, on the face) is what the next note plays, also after the
// engine is rebuilt again, and after a program change; the host's displays follow at once; a selection
// stored in the project plays; a file loaded on the face resets the choice, the wired lists with it.
// Each preset plays its own level, so the level heard names the preset.

#include "shell/DropDownChoice.h"
#include "shell/HandTick.h"
#include "shell/SoundfontFixture.h"
#include "shell/SoundfontLevelPresets.h"
#include "shell/SoundfontListsProject.h"
#include "shell/VisualSearch.h"

#include "document/CContainer.h"
#include "document/Ctl_Soundfont_base.h"
#include "gui/Skins.h"
#include "panel/CMyComboBox3.h"
#include "panel/SoundfontPanelFace.h"
#include "platform/windows/FileDialog.h"
#include "platform/windows/Window.h"
#include "support/ModulePlaces.h"
#include "support/ModuleSearch.h"
#include "support/SoundfontWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace soundfont_oscillator_places
{
using namespace module_places;
using namespace plugin_test;
using namespace soundfont_levels;

// Each preset's sample loops while the gate is held.
sf2_writer::Bytes ThreeLevelFont()
{
    return LevelFont(4000, 1000, 3000, {{54, 3}}); // loop until release
}

// The oscillator "Osc" playing the embedded font (`fileName` is its whole "File Name" text), with a
// drop-down list wired to each of "Bank" and "Patch" beside it when `lists`. The project carries a copy
// of the font as "copy.sf2" too.
PutModule Oscillator(const std::wstring& fileName, bool lists)
{
    return [fileName, lists](Site& site)
    {
        site.writer.AddEmbeddedFile(L"levels.sf2", ThreeLevelFont());
        site.writer.AddEmbeddedFile(L"copy.sf2", ThreeLevelFont());
        AddSoundfontOscillator(site, fileName, lists);
    };
}

class SoundfontOscillatorPlaces : public SoundfontFixture<ModulePlacesFixture<>>
{
protected:
    void Start(const std::wstring& fileName = L"levels.sf2", bool lists = true)
    {
        StartPlugin(PlacedProject(ThePlace(), Oscillator(fileName, lists)));
        if (HasFatalFailure())
            return;
        osc = dynamic_cast<Ctl_Soundfont_base*>(
            FindTitled(plugin->Get()->App().GetDocument()->GetTopContainer(), L"Osc"));
        ASSERT_NE(osc, nullptr);
        ASSERT_NE(osc->GetBank(), nullptr);
    }
    void OpenEditor()
    {
        ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
        effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
        editor = dynamic_cast<kv_vst_editor*>(plugin->Get()->getEditor());
        ASSERT_NE(editor, nullptr);
    }

    // Blocks, each followed by a tick of the GUI timer and an idle call.
    void Settle()
    {
        for (int round = 0; round < 3; ++round)
        {
            plugin->Block(kBlock, 0.0f);
            ASSERT_TRUE(TickByHand());
            effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
        }
    }

    void ExpectPlays(const Preset& p, const char* how)
    {
        SCOPED_TRACE(how);
        const float heard = NotePeak();
        EXPECT_NEAR(heard, LevelOf(p), LevelOf(p) * 0.1f) << "the note plays " << p.name;
        EXPECT_NEAR(ChordPeak(3), LevelOf(p), LevelOf(p) * 0.1f)
            << "each of three held notes plays " << p.name;
    }
    void ExpectChosen(const Preset& p, const char* how)
    {
        SCOPED_TRACE(how);
        Settle();
        EXPECT_EQ(osc->GetSelection(0).bank, p.bank);
        EXPECT_EQ(osc->GetSelection(0).program, p.program);
        EXPECT_EQ(Display("Patch"), std::to_string(p.program + 1) + " - " + p.name);
        ExpectPlays(p, how);
    }

    // The selector titled "Bank" stands left of "Patch" (a voice's controls are moved as one group).
    CMyComboBox3* Box(const std::wstring& title)
    {
        std::vector<CMyComboBox3*> boxes = FindVisuals<CMyComboBox3>(&editor->View());
        if (boxes.size() != 2u)
        {
            ADD_FAILURE() << boxes.size() << " drop-downs on the panel";
            return nullptr;
        }
        std::sort(boxes.begin(), boxes.end(),
                  [](CMyComboBox3* a, CMyComboBox3* b)
                  { return a->GetRectInHostWindow().left < b->GetRectInHostWindow().left; });
        return title == L"Bank" ? boxes[0] : boxes[1];
    }
    // The user opens the selector and clicks the entry.
    void ChooseInList(const std::wstring& title, const std::wstring& entry)
    {
        CMyComboBox3* box = Box(title);
        ASSERT_NE(box, nullptr);
        drop_down_choice::Choose(editor->HostWindow(), *box, entry);
    }
    // The user presses the face's drop-down button of `row` (1 bank, 2 patch) and picks the entry.
    void ChooseOnFace(int row, const std::wstring& entry)
    {
        std::vector<SoundfontPanelFace*> faces = FindVisuals<SoundfontPanelFace>(&editor->View());
        ASSERT_EQ(faces.size(), 1u);
        const CRect face = faces[0]->GetRectInHostWindow();
        const int shown = WindowScript::MenusShown();
        WindowScript::ChooseNextMenuItem(entry);
        const int32_t y = SoundfontPanelFace::kRows[row];
        WindowScript::MouseDown(editor->HostWindow(), face.left + 96, face.top + y + 2);
        WindowScript::MouseUp(editor->HostWindow(), face.left + 96, face.top + y + 2);
        ASSERT_EQ(WindowScript::MenusShown(), shown + 1);
    }

    // The user clicks the face's "[LOAD]" and picks `path` in the file dialog.
    void LoadOnFace(const std::wstring& path)
    {
        std::vector<SoundfontPanelFace*> faces = FindVisuals<SoundfontPanelFace>(&editor->View());
        ASSERT_EQ(faces.size(), 1u);
        const CRect face = faces[0]->GetRectInHostWindow();
        const int shown = FileDialogScript::Shown();
        FileDialogScript::AnswerNext(path);
        WindowScript::MouseDown(editor->HostWindow(), face.left + 10, face.top + 50);
        WindowScript::MouseUp(editor->HostWindow(), face.left + 10, face.top + 50);
        ASSERT_EQ(FileDialogScript::Shown(), shown + 1);
    }

    Ctl_Soundfont_base* osc = nullptr;
};

TEST_P(SoundfontOscillatorPlaces, AChoiceInTheWiredListsByTheHostPlaysAtTheNextNote)
{
    Start();
    ExpectChosen(kLow, "as loaded");

    SetParameter("Bank", 1.0f); // "Bank   2", whose first playable preset is "High"
    ExpectChosen(kHigh, "bank 2 by the host");
    SetParameter("Bank", 0.0f);
    ExpectChosen(kLow, "bank 0 by the host");
    SetParameter("Patch", 1.0f); // "6 - Mid"
    ExpectChosen(kMid, "patch 5 by the host");

    std::thread([this] { SetParameter("Bank", 1.0f); }).join();
    plugin->Block(kBlock, 0.0f);
    ExpectPlays(kHigh, "bank 2 by the host's audio thread, before the GUI ticks");
    ExpectChosen(kHigh, "bank 2 by the host's audio thread");

    Rebuild();
    ExpectChosen(kHigh, "the engine rebuilt after the choice");
    SetParameter("Bank", 0.0f);
    ExpectChosen(kLow, "bank 0 by the host after the rebuild");

    // Each program keeps its lists' values: a program change moves both lists at once.
    effect->dispatcher(effect, effSetProgram, 0, 1, nullptr, 0.0f);
    SetParameter("Bank", 1.0f);
    ExpectChosen(kHigh, "bank 2 in program 1");
    effect->dispatcher(effect, effSetProgram, 0, 0, nullptr, 0.0f);
    ExpectChosen(kLow, "back to program 0");
    effect->dispatcher(effect, effSetProgram, 0, 1, nullptr, 0.0f);
    ExpectChosen(kHigh, "back to program 1");
}

// The user picks in the drop-downs and in the face's menu; the host's displays follow at the next block,
// with no tick of the GUI timer between.
TEST_P(SoundfontOscillatorPlaces, AChoiceInTheDropDownsOrOnTheFacePlaysAtTheNextNote)
{
    Start();
    OpenEditor();
    ASSERT_FALSE(HasFatalFailure());

    ChooseInList(L"Bank", L"Bank   2");
    ExpectChosen(kHigh, "bank 2 from the drop-down");
    ChooseInList(L"Bank", L"Bank   0");
    ChooseInList(L"Patch", L"6 - Mid");
    ExpectChosen(kMid, "patch 5 from the drop-down");

    ChooseOnFace(1, L"Bank   2");
    ExpectChosen(kHigh, "bank 2 on the face");
    ChooseOnFace(1, L"Bank   0");
    ExpectChosen(kLow, "bank 0 on the face");
    ChooseOnFace(2, L"  6 - Mid");
    ExpectChosen(kMid, "patch 5 on the face");

    Rebuild();
    ExpectChosen(kMid, "the engine rebuilt after the choice");
    ChooseOnFace(1, L"Bank   2");
    ExpectChosen(kHigh, "bank 2 on the face after the rebuild");

    FreezeGuiTimer();
    ChooseInList(L"Bank", L"Bank   0");
    plugin->Block(kBlock, 0.0f);
    EXPECT_EQ(Display("Bank"), "Bank   0");
    EXPECT_EQ(Display("Patch"), "1 - Low") << "the fall-back program, at the next block";
    ExpectPlays(kLow, "bank 0 from the drop-down, the GUI timer stopped");
}

TEST_P(SoundfontOscillatorPlaces, TheHostsPatchDisplayFollowsABankAtTheNextBlock)
{
    Start();
    FreezeGuiTimer();
    SetParameter("Bank", 1.0f);
    plugin->Block(kBlock, 0.0f);
    EXPECT_EQ(Display("Patch"), "8 - High");
    ExpectPlays(kHigh, "bank 2 by the host, the GUI timer stopped");
    SetParameter("Bank", 0.0f);
    plugin->Block(kBlock, 0.0f);
    EXPECT_EQ(Display("Patch"), "1 - Low");
    ExpectPlays(kLow, "bank 0 by the host, the GUI timer stopped");
}

// The host chooses a bank on its GUI thread or another one and asks for the "Patch" display on another
// thread before the GUI side has ticked: it names the preset the next note plays, before and after a block.
TEST_P(SoundfontOscillatorPlaces, ThePatchDisplayAskedOnAnotherThreadNamesWhatPlays)
{
    Start();
    FreezeGuiTimer();
    const struct
    {
        float bank;
        bool chosenElsewhere;
        const Preset& plays;
    } choices[] = {{1.0f, true, kHigh}, {0.0f, true, kLow}, {1.0f, false, kHigh}, {0.0f, false, kLow}};
    for (const auto& c : choices)
    {
        SCOPED_TRACE(std::string(c.chosenElsewhere ? "bank chosen on another thread: " : "bank chosen: ") +
                     c.plays.name);
        if (c.chosenElsewhere)
            std::thread([&] { SetParameter("Bank", c.bank); }).join();
        else
            SetParameter("Bank", c.bank);
        const std::string named = std::to_string(c.plays.program + 1) + " - " + c.plays.name;
        std::string shown;
        std::thread([&] { shown = Display("Patch"); }).join();
        EXPECT_EQ(shown, named) << "before the next block";
        plugin->Block(kBlock, 0.0f);
        std::thread([&] { shown = Display("Patch"); }).join();
        EXPECT_EQ(shown, named) << "after the next block";
        ExpectPlays(c.plays, "the next note");
    }
}

// The host switches the plug-in off, a bank is chosen, the host switches it on again at the same rate.
TEST_P(SoundfontOscillatorPlaces, AChoiceWhileThePlugInIsOffPlaysWhenItIsOnAgain)
{
    Start();
    ExpectChosen(kLow, "as loaded");
    effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    SetParameter("Bank", 1.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    ExpectChosen(kHigh, "bank 2 by the host while the plug-in was off");
    effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    osc->ChooseMenuValue(Ctl_Soundfont_base::kMenuBank, 0);
    osc->ChooseMenuValue(Ctl_Soundfont_base::kMenuPatch, 5);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    ExpectChosen(kMid, "patch 5 chosen in the face's menus while the plug-in was off");
}

// A project stores bank 2, program 7 in the oscillator's "File Name" (no lists wired).
TEST_P(SoundfontOscillatorPlaces, TheSelectionStoredInTheProjectPlays)
{
    std::wstring stored = L"levels.sf2";
    for (int channel = 0; channel < 16; ++channel)
        stored += channel == 0 ? L",  2   7 1" : channel == 9 ? L",128   0 1" : L",  0   0 1";
    Start(stored + L",", false);
    EXPECT_EQ(osc->GetSelection(0).bank, 2);
    EXPECT_EQ(osc->GetSelection(0).program, 7);
    ExpectPlays(kHigh, "as loaded");
    Rebuild();
    ExpectPlays(kHigh, "the engine rebuilt");
}

// The lists hold bank 0, "Mid"; a file loaded on the face (the same path again, or another) starts
// from bank 0, program 0: the panel, the lists, the host's displays, the next note, and the engine's next
// start, which takes its pins' values from the lists.
TEST_P(SoundfontOscillatorPlaces, AFileLoadedOnTheFaceResetsTheChoiceAndTheWiredLists)
{
    FileDialogScript::Install();
    Start();
    OpenEditor();
    ASSERT_FALSE(HasFatalFailure());
    for (const wchar_t* path : {L"levels.sf2", L"copy.sf2", L"levels.sf2"})
    {
        SCOPED_TRACE(WStringToUtf8(path));
        SetParameter("Patch", 1.0f); // "6 - Mid"
        ExpectChosen(kMid, "patch 5 by the host");
        LoadOnFace(path);
        EXPECT_EQ(osc->GetLoadedFileName(), path);
        EXPECT_EQ(Display("Bank"), "Bank   0");
        EXPECT_EQ(Display("Patch"), "1 - Low") << "the wired list, at once";
        ExpectChosen(kLow, "loaded again");
        Rebuild();
        ExpectChosen(kLow, "the engine rebuilt after the load");
    }
    FileDialogScript::Uninstall();
}

INSTANTIATE_TEST_SUITE_P(EveryPlace, SoundfontOscillatorPlaces, ::testing::ValuesIn(EveryPlace()),
                         PlaceCaseName);
} // namespace soundfont_oscillator_places
