// The "VST Plugin" module's own right-click items, its program bar when the guest cannot load, the
// old editor calls, the information box and program copies made through the guest.

#include "hosting/Ctl_VST_Plugin.h"

#include "HostingTestSupport.h"
#include "catalogue/ModuleRegistry.h"
#include "document/CContainer.h"
#include "gui/ContextMenuBuilder.h"
#include "gui/PanelView.h"
#include "panel/PanelRoot.h"
#include "platform/windows/Window.h"
#include "shell/CKorvaneDocBase.h"
#include "shell/LoadTimeRegistrations.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// Records what the menu commands reach instead of opening windows and file dialogs.
class RecordingVstModule : public Ctl_VST_Plugin
{
public:
    using Ctl_VST_Plugin::Ctl_VST_Plugin;
    // The overrides note each call in place of the real work, so a test can compare the exact list
    // of what a command set off.
    void OpenPanelWindow() override { calls.push_back(L"panel"); }
    void SaveFxParamsFile(bool program, const std::wstring& path) override
    {
        calls.push_back(program ? L"save inst" : L"save bank");
        paths.push_back(path);
    }
    void LoadFxParamsFile(bool program, const std::wstring& path) override
    {
        calls.push_back(program ? L"load inst" : L"load bank");
        paths.push_back(path);
    }
    std::vector<std::wstring> calls;
    std::vector<std::wstring> paths;
};

// The application as a user who picks a file in every dialog.
struct PickingHost : IDocumentHost
{
    bool ShowFileDialog(bool /*forReading*/, const std::wstring& extension, std::wstring& path) override
    {
        // The extension asked for ends up in the path, so a test can tell from the path alone
        // whether a bank or a single program was wanted.
        path = L"/tmp/picked." + extension;
        return true;
    }
};

// A data folder holding copies of the guests.
class VstPluginMenu : public ::testing::Test
{
protected:
    void SetUp() override { RunLoadTimeRegistrations(); }

    std::unique_ptr<RecordingVstModule> Make(const std::wstring& fileName)
    {
        auto module = std::make_unique<RecordingVstModule>(ModuleRegistry::Instance().Find(L"VST Plugin"));
        // Always tries to load, even for an empty or unknown name. The module is returned either
        // way, and tests ask its loader whether a guest is there.
        module->FindAndLoadPlugin(fileName);
        return module;
    }

    // Names in the data folder, sorted.
    std::vector<std::string> FolderNames() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // A folder is listed in no particular order, so the names are sorted before they are
        // compared with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    GuestFolder guests{"kv-vst-menu-"};
    const fs::path& folder = guests.path;
};
} // namespace

TEST_F(VstPluginMenu, TheItemsAreOfferedOnlyWhileAGuestIsLoaded)
{
    struct Item
    {
        int32_t id;
        std::wstring text;
        int32_t group;
        // Compares id, text and group together, so that whole lists can be checked in one step,
        // including their order.
        bool operator==(const Item&) const = default;
    };
    const std::vector<Item> loadedItems = {{34922, L"Pa&nel Edit...", 99},
                                           {34909, L"Load Bank", 100},
                                           {34910, L"Save Bank", 100},
                                           {34911, L"Load Inst", 100},
                                           {34912, L"Save Inst", 100}};
    // No name, a name with no file behind it, and a guest that loads. The first two must give an
    // empty list, and only the third the five items.
    for (const wchar_t* name : {L"", L"Missing-vst.so", L"MaFreeverb-vst.so"})
    {
        auto module = Make(name);
        ContextMenuBuilder builder;
        module->AddMenuItems(builder);
        std::vector<Item> items;
        for (const auto& item : builder.Items())
        {
            // The cast matters, because the part of the module that handles menus may lie at
            // another address than the module itself, and the menu keeps a pointer to that part.
            EXPECT_EQ(item.handler, static_cast<VisualOwner*>(module.get()));
            items.push_back({item.id, item.text, item.group});
        }
        EXPECT_EQ(items, module->PluginLoader().IsLoaded() ? loadedItems : std::vector<Item>{})
            << WStringToUtf8(name);
    }
}

TEST_F(VstPluginMenu, EachCommandReachesItsOperationAndPanelEditNeedsALoadedGuest)
{
    // Pairs each menu id with the call it must cause. The words in the call also tell which file
    // extension the dialog should have been given.
    const struct
    {
        int32_t command;
        const wchar_t* call;
    } cases[] = {{34922, L"panel"},
                 {34909, L"load bank"},
                 {34910, L"save bank"},
                 {34911, L"load inst"},
                 {34912, L"save inst"}};
    PickingHost host;
    CKorvaneDocBase document;
    // The file commands find the dialog by way of the module's parent: from the module to the
    // container, on to the document and then to the host. Each link has to be set before a command
    // runs.
    document.SetHost(&host);
    CContainer container;
    container.SetDocument(&document);
    auto module = Make(L"MaFreeverb-vst.so");
    ASSERT_TRUE(module->PluginLoader().IsLoaded());
    // Makes sure that this guest keeps plain parameters, so the commands are tried on a guest
    // without chunks.
    ASSERT_FALSE(module->ProgramsAreChunks());
    module->SetParent(&container);
    for (const auto& c : cases)
    {
        module->calls.clear();
        module->paths.clear();
        // As the menu hands a chosen item back to the module that added it.
        EXPECT_TRUE(
            static_cast<VisualOwner&>(*module).OnMenuCommand(CVisualOb::kStructureView, c.command, -1, -1));
        // Compared as a whole list, so a command that also set off a second operation would fail.
        EXPECT_EQ(module->calls, std::vector<std::wstring>{c.call}) << c.command;
        // Panel edit opens a window and asks for no file, so there is no path to check for it.
        if (c.command != Ctl_VST_Plugin::kPanelEditCommand)
        {
            // The file the user picked in the dialog.
            const std::wstring kind =
                std::wstring(c.call).find(L"bank") != std::wstring::npos ? L"fxb" : L"fxp";
            EXPECT_EQ(module->paths, std::vector<std::wstring>{L"/tmp/picked." + kind}) << c.command;
        }
    }
    module->SetParent(nullptr);
    // The command is sent directly to a module without a guest, as the menu would not even offer
    // it there. It must do nothing.
    auto missing = Make(L"Missing-vst.so");
    missing->OnMenuCommand(Ctl_VST_Plugin::kPanelEditCommand);
    EXPECT_TRUE(missing->calls.empty());
}

namespace
{
// The structure view of one module, in a headless window.
class VstProgramBarView
{
public:
    explicit VstProgramBarView(Ctl_VST_Plugin& module)
    {
        host = Window::CreateTopLevel({140, 60}, nullptr);
        root = std::make_unique<PanelRoot>(host);
        root->SetViewType(CVisualOb::kStructureView);
        // Handed over to the root on the next line, which deletes it, so the pointer kept here
        // only serves to reach it.
        view = new CMyView;
        root->AddOwnedChild(view);
        root->SetRect({0, 0, 140, 60});
        view->SetRect({0, 0, 140, 60});
        module.BuildPanelContents(view, 0);
        // The program bar is expected to be the only child. With any other number the pointer
        // stays null, and the tests stop on that before they use it.
        if (view->Children().size() == 1)
        {
            bar = view->Children().front();
            bar->SetRect({0, 0, 128, 50});
        }
        root->Show();
        // Paints at once, because nothing runs a message loop here and a capture would otherwise
        // find an empty window.
        host->PaintPending();
    }
    // The root was built on the window, so it is hidden and destroyed while the window still
    // exists.
    ~VstProgramBarView()
    {
        root->Hide();
        root.reset();
        Window::Destroy(host);
    }

    // Pixels of the bar in the colour of the load error (the text's edges blend into the background).
    size_t ErrorPixels() const
    {
        // Reads the finished picture of the window and counts exact matches only, within the 128
        // by 50 pixels that the bar was given.
        const WindowScript::Image picture = WindowScript::Capture(host);
        size_t n = 0;
        for (int32_t y = 0; y < 50; ++y)
        {
            for (int32_t x = 0; x < 128; ++x)
                n += picture.At(x, y) == 0x00FF2800u ? 1 : 0;
        }
        return n;
    }

    Window* host = nullptr;
    std::unique_ptr<PanelRoot> root;
    CMyView* view = nullptr;
    CVisualOb* bar = nullptr;
};
} // namespace

TEST_F(VstPluginMenu, AGuestThatCannotLoadShowsLoadErrorOnItsProgramBarAndOffersNothing)
{
    // Not in the data folder, and there but not a library.
    std::ofstream(folder / "Damaged-vst.so") << "not a library";
    // The two names fail at different points, one because no file is found and the other when the
    // file is opened as a library. Both must end in the same look on the bar.
    for (const wchar_t* name : {L"Missing-vst.so", L"Damaged-vst.so"})
    {
        auto module = Make(name);
        ASSERT_FALSE(module->PluginLoader().IsLoaded());
        VstProgramBarView broken(*module);
        ASSERT_NE(broken.bar, nullptr);
        // A lower limit and not an exact number, because the count of solid pixels depends on how
        // the font is drawn.
        EXPECT_GT(broken.ErrorPixels(), 20u) << "\"LOAD ERROR\" in red: " << WStringToUtf8(name);
        // Clicks on the bar and right-clicks offer nothing of the module.
        const int menusBefore = WindowScript::MenusShown();
        // A press and release near the right end of the bar, where the program menu would be
        // opened if a guest were there.
        WindowScript::MouseDown(broken.host, 122, 4);
        WindowScript::MouseUp(broken.host, 122, 4);
        EXPECT_EQ(WindowScript::MenusShown(), menusBefore) << "no program menu without a guest";
        WindowScript::RightClick(broken.host, 20, 25);
        // A right-click may still bring up a menu with items from elsewhere. That is accepted, as
        // long as the module has added none of its own.
        if (WindowScript::MenusShown() != menusBefore)
        {
            EXPECT_EQ(WindowScript::LastMenu().FindCommand(L"Load Bank"), 0);
        }
    }

    auto loaded = Make(L"MaFreeverb-vst.so");
    ASSERT_TRUE(loaded->PluginLoader().IsLoaded());
    VstProgramBarView working(*loaded);
    ASSERT_NE(working.bar, nullptr);
    // Proves that the colour counted above belongs to the error text and not to the bar's normal
    // drawing.
    EXPECT_EQ(working.ErrorPixels(), 0u);
    // A right-click on the bar offers the module's items; the one chosen runs on the module.
    WindowScript::ChooseNextMenuItem(L"Pa&nel Edit...");
    // The choice is arranged before the click, because the menu opens and is answered inside this
    // call.
    WindowScript::RightClick(working.host, 20, 25);
    // A search that finds nothing gives 0, so any other number means the item was in the menu.
    EXPECT_NE(WindowScript::LastMenu().FindCommand(L"Save Inst"), 0);
    EXPECT_EQ(loaded->calls, std::vector<std::wstring>{L"panel"});
}

TEST_F(VstPluginMenu, TheEditorCallsAndTheInformationBoxReachTheGuest)
{
    auto module = Make(L"Probe.so");
    ASSERT_TRUE(module->PluginLoader().IsLoaded());
    ProbeReport* report = OpenProbeReport(module->PluginLoader().Path());
    ASSERT_NE(report, nullptr);
    module->SetEditorActive(true);
    module->SetEditorActive(false);
    // A second switch-off is passed on as well. One opening and two closings in the report show
    // that the module does not filter repeated calls.
    module->SetEditorActive(false);
    EXPECT_EQ(report->editorTops, 1);
    EXPECT_EQ(report->editorSleeps, 2);

    // Set before the box is opened, since the text is put together from the name the guest gives
    // at that moment.
    std::strcpy(report->productName, "Probe Box");
    module->ShowPluginInfo();
    const auto messages = MessageBoxSink::Messages();
    // The four bytes of the id are read as characters in the check below: 50, 72, 6F and 62 are P,
    // r, o and b.
    ASSERT_EQ(messages.size(), 1u);
    // The id 0x50726F62, most significant byte first.
    EXPECT_EQ(messages[0].text, L"VST Plugin 'Probe Box'.ID: Prob");
    EXPECT_EQ(messages[0].icon, MessageBoxIcon::Information);
    report->productName[0] = 0;
}

TEST_F(VstPluginMenu, AGuestThatCopiesByItselfIsAskedAndLeftToIt)
{
    auto module = Make(L"Probe.so");
    ASSERT_TRUE(module->PluginLoader().IsLoaded());
    ProbeReport* report = OpenProbeReport(module->PluginLoader().Path());
    ASSERT_NE(report, nullptr);
    struct Case
    {
        const char* what;
        bool version2;
        int32_t accepts;
        int32_t first, last;
        int32_t requests;
    };
    // The first two rows differ only in the guest's answer, and it is asked once either way. The
    // last row names targets 1 to 5, which lie beyond the programs the probe has, so it gets no
    // request at all.
    const Case cases[] = {
        {"a version 2 guest that copies", true, 1, 0, 0, 1},
        {"a version 2 guest that declines", true, 0, 0, 0, 1},
        {"a guest before version 2 is not asked", false, 1, 0, 0, 0},
        {"targets past its programs are not named to it", true, 1, 1, 5, 0},
    };
    for (const Case& c : cases)
    {
        // The product name acts as the switch: the probe counts as version 2 while it has a name,
        // and as an older guest while the name is empty.
        std::strcpy(report->productName, c.version2 ? "Probe" : "");
        report->acceptCopy = c.accepts;
        report->copyRequests = 0;
        // A value to watch: whichever way the copy goes, the current program must sound the same
        // afterwards.
        report->parameters[0] = 0.25f;
        module->CopyPrograms(c.first, c.last);
        EXPECT_EQ(report->copyRequests, c.requests) << c.what;
        if (c.requests > 0)
        {
            // Checked only when a request was made, because otherwise the field still holds the
            // target of an earlier case.
            EXPECT_EQ(report->lastCopyTarget, c.first) << c.what;
        }
        EXPECT_FLOAT_EQ(report->parameters[0], 0.25f) << c.what;
        EXPECT_EQ(MessageBoxSink::Count(), 0u) << c.what;
    }
    report->productName[0] = 0;
    // Some of these cases may go through a file when the guest does not do the copy itself, so the
    // folder must hold just the two guests at the end.
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"MaFreeverb-vst.so", "Probe.so"}))
        << "nothing is left behind";
}

TEST_F(VstPluginMenu, AProgramCopyPassesThroughAPresetFileOfItsOwnInTheDataFolder)
{
    auto module = Make(L"MaFreeverb-vst.so");
    ASSERT_TRUE(module->PluginLoader().IsLoaded());
    const int32_t count = module->ParameterCount();
    // With at least two parameters of different values, a copy that mixed up their order would be
    // noticed.
    ASSERT_GE(count, 2);
    for (int32_t i = 0; i < count; ++i)
        module->PluginLoader().SetParameter(i, 0.2f + 0.1f * float(i));
    // A file of that name already there (left behind, or a link planted towards another file) is
    // neither written through nor removed.
    const fs::path outside = folder.parent_path() / ("kv-vst-menu-outside-" + std::to_string(::getpid()));
    std::ofstream(outside) << "keep";
    fs::create_symlink(outside, folder / "kv.tmp");

    // Copies the program onto itself, so all values must survive being written to the file and
    // read back unchanged.
    module->CopyPrograms(0, 0);
    EXPECT_EQ(MessageBoxSink::Count(), 0u);
    for (int32_t i = 0; i < count; ++i)
        EXPECT_NEAR(module->PluginLoader().GetParameter(i), 0.2f + 0.1f * float(i), 1e-6f) << i;
    // The link must still be a link, and the file behind it must still hold its one word. Opening
    // the existing name for writing would have changed the second, and clearing up by that name
    // would have removed the first.
    EXPECT_TRUE(fs::is_symlink(folder / "kv.tmp"));
    std::string kept;
    std::ifstream(outside) >> kept;
    EXPECT_EQ(kept, "keep");
    // Three names, of which the link is one the test put there itself. A temporary file that was
    // not removed would make a fourth.
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"MaFreeverb-vst.so", "Probe.so", "kv.tmp"}))
        << "the copy's own file is gone";
    // This file is outside the data folder, so the test has to remove it itself.
    fs::remove(outside);

    // Without a folder to write it in, nothing is copied and the user is told.
    module->PluginLoader().SetParameter(0, 0.9f);
    // This folder was never created, so a file cannot be opened in it and the copy has to stop at
    // its first step.
    SetHostedPluginFolder((folder / "gone").wstring());
    module->CopyPrograms(0, 0);
    // The new value is still there, which shows that the copy gave up before it touched the guest
    // and did not load an old or empty preset.
    EXPECT_FLOAT_EQ(module->PluginLoader().GetParameter(0), 0.9f);
    const auto messages = MessageBoxSink::Messages();
    ASSERT_EQ(messages.size(), 1u);
    // Only the beginning is compared, so the rest of the message is free to give details.
    EXPECT_EQ(messages[0].text.rfind(L"Couldn't copy the program", 0), 0u) << WStringToUtf8(messages[0].text);
}
