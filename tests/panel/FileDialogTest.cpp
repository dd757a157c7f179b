/*
 * Exercises the path from a dialog request to its answer. A request becomes an argument list for
 * zenity or kdialog, the program is found on a search path and run, and its printed output and
 * exit status become an accepted path or a cancel. RunFileDialog waits for that answer, while
 * StartFileDialog hands out a ticket and PollFileDialog delivers the answer to a callback. PATH,
 * the dialog provider, the wait pump, the recorded message boxes and the SIGCHLD handling belong
 * to the whole process, so tests that change them must leave them fit for the next one.
 */
#include "platform/windows/FileDialog.h"

#include "platform/win32/CodePages.h"
#include "platform/win32/MessageBox.h"
#include "shell/CKorvaneAppBase.h"
#include "support/FakeDialogProgram.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The file dialog: the argument vectors of the two dialog programs, reading the choice a program
// prints, and the application's dialog with its folder rules. No real dialog ever appears: the
// programs here are small scripts standing in for them.

namespace fs = std::filesystem;

TEST(FileDialog, ArgumentVectorsOfTheDialogPrograms)
{
    FileDialogRequest open;
    open.open = true;
    open.folder = L"/data/Synth/";
    open.fileName = L"Bank one.fxb";
    open.extension = L"fxb";
    open.description = L"fxb Files";
    FileDialogRequest save = open;
    save.open = false;
    // Unlike the open request, this folder has no trailing slash. Both must give /data/Synth/Bank
    // one.fxb, so the join adds a slash only where one is missing.
    save.folder = L"/data/Synth";
    save.title = L"Save Bank";
    using Args = std::vector<std::string>;
    // Without a title of its own the window still says what it is for: open or save, and which files.
    EXPECT_EQ(
        FileDialogArguments("zenity", open),
        (Args{"--file-selection", "--title=Open - fxb Files (*.fxb)", "--filename=/data/Synth/Bank one.fxb",
              "--file-filter=fxb Files | *.fxb", "--file-filter=All Files | *"}));
    EXPECT_EQ(FileDialogArguments("zenity", save),
              (Args{"--file-selection", "--save", "--confirm-overwrite", "--title=Save Bank",
                    "--filename=/data/Synth/Bank one.fxb", "--file-filter=fxb Files | *.fxb",
                    "--file-filter=All Files | *"}));
    // kdialog takes the start path and the filter by position, ahead of the title. Its filters
    // share one argument, separated by a newline, with the pattern before the name, the reverse of
    // zenity's order.
    EXPECT_EQ(FileDialogArguments("kdialog", open),
              (Args{"--getopenfilename", "/data/Synth/Bank one.fxb", "*.fxb|fxb Files\n*|All Files",
                    "--title", "Open - fxb Files (*.fxb)"}));
    EXPECT_EQ(FileDialogArguments("kdialog", save),
              (Args{"--getsavefilename", "/data/Synth/Bank one.fxb", "*.fxb|fxb Files\n*|All Files",
                    "--title", "Save Bank"}));
    // A default request is an open request without folder, name or extension. The empty start path
    // must still be passed to kdialog, or the filter would slide into its position.
    FileDialogRequest any;
    EXPECT_EQ(FileDialogArguments("kdialog", any),
              (Args{"--getopenfilename", "", "*|All Files", "--title", "Open - All Files"}));
    // With no description the label is built from the extension, here "wav Files". With neither
    // folder nor name zenity gets no --filename at all, where kdialog gets an empty string.
    FileDialogRequest saveWave;
    saveWave.open = false;
    saveWave.extension = L"wav";
    EXPECT_EQ(FileDialogArguments("zenity", saveWave),
              (Args{"--file-selection", "--save", "--confirm-overwrite", "--title=Save - wav Files (*.wav)",
                    "--file-filter=wav Files | *.wav", "--file-filter=All Files | *"}));
}

namespace
{
// Gives each test an empty folder to serve as the whole search path, so a dialog program exists
// only once the test has written one with Program().
class ProgramFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test processes running side by side apart. Tests within one process
        // reuse the name, so the removal in TearDown is what keeps one test's scripts from the
        // next.
        folder = fs::temp_directory_path() / ("kv_file_dialog_" + std::to_string(getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    // A stand-in for a dialog program: records its arguments, prints `output`, ends with `status`.
    void Program(const std::string& name, const std::string& output, int status)
    {
        const fs::path path = folder / name;
        // `output` becomes the format string of the shell's printf inside single quotes, so octal
        // escapes and \n are expanded there, and a percent sign or a single quote in it would
        // break the script. The temporary stream closes at the end of the statement, so the script
        // is complete before it is run. Writing a name again replaces the earlier script.
        std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                            << (folder / "args").string() << "\"\nprintf '" << output << "'\nexit " << status
                            << "\n";
        // A newly created stream file is not executable, and the script could not be started
        // without this.
        chmod(path.c_str(), 0755);
    }
    std::vector<std::string> Arguments() const
    {
        // Each run overwrites the record. An argument that itself contains a newline, such as
        // kdialog's filter, comes back as several entries, so only positions before it can be
        // relied on.
        std::ifstream in(folder / "args");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    fs::path folder;
};
} // namespace

TEST_F(ProgramFolder, TheChosenPathIsReadFromTheProgramsOutputAndAFailureIsACancel)
{
    FileDialogRequest request;
    request.open = false;
    request.extension = L"fxp";
    request.fileName = L"Lead; rm -rf ~";
    std::wstring chosen = L"unchanged";
    EXPECT_FALSE(SystemFileDialog(request, chosen, folder.string())) << "no dialog program at all";
    EXPECT_EQ(chosen, L"unchanged");

    // The octal bytes 303 266 are the UTF-8 form of ö, which must come back as one wide character.
    // The final newline is not part of the path.
    Program("kdialog", "/home/u/K\\303\\266nig.fxp\\n", 0);
    ASSERT_TRUE(SystemFileDialog(request, chosen, folder.string()));
    EXPECT_EQ(chosen, L"/home/u/K\u00f6nig.fxp") << "UTF-8 output, one line";
    EXPECT_EQ(Arguments().at(1), "Lead; rm -rf ~") << "the name reaches the program as one argument";

    Program("zenity", "/home/u/other.fxp\\n", 0); // zenity goes first
    // Both programs exist now. The relative entry ahead of the folder is passed over and does not
    // end the search.
    ASSERT_TRUE(SystemFileDialog(request, chosen, "relative:" + folder.string()));
    EXPECT_EQ(chosen, L"/home/u/other.fxp");
    EXPECT_EQ(Arguments().at(0), "--file-selection");

    // The last success filled the variable, so it is reset to show that a cancel leaves it
    // untouched.
    chosen = L"unchanged";
    Program("zenity", "", 1);
    EXPECT_FALSE(SystemFileDialog(request, chosen, folder.string())) << "cancelled";
    EXPECT_EQ(chosen, L"unchanged");
    Program("zenity", "", 0);
    EXPECT_FALSE(SystemFileDialog(request, chosen, folder.string())) << "confirmed without a path";

    // A host that ignores SIGCHLD loses the exit status; the printed path still counts.
    Program("zenity", "/home/u/third.fxp\\n", 0);
    struct sigaction ignore
    {
    };
    // While SIGCHLD is ignored the system discards the status of ended children, so waiting for
    // the program cannot report how it exited.
    ignore.sa_handler = SIG_IGN;
    struct sigaction before
    {
    };
    sigaction(SIGCHLD, &ignore, &before);
    const bool chosenWhileIgnored = SystemFileDialog(request, chosen, folder.string());
    // The old handling comes back before anything is checked, so the rest of the process again
    // gets its children's statuses.
    sigaction(SIGCHLD, &before, nullptr);
    EXPECT_TRUE(chosenWhileIgnored);
    EXPECT_EQ(chosen, L"/home/u/third.fxp");

    // The doubled colon makes an empty entry, which shells take as the current folder. Here it is
    // skipped like the relative one before it.
    EXPECT_EQ(FindProgramOnPath("zenity", "relative::" + folder.string()), (folder / "zenity").string());
    EXPECT_EQ(FindProgramOnPath("zenity", "."), "") << "relative folders are never searched";
}

TEST_F(ProgramFolder, WithoutADialogProgramEveryRequestSaysWhatToInstall)
{
    const char* path = std::getenv("PATH");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string oldPath = path ? path : "";
    // Replacing PATH outright hides any dialog program installed on the machine. The scripts still
    // run, since they name /bin/sh by its full path.
    setenv("PATH", folder.c_str(), 1);
    SetFileDialogProvider(nullptr);
    MessageBoxSink::Clear();
    FileDialogRequest request;
    request.extension = L"fxb";
    std::wstring chosen = L"unchanged";
    const bool firstAnswer = RunFileDialog(request, chosen);
    const bool secondAnswer = RunFileDialog(request, chosen);
    // Taken before the third request, so it holds just the boxes of the two failed ones: every
    // failure shows its own box, not only the first.
    const std::vector<MessageBoxRecord> boxes = MessageBoxSink::Messages();
    // With a program there, the dialog is asked and no box is shown.
    Program("kdialog", "/home/u/bank.fxb\\n", 0);
    const bool withProgram = RunFileDialog(request, chosen);
    // Restored ahead of the assertions, because a failing ASSERT leaves the test at once.
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_FALSE(firstAnswer);
    EXPECT_FALSE(secondAnswer);
    ASSERT_EQ(boxes.size(), 2u);
    for (const MessageBoxRecord& box : boxes)
    {
        EXPECT_EQ(box.text, kNoFileDialogText);
        EXPECT_EQ(box.icon, MessageBoxIcon::Exclamation);
    }
    EXPECT_TRUE(withProgram);
    EXPECT_EQ(chosen, L"/home/u/bank.fxb");
    EXPECT_EQ(MessageBoxSink::Count(), 2u);
    MessageBoxSink::Clear();
}

namespace
{
class App : public CKorvaneAppBase
{
protected:
    // The default folder comes from this path by dropping the extension: /plugins/Synth.so gives
    // /plugins/Synth/.
    std::wstring PluginFilePath() const override { return L"/plugins/Synth.so"; }
};

struct ScriptedDialog : ::testing::Test
{
    void SetUp() override { FileDialogScript::Install(); }
    void TearDown() override { FileDialogScript::Uninstall(); }
    App app;
};
} // namespace

TEST_F(ScriptedDialog, TheApplicationsDialogStartsInTheDefaultFolderAndAnswersRelativeToIt)
{
    ASSERT_EQ(app.DefaultFolder(L""), L"/plugins/Synth/");
    // One application object serves all rows, so their order matters: the check after the loop
    // relies on the folder left by the last accepted fxb row. An answer below the default folder
    // is shortened, even when its case differs, as in /plugins/synth/banks/new.fxb giving
    // banks/new.fxb. One outside stays absolute. For bmp the base is skins/default, and a cancel
    // leaves the offered path as it was.
    const struct
    {
        bool open;
        const wchar_t* extension;
        const wchar_t* offered;
        const wchar_t* answer; // null: cancelled
        const wchar_t* folder; // where the dialog started
        const wchar_t* file;
        const wchar_t* result;
    } cases[] = {
        {false, L"fxp", L"Synth - Lead", L"/plugins/Synth/Synth - Lead.fxp", L"/plugins/Synth/",
         L"Synth - Lead", L"Synth - Lead.fxp"},
        {true, L"fxb", L"banks\\old.fxb", L"/plugins/synth/banks/new.fxb", L"/plugins/Synth/banks",
         L"old.fxb", L"banks/new.fxb"},
        {true, L"fxb", L"/home/u/a.fxb", L"/home/u/b.fxb", L"/home/u", L"a.fxb", L"/home/u/b.fxb"},
        {true, L"bmp", L"knob.bmp", L"/plugins/Synth/skins/default/knob2.png",
         L"/plugins/Synth/skins/default/", L"knob.bmp", L"knob2.png"},
        {true, L"bmp", L"sub/knob.bmp", nullptr, L"/plugins/Synth/skins/default/sub", L"knob.bmp",
         L"sub/knob.bmp"},
    };
    for (const auto& c : cases)
    {
        if (c.answer)
            FileDialogScript::AnswerNext(c.answer);
        else
            FileDialogScript::CancelNext();
        std::wstring path = c.offered;
        EXPECT_EQ(app.ShowFileDialog(c.open, c.extension, path), c.answer != nullptr) << c.offered;
        EXPECT_EQ(path, c.result) << c.offered;
        const FileDialogRequest& asked = FileDialogScript::LastRequest();
        EXPECT_EQ(asked.open, c.open);
        EXPECT_EQ(asked.folder, c.folder) << c.offered;
        EXPECT_EQ(asked.fileName, c.file) << c.offered;
        EXPECT_EQ(asked.extension, c.extension);
    }
    // With nothing offered it starts where the last choice of that kind was made.
    FileDialogScript::CancelNext();
    // The last accepted fxb was /home/u/b.fxb. The bmp rows after it did not disturb that, so the
    // folder is remembered per extension.
    std::wstring empty;
    EXPECT_FALSE(app.ShowFileDialog(true, L"fxb", empty));
    EXPECT_EQ(FileDialogScript::LastRequest().folder, L"/home/u/");
    EXPECT_EQ(FileDialogScript::LastRequest().description, L"fxb Files");
    // Resolving ignores the remembered folder: a relative name goes under the default folder and
    // gains the missing extension.
    EXPECT_EQ(app.ResolveFilePath(L"banks/new", L"fxb"), L"/plugins/Synth/banks/new.fxb");
}

namespace
{
// The system dialog with the fake program first on PATH.
struct RunningDialog : ::testing::Test
{
    void SetUp() override
    {
        SetFileDialogProvider(nullptr);
        MessageBoxSink::Clear();
    }
    void TearDown() override
    {
        // The pump captures a test's local variables by reference, so it must not outlive that
        // test.
        SetFileDialogWaitPump(nullptr);
        // Refusing a second dialog is silent, unlike finding no program, so no test here may leave
        // a box.
        EXPECT_EQ(MessageBoxSink::Count(), 0u);
    }
    // Polls as the GUI side's ticks do until the dialog has answered; false after the hang guard.
    static bool PollUntilEnded(FileDialogTicket ticket)
    {
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The poll that first returns true is also the one that runs the answer callback.
        while (!PollFileDialog(ticket))
        {
            if (std::chrono::steady_clock::now() > guard)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    fake_dialog::FakeDialogProgram program;
};
} // namespace

TEST_F(RunningDialog, AStartedDialogReturnsAtOnceAndAnswersOnThePollAfterItsProgramEnds)
{
    const struct
    {
        const char* printed;
        int status;
        bool accepted;
    } cases[] = {{"/songs/lead.fxp", 0, true}, {"", 1, false}, {"", 0, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.printed + std::string(" status ") + std::to_string(c.status));
        program.Reset();
        FileDialogRequest request;
        request.fileName = L"lead.fxp";
        int answers = 0;
        bool accepted = false;
        std::wstring chosen;
        const FileDialogTicket ticket = StartFileDialog(request,
                                                        [&](bool ok, const std::wstring& path)
                                                        {
                                                            ++answers;
                                                            accepted = ok;
                                                            chosen = path;
                                                        });
        ASSERT_NE(ticket, 0u);
        const pid_t pid = program.WaitForPid();
        ASSERT_NE(pid, 0);
        // Open, and the caller goes on: polls answer nothing yet, and a second dialog is refused at once.
        EXPECT_TRUE(IsFileDialogOpen(ticket));
        EXPECT_TRUE(IsFileDialogOpenFor(nullptr));
        EXPECT_FALSE(PollFileDialog(ticket));
        int refused = 0;
        // The sum tells the outcomes apart: 1 is a single refusal, 2 would be two calls and 10 a
        // wrongly accepted dialog. The refusal arrives before StartFileDialog returns.
        EXPECT_EQ(StartFileDialog(request, [&](bool ok, const std::wstring&) { refused += ok ? 10 : 1; }),
                  0u);
        EXPECT_EQ(refused, 1);
        std::wstring nested = L"unchanged";
        EXPECT_FALSE(RunFileDialog(request, nested));
        EXPECT_EQ(nested, L"unchanged");
        EXPECT_EQ(answers, 0);

        program.Answer(c.printed, c.status);
        ASSERT_TRUE(PollUntilEnded(ticket));
        EXPECT_EQ(answers, 1);
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(chosen, c.accepted ? Utf8ToWString(c.printed) : std::wstring());
        EXPECT_FALSE(IsFileDialogOpenFor(nullptr));
        // A program that ended without being waited for would still hold its process id.
        EXPECT_FALSE(fake_dialog::ProcessExists(pid)) << "reaped";
        EXPECT_TRUE(PollFileDialog(ticket)) << "an ended ticket stays ended";
        EXPECT_EQ(answers, 1);
    }
}

TEST_F(RunningDialog, EndingOrDroppingItsOwnerKillsTheProgramAndWhatItStartedAndNoAnswerComes)
{
    for (const bool byOwner : {false, true})
    {
        SCOPED_TRACE(byOwner ? "its owner goes" : "ended by ticket");
        program.Reset();
        int answers = 0;
        auto owner = std::make_unique<FileDialogOwner>();
        const FileDialogTicket ticket = StartFileDialog({}, [&](bool, const std::wstring&) { ++answers; });
        ASSERT_NE(ticket, 0u);
        owner->Hold(ticket);
        EXPECT_TRUE(owner->IsOpen());
        const pid_t pid = program.WaitForPid();
        // Read while the program still runs, since both ids are needed after it has been killed.
        const pid_t helper = program.HelperPid();
        ASSERT_NE(pid, 0);
        ASSERT_NE(helper, 0);
        if (byOwner)
            owner.reset();
        else
            EndFileDialog(ticket);
        EXPECT_FALSE(fake_dialog::ProcessExists(pid)) << "killed and reaped at once";
        // The helper is not a direct child of this process, so its disappearance is waited for
        // instead of expected at once.
        EXPECT_TRUE(fake_dialog::WaitUntilGone(helper)) << "what it started goes with it";
        EXPECT_FALSE(IsFileDialogOpenFor(nullptr));
        EXPECT_TRUE(PollFileDialog(ticket));
        EXPECT_EQ(answers, 0);
        // Only the ticket case still has an owner here. It must notice that the dialog it holds
        // was ended elsewhere.
        if (owner)
        {
            EXPECT_FALSE(owner->IsOpen());
        }
    }
}

TEST_F(RunningDialog, AWaitedDialogRunsThePumpUntilItsProgramEndsAndRefusesAnotherMeanwhile)
{
    int pumps = 0;
    int nestedAnswers = 0;
    SetFileDialogWaitPump(
        [&]
        {
            EXPECT_TRUE(IsFileDialogOpenFor(nullptr));
            std::wstring nested = L"unchanged";
            // This runs inside the outer RunFileDialog. If the nested call waited instead of
            // refusing, it would pump again and never come back here.
            nestedAnswers += RunFileDialog({}, nested) ? 1 : 0;
            EXPECT_EQ(StartFileDialog({}, [&](bool ok, const std::wstring&) { nestedAnswers += ok ? 1 : 0; }),
                      0u);
            // The user answers once the waiting thread has pumped three times.
            if (++pumps == 3)
                program.Answer("/songs/lead.fxp");
        });
    FileDialogRequest request;
    std::wstring chosen;
    EXPECT_TRUE(RunFileDialog(request, chosen));
    EXPECT_EQ(chosen, L"/songs/lead.fxp");
    // The program needs a moment to end after its answer, so further pumps may follow the third.
    EXPECT_GE(pumps, 3);
    EXPECT_EQ(nestedAnswers, 0);
    EXPECT_FALSE(IsFileDialogOpenFor(nullptr));
}
