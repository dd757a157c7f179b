#include "shell/GainPatch.h"
#include "shell/KnobPanelProject.h"
#include "shell/PluginTestSupport.h"
#include "shell/VisualSearch.h"

#include "document/CContainer.h"
#include "gui/Skins.h"
#include "modules/RecorderFile.h"
#include "panel/CMyBmpCtrl3.h"
#include "panel/CMyBrowseButton2.h"
#include "panel/CMyEdit.h"
#include "panel/Ctl_Slider.h"
#include "platform/win32/CodePages.h"
#include "platform/windows/FileDialog.h"
#include "platform/windows/Window.h"
#include "shell/KvEditor.h"
#include "support/FakeDialogProgram.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Last: Xlib's macros would clash with the headers above.
#include "shell/X11EditorFixture.h"

// The file dialog of a browse button beside a file name, in the editor shown in a host's X11 window,
// with a dialog program that stays open until the test answers as the user: the host's idle calls come
// back and the editor keeps drawing while it is open, the choice is applied once it closes, and closing
// the editor or the plug-in with the dialog open ends the program; so does the host process being
// killed.

#if KV_TEST_X11 && KV_TEST_XTEST

using namespace plugin_test;

namespace
{
using fake_dialog::FakeDialogProgram;

// The knob panel (a slider shown as a knob with its readout, bound to parameter 0) and a "Text Entry"
// titled "Take" feeding a "MIDI Recorder"'s file name, which puts a browse button beside its edit.
std::vector<uint8_t> BrowseAndKnobProject()
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvFw";
    writer.GetHeader().editorWidth = 400;
    writer.GetHeader().editorHeight = 300;
    writer.GetHeader().skins.push_back(knob_panel::KnobSkin());
    const GainPatch patch = AddGainPatch(writer);
    writer.SetPlugDefault(writer.PlugNamed(patch.slider, L"Appearance"), L"3"); // knob
    writer.SetPanelRect(patch.slider, 40, 120, 140, 220);
    auto* entry = writer.AddModule(patch.top, L"Text Entry", L"Take");
    writer.SetPanelRect(entry, 10, 10, 260, 40);
    writer.SetPlugDefault(writer.PlugNamed(entry, L"patchValue", 0), L"take.mid");
    auto* recorder = writer.AddModule(patch.top, L"MIDI Recorder", L"Recorder");
    writer.Connect(writer.PlugNamed(entry, L"Text Out"), writer.PlugNamed(recorder, L"File Name"));
    return writer.Write();
}

class X11FileDialog : public x11_editor::X11EditorFixture<>
{
protected:
    void SetUp() override
    {
        OpenHostWindow(true, 60, 40);
        if (IsSkipped() || HasFatalFailure())
            return;
        SkinManager::Instance().DeleteAll();
        MessageBoxSink::Clear();
        RecorderFile::ForgetChoices();
        SetFileDialogProvider(nullptr);
        LoadPlugin(BrowseAndKnobProject());
        if (HasFatalFailure())
            return;
        (*plugin)->setSampleRate(44100.0f);
        (*plugin)->setBlockSize(512);
        (*plugin)->resume();
        (*plugin)->setParameter(0, 0.25f);
        plugin->Block(512);
        OpenPanel();
    }
    void TearDown() override
    {
        X11EditorFixture::TearDown();
        EXPECT_EQ(MessageBoxSink::Count(), 0u);
        SkinManager::Instance().DeleteAll();
        RecorderFile::ForgetChoices();
    }

    void OpenPanel()
    {
        OpenEditor();
        if (HasFatalFailure())
            return;
        entry =
            dynamic_cast<Ctl_Text*>(FindTitled((*plugin)->App().GetDocument()->GetTopContainer(), L"Take"));
        ASSERT_NE(entry, nullptr);
        knob = FindVisual<CMyBmpCtrl3>(&editor->View());
        ASSERT_NE(knob, nullptr);
        for (CMyEdit* edit : FindVisuals<CMyEdit>(&editor->View()))
        {
            if (edit->GetWindowText() != entry->GetValueText(0))
                readout = edit;
        }
        ASSERT_NE(readout, nullptr);
    }

    // Clicks the browse button; the dialog program's id once it runs.
    pid_t OpenDialog(FakeDialogProgram& program)
    {
        program.Reset();
        const std::vector<CMyBrowseButton2*> buttons = FindVisuals<CMyBrowseButton2>(&editor->View());
        EXPECT_EQ(buttons.size(), 1u);
        if (buttons.size() != 1)
            return 0;
        Click(Centre(buttons[0]->GetRectInHostWindow()));
        return program.WaitForPid();
    }

    // What the server shows of an area of the editor's layer.
    std::vector<uint32_t> OnScreen(const CRect& r) const
    {
        std::vector<uint32_t> pixels;
        XImage* shot = XGetImage(dpy, DefaultRootWindow(dpy), parentX + r.left, parentY + r.top,
                                 unsigned(r.Width()), unsigned(r.Height()), AllPlanes, ZPixmap);
        if (shot == nullptr)
            return pixels;
        for (int32_t y = 0; y < r.Height(); ++y)
            for (int32_t x = 0; x < r.Width(); ++x)
                pixels.push_back(uint32_t(XGetPixel(shot, x, y) & 0x00FFFFFFu));
        XDestroyImage(shot);
        return pixels;
    }

    // The host's idle calls, 20 ms apart, until the entry shows `text`; false after the hang guard.
    bool IdleUntilEntryShows(const std::wstring& text)
    {
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (entry->GetValueText(0) != text)
        {
            if (std::chrono::steady_clock::now() > guard)
                return false;
            Idle(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    Ctl_Text* entry = nullptr;
    CMyBmpCtrl3* knob = nullptr;
    CMyEdit* readout = nullptr;
};

// Answers the dialog as a cancel if the test has not let it go by then, so that a host call that does not
// come back fails the test instead of hanging it.
class HangGuard
{
public:
    explicit HangGuard(FakeDialogProgram& program)
        : m_thread(
              [this, &program]
              {
                  std::unique_lock<std::mutex> lock(m_mutex);
                  if (!m_ended.wait_for(lock, std::chrono::seconds(30), [this] { return m_done; }))
                  {
                      m_fired = true;
                      program.Answer("", 1);
                  }
              })
    {
    }
    ~HangGuard() { Release(); }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_ended.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    bool Fired() const { return m_fired; }

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};
} // namespace

// A host process of its own, killed by SIGKILL while the dialog it opened is up: the dialog goes too,
// and its window said what it was for.
class X11FileDialogHostKilled : public x11_editor::X11EditorFixture<>
{
protected:
    void SetUp() override { OpenHostWindow(true, 60, 40); }

    // The host: the plug-in loaded from its file, its editor opened in the test's host window, the browse
    // button's middle sent through `report`; then idle calls until it is killed. Never returns.
    [[noreturn]] static void RunHost(const BoundFile& file, XWindowId window, int report)
    {
        PluginUnderTest host(file);
        AEffect* hostEffect = host.Get() != nullptr ? host->getAeffect() : nullptr;
        if (hostEffect == nullptr ||
            hostEffect->dispatcher(hostEffect, effEditOpen, 0, 0, reinterpret_cast<void*>(window), 0) != 1)
            _exit(2);
        auto* hostEditor = dynamic_cast<kv_vst_editor*>(host->getEditor());
        const std::vector<CMyBrowseButton2*> buttons =
            hostEditor != nullptr ? FindVisuals<CMyBrowseButton2>(&hostEditor->View())
                                  : std::vector<CMyBrowseButton2*>{};
        if (buttons.size() != 1)
            _exit(3);
        const CRect r = buttons[0]->GetRectInHostWindow();
        const int32_t at[2] = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        if (write(report, at, sizeof at) != ssize_t(sizeof at))
            _exit(4);
        close(report);
        for (;;)
        {
            hostEffect->dispatcher(hostEffect, effEditIdle, 0, 0, nullptr, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

TEST_F(X11FileDialogHostKilled, TheDialogEndsWithItsHostAndItsTitleSaysWhatItIsFor)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    FakeDialogProgram program;
    const BoundFile file(BrowseAndKnobProject());
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0)
    {
        close(report[0]);
        RunHost(file, parent, report[1]);
    }
    close(report[1]);
    int32_t at[2] = {};
    const bool reported = read(report[0], at, sizeof at) == ssize_t(sizeof at);
    close(report[0]);
    pid_t dialog = 0;
    if (reported)
    {
        // The user's click on the browse button, in the host's editor.
        MovePointer(parentX + at[0], parentY + at[1]);
        Button(1, true);
        Button(1, false);
        dialog = program.WaitForPid();
    }
    const std::vector<std::string> arguments = program.Arguments();
    const pid_t helper = dialog != 0 ? program.HelperPid() : 0;
    const bool ranBeforeTheKill = fake_dialog::ProcessRuns(dialog);
    kill(host, SIGKILL);
    int status = 0;
    waitpid(host, &status, 0);
    ASSERT_TRUE(reported) << "the host did not open its editor (status " << status << ")";
    ASSERT_NE(dialog, 0) << "the click opened no dialog";
    EXPECT_TRUE(ranBeforeTheKill);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(fake_dialog::WaitUntilGone(dialog)) << "the dialog outlived its host";
    // What the stand-in started itself has no one left to end it (a real dialog program starts nothing
    // that lives on); it must not hold the test runner's output.
    if (helper > 0)
        kill(helper, SIGKILL);
    // The entry names a MIDI file to open, and the window's title says so after the plug-in's name.
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), "--title=Gain: Open - MIDI Files (*.mid)"),
              arguments.end())
        << [&]
    {
        std::string all;
        for (const std::string& a : arguments)
            all += "\n" + a;
        return all;
    }();
}

TEST_F(X11FileDialog, WhileTheDialogIsOpenTheHostsCallsReturnAndTheEditorDrawsThenTheChoiceIsApplied)
{
    FakeDialogProgram program;
    int returnedWhileOpen = 0;
    constexpr int kIdleCalls = 25;
    pid_t pid = 0;
    CRect box;
    std::vector<uint32_t> readoutBefore;
    {
        // From the click on: a click or an idle call that waited for the user would never come back.
        HangGuard guard(program);
        pid = OpenDialog(program);
        ASSERT_NE(pid, 0) << "the browse button opened the dialog";
        ASSERT_TRUE(fake_dialog::ProcessRuns(pid)) << "the click came back while the dialog is open";

        box = readout->GetRectInHostWindow();
        readoutBefore = OnScreen(box);
        (*plugin)->setParameter(0, 0.8f);
        for (int call = 0; call < kIdleCalls; ++call)
        {
            XSync(dpy, False);
            effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
            plugin->Block(512);
            if (fake_dialog::ProcessRuns(pid))
                ++returnedWhileOpen;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        guard.Release();
        ASSERT_FALSE(guard.Fired()) << "a host call waited for the dialog";
    }
    EXPECT_EQ(returnedWhileOpen, kIdleCalls) << "every idle call came back while the dialog was open";
    ASSERT_TRUE(fake_dialog::ProcessRuns(pid));

    // The editor drew the host's new value meanwhile: the knob and its readout moved on the screen.
    Idle(2);
    ASSERT_TRUE(fake_dialog::ProcessRuns(pid));
    EXPECT_NEAR(knob->GetPosition(), 0.8f, 1e-4);
    EXPECT_EQ(readout->GetWindowText().substr(0, 1), L"8");
    EXPECT_NE(OnScreen(box), readoutBefore) << "the readout on the screen shows the new value";
    EXPECT_EQ(DifferingOnScreen(editor->HostWindow()), 0u) << "the screen shows the editor as it is now";
    EXPECT_EQ(entry->GetValueText(0), L"take.mid") << "nothing chosen yet";

    // The user picks a file: it becomes the entry's text once the dialog has closed.
    const std::string chosen = "/tmp/kv-nowhere/drums.mid";
    program.Answer(chosen);
    ASSERT_TRUE(IdleUntilEntryShows(Utf8ToWString(chosen)));
    EXPECT_FALSE(fake_dialog::ProcessExists(pid)) << "the ended program was reaped";
    EXPECT_FALSE(IsFileDialogOpenFor(static_cast<IDocumentHost*>(&(*plugin)->App())));
}

// Two instances of one plug-in file, both editors open: while the first one's dialog is open, the second
// one's browse button opens a dialog of its own; each window's title names the plug-in and is attached to
// its own host window, and each choice reaches the instance that asked.
TEST_F(X11FileDialog, EachInstanceOpensItsOwnDialog)
{
    FakeDialogProgram firstProgram;
    const pid_t first = OpenDialog(firstProgram);
    ASSERT_NE(first, 0);

    PluginUnderTest second(*file);
    ASSERT_NE(second.Get(), nullptr);
    AEffect* secondEffect = second->getAeffect();
    const int secondX = 200;
    const int secondY = 160;
    const XWindowId secondParent = NewHostWindow(secondX, secondY, 400, 300);
    ASSERT_NE(secondParent, 0u);
    ASSERT_EQ(
        secondEffect->dispatcher(secondEffect, effEditOpen, 0, 0, reinterpret_cast<void*>(secondParent), 0),
        1);
    auto idleBoth = [&]
    {
        Idle(1);
        secondEffect->dispatcher(secondEffect, effEditIdle, 0, 0, nullptr, 0);
    };
    idleBoth();
    auto* secondEditor = dynamic_cast<kv_vst_editor*>(second->getEditor());
    ASSERT_NE(secondEditor, nullptr);
    const std::vector<CMyBrowseButton2*> buttons = FindVisuals<CMyBrowseButton2>(&secondEditor->View());
    ASSERT_EQ(buttons.size(), 1u);
    auto* secondEntry =
        dynamic_cast<Ctl_Text*>(FindTitled(second->App().GetDocument()->GetTopContainer(), L"Take"));
    ASSERT_NE(secondEntry, nullptr);

    FakeDialogProgram secondProgram; // first on PATH from here
    const KvPoint at = Centre(buttons[0]->GetRectInHostWindow());
    MovePointer(secondX + at.x, secondY + at.y);
    idleBoth();
    Button(1, true);
    idleBoth();
    Button(1, false);
    idleBoth();
    const pid_t other = secondProgram.WaitForPid();
    ASSERT_NE(other, 0) << "the second instance's browse button opened no dialog";
    EXPECT_NE(other, first);
    EXPECT_TRUE(fake_dialog::ProcessRuns(first));
    // Two copies of one file have one effect name: the later is numbered. Each program's window is
    // attached to the host's window holding its own editor.
    const struct
    {
        const FakeDialogProgram* program;
        std::string title;
        XWindowId owner;
    } asked[] = {{&firstProgram, "--title=Gain: Open - MIDI Files (*.mid)", parent},
                 {&secondProgram, "--title=Gain (2): Open - MIDI Files (*.mid)", secondParent}};
    for (const auto& a : asked)
    {
        const std::vector<std::string> arguments = a.program->Arguments();
        EXPECT_NE(std::find(arguments.begin(), arguments.end(), a.title), arguments.end()) << a.title;
        EXPECT_NE(std::find(arguments.begin(), arguments.end(), "--attach=" + std::to_string(a.owner)),
                  arguments.end())
            << a.title;
    }

    secondProgram.Answer("/tmp/kv-nowhere/second.mid");
    firstProgram.Answer("/tmp/kv-nowhere/first.mid");
    RoundsUntil(
        [&]
        {
            idleBoth();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        },
        [&]
        {
            return entry->GetValueText(0) == L"/tmp/kv-nowhere/first.mid" &&
                   secondEntry->GetValueText(0) == L"/tmp/kv-nowhere/second.mid";
        });
    EXPECT_EQ(entry->GetValueText(0), L"/tmp/kv-nowhere/first.mid");
    EXPECT_EQ(secondEntry->GetValueText(0), L"/tmp/kv-nowhere/second.mid");
    secondEffect->dispatcher(secondEffect, effEditClose, 0, 0, nullptr, 0);
    XDestroyWindow(dpy, secondParent);
}

TEST_F(X11FileDialog, ClosingTheEditorOrThePluginWithTheDialogOpenEndsTheDialogProgram)
{
    for (const bool wholePlugin : {false, true})
    {
        SCOPED_TRACE(wholePlugin ? "the plug-in closes" : "the editor closes");
        FakeDialogProgram program;
        const void* asker = static_cast<IDocumentHost*>(&(*plugin)->App());
        const pid_t pid = OpenDialog(program);
        ASSERT_NE(pid, 0);
        const pid_t helper = program.HelperPid();
        ASSERT_TRUE(fake_dialog::ProcessRuns(pid));
        if (wholePlugin)
        {
            plugin.reset();
            editor = nullptr;
            effect = nullptr;
        }
        else
        {
            effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
            editor = nullptr;
        }
        EXPECT_FALSE(fake_dialog::ProcessExists(pid)) << "killed and reaped";
        EXPECT_TRUE(fake_dialog::WaitUntilGone(helper)) << "what the program started went with it";
        EXPECT_FALSE(IsFileDialogOpenFor(asker));
        if (wholePlugin)
            break;

        // The answer that never came reaches nobody; the panel opened again asks afresh.
        for (int i = 0; i < 4; ++i)
            effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
        OpenPanel();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(entry->GetValueText(0), L"take.mid");
        const pid_t again = OpenDialog(program);
        ASSERT_NE(again, 0);
        program.Answer("/tmp/kv-nowhere/again.mid");
        EXPECT_TRUE(IdleUntilEntryShows(L"/tmp/kv-nowhere/again.mid"));
    }
}

namespace
{
// The real dialog program under a window manager (zenity is costly to start: the journeys of the other
// window manager are the message and dialog tests').
class X11FileDialogWindow : public X11FileDialog
{
protected:
    void SetUp() override
    {
        const char* path = std::getenv("PATH");
        if (FindProgramOnPath("zenity", path != nullptr ? path : "").empty())
            GTEST_SKIP() << "zenity is not installed";
        windowManager = true;
        X11FileDialog::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!HasWindowManager())
            GTEST_SKIP() << "no window manager runs";
    }

    // The program's window, once the window manager shows it; 0 until then.
    XWindowId ProgramWindow(long pid) const
    {
        for (XWindowId top : XvfbDisplay::TopLevels(dpy))
        {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            bool its = false;
            if (XGetWindowProperty(dpy, top, XInternAtom(dpy, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                                   &type, &format, &count, &after, &data) == Success &&
                data != nullptr && count == 1)
                its = *reinterpret_cast<const long*>(data) == pid;
            if (data != nullptr)
                XFree(data);
            if (its && Shows(top))
                return top;
        }
        return 0;
    }
    // Idle calls until `done` holds; false after a generous deadline.
    bool IdleUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            Idle(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // The editor's browse button clicked until the dialog program runs for `asker`: its process id, 0
    // when it never ran. A window manager under load may swallow a synthetic click: the user clicks again.
    long ClickBrowseUntilTheProgramRuns(const void* asker)
    {
        const std::vector<CMyBrowseButton2*> buttons = FindVisuals<CMyBrowseButton2>(&editor->View());
        EXPECT_EQ(buttons.size(), 1u);
        if (buttons.size() != 1u)
            return 0;
        long pid = 0;
        for (int attempt = 0; attempt < 3 && pid == 0; ++attempt)
        {
            Click(Centre(buttons[0]->GetRectInHostWindow()));
            IdleUntil([&] { return (pid = FileDialogProcessOf(asker)) != 0; });
        }
        return pid;
    }
    XWindowId FocusedTopLevel() const
    {
        XWindowId focus = 0;
        int revert = 0;
        XSync(dpy, False);
        XGetInputFocus(dpy, &focus, &revert);
        return XvfbDisplay::TopLevelOf(dpy, focus);
    }
};
} // namespace

// zenity's own window: owned by the host's window that holds the editor, placed over the editor, brought
// back by a click into the editor, and gone with the editor.
TEST_F(X11FileDialogWindow, TheProgramsWindowIsOwnedByTheHostWindowPlacedOverTheEditorAndBroughtBackByAClick)
{
    const void* asker = static_cast<IDocumentHost*>(&(*plugin)->App());
    const long pid = ClickBrowseUntilTheProgramRuns(asker);
    ASSERT_GT(pid, 0) << "no dialog program runs; one counted open: " << IsFileDialogOpenFor(asker)
                      << ", messages shown: " << MessageBoxSink::Count() << ", host window at " << parentX
                      << "," << parentY;
    XWindowId dialog = 0;
    ASSERT_TRUE(IdleUntil([&] { return (dialog = ProgramWindow(pid)) != 0; })) << "its window never showed";
    auto owner = [&]
    {
        XWindowId transientFor = 0;
        XGetTransientForHint(dpy, dialog, &transientFor);
        return transientFor;
    };
    EXPECT_TRUE(IdleUntil([&] { return owner() == parent; })) << "it belongs to the host's window";
    // Over the editor: its middle inside the editor, or as near as the screen lets it be.
    XWindowAttributes attributes{};
    auto middleOverEditor = [&]
    {
        int x = 0;
        int y = 0;
        XvfbDisplay::ScreenPlace(dpy, dialog, x, y);
        XGetWindowAttributes(dpy, dialog, &attributes);
        const int editorMiddleX =
            std::clamp(parentX + 200, attributes.width / 2, XvfbDisplay::kWidth - attributes.width / 2);
        const int editorMiddleY =
            std::clamp(parentY + 150, attributes.height / 2, XvfbDisplay::kHeight - attributes.height / 2);
        return std::abs(x + attributes.width / 2 - editorMiddleX) <= 30 &&
               std::abs(y + attributes.height / 2 - editorMiddleY) <= 40;
    };
    EXPECT_TRUE(IdleUntil(middleOverEditor)) << "the dialog lies away from its editor";

    // Dragged aside (down and right), then covered by another program's window: a click into the editor,
    // which takes no input while the dialog is open, brings the dialog back with the keyboard instead of
    // a second one.
    XMoveWindow(dpy, dialog, parentX + 60, parentY + 60);
    // Inside the screen with its frame: a window manager moves a window that would not fit.
    const XWindowId cover = NewHostWindow(parentX + 50, parentY + 50, XvfbDisplay::kWidth - parentX - 120,
                                          XvfbDisplay::kHeight - parentY - 120);
    ASSERT_NE(cover, 0u);
    // The user turns to it with a click (a window manager may keep the keyboard from a new window).
    MovePointer(parentX + 300, parentY + 250);
    Button(1, true);
    Button(1, false);
    ASSERT_TRUE(IdleUntil([&] { return FocusedTopLevel() == cover; }));
    Click({10, 10});
    EXPECT_TRUE(IdleUntil([&] { return FocusedTopLevel() == dialog; }))
        << "the click into the editor brought the dialog back with the keyboard";
    EXPECT_EQ(FileDialogProcessOf(asker), pid) << "no second dialog";

    // The editor closing ends the program and its window.
    effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
    editor = nullptr;
    EXPECT_FALSE(IsFileDialogOpenFor(asker));
    EXPECT_TRUE(IdleUntil([&] { return ProgramWindow(pid) == 0; }));
    XDestroyWindow(dpy, cover);
}

namespace
{
// The same under each window manager the tests know.
class X11FileDialogFits : public X11FileDialogWindow, public ::testing::WithParamInterface<std::string>
{
protected:
    void SetUp() override
    {
        windowManagerName = GetParam();
        X11FileDialogWindow::SetUp();
    }

    // The screen less the panels, as the window manager tells it.
    KvRect WorkArea() const
    {
        const std::vector<long> v =
            x11_top_level::ReadLongs(dpy, DefaultRootWindow(dpy), "_NET_WORKAREA", XA_CARDINAL, 4);
        if (v.size() != 4)
            return {0, 0, XvfbDisplay::kWidth, XvfbDisplay::kHeight};
        return {int(v[0]), int(v[1]), int(v[0] + v[2]), int(v[1] + v[3])};
    }
};
} // namespace

// On a screen smaller than the file chooser's own size, with the editor low in the screen's bottom-right
// corner: the program's window is made to fit and lies whole inside the work area, its frame, its title
// and its buttons along its bottom edge included, no smaller than it allows.
TEST_P(X11FileDialogFits, OnASmallScreenTheProgramsWindowLiesWholeInsideTheWorkArea)
{
    const int x = XvfbDisplay::kWidth - 400 - 2;
    const int y = XvfbDisplay::kHeight - 300 - 2;
    XMoveWindow(dpy, parent, x, y);
    ASSERT_TRUE(IdleUntil(
        [&]
        {
            XvfbDisplay::ScreenPlace(dpy, parent, parentX, parentY);
            return parentX == x && parentY == y;
        }))
        << "the host window did not move";
    const void* asker = static_cast<IDocumentHost*>(&(*plugin)->App());
    const long pid = ClickBrowseUntilTheProgramRuns(asker);
    ASSERT_GT(pid, 0) << "no dialog program runs";
    XWindowId dialog = 0;
    ASSERT_TRUE(IdleUntil([&] { return (dialog = ProgramWindow(pid)) != 0; })) << "its window never showed";
    KvRect framed;
    XSizeHints hints{};
    long supplied = 0;
    XGetWMNormalHints(dpy, dialog, &hints, &supplied);
    auto whole = [&]
    {
        int wx = 0;
        int wy = 0;
        XvfbDisplay::ScreenPlace(dpy, dialog, wx, wy);
        XWindowAttributes attributes{};
        XGetWindowAttributes(dpy, dialog, &attributes);
        const std::vector<long> frame = XvfbDisplay::FrameExtents(dpy, dialog);
        framed = {wx - int(frame[0]), wy - int(frame[2]), wx + attributes.width + int(frame[1]),
                  wy + attributes.height + int(frame[3])};
        const bool allowed = (hints.flags & PMinSize) == 0 ||
                             (attributes.width >= hints.min_width && attributes.height >= hints.min_height);
        return frame[2] > 0 && allowed && WorkArea().Contains(framed);
    };
    EXPECT_TRUE(IdleUntil(whole)) << "its frame at " << framed.left << "," << framed.top << " "
                                  << framed.Width() << "x" << framed.Height() << ", the work area "
                                  << WorkArea().Width() << "x" << WorkArea().Height();
    // It stays so: nothing moves or grows it back afterwards.
    Idle(20);
    EXPECT_TRUE(whole()) << "its frame at " << framed.left << "," << framed.top << " " << framed.Width()
                         << "x" << framed.Height();
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, X11FileDialogFits,
                         ::testing::ValuesIn(XvfbDisplay::WindowManagers()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

#endif
