// A "Soundfont Player" whose "Bank" and "Patch" pins are driven by list selectors on the panel, with a
// font whose bank 2 has no program 0: a bank chosen in the wired list (by the host or on the panel)
// moves the player to that bank's first playable preset, which sounds, and the patch list and the face
// follow; a bank chosen on the face shows in the wired list and in what the host reads.

#include "shell/DropDownChoice.h"
#include "shell/HandTick.h"
#include "shell/PluginFixture.h"
#include "shell/SoundfontFixture.h"
#include "shell/SoundfontListsProject.h"
#include "shell/VisualSearch.h"

#include "document/CContainer.h"
#include "document/Ctl_Soundfont_base.h"
#include "document/writer/ProjectWriter.h"
#include "gui/Skins.h"
#include "panel/CMyComboBox3.h"
#include "panel/Ctl_Combo.h"
#include "panel/SoundfontPanelFace.h"
#include "platform/windows/Window.h"
#include "support/ModuleSearch.h"
#include "support/SoundfontWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

// Named, so that its helpers keep to themselves when the test files are compiled together.
namespace soundfont_wired_lists
{
using namespace plugin_test;

constexpr int32_t kBlock = 256;

// Bank 0: "Piano" (program 0) and "Organ" (5); bank 2: "Bell" (7) alone. Every preset plays one loud
// sample over the whole keyboard.
sf2_writer::Bytes TwoBankFont()
{
    using namespace sf2_writer;
    Sample square;
    for (int i = 0; i < 22050; ++i)
        square.data.push_back(int16_t((i / 50) % 2 == 0 ? 12000 : -12000));
    Font font;
    font.samples = {square};
    font.instruments = {{"square", {SampleZone(0)}}};
    font.presets = {{"Piano", 0, 0, {InstrumentZone(0)}},
                    {"Organ", 5, 0, {InstrumentZone(0)}},
                    {"Bell", 7, 2, {InstrumentZone(0)}}};
    return Build(font);
}

// Host MIDI -> the player (the font embedded in the project) -> the output; a drop-down "Bank" and a
// drop-down "Patch" below the player, each driving the pin of its name; two programs.
std::vector<uint8_t> WiredListsProject()
{
    return SoundfontPlayerListsProject(L"KvSw", L"wired.sf2", TwoBankFont(), 400, 200);
}

class SoundfontWiredLists : public PluginFixture<>
{
protected:
    void SetUp() override
    {
        UseInstalledSkins();
        MessageBoxSink::Clear();
        LoadPlugin(WiredListsProject());
        if (HasFatalFailure())
            return;
        KvVst* vst = plugin->Get();
        vst->setSampleRate(44100.0f);
        vst->setBlockSize(kBlock);
        vst->resume();
        plugin->Block(kBlock);
        for (int32_t i = 0; i < effect->numParams; ++i)
        {
            char name[80] = {};
            effect->dispatcher(effect, effGetParamName, i, 0, name, 0);
            parameters[name] = i;
        }
        ASSERT_EQ(parameters.count("Bank"), 1u);
        ASSERT_EQ(parameters.count("Patch"), 1u);
        player = dynamic_cast<Ctl_Soundfont_base*>(
            FindTitled(vst->App().GetDocument()->GetTopContainer(), L"Player"));
        ASSERT_NE(player, nullptr);
        ASSERT_NE(player->GetBank(), nullptr);
        ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
        effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
        editor = dynamic_cast<kv_vst_editor*>(vst->getEditor());
        ASSERT_NE(editor, nullptr);
    }
    void TearDown() override
    {
        EXPECT_EQ(MessageBoxSink::Count(), 0u);
        PluginFixture::TearDown();
        ForgetSkins();
    }

    std::string Display(const char* parameter)
    {
        char text[80] = {};
        effect->dispatcher(effect, effGetParamDisplay, parameters.at(parameter), 0, text, 0);
        return text;
    }
    // The selector titled "Bank" stands on the left half, "Patch" on the right.
    CMyComboBox3* Box(const std::wstring& title)
    {
        for (CMyComboBox3* box : FindVisuals<CMyComboBox3>(&editor->View()))
            if ((title == L"Bank") == (box->GetRectInHostWindow().left < 150))
                return box;
        ADD_FAILURE() << "no drop-down for " << WStringToUtf8(title);
        return nullptr;
    }
    std::vector<std::wstring> Entries(const std::wstring& title)
    {
        std::vector<std::wstring> entries;
        if (CMyComboBox3* box = Box(title))
            for (int32_t i = 0; i < box->GetCount(); ++i)
                entries.push_back(box->GetText(i));
        return entries;
    }
    std::wstring Shown(const std::wstring& title)
    {
        CMyComboBox3* box = Box(title);
        return box != nullptr && box->GetCurSel() >= 0 ? box->GetText(box->GetCurSel()) : L"";
    }
    // The user opens the selector and clicks the entry.
    void ChooseInList(const std::wstring& title, const std::wstring& entry)
    {
        CMyComboBox3* box = Box(title);
        ASSERT_NE(box, nullptr);
        drop_down_choice::Choose(editor->HostWindow(), *box, entry);
    }
    // The user presses the face's bank drop-down button and picks the entry from its menu.
    void ChooseOnFace(const std::wstring& entry)
    {
        std::vector<SoundfontPanelFace*> faces = FindVisuals<SoundfontPanelFace>(&editor->View());
        ASSERT_EQ(faces.size(), 1u);
        const CRect face = faces[0]->GetRectInHostWindow();
        const int shown = WindowScript::MenusShown();
        WindowScript::ChooseNextMenuItem(entry);
        const int32_t row = SoundfontPanelFace::kRows[1];
        WindowScript::MouseDown(editor->HostWindow(), face.left + 96, face.top + row + 2);
        WindowScript::MouseUp(editor->HostWindow(), face.left + 96, face.top + row + 2);
        ASSERT_EQ(WindowScript::MenusShown(), shown + 1);
    }
    // The face's pixels as the editor shows them now.
    std::vector<uint32_t> FacePicture() { return SoundfontFacePixels(*editor); }
    // The loudest sample of a note held for a few blocks; the note is let go and dies away after.
    float NotePeak() { return HeldNotePeak(*plugin, kBlock, 0, 60, 127, 200); }
    // A few host blocks, each followed by a tick of the GUI timer and an idle call: what the audio side
    // and the panel send each other arrives.
    void Settle()
    {
        for (int round = 0; round < 3; ++round)
        {
            plugin->Block(kBlock, 0.0f);
            ASSERT_TRUE(TickByHand());
            effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
        }
    }
    // Bank 2 everywhere: the player on "Bell", the lists, the host's displays; and a note sounds.
    void ExpectBellOfBankTwo(const char* how)
    {
        SCOPED_TRACE(how);
        Settle();
        EXPECT_EQ(player->GetSelection(0).bank, 2);
        EXPECT_EQ(player->GetSelection(0).program, 7) << "the bank's first playable preset";
        EXPECT_EQ(Entries(L"Patch"), (std::vector<std::wstring>{L"8 - Bell"}));
        EXPECT_EQ(Shown(L"Bank"), L"Bank   2");
        EXPECT_EQ(Shown(L"Patch"), L"8 - Bell");
        EXPECT_EQ(Display("Bank"), "Bank   2");
        EXPECT_EQ(Display("Patch"), "8 - Bell");
        EXPECT_GT(NotePeak(), 0.05f) << "the note sounds";
    }
    void ExpectPianoOfBankZero(const char* how)
    {
        SCOPED_TRACE(how);
        Settle();
        EXPECT_EQ(player->GetSelection(0).bank, 0);
        EXPECT_EQ(player->GetSelection(0).program, 0);
        EXPECT_EQ(Entries(L"Patch"), (std::vector<std::wstring>{L"1 - Piano", L"6 - Organ"}));
        EXPECT_EQ(Display("Bank"), "Bank   0");
        EXPECT_EQ(Display("Patch"), "1 - Piano");
        EXPECT_GT(NotePeak(), 0.05f) << "the note sounds";
    }

    std::map<std::string, int32_t> parameters;
    Ctl_Soundfont_base* player = nullptr;
};
} // namespace soundfont_wired_lists

using soundfont_wired_lists::SoundfontWiredLists;

TEST_F(SoundfontWiredLists, ABankChosenInTheWiredListMovesToItsFirstPlayablePresetAndSounds)
{
    EXPECT_EQ(Entries(L"Bank"), (std::vector<std::wstring>{L"Bank   0", L"Bank   2"}));
    ExpectPianoOfBankZero("as loaded");
    const std::vector<uint32_t> pianoFace = FacePicture();
    ASSERT_FALSE(pianoFace.empty());

    // The host moves the "Bank" parameter to the list's last entry.
    (*plugin)->setParameter(parameters.at("Bank"), 1.0f);
    ExpectBellOfBankTwo("bank 2 by the host");
    const std::vector<uint32_t> bellFace = FacePicture();
    EXPECT_TRUE(bellFace != pianoFace) << "the face shows the new bank";

    (*plugin)->setParameter(parameters.at("Bank"), 0.0f);
    ExpectPianoOfBankZero("bank 0 by the host");
    EXPECT_TRUE(FacePicture() == pianoFace);

    // A host that automates from its audio thread: the player plays the bank's first playable preset
    // from the next block on, and the panel follows at the next tick of the GUI timer.
    std::thread([this] { (*plugin)->setParameter(parameters.at("Bank"), 1.0f); }).join();
    plugin->Block(soundfont_wired_lists::kBlock, 0.0f);
    EXPECT_GT(NotePeak(), 0.05f) << "a note right after the change sounds";
    ASSERT_TRUE(plugin_test::TickByHand());
    ExpectBellOfBankTwo("bank 2 by the host's audio thread");
    EXPECT_TRUE(FacePicture() == bellFace);
    (*plugin)->setParameter(parameters.at("Bank"), 0.0f);
    ExpectPianoOfBankZero("bank 0 by the host again");

    // The user picks the bank in the panel's drop-down.
    ChooseInList(L"Bank", L"Bank   2");
    ExpectBellOfBankTwo("bank 2 from the drop-down");
    EXPECT_TRUE(FacePicture() == bellFace);
}

TEST_F(SoundfontWiredLists, ABankChosenOnTheFaceShowsInTheWiredListAndTheHostsDisplays)
{
    const std::vector<uint32_t> pianoFace = FacePicture();
    ChooseOnFace(L"Bank   2");
    ExpectBellOfBankTwo("bank 2 on the face");
    EXPECT_NEAR((*plugin)->getParameter(parameters.at("Bank")), 1.0f, 1e-4);
    EXPECT_TRUE(FacePicture() != pianoFace);

    ChooseOnFace(L"Bank   0");
    ExpectPianoOfBankZero("bank 0 on the face");
    EXPECT_TRUE(FacePicture() == pianoFace);
}

// Each program keeps its lists' values; a program change or a restored state moves both lists at once,
// and the player takes the pair they hold, never the fall-back of a bank that meets the old patch.
TEST_F(SoundfontWiredLists, AProgramChangeOrARestoredStateGivesThePlayerTheBankAndPatchItHolds)
{
    (*plugin)->setParameter(parameters.at("Patch"), 1.0f); // "6 - Organ"
    Settle();
    ASSERT_EQ(player->GetSelection(0).program, 5);
    effect->dispatcher(effect, effSetProgram, 0, 1, nullptr, 0.0f);
    (*plugin)->setParameter(parameters.at("Bank"), 1.0f);
    Settle();
    ASSERT_EQ(player->GetSelection(0).program, 7);
    ASSERT_EQ(Display("Patch"), "8 - Bell");

    const struct
    {
        int32_t program;
        int bank;
        int patch;
        const char* patchShown;
    } programs[] = {{0, 0, 5, "6 - Organ"}, {1, 2, 7, "8 - Bell"}, {0, 0, 5, "6 - Organ"}};
    for (const auto& p : programs)
    {
        SCOPED_TRACE(p.program);
        effect->dispatcher(effect, effSetProgram, 0, p.program, nullptr, 0.0f);
        Settle();
        EXPECT_EQ(player->GetSelection(0).bank, p.bank);
        EXPECT_EQ(player->GetSelection(0).program, p.patch);
        EXPECT_EQ(Display("Patch"), p.patchShown);
        EXPECT_GT(NotePeak(), 0.05f);
    }

    // A host restores its saved state after the user moved program 0 to bank 2.
    void* data = nullptr;
    const VstIntPtr size = effect->dispatcher(effect, effGetChunk, 0, 0, &data, 0.0f);
    ASSERT_GT(size, 0);
    const std::vector<uint8_t> saved(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    (*plugin)->setParameter(parameters.at("Bank"), 1.0f);
    Settle();
    ASSERT_EQ(player->GetSelection(0).program, 7);
    std::vector<uint8_t> restored = saved;
    effect->dispatcher(effect, effSetChunk, 0, VstIntPtr(restored.size()), restored.data(), 0.0f);
    Settle();
    EXPECT_EQ(player->GetSelection(0).bank, 0);
    EXPECT_EQ(player->GetSelection(0).program, 5) << "the restored patch, not the bank's fall-back";
    EXPECT_EQ(Display("Patch"), "6 - Organ");
}
