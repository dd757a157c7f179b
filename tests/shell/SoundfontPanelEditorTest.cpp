// A "Soundfont Player" holding the General MIDI SoundFont, with list selectors wired to its "Bank" and
// "Patch" pins, in the plug-in's editor: the selectors offer the file's banks and presets, and the
// player's face offers "Unload Soundfont" on a right-click, which unloads it and empties the lists.

#include "shell/PluginTestSupport.h"
#include "shell/SoundfontListsProject.h"
#include "shell/VisualSearch.h"

#include "document/CContainer.h"
#include "document/Ctl_Soundfont_base.h"
#include "document/writer/ProjectWriter.h"
#include "panel/CMyComboBox3.h"
#include "panel/Ctl_Combo.h"
#include "panel/SoundfontPanelFace.h"
#include "platform/windows/Window.h"
#include "shell/KvEditor.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace plugin_test;

namespace
{
const std::wstring kGeneralMidiFont = L"/usr/share/sounds/sf2/TimGM6mb.sf2";

// The player on the panel at the top left, a drop-down "Bank" below it and a drop-down "Patch" beside
// that, each driving the pin of its name.
std::vector<uint8_t> SoundfontListsProject()
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvSl";
    writer.GetHeader().editorWidth = 400;
    writer.GetHeader().editorHeight = 200;
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* player = writer.AddModule(top, L"Soundfont Player", L"Player");
    writer.SetSoundfontFileName(player, kGeneralMidiFont);
    writer.SetPanelRect(player, 10, 10, 110, 66);
    AddWiredSoundfontLists(writer, top, player);
    return writer.Write();
}

// The entries the drop-down of the selector titled `title` shows.
std::vector<std::wstring> Entries(kv_vst_editor* editor, const std::wstring& title)
{
    for (CMyComboBox3* box : FindVisuals<CMyComboBox3>(&editor->View()))
    {
        const CRect r = box->GetRectInHostWindow();
        // The selectors stand side by side: "Bank" on the left half, "Patch" on the right.
        if ((title == L"Bank") != (r.left < 150))
            continue;
        std::vector<std::wstring> entries;
        for (int32_t i = 0; i < box->GetCount(); ++i)
            entries.push_back(box->GetText(i));
        return entries;
    }
    ADD_FAILURE() << "no drop-down for " << WStringToUtf8(title);
    return {};
}
} // namespace

TEST(SoundfontPanelEditor, TheListsOfferTheFontsBanksAndPresetsAndTheFaceUnloadsIt)
{
    if (!std::filesystem::exists(kGeneralMidiFont))
        GTEST_SKIP() << WStringToUtf8(kGeneralMidiFont)
                     << " is not installed (tools/setup-deps.sh installs it)";
    MessageBoxSink::Clear();
    BoundFile file(SoundfontListsProject());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    AEffect* effect = plugin->getAeffect();
    ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
    effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
    auto* editor = dynamic_cast<kv_vst_editor*>(plugin->getEditor());
    ASSERT_NE(editor, nullptr);
    auto* player = dynamic_cast<Ctl_Soundfont_base*>(
        FindTitled(plugin->App().GetDocument()->GetTopContainer(), L"Player"));
    ASSERT_NE(player, nullptr);
    ASSERT_NE(player->GetBank(), nullptr);

    EXPECT_EQ(Entries(editor, L"Bank"), (std::vector<std::wstring>{L"Bank   0", L"Bank 128"}));
    const std::vector<std::wstring> presets = Entries(editor, L"Patch");
    ASSERT_EQ(presets.size(), 128u) << "every program of bank 0";
    // The list's "  1 - Piano 1" shows without its leading spaces.
    EXPECT_EQ(presets[0], L"1 - Piano 1");
    EXPECT_EQ(presets[1], L"2 - Piano 2");

    // The face's right-click menu.
    std::vector<SoundfontPanelFace*> faces = FindVisuals<SoundfontPanelFace>(&editor->View());
    ASSERT_EQ(faces.size(), 1u);
    const CRect face = faces[0]->GetRectInHostWindow();
    const int shown = WindowScript::MenusShown();
    WindowScript::ChooseNextMenuItem(L"Unload Soundfont");
    WindowScript::RightClick(editor->HostWindow(), face.left + 20, face.top + 20);
    ASSERT_EQ(WindowScript::MenusShown(), shown + 1);
    EXPECT_EQ(player->GetBank(), nullptr) << "unloaded";
    EXPECT_EQ(player->GetValueText(), L"");
    EXPECT_EQ(Entries(editor, L"Bank"), (std::vector<std::wstring>{L"<none>"}));
    EXPECT_EQ(Entries(editor, L"Patch"), (std::vector<std::wstring>{L"<none>"}));

    // Without a file the menu has no such item.
    bool offered = false;
    WindowScript::ChooseNextMenuItem(
        [&](const PopupMenu& menu)
        {
            offered = menu.FindCommand(L"Unload Soundfont") != 0;
            return 0;
        });
    WindowScript::RightClick(editor->HostWindow(), face.left + 20, face.top + 20);
    EXPECT_FALSE(offered);
    EXPECT_EQ(MessageBoxSink::Count(), 0u);
    effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
}
