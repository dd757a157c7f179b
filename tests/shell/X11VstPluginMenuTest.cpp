#include "shell/GuestPanelProject.h"
#include "shell/PluginTestSupport.h"
#include "shell/VisualSearch.h"

#include "core/AutomationId.h"
#include "core/TypedValue.h"
#include "document/CContainer.h"
#include "document/writer/ProjectWriter.h"
#include "hosting/ControlClient_automation2.h"
#include "hosting/Ctl_VST_Plugin.h"
#include "panel/dlg_assign_controller.h"
#include "platform/windows/FileDialog.h"
#include "platform/windows/PopupMenuWindow.h"
#include "platform/windows/Window.h"
#include "presets/PatchParameter_base.h"
#include "shell/EmbeddedFiles.h"
#include "shell/KvEditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Last: Xlib's macros would clash with the headers above.
#include "shell/X11EditorFixture.h"

// A project hosting a guest without an editor of its own, in the editor shown in a host's X11 window: a
// right-click with the display's real pointer on the guest's parameter panel offers the module's own
// items, and its bank and preset items write and read the files the file dialog names.

#if KV_TEST_X11 && KV_TEST_XTEST

using namespace plugin_test;

namespace
{
namespace fs = std::filesystem;

const fs::path kGuestLibrary = "/usr/lib/vst/MaFreeverb-vst.so";

class X11VstPluginMenu : public x11_editor::X11EditorFixture<>
{
protected:
    static constexpr int kParentX = 80;
    static constexpr int kParentY = 60;

    void SetUp() override
    {
        OpenHostWindow(true, kParentX, kParentY);
        if (IsSkipped() || HasFatalFailure())
            return;
        MovePointer(0, 0);
        MessageBoxSink::Clear();
        FileDialogScript::Install();
        // The guest sits in the plug-in's data folder before the plug-in starts.
        file = std::make_unique<BoundFile>(
            GuestPanelProject(L"KvRv", 400, 300, L"Reverb", kGuestLibrary.filename().wstring()));
        data = fs::path(DefaultFolderFor(fs::path(file->Path()).wstring()));
        fs::create_directories(data);
        fs::copy_file(kGuestLibrary, data / kGuestLibrary.filename());
        plugin = std::make_unique<PluginUnderTest>(*file);
        ASSERT_NE(plugin->Get(), nullptr);
        effect = (*plugin)->getAeffect();
        CContainer* top = (*plugin)->App().GetDocument()->GetTopContainer();
        ASSERT_NE(top, nullptr);
        for (CDocOb* child : top->GetChildren())
            module = module ? module : dynamic_cast<Ctl_VST_Plugin*>(child);
        ASSERT_NE(module, nullptr);
        ASSERT_TRUE(module->PluginLoader().IsLoaded());
        ASSERT_FALSE(module->PluginLoader().HasEditor()) << "the guest's panel is ours";
        OpenEditor();
        if (HasFatalFailure())
            return;
        table = FindVisual<ControlClient_automation2>(editor->View().GetPanelView());
        ASSERT_NE(table, nullptr);
        Idle(2);
    }
    void TearDown() override
    {
        FileDialogScript::Uninstall();
        X11EditorFixture::TearDown();
        MessageBoxSink::Clear();
    }

    // A point of the parameter table inside the editor (the table is wider than the editor).
    KvPoint TablePoint() const
    {
        const CRect r = table->GetRectInHostWindow();
        return {r.left + 60, (r.top + r.bottom) / 2};
    }

    // Right-clicks the guest's panel and clicks the entry showing `text`; answers the texts the menu
    // showed.
    std::vector<std::wstring> ChooseFromMenu(const std::wstring& text)
    {
        std::vector<std::wstring> shown;
        bool clicked = false;
        RunContextMenu(TablePoint(),
                       [&](int round, PopupMenuTracker& t)
                       {
                           if (round < 2)
                               return false;
                           PopupMenuWindow& level = t.Level(0);
                           for (const auto& entry : level.Menu().entries)
                               shown.push_back(PopupMenuWindow::ShownText(entry.text));
                           if (EntryShowing(level, text) < 0)
                           {
                               t.Dismiss();
                               return true;
                           }
                           MoveToLayer(EntryCentre(level, text));
                           Button(1, true);
                           Button(1, false);
                           clicked = true;
                           return true;
                       });
        EXPECT_TRUE(clicked) << "no entry " << WStringToUtf8(text);
        return shown;
    }

    std::vector<float> Parameters() const
    {
        std::vector<float> values;
        for (int32_t i = 0; i < module->ParameterCount(); ++i)
            values.push_back(module->PluginLoader().GetParameter(i));
        return values;
    }
    void SetParameters(float from)
    {
        for (int32_t i = 0; i < module->ParameterCount(); ++i)
            module->PluginLoader().SetParameter(i, from + 0.1f * float(i));
    }

    // A cell of the table in the editor's layer.
    static KvRect LayerRect(CVisualOb* cell)
    {
        const CRect r = cell->GetRectInHostWindow();
        Window* window = cell->FindHostWindow()->GetWindow();
        const KvPoint at = window->ClientToScreen({0, 0});
        const KvPoint origin = window->TopLevel()->ClientToScreen({0, 0});
        return {r.left + at.x - origin.x, r.top + at.y - origin.y, r.right + at.x - origin.x,
                r.bottom + at.y - origin.y};
    }
    // What the server shows of an area of the editor's layer.
    std::vector<uint32_t> ScreenArea(const KvRect& area) const
    {
        std::vector<uint32_t> pixels;
        for (int32_t y = area.top; y < area.bottom; ++y)
        {
            for (int32_t x = area.left; x < area.right; ++x)
                pixels.push_back(ScreenPixel(dpy, DefaultRootWindow(dpy), parentX + x, parentY + y));
        }
        return pixels;
    }
    // The value of a parameter of a program in a bank file (big-endian floats after each record's
    // 56-byte header).
    static float BankValue(const fs::path& path, int32_t program, int32_t parameters, int32_t index)
    {
        std::ifstream in(path, std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
        const size_t at = 156u + size_t(program) * (56u + 4u * size_t(parameters)) + 56u + 4u * size_t(index);
        if (bytes.size() < at + 4)
            return -1.0f;
        const uint32_t word = uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
                              uint32_t(bytes[at + 2]) << 8 | uint32_t(bytes[at + 3]);
        float value = 0.0f;
        std::memcpy(&value, &word, 4);
        return value;
    }

    fs::path data;
    Ctl_VST_Plugin* module = nullptr;
    ControlClient_automation2* table = nullptr;
};
} // namespace

// The controller cell's menu opens on a click and stays open while the host idles; "Clear", chosen
// with the pointer at last, lets go of the assignment then.
TEST_F(X11VstPluginMenu, TheControllerCellsMenuStaysOpenAcrossIdleCallsAndClearIsCarriedOutWhenChosen)
{
    ASSERT_FALSE(table->RowHandles().empty());
    const int32_t index = table->RowHandles()[0];
    IGuiHostParameter* parameter = nullptr;
    ASSERT_EQ(module->GetParameterByHandle(index, parameter), 0);
    const int32_t id = MakeAutomationId(AT_CC, 7);
    parameter->SetFieldFace(FT_AUTOMATION, -1, &id, sizeof(id));
    Idle(2);
    const KvRect cell = LayerRect(table->Cell(1, 7));
    if (cell.left + 3 >= 400)
        GTEST_SKIP() << "the controller column lies outside the editor";
    Click({cell.left + 3, (cell.top + cell.bottom) / 2});
    IdleUntil([] { return OpenPopupMenu() != nullptr; });
    ASSERT_NE(OpenPopupMenu(), nullptr) << "the click opened the cell's menu";
    for (int i = 0; i < 20; ++i)
    {
        Idle(1);
        ASSERT_NE(OpenPopupMenu(), nullptr) << "the idle call returned with the menu open";
    }
    EXPECT_EQ(module->Parameter(index)->GetAutomationId(), id) << "nothing chosen yet";
    ChooseInOpenMenu(L"Clear");
    EXPECT_EQ(OpenPopupMenu(), nullptr);
    EXPECT_EQ(module->Parameter(index)->GetAutomationId(), -1) << "Clear was carried out";
}

// "Edit..." in the controller cell's menu opens "Assign Controller" without holding the host: the idle
// call that carried the choice out returns with the dialog open, and so do the calls after it while the
// dialog shows over the editor, titled with the plug-in's name. OK stores the controller chosen, Cancel
// puts back what was there.
TEST_F(X11VstPluginMenu, AssignControllerHoldsNoHostCallAndOkOrCancelDecide)
{
    ASSERT_FALSE(table->RowHandles().empty());
    const int32_t index = table->RowHandles()[0];
    IGuiHostParameter* parameter = nullptr;
    ASSERT_EQ(module->GetParameterByHandle(index, parameter), 0);
    const int32_t before = MakeAutomationId(AT_CC, 7);
    parameter->SetFieldFace(FT_AUTOMATION, -1, &before, sizeof(before));
    Idle(2);
    const KvRect cell = LayerRect(table->Cell(1, 7));
    if (cell.left + 3 >= 400)
        GTEST_SKIP() << "the controller column lies outside the editor";
    char effectName[64] = {};
    effect->dispatcher(effect, effGetEffectName, 0, 0, effectName, 0);
    XWindowId shown = 0;
    int held = 0;
    SetX11ModalRoundHook(
        [&](CDialog& dialog, uintptr_t id)
        {
            shown = XWindowId(id);
            // Rounds of a nested loop inside a host call: the test would hang there.
            if (CDialog::OpenDialogs().empty() && ++held > 250)
            {
                ADD_FAILURE() << "a host call holds the dialog";
                dialog.EndDialog(IDCANCEL);
            }
        });

    const int32_t chosen = dlg_assign_controller::MakeId(1, 74); // CC 74
    for (const bool ok : {false, true})
    {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        shown = 0;
        Click({cell.left + 3, (cell.top + cell.bottom) / 2});
        IdleUntil([] { return OpenPopupMenu() != nullptr; });
        ASSERT_NE(OpenPopupMenu(), nullptr);
        ChooseInOpenMenu(L"Edit...");
        ASSERT_EQ(CDialog::OpenDialogs().size(), 1u) << "the idle call returned with the dialog open";
        CDialog& dialog = *CDialog::OpenDialogs()[0];
        EXPECT_EQ(dialog.Template().caption, L"Assign Controller");
        IdleUntil([&] { return shown != 0 && Shows(shown); });
        ASSERT_NE(shown, 0u) << "the dialog's window showed";
        char* title = nullptr;
        ASSERT_NE(XFetchName(dpy, shown, &title), 0);
        EXPECT_EQ(std::string(title), std::string(effectName) + ": Assign Controller");
        XFree(title);
        for (int i = 0; i < 10; ++i)
            Idle(1);
        ASSERT_EQ(CDialog::OpenDialogs().size(), 1u) << "the host's calls return while it shows";

        dialog.GetListBox(dlg_assign_controller::kTypeList)->SetCurSel(1); // "CC"
        dialog.Notify(dlg_assign_controller::kTypeList, LBN_SELCHANGE);
        dialog.GetListBox(dlg_assign_controller::kControllerList)->SetCurSel(74);
        dialog.Notify(ok ? IDOK : IDCANCEL, BN_CLICKED);
        EXPECT_TRUE(CDialog::OpenDialogs().empty());
        // Its window goes in the next round.
        IdleUntil([&] { return !Shows(shown); });
        EXPECT_FALSE(Shows(shown)) << "its window went with it";
        // The keyboard, back on the root as the dialog's window went, reaches a window the window
        // manager chooses: fluxbox may lose a click made before that.
        if (HasWindowManager())
            IdleUntil([&] { return Focus() != PointerRoot && Focus() != 0; });
        EXPECT_EQ(module->Parameter(index)->GetAutomationId(), ok ? chosen : before);
    }
}

TEST_F(X11VstPluginMenu, AGuestTableKnobTurnsByDragAndWheelAndTheValueColumnIsInView)
{
    ASSERT_FALSE(table->RowHandles().empty());
    // Every value cell, and its heading, lies wholly inside the 400-pixel editor.
    const int32_t rows = int32_t(table->RowHandles().size());
    for (int32_t row = 0; row <= rows; ++row)
    {
        CVisualOb* value = table->Cell(row, 4);
        ASSERT_NE(value, nullptr) << row;
        const KvRect r = LayerRect(value);
        if (r.top >= 300)
            break;
        EXPECT_GE(r.left, 0) << row;
        EXPECT_LE(r.right, 400) << "row " << row << " value cell ends at " << r.right;
    }

    const int32_t index = table->RowHandles()[0];
    auto* knob = dynamic_cast<control_std<float, MetaData_none>*>(table->Cell(1, 3));
    ASSERT_NE(knob, nullptr);
    const KvRect knobArea = LayerRect(table->Cell(1, 3));
    const KvPoint centre = Centre(knobArea);
    module->PluginLoader().SetParameter(index, 0.5f);
    VstPluginLoader::HostCallback(module->PluginLoader().Effect(), audioMasterAutomate, index, 0, nullptr,
                                  0.5f);
    Idle(2);
    ASSERT_FLOAT_EQ(knob->GetValue(), 0.5f);
    const std::vector<uint32_t> before = ScreenArea(knobArea);

    // 25 pixels up is a quarter of the range.
    Drag(centre, {centre.x, centre.y - 25});
    EXPECT_NEAR(module->PluginLoader().GetParameter(index), 0.75f, 1e-4f);
    EXPECT_NEAR(knob->GetValue(), 0.75f, 1e-4f);
    EXPECT_NE(ScreenArea(knobArea), before) << "the knob is drawn turned";

    // Each notch a twentieth: one up, then three down.
    MoveToLayer(centre);
    Idle(1);
    Button(4, true);
    Button(4, false);
    Idle(2);
    EXPECT_NEAR(module->PluginLoader().GetParameter(index), 0.80f, 1e-4f);
    for (int i = 0; i < 3; ++i)
    {
        Button(5, true);
        Button(5, false);
        Idle(1);
    }
    Idle(1);
    EXPECT_NEAR(module->PluginLoader().GetParameter(index), 0.65f, 1e-4f);
    EXPECT_NEAR(knob->GetValue(), 0.65f, 1e-4f);

    // A bank saved afterwards holds the value.
    const fs::path path = data.parent_path() / "turned.fxb";
    FileDialogScript::AnswerNext(path.wstring());
    ChooseFromMenu(L"Save Bank");
    ASSERT_TRUE(fs::exists(path));
    EXPECT_NEAR(BankValue(path, module->GetCurrentProgram(), module->ParameterCount(), index), 0.65f, 1e-4f);
    EXPECT_EQ(MessageBoxSink::Count(), 0u);
}

TEST_F(X11VstPluginMenu, TheGuestsPanelOffersTheModulesItemsAndItsBankAndPresetFilesRoundTrip)
{
    const std::vector<std::wstring> shown = ChooseFromMenu(L"Save Bank");
    for (const wchar_t* item : {L"Panel Edit...", L"Load Bank", L"Save Bank", L"Load Inst", L"Save Inst"})
        EXPECT_NE(std::find(shown.begin(), shown.end(), item), shown.end()) << WStringToUtf8(item);
    EXPECT_EQ(FileDialogScript::Shown(), 1) << "cancelled: nothing written";

    struct Case
    {
        const wchar_t* save;
        const wchar_t* load;
        const char* name;
        uintmax_t headerSize;
    };
    const Case cases[] = {{L"Save Bank", L"Load Bank", "state.fxb", 156u},
                          {L"Save Inst", L"Load Inst", "state.fxp", 0u}};
    const int32_t parameters = module->ParameterCount();
    const int32_t programs = std::max(module->GetProgramCount(), 1);
    ASSERT_GE(parameters, 2);
    for (const Case& c : cases)
    {
        const fs::path path = data.parent_path() / c.name;
        SetParameters(0.15f);
        const std::vector<float> saved = Parameters();
        FileDialogScript::AnswerNext(path.wstring());
        ChooseFromMenu(c.save);
        ASSERT_TRUE(fs::exists(path)) << c.name;
        EXPECT_EQ(fs::file_size(path),
                  c.headerSize + uintmax_t(c.headerSize ? programs : 1) * (56u + 4u * uintmax_t(parameters)))
            << c.name;
        EXPECT_FALSE(FileDialogScript::LastRequest().open);

        SetParameters(0.5f);
        ASSERT_NE(Parameters(), saved);
        FileDialogScript::AnswerNext(path.wstring());
        ChooseFromMenu(c.load);
        EXPECT_TRUE(FileDialogScript::LastRequest().open);
        const std::vector<float> loaded = Parameters();
        ASSERT_EQ(loaded.size(), saved.size());
        for (size_t i = 0; i < saved.size(); ++i)
            EXPECT_NEAR(loaded[i], saved[i], 1e-6f) << c.name << " " << i;
    }
    EXPECT_EQ(MessageBoxSink::Count(), 0u);
}
TEST_F(X11VstPluginMenu, AGuestsOwnFileRequestIsAnsweredByTheFileDialog)
{
    const std::string chosen = (data.parent_path() / "guest.wav").string();
    for (bool answered : {true, false})
    {
        if (answered)
            FileDialogScript::AnswerNext(Utf8ToWString(chosen));
        else
            FileDialogScript::CancelNext();
        const int before = FileDialogScript::Shown();
        char buffer[256] = {};
        VstFileSelect record{};
        record.returnPath = buffer;
        record.sizeReturnPath = sizeof(buffer);
        EXPECT_EQ(VstPluginLoader::HostCallback(module->PluginLoader().Effect(), audioMasterOpenFileSelector,
                                                0, 0, &record, 0),
                  answered ? 1 : 0);
        EXPECT_EQ(FileDialogScript::Shown(), before + 1);
        EXPECT_EQ(std::string(buffer), answered ? chosen : std::string());
    }
}
#endif
