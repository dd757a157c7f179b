// The generic parameter table of a hosted plug-in, drawn headless: one row per parameter in name order,
// values moving from the panel to the guest and from the guest to the panel.

#include "hosting/ControlClient_automation2.h"

#include "HostingTestSupport.h"
#include "catalogue/IPlug.h"
#include "catalogue/ModuleRegistry.h"
#include "core/AutomationId.h"
#include "core/Datatype.h"
#include "core/TypedValue.h"
#include "document/IKvDocument.h"
#include "engine/MidiHelpers.h"
#include "gui/PaintObject.h"
#include "gui/ScrollDecorator.h"
#include "gui/variable.h"
#include "hosting/CControlClient_vst2.h"
#include "hosting/Ctl_VST_Plugin.h"
#include "panel/CMyBrowseButton2.h"
#include "panel/PanelRoot.h"
#include "panel/ReferenceImage.h"
#include "platform/windows/Window.h"
#include "presets/CPatchSelDecorator.h"
#include "shell/LoadTimeRegistrations.h"
#include "support/TypedKeys.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

namespace
{
namespace fs = std::filesystem;

// The reverb loaded in a "VST Plugin" module, its table shown in a headless window.
class ParameterTable : public ::testing::Test
{
protected:
    // Leaves every parameter of the guest at 0.5, so a knob's starting value is known to the tests
    // and a drag has room both ways. The ASSERT checks stop a test here if the guest did not load
    // or has fewer than two parameters; TearDown still runs then.
    void SetUp() override
    {
        RunLoadTimeRegistrations();
        InitMidiControllerNames();
        MessageBoxSink::Clear();
        // The process id in the name keeps test processes running at the same time out of each
        // other's folder.
        folder = fs::temp_directory_path() / ("kv-table-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        fs::copy_file(fs::path(kReverbPath), folder / "MaFreeverb-vst.so",
                      fs::copy_options::overwrite_existing);
        SetHostedPluginFolder(folder.wstring());
        module = std::make_unique<Ctl_VST_Plugin>(ModuleRegistry::Instance().Find(L"VST Plugin"));
        module->FindAndLoadPlugin(L"MaFreeverb-vst.so");
        ASSERT_TRUE(module->PluginLoader().IsLoaded());
        ASSERT_GE(module->ParameterCount(), 2);
        for (int32_t i = 0; i < module->ParameterCount(); ++i)
        {
            module->PluginLoader().SetParameter(i, 0.5f);
        }
    }
    // Runs from the outside of the window tree inwards: the table goes first, then the panel root,
    // then the top-level window the root was built on. The module goes last because the table was
    // built with a plain pointer to it. Tests that never call Show leave root and top null, hence
    // the two checks.
    void TearDown() override
    {
        if (root)
        {
            root->DestroyOwnedChildren();
            root->DestroyWindow();
            root.reset();
        }
        if (top)
        {
            Window::Destroy(top);
        }
        module.reset();
        SetHostedPluginFolder(L"");
        // The error_code overload reports a failed removal there instead of throwing out of
        // TearDown.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // Builds the table at the size it measures for itself, with 10000 by 10000 as the room
    // offered, and makes the window exactly that large. The root owns the table from AddOwnedChild
    // on, so the returned pointer is good until TearDown and must not be deleted by a test. Call
    // it once per test: root and top hold a single window.
    ControlClient_automation2* Show(bool compact)
    {
        auto* table = new ControlClient_automation2(module.get(), compact);
        const CSize size = table->Measure(10000, 10000);
        top = Window::CreateTopLevel({size.cx, size.cy}, nullptr);
        root = std::make_unique<PanelRoot>(top);
        root->SetRect({0, 0, size.cx, size.cy});
        root->AddOwnedChild(table);
        table->SetRect({0, 0, size.cx, size.cy});
        root->Show();
        top->PaintPending();
        return table;
    }

    // A null cell or one of another type gives the marker text, so a wrong cell shows up as a
    // failed comparison and not as a crash.
    static std::wstring TextOf(CVisualOb* cell)
    {
        auto* text = dynamic_cast<control_std<std::wstring, MetaData_none>*>(cell);
        return text ? text->GetValue() : L"<no text cell>";
    }
    // Returns -1 for a null cell or one that is not a float control, which lies outside the 0 to 1
    // range of the values tested here.
    static float KnobOf(CVisualOb* cell)
    {
        auto* knob = dynamic_cast<control_std<float, MetaData_none>*>(cell);
        return knob ? knob->GetValue() : -1.0f;
    }

    fs::path folder;
    std::unique_ptr<Ctl_VST_Plugin> module;
    // A plain pointer, null until Show runs; TearDown gives it to Window::Destroy.
    Window* top = nullptr;
    std::unique_ptr<PanelRoot> root;
};
} // namespace

TEST_F(ParameterTable, RowsComeInNameOrderWithoutTheProgramPinsAndDrawAsTheReference)
{
    ControlClient_automation2* table = Show(false);
    const std::vector<int32_t>& handles = table->RowHandles();
    ASSERT_EQ(int32_t(handles.size()), module->ParameterCount()) << "the five program pins are hidden";
    // Row 0 holds the headings, so row 1 belongs to handles[0] and row n to handles[n - 1].
    for (size_t row = 1; row <= handles.size(); ++row)
    {
        const std::wstring name = module->PluginLoader().GetParameterName(handles[row - 1]);
        EXPECT_EQ(TextOf(table->Cell(int32_t(row), 0)), name);
        EXPECT_EQ(TextOf(table->Cell(int32_t(row), 2)), name);
        EXPECT_EQ(TextOf(table->Cell(int32_t(row), 4)),
                  module->PluginLoader().GetParameterDisplay(handles[row - 1]));
        EXPECT_FLOAT_EQ(KnobOf(table->Cell(int32_t(row), 3)), 0.5f);
        EXPECT_EQ(TextOf(table->Cell(int32_t(row), 7)), L"<none>");
        if (row > 1)
        {
            // Less-or-equal, since two parameters may carry the same name and still be in order.
            EXPECT_LE(module->PluginLoader().GetParameterName(handles[row - 2]), name);
        }
    }
    EXPECT_TRUE(reference_image::Matches(WindowScript::Capture(top), "hosted_parameter_table", 0.08));
    // The lines under the rows are the group's own.
    const WindowScript::Image picture = WindowScript::Capture(top);
    for (int32_t line = 1; line <= int32_t(handles.size()) + 1; ++line)
    {
        // line * kRowHeight - 1 is the last pixel row of that table row. The mask drops the top
        // byte of the pixel, so only the colour is compared.
        EXPECT_EQ(picture.At(picture.width - 2, line * ControlClient_automation2::kRowHeight - 1) & 0xFFFFFFu,
                  0xC8C8C8u)
            << "under row " << line - 1;
    }
}

TEST_F(ParameterTable, TheCompactTableKeepsOnlyItsColumns)
{
    for (bool compact : {false, true})
    {
        SCOPED_TRACE(compact);
        // With a null host the table has no parameter rows, yet its headings and column widths are
        // still built, and those are what this test reads.
        ControlClient_automation2 table(nullptr, compact);
        // modeMask uses bit 1 for the full table and bit 2 for the compact one; a column whose
        // mask has both bits appears in both.
        const int32_t bit = compact ? 2 : 1;
        for (int32_t c = 0; c < ControlClient_automation2::kColumnCount; ++c)
        {
            const auto& column = ControlClient_automation2::kColumns[c];
            // A column left out of the mode keeps its index and gets width 0, so column numbers
            // mean the same in both tables.
            EXPECT_EQ(table.ColumnWidths()[size_t(c)], (column.modeMask & bit) ? column.width : 0) << c;
            // A heading cell needs both a heading text and the mode's bit; a visible column
            // without a heading has no cell in row 0.
            EXPECT_EQ(table.Cell(0, c) != nullptr, column.heading != nullptr && (column.modeMask & bit) != 0)
                << c;
        }
        EXPECT_TRUE(table.RowHandles().empty());
    }
}

TEST_F(ParameterTable, AKnobDragMovesTheGuestAndTheGuestsOwnChangesMoveTheRow)
{
    ControlClient_automation2* table = Show(false);
    const int32_t row = 1;
    // The row handle serves as the guest's parameter index too: it is passed to the loader's
    // GetParameter below and to GetParameterByHandle later.
    const int32_t index = table->RowHandles()[0];
    CVisualOb* knob = table->Cell(row, 3);
    ASSERT_NE(knob, nullptr);

    // Panel to guest: 25 pixels up is a quarter of the range.
    const CRect r = knob->GetRect();
    const int32_t x = r.left + r.Width() / 2;
    const int32_t y = r.top + r.Height() / 2;
    WindowScript::MouseDown(top, x, y);
    // The drag starts at the 0.5 from SetUp, and 25 pixels add 0.25, so the expected value is
    // 0.75. The move carries MK_LBUTTON to count as a drag with the button held.
    WindowScript::MouseMove(top, x, y - 25, MK_LBUTTON);
    WindowScript::MouseUp(top, x, y - 25);
    EXPECT_NEAR(module->PluginLoader().GetParameter(index), 0.75f, 1e-4f);
    EXPECT_NEAR(KnobOf(knob), 0.75f, 1e-4f);
    EXPECT_EQ(TextOf(table->Cell(row, 4)), module->PluginLoader().GetParameterDisplay(index));

    // Guest to panel: the guest changes its parameter and reports it.
    module->PluginLoader().SetParameter(index, 0.125f);
    // The callback is called directly with the guest's own effect, as the guest would do it. The
    // parameter was set to the same 0.125 beforehand because the row's text is compared with the
    // display the guest gives for its current value.
    VstPluginLoader::HostCallback(module->PluginLoader().Effect(), audioMasterAutomate, index, 0, nullptr,
                                  0.125f);
    EXPECT_FLOAT_EQ(KnobOf(knob), 0.125f);
    const std::wstring shown = TextOf(table->Cell(row, 4));
    EXPECT_EQ(shown, module->PluginLoader().GetParameterDisplay(index));

    // An assignment made elsewhere shows in the controller column.
    IGuiHostParameter* parameter = nullptr;
    ASSERT_EQ(module->GetParameterByHandle(index, parameter), 0);
    const int32_t id = MakeAutomationId(AT_CC, 7);
    // Written through the parameter and not through the table, so the controller cell can change
    // only if the table is told of it.
    parameter->SetFieldFace(FT_AUTOMATION, -1, &id, sizeof(id));
    EXPECT_EQ(TextOf(table->Cell(row, 7)), L"7 - Volume");
}

TEST_F(ParameterTable, TheControllerCellsMenuClearsTheAssignment)
{
    ControlClient_automation2* table = Show(false);
    const int32_t index = table->RowHandles()[0];
    IGuiHostParameter* parameter = nullptr;
    ASSERT_EQ(module->GetParameterByHandle(index, parameter), 0);
    const int32_t id = MakeAutomationId(AT_CC, 7);
    parameter->SetFieldFace(FT_AUTOMATION, -1, &id, sizeof(id));
    CVisualOb* controller = table->Cell(1, 7);
    ASSERT_EQ(TextOf(controller), L"7 - Volume");

    const int menusBefore = WindowScript::MenusShown();
    // Queued before the click, because the menu opens and takes its choice while the mouse
    // messages are being handled.
    WindowScript::ChooseNextMenuItem(L"Clear");
    const CRect r = controller->GetRect();
    WindowScript::MouseDown(top, r.left + 3, r.top + r.Height() / 2);
    WindowScript::MouseUp(top, r.left + 3, r.top + r.Height() / 2);
    // Compared with the count taken before the click, so menus shown by earlier tests in the same
    // process do not matter.
    ASSERT_EQ(WindowScript::MenusShown(), menusBefore + 1);
    const PopupMenu& menu = WindowScript::LastMenu();
    ASSERT_EQ(menu.entries.size(), 2u);
    EXPECT_EQ(menu.entries[0].text, L"Edit...");
    EXPECT_EQ(menu.entries[1].text, L"Clear");
    EXPECT_EQ(module->Parameter(index)->GetAutomationId(), -1);
    EXPECT_EQ(TextOf(controller), L"<none>");
}

TEST_F(ParameterTable, ThePanelViewShowsTheEditorOrTheTableAndOtherViewsTheProgramSelector)
{
    // The second guest goes into the same folder as the reverb, where FindAndLoadPlugin is to find
    // it by its file name.
    fs::copy_file(fs::path(L"/usr/lib/vst/3BandEQ-vst.so"), folder / "3BandEQ-vst.so",
                  fs::copy_options::overwrite_existing);
    const struct
    {
        const char* what;
        const wchar_t* guest;
        int32_t view;
        const wchar_t* patchBar;
        const char* expected;
    } cases[] = {
        {"no editor: the table", L"MaFreeverb-vst.so", CVisualOb::kPanelView, L"0", "table"},
        {"an editor of its own", L"3BandEQ-vst.so", CVisualOb::kPanelView, L"0", "editor"},
        {"the table under the program bar", L"MaFreeverb-vst.so", CVisualOb::kPanelView, L"1", "bar+table"},
        {"the editor under the program bar", L"3BandEQ-vst.so", CVisualOb::kPanelView, L"1", "bar+editor"},
        {"the structure view", L"MaFreeverb-vst.so", CVisualOb::kStructureView, L"1", "other"},
        {"no guest loaded", L"", CVisualOb::kPanelView, L"1", "nothing"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto guest = std::make_unique<Ctl_VST_Plugin>(ModuleRegistry::Instance().Find(L"VST Plugin"));
        guest->FindAndLoadPlugin(c.guest);
        IPlug* barPin = guest->FindPlugByName(L"Patch Bar On Panel");
        ASSERT_NE(barPin, nullptr);
        // The pin has to be set before BuildPanelContents, which is the call that puts the program
        // bar in or leaves it out.
        barPin->SetDefault(c.patchBar);
        CGroupStack view;
        view.SetViewType(c.view);
        guest->BuildPanelContents(&view, 0);
        const std::vector<CVisualOb*> children = view.Children();
        // The result starts as "nothing" or "other" and is rebuilt only when the expected frame
        // and a filled stack are found. Each row then appends its part in stack order: a program
        // bar gives "bar+" and a scroll frame around the table gives "table", so "bar+table" also
        // proves that the bar comes first.
        std::string got = children.empty() ? "nothing" : "other";
        // Automation frame > stack of [program bar,] scroll frame > the guest's panel.
        auto* automation =
            children.size() == 1 ? dynamic_cast<PatchAutomationDecorator_ui*>(children[0]) : nullptr;
        auto* stack = automation != nullptr ? dynamic_cast<CGroupStack*>(automation->GetChild()) : nullptr;
        if (stack != nullptr && !stack->Children().empty())
        {
            // All the bits of 0x81180 must be set; other flags are left open.
            EXPECT_EQ(stack->GetFlags() & 0x81180u, 0x81180u);
            EXPECT_NE(automation->GetPatchAutomator(), nullptr);
            got.clear();
            for (CVisualOb* row : stack->Children())
            {
                if (dynamic_cast<CPatchSelDecorator*>(row))
                {
                    got += "bar+";
                }
                auto* scroll = dynamic_cast<ScrollDecorator*>(row);
                // A row that is no scroll frame gives a null client, and both casts below then
                // fail quietly.
                CVisualOb* client = scroll != nullptr ? scroll->GetChild() : nullptr;
                if (dynamic_cast<ControlClient_automation2*>(client))
                    got += "table";
                if (dynamic_cast<CControlClient_vst2*>(client))
                    got += "editor";
            }
        }
        EXPECT_EQ(got, c.expected);
        // The children were built by the guest, so they are destroyed while it is still loaded,
        // before the end of this pass releases it.
        view.DestroyOwnedChildren();
    }
}

TEST_F(ParameterTable, TheProgramBarOverTheGuestPanelShowsAndRenamesTheGuestsProgram)
{
    CGroupStack view;
    view.SetViewType(CVisualOb::kPanelView);
    module->BuildPanelContents(&view, 0);
    ASSERT_EQ(view.Children().size(), 1u);
    auto* automation = dynamic_cast<PatchAutomationDecorator_ui*>(view.Children()[0]);
    ASSERT_NE(automation, nullptr);
    auto* stack = dynamic_cast<CGroupStack*>(automation->GetChild());
    ASSERT_NE(stack, nullptr);
    ASSERT_FALSE(stack->Children().empty());
    auto* bar = dynamic_cast<CPatchSelDecorator*>(stack->Children()[0]);
    ASSERT_NE(bar, nullptr);
    // The bar's name output feeds a panel control; its host input is bound to the "ProgramName" pin.
    auto* nameOut = dynamic_cast<generic_feature*>(bar->Pin(3));
    ASSERT_NE(nameOut, nullptr);
    // A control on the stack stands in for the panel control. It has to be taken off the pin at
    // the end, before the view destroys the bar and before the control itself goes out of scope.
    control_std<std::wstring, MetaData_none> shown;
    ASSERT_TRUE(shown.Attach(nameOut));
    EXPECT_EQ(shown.GetValue(), module->GetProgramName());

    module->SetProgramName(L"Wide Hall");
    EXPECT_EQ(shown.GetValue(), L"Wide Hall") << "a rename reaches the bar";
    // Enters the text as a user's edit of the control would, so it travels the other way: from the
    // control through the bar's pin to the module.
    shown.SetValueFromControl(L"Small Room");
    EXPECT_EQ(module->GetProgramName(), L"Small Room") << "and the bar renames the guest's program";
    // Both sides are undone: the pin forgets the control, then the control lets go of the pin.
    // Only after that may the bar be destroyed.
    nameOut->RemoveControl(&shown);
    shown.Detach();
    view.DestroyOwnedChildren();
}

namespace
{
// Writes two bytes per character, low byte first, without a terminator: "Lead" becomes 8 bytes,
// starting 0x4C 0x00. Only the low 16 bits of each character are kept, so the text must stay
// within U+FFFF.
std::vector<uint8_t> Utf16Bytes(const std::wstring& text)
{
    std::vector<uint8_t> bytes;
    for (wchar_t c : text)
    {
        bytes.push_back(uint8_t(c & 0xFF));
        bytes.push_back(uint8_t((c >> 8) & 0xFF));
    }
    return bytes;
}

// Copies the value's memory as it stands, so T must be trivially copyable. Integer fields name
// int32_t explicitly to fix the size at four bytes.
template<class T>
std::vector<uint8_t> Bytes(T value)
{
    std::vector<uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// A parameter that keeps every field as the bytes last written, and its host telling each write to
// its clients, as a preset manager does.
class StoredParameter : public IGuiHostParameter
{
public:
    // client is a reference to the host's pointer and not a copy of it. The parameters are added
    // before a table registers with the host, and through the reference they still reach the
    // client that is set later.
    StoredParameter(IGuiHostClient*& client, int32_t handle, int32_t datatype, const std::wstring& name)
        : client(client), handle(handle), datatype(datatype)
    {
        fields[FT_SHORT_NAME] = fields[FT_LONG_NAME] = Utf16Bytes(name);
        // Flags are one byte each, 0 for off. Fields not filled here or by KindsOfParameters stay
        // absent and read as empty.
        fields[FT_IGNORE_PROGRAM_CHANGE] = fields[FT_PRIVATE] = fields[FT_FIELD_16] = {0};
        fields[FT_AUTOMATION] = Bytes<int32_t>(-1);
        fields[FT_NORMALIZED] = Bytes(0.0f);
    }
    // The comma expression stores the answer in out and then returns 0, the success code; the
    // short methods below do the same.
    int32_t CanBeAutomated(bool& out) override { return out = true, 0; }
    int32_t IsPolyphonic(bool& out) override { return out = false, 0; }
    int32_t AutomatesDuringHostSet(bool& out) override { return out = false, 0; }
    int32_t IsPrivateParameter(bool& out) override { return out = false, 0; }
    int32_t IsPersistentParameter(bool& out) override { return out = true, 0; }
    int32_t GetHandle(int32_t& out) override { return out = handle, 0; }
    int32_t GetFieldDatatype(int32_t field, int32_t& out) override
    {
        // A field with a fixed type reports that type. A negative answer from
        // ParameterFieldDatatype means the field follows the parameter, so FT_VALUE of "Steps"
        // reports DT_INT.
        out = ParameterFieldDatatype(field) >= 0 ? ParameterFieldDatatype(field) : datatype;
        return 0;
    }
    int32_t SetFieldFace(int32_t field, int32_t voice, const void* bytes, int32_t size) override
    {
        const auto* b = static_cast<const uint8_t*>(bytes);
        // Stored before the client is told, so a client that reads the field back from within
        // OnParameterChanged gets the new bytes.
        fields[field].assign(b, b + size);
        if (client != nullptr)
        {
            client->OnParameterChanged(handle, field, voice, bytes, size);
        }
        return 0;
    }
    int32_t GetFieldSizeFace(int32_t field, int32_t, int32_t& out) override
    {
        // operator[] adds an empty entry for a field never written, so such a field reports size 0
        // and not an error.
        out = int32_t(fields[field].size());
        return 0;
    }
    int32_t GetFieldFace(int32_t field, int32_t, std::vector<uint8_t>& out) override
    {
        out = fields[field];
        return 0;
    }
    // Takes no watchers and answers 1 instead of 0; changes are reported through the client alone.
    int32_t AddWatcher(IGuiHostParameterWatcher*) override { return 1; }
    int32_t RemoveWatcher(IGuiHostParameterWatcher*) override { return 1; }

    IGuiHostClient*& client;
    int32_t handle;
    int32_t datatype;
    std::map<int32_t, std::vector<uint8_t>> fields;
};

class StoredHost : public IGuiHost
{
public:
    // The handle is the index in the list, so handles follow the order of the Add calls. The
    // reference returned stays good while more parameters are added, because the list holds
    // pointers and the objects themselves do not move.
    StoredParameter& Add(int32_t datatype, const std::wstring& name)
    {
        parameters.push_back(
            std::make_unique<StoredParameter>(client, int32_t(parameters.size()), datatype, name));
        return *parameters.back();
    }
    // There is room for one client; a later one replaces the earlier.
    int32_t AddClient(IGuiHostClient* c) override { return client = c, 0; }
    int32_t RemoveClient(IGuiHostClient* c) override
    {
        // Clears the slot only if it still holds this client, so a table that was replaced cannot
        // disconnect its successor when it goes.
        client = client == c ? nullptr : client;
        return 0;
    }
    int32_t GetParameterByHandle(int32_t handle, IGuiHostParameter*& out) override
    {
        // An unknown handle gives a null parameter while the call still returns 0, so callers must
        // look at the pointer.
        out = handle >= 0 && size_t(handle) < parameters.size() ? parameters[size_t(handle)].get() : nullptr;
        return 0;
    }
    int32_t CreateParameterIterator(int32_t, IGuiHostParameterIterator*& out) override
    {
        // Walks all the parameters by index, hidden ones included; leaving those out is up to the
        // table. Current must not be called once IsDone says true, since it does not check the
        // index.
        struct It : IGuiHostParameterIterator
        {
            explicit It(StoredHost& h) : host(h) {}
            int32_t First() override { return i = 0, 0; }
            int32_t Next() override { return ++i, 0; }
            int32_t IsDone(bool& done) override { return done = i >= host.parameters.size(), 0; }
            int32_t Current(IGuiHostParameter*& p) override { return p = host.parameters[i].get(), 0; }
            StoredHost& host;
            size_t i = 0;
        };
        out = new It(*this);
        return 0;
    }

    // The stored parameters refer to this very member, so the host must stay at its address once a
    // parameter has been added.
    IGuiHostClient* client = nullptr;
    std::vector<std::unique_ptr<StoredParameter>> parameters;
};

// Parameters of every kind the table shows; "Hidden" carries the hide flag.
struct KindsOfParameters
{
    // The order of the Add calls fixes the handles the tests use: Gain 0, Mode 1, Bypass 2, Steps
    // 3, Title 4, Hidden 5, Zone 6. It differs from the name order, so rows and handles do not
    // coincide by chance. Inserting a parameter anywhere but at the end shifts those numbers.
    KindsOfParameters()
    {
        StoredParameter& gain = host.Add(DT_FLOAT, L"Gain");
        gain.fields[FT_VALUE] = Bytes(0.5f);
        gain.fields[FT_RANGE_LO] = Bytes(-1.0f);
        gain.fields[FT_RANGE_HI] = Bytes(2.0f);
        gain.fields[FT_PRIVATE] = {1};
        StoredParameter& mode = host.Add(DT_INT, L"Mode");
        mode.fields[FT_VALUE] = Bytes<int32_t>(5);
        // An entry without a number takes the one after its predecessor, starting from 0: Soft is
        // 0, Hard 5 and Off 6. The value 5 written above therefore selects Hard.
        mode.fields[FT_ENUM_LIST] = Utf16Bytes(L"Soft,Hard=5,Off");
        StoredParameter& bypass = host.Add(DT_BOOL, L"Bypass");
        bypass.fields[FT_VALUE] = {1};
        StoredParameter& steps = host.Add(DT_INT, L"Steps");
        steps.fields[FT_VALUE] = Bytes<int32_t>(8);
        steps.fields[FT_RANGE_LO] = Bytes<int32_t>(1);
        steps.fields[FT_RANGE_HI] = Bytes<int32_t>(16);
        steps.fields[FT_IGNORE_PROGRAM_CHANGE] = {1};
        StoredParameter& title = host.Add(DT_TEXT, L"Title");
        title.fields[FT_VALUE] = Utf16Bytes(L"Lead");
        host.Add(DT_FLOAT, L"Hidden").fields[FT_FIELD_16] = {1};
        StoredParameter& zone = host.Add(DT_TEXT, L"Zone");
        zone.fields[FT_VALUE] = Utf16Bytes(L"none.wav");
        // The extension is what turns a text into a file name with a browse button; Title, also
        // DT_TEXT, has none.
        zone.fields[FT_FILE_EXTENSION] = Utf16Bytes(L"wav");
    }
    StoredHost host;
};

std::wstring CellText(CVisualOb* cell)
{
    if (auto* text = dynamic_cast<control_std<std::wstring, MetaData_none>*>(cell))
        return text->GetValue();
    if (auto* choice = dynamic_cast<control_std<int32_t, MetaData_none>*>(cell))
        return L"#" + std::to_wstring(choice->GetValue());
    return cell ? L"<other>" : L"<none>";
}
} // namespace

TEST(ParameterTableColumns, EachDatatypeGetsItsValueCellRangeAndFlagColumnsFromTheStoredFields)
{
    KindsOfParameters p;
    ControlClient_automation2 table(&p.host, false);
    // Sorted by name these are Bypass, Gain, Mode, Steps, Title and Zone; Hidden, handle 5, is
    // missing.
    ASSERT_EQ(table.RowHandles(), (std::vector<int32_t>{2, 0, 1, 3, 4, 6}))
        << "name order, the hidden one left out";
    // Rows: 1 Bypass, 2 Gain, 3 Mode, 4 Steps, 5 Title, 6 Zone. Choices show their entry's value after
    // '#'; the file name has a browse button in the knob's column.
    const struct
    {
        int32_t row;
        int32_t column;
        const wchar_t* shown;
    } cells[] = {
        {1, 4, L"#1"},     {1, 5, L"<none>"},  {1, 8, L"#0"},       {1, 9, L"#0"},     {2, 4, L"0.500"},
        {2, 5, L"-1.000"}, {2, 6, L"2.000"},   {2, 8, L"#0"},       {2, 9, L"#1"},     {3, 4, L"#5"},
        {3, 5, L"<none>"}, {3, 6, L"<none>"},  {4, 4, L"8"},        {4, 5, L"1"},      {4, 6, L"16"},
        {4, 8, L"#1"},     {4, 9, L"#0"},      {5, 4, L"Lead"},     {5, 5, L"<none>"}, {5, 8, L"#0"},
        {5, 3, L"<none>"}, {6, 3, L"<other>"}, {6, 4, L"none.wav"},
    };
    for (const auto& c : cells)
    {
        // The flag columns trace back to the stored bytes: Gain was given FT_PRIVATE, so row 2
        // shows "#1" in column 9, and Steps was given FT_IGNORE_PROGRAM_CHANGE, so row 4 shows
        // "#1" in column 8. Columns 5 and 6 hold a range for Gain and Steps; Mode, an integer with
        // an entry list, has no cells there.
        EXPECT_EQ(CellText(table.Cell(c.row, c.column)), c.shown)
            << "row " << c.row << ", column " << c.column;
    }

    ControlClient_automation2 compact(&p.host, true);
    for (int32_t column : {5, 6, 8, 9})
    {
        for (int32_t row = 1; row <= 5; ++row)
        {
            EXPECT_EQ(compact.Cell(row, column), nullptr) << "the compact table has no column " << column;
        }
    }
}

TEST(ParameterTableColumns, AClickOnAChoiceStoresTheNextEntryInTheParametersField)
{
    KindsOfParameters p;
    ControlClient_automation2 table(&p.host, false);
    // Calls the cell's mouse handlers directly, so the table needs no window. The ASSERT inside
    // leaves only the lambda, and the comparison after the call still runs.
    auto click = [&](int32_t row, int32_t column)
    {
        auto* cell = dynamic_cast<CPaintObject*>(table.Cell(row, column));
        ASSERT_NE(cell, nullptr);
        cell->OnLButtonDown(MK_LBUTTON, 1, 1);
        cell->OnLButtonUp(0, 1, 1);
    };
    const struct
    {
        const char* what;
        int32_t row;
        int32_t column;
        int32_t handle;
        int32_t field;
        std::vector<uint8_t> stored;
    } clicks[] = {
        {"Ignore PC set", 2, 8, 0, FT_IGNORE_PROGRAM_CHANGE, {1}},
        {"and cleared", 2, 8, 0, FT_IGNORE_PROGRAM_CHANGE, {0}},
        {"Private cleared", 2, 9, 0, FT_PRIVATE, {0}},
        {"a flag value", 1, 4, 2, FT_VALUE, {0}},
        {"the entry after \"Hard\"", 3, 4, 1, FT_VALUE, Bytes<int32_t>(6)},
        {"after the last, the first", 3, 4, 1, FT_VALUE, Bytes<int32_t>(0)},
    };
    // The clicks build on each other and must keep their order. Gain's flag goes from 0 to 1 and
    // back to 0; Mode goes from 5 (Hard) to 6 (Off) and then round to 0 (Soft).
    for (const auto& c : clicks)
    {
        click(c.row, c.column);
        EXPECT_EQ(p.host.parameters[size_t(c.handle)]->fields[c.field], c.stored) << c.what;
    }
    EXPECT_EQ(CellText(table.Cell(2, 8)), L"#0");
    EXPECT_EQ(CellText(table.Cell(3, 4)), L"#0");

    // A change made elsewhere reaches the cell.
    const uint8_t on = 1;
    p.host.parameters[3]->SetFieldFace(FT_PRIVATE, 0, &on, 1);
    EXPECT_EQ(CellText(table.Cell(4, 9)), L"#1");
}

namespace
{
// The parameter table of the given parameters at its measured size, shown in a window of its own.
struct ShownTable
{
    // The table works on the host inside p, so p must be declared before the ShownTable and
    // outlive it.
    explicit ShownTable(KindsOfParameters& p) : table(new ControlClient_automation2(&p.host, false))
    {
        const CSize size = table->Measure(10000, 10000);
        top = Window::CreateTopLevel({size.cx, size.cy}, nullptr);
        root = std::make_unique<PanelRoot>(top);
        root->SetRect({0, 0, size.cx, size.cy});
        root->AddOwnedChild(table);
        table->SetRect({0, 0, size.cx, size.cy});
        root->Show();
        top->PaintPending();
    }
    // The table goes first, while its window and its host still exist; the top-level window goes
    // last, after the root built on it.
    ~ShownTable()
    {
        root->DestroyOwnedChildren();
        root->DestroyWindow();
        root.reset();
        Window::Destroy(top);
    }
    // A copy would destroy the same window a second time.
    ShownTable(const ShownTable&) = delete;
    ShownTable& operator=(const ShownTable&) = delete;

    // Owned by root, which destroys it in DestroyOwnedChildren.
    ControlClient_automation2* table;
    Window* top = nullptr;
    std::unique_ptr<PanelRoot> root;
};
} // namespace

TEST(ParameterTableColumns, TheFullTableDrawsAsTheReference)
{
    KindsOfParameters p;
    ShownTable shown(p);
    EXPECT_TRUE(
        reference_image::Matches(WindowScript::Capture(shown.top), "hosted_parameter_table_kinds", 0.08));
}

TEST(ParameterTableColumns, TextTypedIntoAnEntryIsStoredInItsFieldAndEscapeLeavesTheField)
{
    KindsOfParameters p;
    ShownTable shown(p);
    ControlClient_automation2* table = shown.table;
    Window* top = shown.top;

    const struct
    {
        const char* what;
        int32_t row;
        int32_t column;
        const char* typed;
        uint32_t endKey;
        int32_t handle;
        int32_t field;
        std::vector<uint8_t> stored;
    } cases[] = {
        {"a float's Lo", 2, 5, "-0.25", VK_RETURN, 0, FT_RANGE_LO, Bytes(-0.25f)},
        {"a float's value", 2, 4, "1.5", VK_TAB, 0, FT_VALUE, Bytes(1.5f)},
        {"an integer's Hi", 4, 6, "32", VK_RETURN, 3, FT_RANGE_HI, Bytes<int32_t>(32)},
        {"a text value", 5, 4, "Bass", VK_RETURN, 4, FT_VALUE, Utf16Bytes(L"Bass")},
        {"Escape leaves the value", 4, 4, "99", VK_ESCAPE, 3, FT_VALUE, Bytes<int32_t>(8)},
    };
    // All cases run on the same table, and each must close its edit box before the next click. The
    // floats typed, -0.25 and 1.5, have exact binary forms, so comparing the stored bytes is
    // reliable.
    for (const auto& c : cases)
    {
        CVisualOb* cell = table->Cell(c.row, c.column);
        ASSERT_NE(cell, nullptr) << c.what;
        const CRect r = cell->GetRect();
        WindowScript::MouseDown(top, r.left + 3, r.top + r.Height() / 2);
        WindowScript::MouseUp(top, r.left + 3, r.top + r.Height() / 2);
        ASSERT_EQ(cell->Children().size(), 1u) << c.what << ": an edit box opens over the cell";
        // The edit box starts with the text selected: typing replaces it.
        for (const char* k = c.typed; *k != '\0'; ++k)
        {
            typed_keys::Char(uint32_t(*k));
        }
        // Enter and Tab store the text, Escape drops it: Steps still holds its 8 after "99" was
        // typed.
        typed_keys::Type(c.endKey);
        EXPECT_EQ(p.host.parameters[size_t(c.handle)]->fields[c.field], c.stored) << c.what;
        EXPECT_TRUE(cell->Children().empty()) << c.what << ": the edit box is gone";
    }
    // A value formatted by the table would have three decimals, as in "-1.000", so "-0.250" here
    // would mean the text had been replaced.
    EXPECT_EQ(CellText(table->Cell(2, 5)), L"-0.25") << "the typed text stays while it is the value";
}

TEST(ParameterTableColumns, TheBrowseButtonOfAFileNameStoresTheChosenPath)
{
    // Answers the file dialog at once with a fixed path. The path argument carries the current
    // name in and the chosen one out, so it is recorded before it is overwritten; true means that
    // a file was chosen.
    struct DialogHost : IDocumentHost
    {
        bool ShowFileDialog(bool forReading, const std::wstring& extension, std::wstring& path) override
        {
            offered = path;
            asked = extension;
            reading = forReading;
            path = L"/tmp/kick.wav";
            return true;
        }
        std::wstring offered;
        std::wstring asked;
        bool reading = false;
    } dialog;
    KindsOfParameters p;
    ShownTable shown(p);
    ControlClient_automation2* table = shown.table;
    Window* top = shown.top;
    auto* browse = dynamic_cast<CMyBrowseButton2*>(table->Cell(6, 3));
    ASSERT_NE(browse, nullptr);
    // Must come before the click, because the button asks this host for its dialog. The dialog is
    // declared before the table and so outlives the button that points to it.
    browse->SetDocumentHost(&dialog);
    const CRect r = browse->GetRect();
    WindowScript::MouseDown(top, r.left + r.Width() / 2, r.top + r.Height() / 2);
    WindowScript::MouseUp(top, r.left + r.Width() / 2, r.top + r.Height() / 2);
    EXPECT_TRUE(dialog.reading);
    EXPECT_EQ(dialog.offered, L"none.wav");
    EXPECT_EQ(dialog.asked, L"wav");
    // The new path has to reach both the stored field and the text cell beside the button, which
    // learns of it through the host's change report.
    EXPECT_EQ(p.host.parameters[6]->fields[FT_VALUE], Utf16Bytes(L"/tmp/kick.wav"));
    EXPECT_EQ(CellText(table->Cell(6, 4)), L"/tmp/kick.wav");
}
