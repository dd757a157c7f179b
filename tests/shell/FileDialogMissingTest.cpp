/*
 * Drives the editor as a user would, with PATH pointing at an empty folder, and checks that a file
 * request ends in a message naming the programs to install. The fixture swaps PATH and clears the
 * recorded message boxes, and puts both back in order afterwards. The test builds a project around
 * a guest library, opens the editor, picks the menu item twice, and reads the answers from
 * MessageBoxSink.
 */
#include "shell/GuestPanelProject.h"
#include "shell/PluginFixture.h"
#include "shell/VisualSearch.h"

#include "document/CContainer.h"
#include "document/writer/ProjectWriter.h"
#include "hosting/ControlClient_automation2.h"
#include "hosting/Ctl_VST_Plugin.h"
#include "platform/win32/CodePages.h"
#include "platform/windows/FileDialog.h"
#include "platform/windows/Window.h"
#include "shell/EmbeddedFiles.h"
#include "shell/KvEditor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

// A user on a machine without a dialog program asks for a file through the editor: "Save Bank" in a
// hosted guest's right-click menu says what to install instead of doing nothing.

using namespace plugin_test;

namespace
{
namespace fs = std::filesystem;

const fs::path kGuestLibrary = "/usr/lib/vst/MaFreeverb-vst.so";

// The system dialog (no scripted provider) with a PATH whose only folder holds no dialog program.
class NoDialogProgram : public PluginFixture<>
{
protected:
    void SetUp() override
    {
        EnsureRegistered();
        MessageBoxSink::Clear();
        SetFileDialogProvider(nullptr);
        // mkdtemp replaces the X's in place, so this has to be a writable array, and the folder's
        // name can be taken only after the call.
        char pattern[] = "/tmp/kv-no-dialog-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        emptyPath = pattern;
        const char* path = std::getenv("PATH");
        // Copied because the pointer from getenv may not survive the setenv below.
        oldPath = path ? path : "";
        setenv("PATH", emptyPath.c_str(), 1);
    }
    void TearDown() override
    {
        // The plug-in goes first, while PATH still names the empty folder.
        PluginFixture::TearDown();
        setenv("PATH", oldPath.c_str(), 1);
        fs::remove_all(emptyPath);
        MessageBoxSink::Clear();
    }

    fs::path emptyPath;
    std::string oldPath;
};
} // namespace

TEST_F(NoDialogProgram, SaveBankInTheGuestsMenuSaysWhichDialogProgramToInstall)
{
    if (!fs::exists(kGuestLibrary))
        GTEST_SKIP() << kGuestLibrary << " is not installed";
    // The project names the guest by file name alone, so the library itself has to be put where
    // the plug-in looks for it.
    file = std::make_unique<BoundFile>(
        GuestPanelProject(L"KvFd", 400, 300, L"Reverb", kGuestLibrary.filename().wstring()));
    const fs::path data(DefaultFolderFor(fs::path(file->Path()).wstring()));
    fs::create_directories(data);
    // The copy must be in place before the plug-in instance is created from the bound file.
    fs::copy_file(kGuestLibrary, data / kGuestLibrary.filename());
    plugin = std::make_unique<PluginUnderTest>(*file);
    ASSERT_NE(plugin->Get(), nullptr);
    effect = (*plugin)->getAeffect();
    ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
    editor = dynamic_cast<kv_vst_editor*>((*plugin)->getEditor());
    ASSERT_NE(editor, nullptr);
    effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
    auto* table = FindVisual<ControlClient_automation2>(editor->View().GetPanelView());
    ASSERT_NE(table, nullptr);
    const CRect r = table->GetRectInHostWindow();

    // Counted after the guest is loaded and the editor is open, so the library's copy and whatever
    // loading left there are already included.
    const size_t filesBefore = size_t(std::distance(fs::directory_iterator(data), fs::directory_iterator()));
    for (int click = 0; click < 2; ++click)
    {
        // The choice is set up before the click that opens the menu.
        WindowScript::ChooseNextMenuItem(L"Save Bank");
        WindowScript::RightClick(editor->HostWindow(), r.left + 60, (r.top + r.bottom) / 2);
        effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
        // Every request is answered, not only the first of the session.
        const std::vector<MessageBoxRecord> boxes = MessageBoxSink::Messages();
        // Messages add up from the clearing in SetUp: one after the first click, two after the
        // second. A silent second request would leave the count at one.
        ASSERT_EQ(boxes.size(), size_t(click + 1));
        const std::string text = WStringToUtf8(boxes.back().text);
        EXPECT_NE(text.find("zenity"), std::string::npos) << text;
        EXPECT_NE(text.find("kdialog"), std::string::npos) << text;
        EXPECT_NE(text.find("Install"), std::string::npos) << text;
    }
    EXPECT_EQ(size_t(std::distance(fs::directory_iterator(data), fs::directory_iterator())), filesBefore)
        << "no bank written";
}
