/*
 * Drives two dialogs through real clicks and keys, and checks their static helpers on plain
 * numbers. A dialog test hands DialogScript a lambda first and then triggers the dialog; the
 * lambda runs while the dialog is open and ends with the button or key that answers it. The
 * triggering call returns after that, so the results are read from the parameter's fields or from
 * the recorded copy ranges on the next lines. The script is kept outside the fixture object, which
 * is why the order "queue, then open" matters and why the fixture clears it at the end.
 */
#include "panel/dlg_assign_controller.h"
#include "panel/dlg_patch_mgr.h"

#include "PresetsTestSupport.h"
#include "core/TypedValue.h"
#include "document/CUG_with_patches.h"
#include "gui/GuiPin.h"
#include "presets/PatchParameter_base.h"
#include "shell/CKorvaneAppBase.h"
#include "support/TypedKeys.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

// The assign-controller and patch-copy dialogs, opened the way the panel opens them and answered by
// scripts in place of a user.

namespace
{
// Reports a stopped DSP and drops messages, so these tests look at the parameter's own fields.
class NoSink : public IPatchMessageSink
{
public:
    bool IsDspRunning() const override { return false; }
    void WriteMessage(int32_t, int32_t, const std::vector<uint8_t>&) override {}
};

class NoPlugin : public IPatchManagerPlugin
{
public:
    void OnUserEdit(int32_t, float) override {}
    void SetPluginProgram(int32_t) override {}
    void UpdateHostDisplay() override {}
    int32_t ProgramCount() override { return 128; }
};

// The application, for its dialogs.
class App : public CKorvaneAppBase
{
protected:
    std::wstring PluginFilePath() const override { return L"/nonexistent/Synth.so"; }
};

// One parameter in a managed document whose host is `app`. The tests change it through the same
// fields the panel uses.
struct Fixture : ManagerFixture<NoSink, NoPlugin>
{
    Fixture()
    {
        // `app` is a member of this struct and so is constructed after the base's `document`; in
        // the constructor body both exist.
        document.SetHost(&app);
        parameter = Add(0, 6, 0, L"5");
    }
    // A script left unused, for instance because a dialog did not open, would otherwise answer the
    // first dialog of a later test.
    ~Fixture() { DialogScript::Clear(); }

    // The id holds the type in its top byte and the number below it: (4 << 24) | 1000 is NRPN
    // 1000. -1 stands for no assignment.
    int32_t AutomationId() { return parameter->GetValueAsInt(FT_AUTOMATION, 0, -1); }
    std::wstring Sysex() { return parameter->GetFieldAsWideText(FT_AUTOMATION_SYSEX, 0, -1); }
    // Writes the raw fields without a dialog. The id goes in as its 4 bytes, the sysex text as the
    // bytes ToRaw makes of it, with the size counted in bytes rather than characters.
    void SetAutomation(int32_t id, const std::wstring& sysex)
    {
        parameter->SetField(FT_AUTOMATION, &id, 4, 0, -1);
        const std::vector<uint8_t> raw = GuiPinValue::ToRaw(sysex);
        parameter->SetField(FT_AUTOMATION_SYSEX, raw.data(), int32_t(raw.size()), 0, -1);
    }
    // "Edit..." of the parameter's right-click menu.
    void ChooseEditFromTheMenu()
    {
        // Writing the command into the menu field is what opens the dialog. SetField returns once
        // the dialog has been answered, so the caller can check the outcome right after it.
        const int32_t command = PatchParameter_base::kMenuEdit;
        parameter->SetField(FT_MENU_SELECTION, &command, 4, 0, -1);
    }

    App app;
    PatchParameter_base* parameter = nullptr;
};

// Clicks row `index` of a list box of the dialog.
void ClickRow(CDialog& dialog, int32_t listId, int32_t index)
{
    Window* list = dialog.GetItemWindow(listId);
    // ASSERT leaves this helper but not the test that called it: with a wrong id the click is
    // missing and the later checks still run.
    ASSERT_NE(list, nullptr);
    CListBox* box = dialog.GetListBox(listId);
    // The middle of the row, in the list's own pixels. With rows 16 high and nothing scrolled, row
    // 3 gives 1 + 48 + 8 = 57. The list is not scrolled here, so the row must already be in view.
    const int32_t y = 1 + (index - box->GetTopIndex()) * box->GetItemHeight() + box->GetItemHeight() / 2;
    // The mouse is scripted on the dialog's window, so the point goes from list to screen and from
    // there to the dialog's client area.
    const KvPoint at = list->ClientToScreen({4, y});
    const KvPoint origin = dialog.GetWindow()->ClientToScreen({0, 0});
    WindowScript::MouseDown(dialog.GetWindow(), at.x - origin.x, at.y - origin.y);
    WindowScript::MouseUp(dialog.GetWindow(), at.x - origin.x, at.y - origin.y);
}

void ClickButton(CDialog& dialog, int32_t id)
{
    Window* button = dialog.GetItemWindow(id);
    ASSERT_NE(button, nullptr);
    // Five pixels in from the top left corner. On an up-down control this is the upper half, which
    // the patch copy test uses to step upwards.
    const KvPoint at = button->ClientToScreen({5, 5});
    const KvPoint origin = dialog.GetWindow()->ClientToScreen({0, 0});
    WindowScript::MouseDown(dialog.GetWindow(), at.x - origin.x, at.y - origin.y);
    WindowScript::MouseUp(dialog.GetWindow(), at.x - origin.x, at.y - origin.y);
}

// Focuses the edit (which selects its whole text) and types over it.
void TypeInto(CDialog& dialog, int32_t editId, const std::wstring& text)
{
    ::SetFocus(nullptr);
    ::SetFocus(dialog.GetItemWindow(editId));
    // Clearing the focus first makes the second SetFocus a real change even if the edit already
    // had it, so its text is selected again. The first key then replaces that text and the rest
    // append: "300" passes through 3 and 30.
    for (wchar_t c : text)
        typed_keys::Type(uint32_t(c));
}
} // namespace

TEST(AssignControllerDialog, AutomationIdsReadAsTypeAndNumber)
{
    using D = dlg_assign_controller;
    // RPN and NRPN keep the whole number (0x1234 stays 0x1234), Poly Gate turns 0xFF into 127, and
    // SYSEX, Voice ID and Bender give 0 whatever the low bits hold, as with 99 for SYSEX.
    const struct
    {
        int32_t id;
        const wchar_t* type;
        int32_t number;
    } cases[] = {
        {-1, L"<none>", 0},
        {(2 << 24) | 74, L"CC", 74},
        {(3 << 24) | 0x1234, L"RPN", 0x1234},
        {(4 << 24) | 1000, L"NRPN", 1000},
        {(5 << 24) | 99, L"SYSEX", 0},
        {(20 << 24) | 0xFF, L"Poly Gate", 127},
        {(27 << 24) | 5, L"Voice ID", 0},
        {6 << 24, L"Bender", 0},
        {(99 << 24) | 3, L"<none>", 0}, // a type the list does not hold
    };
    for (const auto& c : cases)
    {
        // The index is the row in the type list, not the type byte: NRPN is type 4 but row 3.
        // NumberOf needs the row as well as the id, because the type decides how much of the
        // number counts.
        const int32_t index = D::TypeIndexOf(c.id);
        EXPECT_STREQ(D::TypeText(index), c.type) << std::hex << c.id;
        EXPECT_EQ(D::NumberOf(c.id, index), c.number) << std::hex << c.id;
    }
    EXPECT_EQ(D::MakeId(3, 1000), (4 << 24) | 1000);
    EXPECT_EQ(D::MakeId(1, 0x1FF), (2 << 24) | 0xFF) << "a controller keeps its low byte";
    EXPECT_EQ(D::MakeId(12, 55), 6 << 24) << "Bender has no number";
    // "<none>" keeps only its type byte, which reads back as "<none>".
    EXPECT_EQ(D::MakeId(0, 7), int32_t(0xFF000000u));
    // 0xFF000000 differs from the -1 of an unassigned parameter, yet both land on row 0. Whether
    // an id is assigned must therefore be judged by its type byte, not by comparing it with -1.
    EXPECT_EQ(D::TypeIndexOf(D::MakeId(0, 7)), 0);
    EXPECT_EQ(D::SysexForDisplay(L"F07e0001"), L"F0 7E 00 01");
    EXPECT_EQ(D::SysexForStorage(L"f0 7e  00 01"), L"F07E0001");
}

TEST(AssignControllerDialog, EditOpensItOnTheNrpnAssignmentAndOkKeepsIt)
{
    Fixture f;
    f.SetAutomation((4 << 24) | 1000, L"");
    // Proves that the script ran. If no dialog opened, the id would stay as it was and the last
    // check would pass by itself.
    bool answered = false;
    DialogScript::AnswerNext(
        [&](CDialog& dialog)
        {
            answered = true;
            EXPECT_EQ(dialog.GetListBox(dlg_assign_controller::kTypeList)->GetCurSel(), 3);
            EXPECT_EQ(dialog.GetListBox(dlg_assign_controller::kTypeList)->GetText(3), L"NRPN");
            EXPECT_EQ(dialog.GetDlgItemText(dlg_assign_controller::kNumberEdit), L"1000");
            EXPECT_TRUE(dialog.IsItemVisible(dlg_assign_controller::kNumberEdit));
            EXPECT_TRUE(dialog.IsItemVisible(dlg_assign_controller::kNumberSpin));
            EXPECT_FALSE(dialog.IsItemVisible(dlg_assign_controller::kControllerList));
            EXPECT_FALSE(dialog.IsItemVisible(dlg_assign_controller::kSysexEdit));
            // 16383 is the largest 14-bit number, 127 * 128 + 127.
            EXPECT_EQ(dialog.GetSpin(dlg_assign_controller::kNumberSpin)->GetRangeUpper(), 16383);
            ClickButton(dialog, IDOK);
        });
    f.ChooseEditFromTheMenu();
    EXPECT_TRUE(answered);
    EXPECT_EQ(DialogScript::LastCaption(), L"Assign Controller");
    EXPECT_EQ(f.AutomationId(), (4 << 24) | 1000);
}

TEST(AssignControllerDialog, ChoosingATypeAppliesAtOnceAndCancelRestoresWhatWasThere)
{
    Fixture f;
    f.SetAutomation((2 << 24) | 7, L"F07E00");
    DialogScript::AnswerNext(
        [&](CDialog& dialog)
        {
            EXPECT_TRUE(dialog.IsItemVisible(dlg_assign_controller::kControllerList))
                << "CC shows controllers";
            EXPECT_EQ(dialog.GetListBox(dlg_assign_controller::kControllerList)->GetCurSel(), 7);
            EXPECT_EQ(dialog.GetListBox(dlg_assign_controller::kControllerList)->GetCount(), 128);
            ClickRow(dialog, dlg_assign_controller::kTypeList, 12); // "Bender"
            // Read while the dialog is still open: the choice is already in the parameter before
            // OK.
            EXPECT_EQ(f.AutomationId(), 6 << 24);
            ClickRow(dialog, dlg_assign_controller::kTypeList, 3); // "NRPN"
            TypeInto(dialog, dlg_assign_controller::kNumberEdit, L"300");
            EXPECT_EQ(f.AutomationId(), (4 << 24) | 300) << "the typed number applies as it is typed";
            ClickRow(dialog, dlg_assign_controller::kTypeList, 4); // "SYSEX"
            EXPECT_TRUE(dialog.IsItemVisible(dlg_assign_controller::kSysexEdit));
            EXPECT_EQ(dialog.GetDlgItemText(dlg_assign_controller::kSysexEdit), L"F0 7E 00");
            // The 300 typed for NRPN is not carried over to a type without a number.
            EXPECT_EQ(dialog.GetDlgItemText(dlg_assign_controller::kNumberEdit), L"0");
            TypeInto(dialog, dlg_assign_controller::kSysexEdit, L"f0 41 f7");
            EXPECT_EQ(f.AutomationId(), 5 << 24);
            typed_keys::Type(0x1B); // Escape
        });
    f.ChooseEditFromTheMenu();
    // Cancel has to put back both fields as they were at opening, not the last step before it: the
    // id went through Bender, NRPN and SYSEX in between.
    EXPECT_EQ(f.AutomationId(), (2 << 24) | 7);
    EXPECT_EQ(f.Sysex(), L"F07E00");
}

TEST(AssignControllerDialog, OkStoresTheSysexTextInUpperCaseWithoutBlanks)
{
    Fixture f;
    f.SetAutomation(5 << 24, L"");
    DialogScript::AnswerNext(
        [&](CDialog& dialog)
        {
            TypeInto(dialog, dlg_assign_controller::kSysexEdit, L"f0 7f f7");
            typed_keys::Type(VK_RETURN);
        });
    f.ChooseEditFromTheMenu();
    EXPECT_EQ(f.Sysex(), L"F07FF7");
    EXPECT_EQ(f.AutomationId(), 5 << 24);
}

TEST(AssignControllerDialog, NothingToAnswerItCancelsWithoutChangingTheParameter)
{
    Fixture f;
    f.SetAutomation((2 << 24) | 1, L"");
    // The count runs on across tests, so the difference is compared.
    const int shown = DialogScript::DialogsShown();
    f.ChooseEditFromTheMenu();
    EXPECT_EQ(DialogScript::DialogsShown(), shown + 1);
    EXPECT_EQ(f.AutomationId(), (2 << 24) | 1);
    EXPECT_EQ(Window::LiveCount(), 0u) << "the dialog's windows are gone";
}

// ------------------------------------------------------------------------------------ patch copy

TEST(PatchCopyDialog, RangesAroundTheCurrentProgramNeverCopyOntoIt)
{
    using Copies = std::vector<std::pair<int32_t, int32_t>>;
    const struct
    {
        int32_t from, to, current; // counted from 0
        // Both ends are included and ranges come in rising order. An empty side is left out: 4..9
        // around 4 would have 4..3 below it, and just 5..9 is reported.
        Copies copies;
    } cases[] = {
        {0, 127, 4, {{0, 3}, {5, 127}}},
        {4, 4, 4, {}},       // only the current program: from ends above to
        {9, 2, 0, {{2, 9}}}, // reversed
        {4, 9, 4, {{5, 9}}}, // starts on the current one
        {0, 4, 4, {{0, 3}}}, // ends on it
        {3, 5, 4, {{3, 3}, {5, 5}}},
        {6, 6, 4, {{6, 6}}},
    };
    for (const auto& c : cases)
    {
        Copies copies;
        dlg_patch_mgr::CopyAround(c.from, c.to, c.current,
                                  [&](int32_t first, int32_t last) { copies.emplace_back(first, last); });
        EXPECT_EQ(copies, c.copies) << c.from << ".." << c.to << " around " << c.current;
    }
}

namespace
{
// Records the ranges it is asked to copy. `current` counts from 0, so 4 shows as program 5 in the
// dialog.
class ModuleWithPrograms : public CUG_with_patches
{
public:
    int32_t GetCurrentProgram() override { return current; }
    void CopyPrograms(int32_t first, int32_t last) override { copies.emplace_back(first, last); }

    int32_t current = 4;
    std::vector<std::pair<int32_t, int32_t>> copies;
};
} // namespace

TEST(PatchCopyDialog, PatchCommandOneOpensItAtTheNextPatchAndCopiesTheTypedRange)
{
    App app;
    CKorvaneDocBase document;
    document.SetHost(&app);
    CContainer container;
    container.SetDocument(&document);
    ModuleWithPrograms module;
    module.SetParent(&container);

    DialogScript::AnswerNext(
        [&](CDialog& dialog)
        {
            EXPECT_EQ(dialog.GetDlgItemText(dlg_patch_mgr::kFromEdit), L"6") << "current 5, counted from 1";
            EXPECT_EQ(dialog.GetDlgItemText(dlg_patch_mgr::kToEdit), L"6");
            // The up-down stops at 128.
            CSpinButtonCtrl* spin = dialog.GetSpin(dlg_patch_mgr::kToSpin);
            spin->SetPos(127);
            // From 127 the first click gives 128 and the second has no effect.
            ClickButton(dialog, dlg_patch_mgr::kToSpin); // upper half: up
            ClickButton(dialog, dlg_patch_mgr::kToSpin);
            EXPECT_EQ(dialog.GetDlgItemText(dlg_patch_mgr::kToEdit), L"128");
            TypeInto(dialog, dlg_patch_mgr::kFromEdit, L"1");
            ClickButton(dialog, dlg_patch_mgr::kCopyButton);
        });
    module.OnPatchCommand(1);
    EXPECT_EQ(DialogScript::LastCaption(), L"Patch Copy");
    // The typed 1..128 becomes 0..127 and is split around program 4.
    EXPECT_EQ(module.copies, (std::vector<std::pair<int32_t, int32_t>>{{0, 3}, {5, 127}}));

    module.copies.clear();
    DialogScript::CancelNext();
    module.OnPatchCommand(1);
    EXPECT_TRUE(module.copies.empty()) << "Cancel copies nothing";
    // Undoes the SetParent above while both objects are alive; the locals are then destroyed in
    // reverse order, the module first.
    module.SetParent(nullptr);
}
