/*
 * Checks the modules that reach outside the document: one that opens files on the desktop and one
 * that shows a file dialog. Both act when their trigger goes from true to false, so the tests
 * press, release and then look at what the outside world received. For the dialog that world is a
 * scripted host which records each request; for the command it is a small shell script found first
 * on PATH, which writes its arguments to a file. The script runs as a child process, so its output
 * has to be waited for, and PATH is put back afterwards.
 */
#include "GuiModuleSupport.h"

#include "document/CUG2.h"
#include "panel/ui_file_dialog.h"
#include "panel/ui_system_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace gui_module_test;

namespace
{
namespace fs = std::filesystem;

// Answers the file dialog from a script and resolves relative names against one folder.
class ScriptedHost : public IDocumentHost
{
public:
    // On entry path holds the name the dialog would start from, so it is recorded before the
    // answer replaces it. A cancel returns false and leaves path untouched.
    bool ShowFileDialog(bool forReading, const std::wstring& extension, std::wstring& path) override
    {
        calls.push_back({forReading, extension, path});
        if (!confirm)
        {
            return false;
        }
        path = answer;
        return true;
    }
    std::wstring ResolveFilePath(const std::wstring& path, const std::wstring& /*extension*/) override
    {
        // The folder is joined by plain concatenation, so it has to end in a slash. Absolute and
        // empty names come back unchanged.
        return !path.empty() && path.front() != L'/' ? folder + path : path;
    }
    struct Call
    {
        bool forReading;
        std::wstring extension;
        std::wstring initialPath;
    };
    std::vector<Call> calls;
    bool confirm = true;
    std::wstring answer;
    std::wstring folder;
};

// A stand-in "xdg-open" first on PATH that appends its argument count and arguments to a record file.
struct DesktopStub
{
    DesktopStub()
    {
        // The process id keeps test processes running side by side out of each other's folder, and
        // the removal below clears what an earlier run with the same id left behind.
        root = fs::path(testing::TempDir()) / ("ui_system_command_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "bin");
        fs::create_directories(root / "files" / "a folder");
        record = root / "record.txt";
        const fs::path script = root / "bin" / "xdg-open";
        // The unnamed stream closes at the end of this statement, so the script is complete on
        // disk before it can be run. Each call adds one line of the form count|first|second; a
        // single argument /a gives "1|/a|".
        std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$#\" \"$1\" \"$2\" >> '"
                              << record.string() << "'\n";
        // Without the execute permission the PATH search would pass over this script and could
        // reach a real xdg-open.
        fs::permissions(script, fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        // Copied at once, because the setenv below may invalidate the pointer that getenv
        // returned.
        oldPath = path ? path : "";
        ::setenv("PATH", ((root / "bin").string() + ":" + oldPath).c_str(), 1);
    }
    ~DesktopStub()
    {
        ::setenv("PATH", oldPath.c_str(), 1);
        // Gives running children up to 200 * 5 ms, about one second, to finish, since a late one
        // could still be writing to the record when its folder is removed.
        for (int i = 0; i < 200 && ui_frame::UnreapedChildren() > 0; ++i)
        {
            ui_frame::ReapFinishedChildren();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        fs::remove_all(root);
    }
    // The recorded lines once there are at least n of them (the stub runs as a child; the guard only
    // keeps lines that never come from hanging the test).
    std::vector<std::string> WaitForLines(size_t n) const
    {
        std::vector<std::string> lines;
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < guard)
        {
            // The record is read from its start on each pass, so lines of the previous pass have
            // to go first. Until the first child creates the file the open fails and the list
            // stays empty.
            lines.clear();
            std::ifstream in(record);
            for (std::string line; std::getline(in, line);)
            {
                lines.push_back(line);
            }
            if (lines.size() >= n)
            {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // After the 30 seconds this can hold fewer than n lines, so callers check the size before
        // they index into it.
        return lines;
    }
    fs::path root;
    fs::path record;
    std::string oldPath;
};

struct CommandRig
{
    explicit CommandRig(GuiModuleDocument& doc)
    {
        module = doc.Add(L"System Command2");
        trigger = doc.Probe(0, kBool);
        command = doc.Probe(0, kEnum);
        filename = doc.Probe(0, kText);
        doc.Wire(module, L"Trigger", trigger);
        doc.Wire(module, L"Command", command);
        doc.Wire(module, L"Filename", filename);
        doc.Start();
    }
    // The verb and the name are set before the trigger, because the release in the last step is
    // what starts the command with the values then present.
    void Run(int16_t verb, const std::wstring& file)
    {
        SetThrough(command, verb);
        SetThrough(filename, file);
        SetThrough(trigger, true);
        SetThrough(trigger, false);
    }
    CUG* module = nullptr;
    IPlug* trigger = nullptr;
    IPlug* command = nullptr;
    IPlug* filename = nullptr;
};
} // namespace

TEST(GuiSystemCommand, VerbsMapToAnArgumentVectorOrToNothing)
{
    const fs::path folder = fs::path(testing::TempDir());
    struct Case
    {
        int32_t verb;
        std::wstring path;
        std::vector<std::wstring> arguments;
    };
    // Verbs 0, 1 and 4 hand the path to xdg-open, and verb 2 does so only for a folder that
    // exists, hence the real temporary folder in one row and an invented one in the next. The
    // other verbs, and an empty path, give an empty vector, which means nothing is started.
    const Case cases[] = {
        {0, L"/x/song.wav", {L"xdg-open", L"/x/song.wav"}},
        {1, L"/x/song.wav", {L"xdg-open", L"/x/song.wav"}},
        {4, L"/x/song.wav", {L"xdg-open", L"/x/song.wav"}},
        {2, folder.wstring(), {L"xdg-open", folder.wstring()}},
        {2, L"/no/such/folder", {}},
        {3, L"/x/song.wav", {}},
        {5, L"/x/song.wav", {}},
        {6, L"/x/song.wav", {}},
        {7, L"/x/song.wav", {}},
        {-1, L"/x/song.wav", {}},
        {0, L"", {}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ui_system_command::OpenArguments(c.verb, c.path), c.arguments) << c.verb;
    }
}

TEST(GuiSystemCommand, ReleasedTriggerOpensTheResolvedFileWithoutAShell)
{
    DesktopStub stub;
    // Declared before the document so that it is destroyed after it: the document keeps a pointer
    // to this host.
    ScriptedHost host;
    host.folder = (stub.root / "files").wstring() + L"/";
    GuiModuleDocument doc;
    doc.document.SetHost(&host);
    CommandRig rig(doc);
    EXPECT_EQ(Read<int16_t>(rig.command), 0);

    // A verb with no meaning here starts nothing; the default verb after it is the first line recorded.
    // Each run waits for its line: the stand-ins run side by side.
    const std::string files = (stub.root / "files").string();
    struct Case
    {
        int16_t verb;
        std::wstring file;
        std::string line;
    };
    const Case cases[] = {
        {0, L"song.wav", "1|" + files + "/song.wav|"},
        // Shell metacharacters stay part of the one argument.
        {4, L"/tmp/a b;$(touch pwned)'.txt", "1|/tmp/a b;$(touch pwned)'.txt|"},
        // A relative name is completed by the lookup first.
        {4, L"-v", "1|" + files + "/-v|"},
        // Stored Windows paths reach the desktop with slashes.
        {1, L"sub\\take 2.wav", "1|" + files + "/sub/take 2.wav|"},
    };
    rig.Run(5, L"song.wav");
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        rig.Run(cases[i].verb, cases[i].file);
        const std::vector<std::string> lines = stub.WaitForLines(i + 1);
        // Asserted rather than expected, since lines[i] below would read past the end if the wait
        // ran out.
        ASSERT_EQ(lines.size(), i + 1);
        EXPECT_EQ(lines[i], cases[i].line);
    }
    // A shell would have run the touch from the file name and left this file in the working
    // directory.
    EXPECT_FALSE(fs::exists("pwned"));

    // Pressing alone does nothing.
    SetThrough(rig.trigger, true);
    EXPECT_EQ(stub.WaitForLines(4).size(), 4u);
}

TEST(GuiSystemCommand, DashedAbsoluteNamesAreNotOptions)
{
    DesktopStub stub;
    GuiModuleDocument doc;
    CommandRig rig(doc);
    // No host is set here, so no folder is put in front of the name. The leading "./" keeps
    // xdg-open from reading the dashes as an option of its own.
    rig.Run(0, L"--help");
    const std::vector<std::string> lines = stub.WaitForLines(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "1|./--help|");
}

namespace
{
// A file dialog object owned by its document module, its pins following values the test holds.
struct DialogRig
{
    // The pins are attached to members of this rig, and members are destroyed in reverse order.
    // dialog has to stay the last one declared, so that it goes while the three variables still
    // exist.
    explicit DialogRig(GuiModuleDocument& doc)
    {
        module = doc.Add(L"KV FileDialog");
        doc.Start();
        // CreateGuiObject hands over a new object that the rig then owns. The cast is unchecked,
        // so the module type must really create a ui_file_dialog.
        dialog.reset(static_cast<ui_file_dialog*>(module->GetModuleType()->CreateGuiObject()));
        dialog->SetOwner(dynamic_cast<CUG2*>(module));
        dialog->FileNamePin().Attach(&fileName);
        dialog->FileExtensionPin().Attach(&extension);
        dialog->SaveModePin().Attach(&saveMode);
    }
    void Trigger(bool on) { dialog->TriggerPin().SetFromControl(on, nullptr); }
    CUG* module = nullptr;
    variable<std::wstring, MetaData_none> fileName{std::wstring(L"/old/take.wav")};
    variable<std::wstring, MetaData_none> extension{std::wstring(L"wav")};
    variable<bool, MetaData_none> saveMode{false};
    std::unique_ptr<ui_file_dialog> dialog;
};
} // namespace

TEST(GuiFileDialog, OpensOnceOnReleaseAndTakesAConfirmedPath)
{
    ScriptedHost host;
    GuiModuleDocument doc;
    doc.document.SetHost(&host);
    DialogRig rig(doc);
    EXPECT_EQ(rig.module->GetModuleFlags(), 0x2180u);
    EXPECT_NE(rig.dialog->FindPin(ui_file_dialog::kTrigger), nullptr);

    rig.Trigger(false);
    EXPECT_TRUE(host.calls.empty()) << "false at the start is no release";
    rig.Trigger(true);
    EXPECT_TRUE(host.calls.empty()) << "pressing does nothing";

    host.answer = L"/new/pick.wav";
    // This true-to-false change is the release. The host's answer travels back through the
    // attached pin into fileName.
    rig.Trigger(false);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_TRUE(host.calls[0].forReading);
    EXPECT_EQ(host.calls[0].extension, L"wav");
    EXPECT_EQ(host.calls[0].initialPath, L"/old/take.wav");
    EXPECT_EQ(rig.fileName.GetValue(), L"/new/pick.wav");

    // Save mode asks the save dialog; a cancel leaves the name as it was.
    rig.saveMode.SetValue(true);
    host.confirm = false;
    rig.Trigger(true);
    rig.Trigger(false);
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_FALSE(host.calls[1].forReading);
    EXPECT_EQ(rig.fileName.GetValue(), L"/new/pick.wav");
}

TEST(GuiFileDialog, WithoutAnApplicationNothingOpens)
{
    GuiModuleDocument doc;
    DialogRig rig(doc);
    rig.Trigger(true);
    // With no host set there is nobody to ask, so the release must pass quietly and keep the old
    // name.
    rig.Trigger(false);
    EXPECT_EQ(rig.fileName.GetValue(), L"/old/take.wav");
}
