#include "shell/GuestPanelProject.h"
#include "shell/HandTick.h"
#include "shell/PluginTestSupport.h"
#include "shell/VisualSearch.h"

#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "document/CUG_with_patches.h"
#include "document/writer/ProjectWriter.h"
#include "hosting/ControlClient_automation2.h"
#include "panel/dlg_patch_mgr.h"
#include "platform/gfx/Gdi.h"
#include "platform/win32/CodePages.h"
#include "platform/windows/Dialog.h"
#include "platform/windows/FileDialog.h"
#include "platform/windows/MessageWindow.h"
#include "platform/windows/Window.h"
#include "shell/EmbeddedFiles.h"
#include "shell/KvEditor.h"
#include "tools/kvhost/PluginHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Last: Xlib's macros would clash with the headers above.
#include "shell/X11EditorFixture.h"

// What a user sees of a message: a window of its own on the host's display, with the message's text and
// an OK button that closes it, while the host carries on (its audio blocks, its idle calls) and nothing
// waits for the answer.

#if KV_TEST_X11 && KV_TEST_XTEST

using namespace plugin_test;

namespace
{
namespace fs = std::filesystem;

const fs::path kReverbGuest = "/usr/lib/vst/MaFreeverb-vst.so";

class X11MessageWindow : public x11_editor::X11EditorFixture<>
{
protected:
    // No window manager unless KV_TEST_WINDOW_MANAGER asks for one everywhere: nothing but the plug-in
    // keeps its windows' stacking then.
    bool bareServer = false;

    void SetUp() override
    {
        windowManager = !bareServer;
        OpenHostWindow(true, 20, 20);
        if (IsSkipped() || HasFatalFailure())
            return;
        MovePointer(0, 0);
        MessageBoxSink::Clear();
        MessageBoxSink::SetShowWindows(true);
    }
    void TearDown() override
    {
        second.reset();
        X11EditorFixture::TearDown();
        MessageBoxSink::SetShowWindows(false);
        MessageBoxSink::Clear();
        if (!oldPath.empty())
            setenv("PATH", oldPath.c_str(), 1);
        if (!emptyPath.empty())
            fs::remove_all(emptyPath);
    }

    // The message windows the server shows now, found by their class as a user's window list finds them.
    std::vector<XWindowId> OnScreen() const
    {
        std::vector<XWindowId> found;
        XSync(dpy, False);
        for (XWindowId child : XvfbDisplay::TopLevels(dpy))
        {
            XWindowAttributes attributes{};
            XClassHint hint{};
            if (XGetWindowAttributes(dpy, child, &attributes) == 0 || attributes.map_state != IsViewable ||
                XGetClassHint(dpy, child, &hint) == 0)
                continue;
            if (std::string(hint.res_name) == "korvane-message")
                found.push_back(child);
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        return found;
    }

    XWindowId FocusWindow() const
    {
        XWindowId focus = 0;
        int revert = 0;
        XSync(dpy, False);
        XGetInputFocus(dpy, &focus, &revert);
        return focus;
    }
    // Where a top-level window stands among the others, bottom first (its frame's place under a window
    // manager); -1 when it is not there.
    int StackingPlace(XWindowId xid) const
    {
        const std::vector<XWindowId> tops = XvfbDisplay::TopLevels(dpy);
        for (size_t i = 0; i < tops.size(); ++i)
        {
            if (tops[i] == xid)
                return int(i);
        }
        return -1;
    }

    std::string Title(XWindowId xid) const
    {
        char* name = nullptr;
        std::string title;
        if (XFetchName(dpy, xid, &name) != 0 && name != nullptr)
        {
            title = name;
            XFree(name);
        }
        return title;
    }

    // Pixels of the window on the screen that differ from the picture of `box`; everything when the
    // sizes differ.
    size_t DifferingFrom(XWindowId xid, const MessageBoxRecord& box, KvRect* button = nullptr) const
    {
        CBitmap picture;
        const KvRect okButton = MessageWindows::Draw(box, picture);
        XWindowAttributes attributes{};
        XGetWindowAttributes(dpy, xid, &attributes);
        const size_t all = size_t(picture.Width()) * size_t(picture.Height());
        if (attributes.width != picture.Width() || attributes.height != picture.Height())
            return all;
        int x = 0;
        int y = 0;
        XWindowId child = 0;
        XTranslateCoordinates(dpy, xid, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
        if (button != nullptr)
            *button = okButton.Offset(x, y);
        XImage* shot = XGetImage(dpy, DefaultRootWindow(dpy), x, y, unsigned(picture.Width()),
                                 unsigned(picture.Height()), AllPlanes, ZPixmap);
        if (shot == nullptr)
            return all;
        size_t differing = 0;
        for (int32_t row = 0; row < picture.Height(); ++row)
        {
            for (int32_t column = 0; column < picture.Width(); ++column)
                differing +=
                    (XGetPixel(shot, column, row) & 0x00FFFFFFu) != picture.GetPixel(column, row) ? 1 : 0;
        }
        XDestroyImage(shot);
        return differing;
    }

    // Runs the host's GUI side (`round`) until `done` holds; the bound only keeps a window that never
    // comes or goes from hanging the test.
    bool RunUntil(const std::function<void()>& round, const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline)
        {
            round();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The one box whose text holds `part`, as the sink listed it.
    static MessageBoxRecord BoxHolding(const std::wstring& part)
    {
        MessageBoxRecord found;
        size_t count = 0;
        for (const MessageBoxRecord& box : MessageBoxSink::Messages())
        {
            if (box.text.find(part) != std::wstring::npos)
            {
                found = box;
                ++count;
            }
        }
        EXPECT_GE(count, 1u) << "no message holding " << WStringToUtf8(part)
                             << []
        {
            std::string all;
            for (const MessageBoxRecord& box : MessageBoxSink::Messages())
                all += "\n" + WStringToUtf8(box.text);
            return all;
        }();
        return found;
    }

    // The window showing `box`, drawn: one message window on the screen whose picture is the box's.
    XWindowId WaitForWindowOf(const std::function<void()>& round, const MessageBoxRecord& box)
    {
        XWindowId shown = 0;
        const bool appeared = RunUntil(round,
                                       [&]
                                       {
                                           const std::vector<XWindowId> windows = OnScreen();
                                           shown = windows.size() == 1 ? windows[0] : 0;
                                           return shown != 0 && DifferingFrom(shown, box) == 0;
                                       });
        EXPECT_TRUE(appeared) << "no window shows \"" << WStringToUtf8(box.text) << "\"";
        return appeared ? shown : 0;
    }

    // Kept above every ordinary window by the window manager (_NET_WM_STATE_ABOVE).
    bool KeptAbove(XWindowId xid) const
    {
        const std::vector<long> state = x11_top_level::ReadLongs(dpy, xid, "_NET_WM_STATE", XA_ATOM, 16);
        const long above = long(XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False));
        return std::find(state.begin(), state.end(), above) != state.end();
    }
    // The window a message is transient for; 0 when none.
    XWindowId TransientFor(XWindowId xid) const
    {
        XWindowId owner = 0;
        XSync(dpy, False);
        return XGetTransientForHint(dpy, xid, &owner) != 0 ? owner : 0;
    }
    // A message raised at load, before any editor opened, once it shows; `x`, `y` where it shows.
    XWindowId ShownAtLoad(const std::wstring& text, int& x, int& y)
    {
        RaiseFrom(*plugin, text);
        const XWindowId shown = WaitForWindowOf([] { TickByHand(); }, BoxHolding(text));
        if (shown != 0)
            XvfbDisplay::ScreenPlace(dpy, shown, x, y);
        return shown;
    }
    // The editor opened as Ardour opens it: in a window of the host's own, not shown yet, that the host
    // moves into its plug-in window afterwards. 0 when the editor did not open.
    XWindowId OpenEditorInAnEmbeddingWindow()
    {
        const int screen = DefaultScreen(dpy);
        const XWindowId embedding =
            XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, 400, 300, 0, 0, WhitePixel(dpy, screen));
        XSync(dpy, False);
        if (effect->dispatcher(effect, effEditOpen, 0, 0, reinterpret_cast<void*>(embedding), 0) != 1)
            return 0;
        editor = dynamic_cast<kv_vst_editor*>((*plugin)->getEditor());
        if (editor == nullptr)
            return 0;
        Idle(3);
        return embedding;
    }
    // Above that window and all of it in sight: what the user needs of a message.
    bool InSightAbove(XWindowId shown, XWindowId below, const MessageBoxRecord& box) const
    {
        return StackingPlace(shown) > StackingPlace(below) && DifferingFrom(shown, box) == 0;
    }
    // A left click at a screen point (on a host's window: the window manager raises and focuses it).
    void ClickAt(int x, int y)
    {
        MovePointer(x, y);
        Button(1, true);
        Button(1, false);
    }

    // A message raised while the GUI side works for that instance, as its host calls and ticks do.
    static void RaiseFrom(const PluginUnderTest& instance, const std::wstring& text,
                          uint32_t type = MB_ICONEXCLAMATION)
    {
        const MessageBoxOwnerScope owner(static_cast<IDocumentHost*>(&instance->App()));
        AfxMessageBox(text, type);
    }

    // Another plug-in file's message for the same text: as large as this one's, centred on the screen.
    struct OtherMessage
    {
        std::wstring text;
        int width = 0;
        int height = 0;
        long place[4] = {};
    };
    static OtherMessage OtherMessageFor(const std::wstring& text)
    {
        MessageBoxRecord box;
        box.text = text;
        box.icon = MessageBoxIcon::Exclamation;
        CBitmap picture;
        MessageWindows::Draw(box, picture);
        OtherMessage other;
        other.text = text;
        other.width = picture.Width();
        other.height = picture.Height();
        other.place[0] = (XvfbDisplay::kWidth - other.width) / 2;
        other.place[1] = (XvfbDisplay::kHeight - other.height) / 2;
        other.place[2] = other.width;
        other.place[3] = other.height;
        return other;
    }
    // The place property that file sets on its message window.
    void HoldPlaceOf(XWindowId window, const OtherMessage& other) const
    {
        XChangeProperty(dpy, window, XInternAtom(dpy, MessageWindows::kPlaceProperty, False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(other.place), 4);
    }
    // This plug-in's message for `text`, raised at once; its window once it shows (0 when it does not).
    XWindowId ShowMessage(const std::wstring& text)
    {
        RaiseFrom(*plugin, text);
        auto tick = [] { TickByHand(); };
        return WaitForWindowOf(tick, BoxHolding(text));
    }

    void WithoutDialogProgram()
    {
        SetFileDialogProvider(nullptr);
        char pattern[] = "/tmp/kv-no-dialog-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        emptyPath = pattern;
        const char* path = std::getenv("PATH");
        oldPath = path ? path : "";
        setenv("PATH", emptyPath.c_str(), 1);
    }

    // A second instance of the same plug-in file, its editor open in a host window of its own there.
    void OpenSecondInstance(int x, int y)
    {
        second = std::make_unique<PluginUnderTest>(*file);
        ASSERT_NE(second->Get(), nullptr);
        secondEffect = (*second)->getAeffect();
        secondParent = NewHostWindow(x, y, 400, 300);
        ASSERT_NE(secondParent, 0u);
        ASSERT_EQ(secondEffect->dispatcher(secondEffect, effEditOpen, 0, 0,
                                           reinterpret_cast<void*>(secondParent), 0),
                  1);
    }
    // The host's idle call, to each instance whose editor is open.
    void IdleBoth()
    {
        Idle(1);
        if (secondEffect != nullptr)
            secondEffect->dispatcher(secondEffect, effEditIdle, 0, 0, nullptr, 0);
    }
    // The host removes the second instance: its editor closed, the instance gone, its window destroyed.
    void RemoveSecondInstance()
    {
        secondEffect->dispatcher(secondEffect, effEditClose, 0, 0, nullptr, 0);
        secondEffect = nullptr;
        second.reset();
        XDestroyWindow(dpy, secondParent);
    }

    fs::path emptyPath;
    std::string oldPath;
    std::unique_ptr<PluginUnderTest> second;
    AEffect* secondEffect = nullptr;
    XWindowId secondParent = 0;
};

// A project whose only "Wave Player" asks for a file that is not there.
std::vector<uint8_t> MissingWaveProject()
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvMw";
    auto* top = writer.AddContainer(writer.Root(), L"Player");
    auto* player = writer.AddModule(top, L"Wave Player", L"Player");
    writer.SetPlugDefault(writer.PlugNamed(player, L"File Name"), L"no-such-file.wav");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto out = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    writer.Connect(writer.PlugNamed(player, L"Left Out"), out.second);
    return writer.Write();
}
} // namespace

// "Save Bank" in a hosted guest's menu on a machine without a dialog program: the window says what to
// install, a second request while it shows opens no second window, and its OK button closes it.
TEST_F(X11MessageWindow, SaveBankWithoutADialogProgramShowsWhatToInstallUntilOkIsClicked)
{
    if (!fs::exists(kReverbGuest))
        GTEST_SKIP() << kReverbGuest << " is not installed";
    WithoutDialogProgram();
    file = std::make_unique<BoundFile>(
        GuestPanelProject(L"KvMb", 400, 300, L"Reverb", kReverbGuest.filename().wstring()));
    const fs::path data(DefaultFolderFor(fs::path(file->Path()).wstring()));
    fs::create_directories(data);
    fs::copy_file(kReverbGuest, data / kReverbGuest.filename(), fs::copy_options::overwrite_existing);
    plugin = std::make_unique<PluginUnderTest>(*file);
    ASSERT_NE(plugin->Get(), nullptr);
    effect = (*plugin)->getAeffect();
    OpenEditor();
    if (HasFatalFailure())
        return;
    auto* table = FindVisual<ControlClient_automation2>(editor->View().GetPanelView());
    ASSERT_NE(table, nullptr);
    const CRect r = table->GetRectInHostWindow();
    auto saveBank = [&]
    {
        WindowScript::ChooseNextMenuItem(L"Save Bank");
        WindowScript::RightClick(editor->HostWindow(), r.left + 60, (r.top + r.bottom) / 2);
    };
    auto idle = [&] { Idle(1); };
    EXPECT_TRUE(OnScreen().empty());

    saveBank();
    ASSERT_TRUE(RunUntil(idle, [] { return MessageBoxSink::Count() >= 1; }));
    const MessageBoxRecord box = BoxHolding(L"zenity");
    for (const char* named : {"zenity", "kdialog", "package \"kdialog\"", "package \"zenity\""})
        EXPECT_NE(WStringToUtf8(box.text).find(named), std::string::npos) << named;
    const XWindowId shown = WaitForWindowOf(idle, box);
    ASSERT_NE(shown, 0u);
    EXPECT_EQ(Title(shown), "Korvane");

    saveBank();
    ASSERT_TRUE(RunUntil(idle, [] { return MessageBoxSink::Count() >= 2; }));
    Idle(5);
    EXPECT_EQ(OnScreen(), std::vector<XWindowId>{shown}) << "the same text opens no second window";

    KvRect button;
    ASSERT_EQ(DifferingFrom(shown, box, &button), 0u);
    MovePointer((button.left + button.right) / 2, (button.top + button.bottom) / 2);
    Button(1, true);
    Button(1, false);
    EXPECT_TRUE(RunUntil(idle, [&] { return OnScreen().empty(); })) << "OK closes the window";
    EXPECT_EQ(MessageBoxSink::Count(), 2u);
}

// A "Wave Player" whose file cannot be opened says so from the audio side; with the editor closed the
// timer's ticks show the window, the host's audio thread runs its blocks on while it shows, and Enter
// closes it.
TEST_F(X11MessageWindow, AWaveFileThatCannotBeOpenedShowsAWindowWhileTheBlocksGoOn)
{
    LoadPlugin(MissingWaveProject());
    if (HasFatalFailure())
        return;
    (*plugin)->setSampleRate(44100.0f);
    (*plugin)->setBlockSize(64);
    (*plugin)->resume();
    std::atomic<bool> stop{false};
    std::atomic<int64_t> blocks{0};
    std::thread audio(
        [&]
        {
            while (!stop.load(std::memory_order_acquire))
            {
                plugin->Block(64);
                blocks.fetch_add(1, std::memory_order_acq_rel);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    auto tick = [] { TickByHand(); };
    const bool reported = RunUntil(tick, [] { return MessageBoxSink::Count() >= 1; });
    XWindowId shown = 0;
    if (reported)
        shown = WaitForWindowOf(tick, BoxHolding(L"Wave Player : "));
    const int64_t before = blocks.load(std::memory_order_acquire);
    const bool blocksWentOn =
        RunUntil(tick, [&] { return blocks.load(std::memory_order_acquire) > before + 20; });
    const bool stillShown = shown != 0 && OnScreen() == std::vector<XWindowId>{shown};
    stop.store(true, std::memory_order_release);
    audio.join();
    ASSERT_TRUE(reported) << "the player reported nothing";
    ASSERT_NE(shown, 0u);
    EXPECT_TRUE(blocksWentOn) << "the audio blocks stopped while the window showed";
    EXPECT_TRUE(stillShown);

    // Nobody asked for it: the keyboard stays where it was. A click on it (not on OK) gives it the
    // keyboard, and then Enter closes it.
    EXPECT_NE(FocusWindow(), shown) << "a window that came by itself took the keyboard";
    int x = 0;
    int y = 0;
    XWindowId child = 0;
    XTranslateCoordinates(dpy, shown, DefaultRootWindow(dpy), 10, 10, &x, &y, &child);
    MovePointer(x, y);
    Button(1, true);
    Button(1, false);
    // The window manager gives it the keyboard on that click (on a bare server the keys go where the
    // pointer is).
    if (HasWindowManager())
    {
        EXPECT_TRUE(RunUntil(tick, [&] { return FocusWindow() == shown; })) << "the click focused it";
    }
    Key(XK_Return);
    EXPECT_TRUE(RunUntil(tick, [&] { return OnScreen().empty(); })) << "Enter closes the window";
    (*plugin)->suspend();
}

// A project with a feedback path, resumed with its editor open: the window names the path, and the
// window manager's close button (WM_DELETE_WINDOW) closes it.
TEST_F(X11MessageWindow, AFeedbackPathShowsAWindowThatTheWindowManagerCanClose)
{
    LoadPlugin(FeedbackProject());
    if (HasFatalFailure())
        return;
    OpenEditor();
    if (HasFatalFailure())
        return;
    (*plugin)->resume();
    auto idle = [&] { Idle(1); };
    const MessageBoxRecord box = BoxHolding(L"This patch contains a FEEDBACK path");
    EXPECT_NE(box.text.find(L"->"), std::wstring::npos);
    const XWindowId shown = WaitForWindowOf(idle, box);
    ASSERT_NE(shown, 0u);

    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = shown;
    close.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, shown, False, NoEventMask, &close);
    XSync(dpy, False);
    EXPECT_TRUE(RunUntil(idle, [&] { return OnScreen().empty(); })) << "the close request closes the window";
}

// A message that comes while the editor is open belongs to the editor's top-level window and stays above
// it after a click there (the window manager raises the host's window on it); the same message again
// raises its window; nobody asked for it, so the host keeps the keyboard.
TEST_F(X11MessageWindow, AMessageStaysAboveTheEditorAfterAClickThereAndComingAgainRaisesIt)
{
    LoadPlugin(ToneProject());
    if (HasFatalFailure())
        return;
    OpenEditor();
    if (HasFatalFailure())
        return;
    auto idle = [&] { Idle(1); };
    const XWindowId focusBefore = FocusWindow();
    RaiseFrom(*plugin, L"Stays in sight");
    const XWindowId shown = WaitForWindowOf(idle, BoxHolding(L"Stays in sight"));
    ASSERT_NE(shown, 0u);
    XWindowId owner = 0;
    ASSERT_NE(XGetTransientForHint(dpy, shown, &owner), 0);
    EXPECT_EQ(owner, parent) << "it belongs to the editor's top-level window, the host's";
    EXPECT_EQ(FocusWindow(), focusBefore) << "the host keeps the keyboard";

    // A click in the editor, where the message does not lie, raises the host's window: the message
    // stays above it, all of it in sight.
    MoveToLayer({5, 5});
    Button(1, true);
    Button(1, false);
    Idle(3);
    EXPECT_TRUE(RunUntil(idle, [&] { return StackingPlace(shown) > StackingPlace(parent); }));
    EXPECT_TRUE(RunUntil(idle, [&] { return DifferingFrom(shown, BoxHolding(L"Stays in sight")) == 0; }))
        << "the message is covered";

    // Another program's window over it: the same message again brings it back on top, without a
    // second window. fluxbox lets no window raise itself over another program's window that holds the
    // keyboard (the user works there, it refuses the request), so under it the cover takes none.
    const int screen = DefaultScreen(dpy);
    const XWindowId cover = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0,
                                                unsigned(XvfbDisplay::kWidth), unsigned(XvfbDisplay::kHeight),
                                                0, BlackPixel(dpy, screen), BlackPixel(dpy, screen));
    if (XvfbDisplay::WindowManagerFor(windowManager, windowManagerName) == "fluxbox")
    {
        XWMHints hints{};
        hints.flags = InputHint;
        hints.input = False;
        XSetWMHints(dpy, cover, &hints);
    }
    XMapRaised(dpy, cover);
    ASSERT_TRUE(WaitForTopLevel(cover));
    ASSERT_TRUE(RunUntil(idle, [&] { return StackingPlace(cover) > StackingPlace(shown); }));
    RaiseFrom(*plugin, L"Stays in sight");
    EXPECT_TRUE(RunUntil(idle, [&] { return StackingPlace(shown) > StackingPlace(cover); }))
        << "the repeated message raised its window";
    EXPECT_EQ(OnScreen(), std::vector<XWindowId>{shown});
}

// With no window manager to keep a window's transients above it, a host that maps and raises the window
// holding the editor over a message of the instance (as Ardour does when the editor opens) would hide
// the message: the plug-in raises it again each time.
class X11MessageWindowBare : public X11MessageWindow
{
protected:
    X11MessageWindowBare() { bareServer = true; }
};

TEST_F(X11MessageWindowBare, AMessageStaysAboveTheWindowTheHostShowsAndRaisesOverIt)
{
    LoadPlugin(ToneProject());
    if (HasFatalFailure())
        return;
    int x = 0;
    int y = 0;
    const XWindowId shown = ShownAtLoad(L"Said at load", x, y);
    ASSERT_NE(shown, 0u);
    const MessageBoxRecord box = BoxHolding(L"Said at load");

    // Moved afterwards into the plug-in window made over the message's place, which shows only then.
    const XWindowId embedding = OpenEditorInAnEmbeddingWindow();
    ASSERT_NE(embedding, 0u);
    auto idle = [&] { Idle(1); };
    const XWindowId pluginWindow =
        x11_editor::CreateHostTopLevel(dpy, std::max(0, x - 100), std::max(0, y - 60), 400, 300);
    XReparentWindow(dpy, embedding, pluginWindow, 0, 0);
    XMapWindow(dpy, embedding);
    Idle(2);
    XMapRaised(dpy, pluginWindow);
    XSync(dpy, False);
    EXPECT_TRUE(RunUntil(idle, [&] { return TransientFor(shown) == pluginWindow; }))
        << "the message belongs to the plug-in window";
    EXPECT_TRUE(RunUntil(idle, [&] { return InSightAbove(shown, pluginWindow, box); }))
        << "the plug-in window shown over the message covers it";

    // The host raises its window again, and again after a round of its own.
    for (int i = 0; i < 3; ++i)
    {
        XRaiseWindow(dpy, pluginWindow);
        XSync(dpy, False);
        EXPECT_TRUE(RunUntil(idle, [&] { return InSightAbove(shown, pluginWindow, box); }))
            << "raised " << i + 1 << " times, the plug-in window covers the message";
    }
    effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
    editor = nullptr;
    XDestroyWindow(dpy, pluginWindow);
}

// Two instances of one plug-in file with both editors open: a message belongs to the instance that
// raised it, is titled with its name, stays above that instance's editor when the user clicks there (also
// after the other instance has gone), and the two instances' windows do not lie on each other.
TEST_F(X11MessageWindow, EachInstancesMessageStaysAboveItsOwnEditor)
{
    LoadPlugin(ToneProject());
    if (HasFatalFailure())
        return;
    OpenEditor();
    if (HasFatalFailure())
        return;
    // The second instance's editor opens last, over the first one's.
    OpenSecondInstance(200, 140);
    if (HasFatalFailure())
        return;
    auto idle = [&] { IdleBoth(); };

    RaiseFrom(*plugin, L"The first instance speaks");
    const MessageBoxRecord box = BoxHolding(L"The first instance speaks");
    const XWindowId shown = WaitForWindowOf(idle, box);
    ASSERT_NE(shown, 0u);
    EXPECT_EQ(TransientFor(shown), parent) << "it belongs to the first instance's editor";
    EXPECT_EQ(Title(shown), "Tone") << "titled with the effect name of the instance that speaks";

    // A point of the first editor that neither the message (with room for its frame) nor the second
    // editor's window covers.
    const KvPoint free = [&]
    {
        int mx = 0;
        int my = 0;
        XvfbDisplay::ScreenPlace(dpy, shown, mx, my);
        XWindowAttributes attributes{};
        XGetWindowAttributes(dpy, shown, &attributes);
        const KvRect message{mx - 8, my - 40, mx + attributes.width + 8, my + attributes.height + 8};
        for (int y = 5; y < 300; y += 10)
        {
            for (int x = 5; x < 180; x += 10)
            {
                if (!message.Contains(parentX + x, parentY + y))
                    return KvPoint{x, y};
            }
        }
        return KvPoint{5, 5};
    }();
    // A click on the first instance's editor raises its host window: the message stays above it, in
    // sight, although the second editor lies over part of the screen.
    MoveToLayer(free);
    Button(1, true);
    Button(1, false);
    if (HasWindowManager())
    {
        EXPECT_TRUE(RunUntil(idle, [&] { return StackingPlace(parent) > StackingPlace(secondParent); }))
            << "the stock configuration raises the window clicked";
    }
    EXPECT_TRUE(RunUntil(idle, [&] { return InSightAbove(shown, parent, box); })) << "the message is covered";

    // The second instance speaks too: its window belongs to its own editor and lies elsewhere.
    RaiseFrom(*second, L"The first instance speaks");
    XWindowId other = 0;
    ASSERT_TRUE(RunUntil(idle,
                         [&]
                         {
                             for (XWindowId xid : OnScreen())
                                 other = xid != shown ? xid : other;
                             return other != 0;
                         }))
        << "the same text from another instance opens a window of its own";
    EXPECT_EQ(TransientFor(other), secondParent);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    XvfbDisplay::ScreenPlace(dpy, shown, x0, y0);
    XvfbDisplay::ScreenPlace(dpy, other, x1, y1);
    EXPECT_FALSE(x0 == x1 && y0 == y1) << "the two windows lie exactly on each other";
    XvfbDisplay::AskToClose(dpy, other);
    ASSERT_TRUE(RunUntil(idle, [&] { return OnScreen() == std::vector<XWindowId>{shown}; }));

    // The second instance goes; a click on the first editor still leaves its message in sight.
    RemoveSecondInstance();
    MoveToLayer(free);
    Button(1, true);
    Button(1, false);
    EXPECT_TRUE(RunUntil(idle, [&] { return InSightAbove(shown, parent, box); }));
    EXPECT_EQ(TransientFor(shown), parent);
}

// The host closes the editor and destroys its window, as most hosts do: the message is kept above the
// host's windows then, a click on the host does not hide it, and the editor opened again takes it back.
// A host that destroys the window without closing the editor first gets the same.
TEST_F(X11MessageWindow, AMessageStaysInSightWhenItsEditorClosesOpensAgainOrItsWindowIsDestroyed)
{
    LoadPlugin(ToneProject());
    if (HasFatalFailure())
        return;
    OpenEditor();
    if (HasFatalFailure())
        return;
    auto idle = [&] { Idle(1); };
    auto tick = [] { TickByHand(); };
    RaiseFrom(*plugin, L"Said while the editor was open");
    const MessageBoxRecord box = BoxHolding(L"Said while the editor was open");
    const XWindowId shown = WaitForWindowOf(idle, box);
    ASSERT_NE(shown, 0u);
    ASSERT_EQ(TransientFor(shown), parent);

    effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
    editor = nullptr;
    XDestroyWindow(dpy, parent);
    parent = 0;
    EXPECT_TRUE(RunUntil(tick, [&] { return TransientFor(shown) == 0; }))
        << "still transient for a dead window";
    // The host's main window covers the screen; a click in it raises it, and the message stays above.
    const XWindowId host = NewHostWindow(0, 0, XvfbDisplay::kWidth, XvfbDisplay::kHeight);
    ASSERT_NE(host, 0u);
    if (HasWindowManager())
    {
        EXPECT_TRUE(RunUntil(tick, [&] { return KeptAbove(shown); }));
        // Into the window itself, wherever the window manager put it: the screen's corner may be its
        // frame's window menu button (xfwm4's, of a window it maximised), whose menu covers the screen.
        int hostX = 0;
        int hostY = 0;
        XvfbDisplay::ScreenPlace(dpy, host, hostX, hostY);
        ClickAt(std::max(hostX, 0) + 5, std::max(hostY, 0) + 5);
        EXPECT_TRUE(RunUntil(tick, [&] { return InSightAbove(shown, host, box); }))
            << "a click hid the message";
    }

    // The editor opens again in a new window of the host's: the message belongs to it again, above it.
    parent = NewHostWindow(20, 20, 400, 300);
    ASSERT_NE(parent, 0u);
    XvfbDisplay::ScreenPlace(dpy, parent, parentX, parentY);
    OpenEditor();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(RunUntil(idle, [&] { return TransientFor(shown) == parent; }));
    if (HasWindowManager())
    {
        EXPECT_TRUE(RunUntil(idle, [&] { return !KeptAbove(shown); }));
        MoveToLayer({5, 5});
        Button(1, true);
        Button(1, false);
        EXPECT_TRUE(RunUntil(idle, [&] { return InSightAbove(shown, parent, box); }));
    }

    // This time the host destroys the window with the editor still open in it, and closes it later.
    XDestroyWindow(dpy, parent);
    parent = 0;
    EXPECT_TRUE(RunUntil(idle, [&] { return TransientFor(shown) == 0; }));
    if (HasWindowManager())
    {
        EXPECT_TRUE(RunUntil(idle, [&] { return KeptAbove(shown) && InSightAbove(shown, host, box); }));
    }
    effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
    editor = nullptr;
    EXPECT_EQ(OnScreen(), std::vector<XWindowId>{shown});
}

// A message window of another plug-in file (a library of its own, which this one cannot know) shows
// where it asked to be or where the window manager put it: a message of this one goes where it hides none
// of it.
TEST_F(X11MessageWindow, AWindowOfAnotherPluginFileIsNotHidden)
{
    LoadPlugin(ToneProject());
    if (HasFatalFailure())
        return;
    // The other file's window for the same text: the same size, at the place this one would choose.
    const OtherMessage other = OtherMessageFor(L"Beside the other");
    const XWindowId foreign =
        XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), int(other.place[0]), int(other.place[1]),
                            unsigned(other.width), unsigned(other.height), 0, 0, 0);
    HoldPlaceOf(foreign, other);
    XMapWindow(dpy, foreign);
    ASSERT_TRUE(WaitForTopLevel(foreign));

    const XWindowId shown = ShowMessage(other.text);
    ASSERT_NE(shown, 0u);
    // Compared where each shows, wherever the window manager put them.
    int x = 0;
    int y = 0;
    XvfbDisplay::ScreenPlace(dpy, shown, x, y);
    int fx = 0;
    int fy = 0;
    XvfbDisplay::ScreenPlace(dpy, foreign, fx, fy);
    const bool apart =
        x >= fx + other.width || x + other.width <= fx || y >= fy + other.height || y + other.height <= fy;
    EXPECT_TRUE(apart) << "at " << x << "," << y << ", the other at " << fx << "," << fy;
    XDestroyWindow(dpy, foreign);
}

// Another plug-in file's message that a window manager has just framed but not yet named among its
// clients (two plug-in files raising messages at one moment): the places listed on the root find it, and
// a message of this one goes beside it.
TEST_F(X11MessageWindow, AWindowOfAnotherPluginFileJustFramedIsNotHiddenEither)
{
    LoadPlugin(ToneProject());
    if (HasFatalFailure())
        return;
    const OtherMessage other = OtherMessageFor(L"Beside the other");
    const int width = other.width;
    const int height = other.height;
    const long* place = other.place;
    // The frame: a window of the root's that no window manager looks after, the other file's window in it.
    const int screen = DefaultScreen(dpy);
    XSetWindowAttributes unmanaged{};
    unmanaged.override_redirect = True;
    const XWindowId frame = XCreateWindow(dpy, RootWindow(dpy, screen), int(place[0]) - 1, int(place[1]) - 20,
                                          unsigned(width + 2), unsigned(height + 21), 0, CopyFromParent,
                                          InputOutput, CopyFromParent, CWOverrideRedirect, &unmanaged);
    const XWindowId foreign =
        XCreateSimpleWindow(dpy, frame, 1, 20, unsigned(width), unsigned(height), 0, 0, 0);
    HoldPlaceOf(foreign, other);
    const long listed = long(foreign);
    XChangeProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, MessageWindows::kPlacesListProperty, False),
                    XA_WINDOW, 32, PropModeAppend, reinterpret_cast<const unsigned char*>(&listed), 1);
    XMapWindow(dpy, foreign);
    XMapWindow(dpy, frame);
    XSync(dpy, False);

    const XWindowId shown = ShowMessage(other.text);
    ASSERT_NE(shown, 0u);
    int x = 0;
    int y = 0;
    XvfbDisplay::ScreenPlace(dpy, shown, x, y);
    const KvRect message{x, y, x + width, y + height};
    // Apart from the frame; on a bare server, where no window manager puts frames around windows, the
    // plug-in leaves no room for one, and the other's window itself is what must stay in sight.
    const int edge = HasWindowManager() ? 1 : 0;
    const int title = HasWindowManager() ? 20 : 0;
    EXPECT_TRUE(message
                    .Intersect({int(place[0]) - edge, int(place[1]) - title, int(place[0]) + width + edge,
                                int(place[1]) + height + edge})
                    .IsEmpty())
        << "at " << x << "," << y << ", the other at " << place[0] << "," << place[1];
    XDestroyWindow(dpy, frame);
}

// Many messages at once open only a few windows; the others wait and show as windows close; the
// plug-in's last instance closing takes them all away, and without a display the messages stay in the
// log only.
TEST_F(X11MessageWindow, AFloodOpensAFewWindowsAndTheLastInstanceClosingRemovesThem)
{
    LoadPlugin(ToneProject());
    if (HasFatalFailure())
        return;
    for (int i = 0; i < 6; ++i)
        AfxMessageBox(L"Message " + std::to_wstring(i), MB_ICONINFORMATION);
    auto tick = [] { TickByHand(); };
    EXPECT_TRUE(RunUntil(tick, [&] { return OnScreen().size() == MessageWindows::kMaxOpen; }));
    TickByHand();
    EXPECT_EQ(OnScreen().size(), MessageWindows::kMaxOpen);
    EXPECT_EQ(MessageBoxSink::Count(), 6u) << "every message is still logged";

    // Each window closed makes room for a message that waited, oldest first, until none waits.
    for (int closed = 0; closed < 2; ++closed)
    {
        const std::vector<XWindowId> before = OnScreen();
        ASSERT_FALSE(before.empty());
        XvfbDisplay::AskToClose(dpy, before[0]);
        const std::wstring next = L"Message " + std::to_wstring(MessageWindows::kMaxOpen + size_t(closed));
        EXPECT_TRUE(RunUntil(tick,
                             [&]
                             {
                                 const std::vector<XWindowId> now = OnScreen();
                                 return now.size() == MessageWindows::kMaxOpen &&
                                        std::find(now.begin(), now.end(), before[0]) == now.end();
                             }))
            << "a waiting message took the closed window's place";
        EXPECT_TRUE(RunUntil(tick,
                             [&]
                             {
                                 MessageBoxRecord box;
                                 box.text = next;
                                 box.icon = MessageBoxIcon::Information;
                                 for (XWindowId xid : OnScreen())
                                     if (DifferingFrom(xid, box) == 0)
                                         return true;
                                 return false;
                             }))
            << WStringToUtf8(next) << " shows";
    }
    {
        const std::vector<XWindowId> before = OnScreen();
        XvfbDisplay::AskToClose(dpy, before[0]);
        EXPECT_TRUE(RunUntil(tick, [&] { return OnScreen().size() == MessageWindows::kMaxOpen - 1; }))
            << "nothing waits any more";
    }

    plugin.reset();
    EXPECT_TRUE(OnScreen().empty());
    EXPECT_TRUE(MessageWindows::Shown().empty());

    const std::string display = std::getenv("DISPLAY");
    unsetenv("DISPLAY");
    LoadPlugin(ToneProject());
    AfxMessageBox(L"Headless", MB_ICONERROR);
    TickByHand();
    MessageWindows::Pump();
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_TRUE(MessageWindows::Shown().empty());
    EXPECT_TRUE(OnScreen().empty());
    EXPECT_EQ(MessageBoxSink::Messages().back().text, L"Headless");
}
#endif

#if KV_TEST_X11 && KV_TEST_XTEST
namespace
{
class ProgramsToCopy : public CUG_with_patches
{
public:
    int32_t GetCurrentProgram() override { return 0; }
    void CopyPrograms(int32_t, int32_t) override {}
};

// The same journeys under each window manager the tests know.
class X11WindowOwners : public X11MessageWindow, public ::testing::WithParamInterface<std::string>
{
protected:
    void SetUp() override
    {
        windowManagerName = GetParam();
        X11MessageWindow::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!HasWindowManager())
            GTEST_SKIP() << GetParam() << " does not run";
    }
    void TearDown() override
    {
        SetX11ModalRoundHook(nullptr);
        CDialog::EndOpen(nullptr);
        X11MessageWindow::TearDown();
    }

    // The window a user's keys go to, as the window manager's client window where it focused a frame.
    XWindowId FocusedTopLevel() const { return XvfbDisplay::TopLevelOf(dpy, FocusWindow()); }
    // Where a window shows on the screen, with the window manager's frame around it.
    KvRect Framed(XWindowId xid) const
    {
        int x = 0;
        int y = 0;
        XvfbDisplay::ScreenPlace(dpy, xid, x, y);
        XWindowAttributes attributes{};
        XGetWindowAttributes(dpy, xid, &attributes);
        const std::vector<long> frame = XvfbDisplay::FrameExtents(dpy, xid);
        return {x - int(frame[0]), y - int(frame[2]), x + attributes.width + int(frame[1]),
                y + attributes.height + int(frame[3])};
    }
    // The window manager has framed the window (its frame's extents are known).
    bool FrameKnown(XWindowId xid) const
    {
        const std::vector<long> frame = XvfbDisplay::FrameExtents(dpy, xid);
        return Shows(xid) && frame[2] > 0;
    }
    // The screen less the panels, as the window manager tells it (_NET_WORKAREA of the first desktop).
    KvRect WorkArea() const
    {
        const std::vector<long> v =
            x11_top_level::ReadLongs(dpy, DefaultRootWindow(dpy), "_NET_WORKAREA", XA_CARDINAL, 4);
        if (v.size() != 4)
            return {0, 0, XvfbDisplay::kWidth, XvfbDisplay::kHeight};
        return {int(v[0]), int(v[1]), int(v[0] + v[2]), int(v[1] + v[3])};
    }
    // A panel along the screen's bottom that the window manager keeps free of windows, as a desktop's
    // task bar; answers whether the work area left it out.
    bool BottomPanel(int height)
    {
        const int screen = DefaultScreen(dpy);
        const XWindowId panel = XCreateSimpleWindow(
            dpy, RootWindow(dpy, screen), 0, XvfbDisplay::kHeight - height, unsigned(XvfbDisplay::kWidth),
            unsigned(height), 0, 0, BlackPixel(dpy, screen));
        const Atom dock = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DOCK", False);
        XChangeProperty(dpy, panel, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
        // left, right, top, bottom, then the start and end of each side's strip.
        const long strut[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, XvfbDisplay::kWidth - 1};
        XChangeProperty(dpy, panel, XInternAtom(dpy, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
        XChangeProperty(dpy, panel, XInternAtom(dpy, "_NET_WM_STRUT", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 4);
        XMapWindow(dpy, panel);
        return RunUntil([] {}, [&] { return WorkArea().bottom == XvfbDisplay::kHeight - height; });
    }
    // The window's class, "name/class".
    std::string ClassOf(XWindowId xid) const
    {
        XClassHint hint{};
        if (XGetClassHint(dpy, xid, &hint) == 0)
            return "";
        const std::string both = std::string(hint.res_name) + "/" + hint.res_class;
        XFree(hint.res_name);
        XFree(hint.res_class);
        return both;
    }
    // Every window whole inside the work area, its frame with its title included, and none over another;
    // a description of what is wrong otherwise.
    std::string ApartInsideWorkArea(const std::vector<XWindowId>& windows) const
    {
        const KvRect area = WorkArea();
        std::string wrong;
        auto text = [](const KvRect& r)
        {
            return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.Width()) +
                   "x" + std::to_string(r.Height());
        };
        for (size_t i = 0; i < windows.size(); ++i)
        {
            const KvRect framed = Framed(windows[i]);
            if (!FrameKnown(windows[i]))
                wrong += " " + Title(windows[i]) + " is not framed yet;";
            if (!area.Contains(framed))
                wrong += " " + Title(windows[i]) + " at " + text(framed) + " leaves the work area " +
                         text(area) + ";";
            for (size_t j = i + 1; j < windows.size(); ++j)
            {
                if (!framed.Intersect(Framed(windows[j])).IsEmpty())
                    wrong += " " + Title(windows[i]) + " at " + text(framed) + " lies on " +
                             Title(windows[j]) + " at " + text(Framed(windows[j])) + ";";
            }
        }
        return wrong;
    }
    // Minimised by the window manager (its WM_STATE iconic).
    bool Minimised(XWindowId xid) const
    {
        const Atom wmState = XInternAtom(dpy, "WM_STATE", False);
        XSync(dpy, False);
        const std::vector<long> state = x11_top_level::ReadLongs(dpy, xid, wmState, wmState, 1);
        return state.size() == 1 && state[0] == IconicState;
    }
    // The window manager offers to minimise the window; nullopt until it has said what it offers.
    std::optional<bool> OffersToMinimise(XWindowId xid) const
    {
        const std::vector<long> actions =
            x11_top_level::ReadLongs(dpy, xid, "_NET_WM_ALLOWED_ACTIONS", XA_ATOM, 64);
        if (actions.empty())
            return std::nullopt;
        const long minimise = long(XInternAtom(dpy, "_NET_WM_ACTION_MINIMIZE", False));
        return std::find(actions.begin(), actions.end(), minimise) != actions.end();
    }
};

// A host in the way Ardour opens an editor: in an embedding window of its own below the root, which no
// window manager manages, moved into the real plug-in window (itself kept above the host's main window)
// once that shows. A message and "Patch Copy" shown before the move keep above every window; after it,
// both belong to the plug-in window and stay above the host's main window after a click there, a click
// into the editor brings the dialog back with the keyboard, and the plug-in window destroyed first leaves
// the message above every window again.
TEST_P(X11WindowOwners, AnEditorMovedIntoTheHostsPluginWindowTakesItsMessageAndDialogAlong)
{
    LoadPlugin(ToneProject());
    if (HasFatalFailure())
        return;
    const int screen = DefaultScreen(dpy);
    const XWindowId embedding =
        XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, 400, 300, 0, 0, WhitePixel(dpy, screen));
    XSync(dpy, False);
    ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, reinterpret_cast<void*>(embedding), 0), 1);
    editor = dynamic_cast<kv_vst_editor*>((*plugin)->getEditor());
    ASSERT_NE(editor, nullptr);
    XWindowId dialogXid = 0;
    SetX11ModalRoundHook([&](CDialog&, uintptr_t id) { dialogXid = XWindowId(id); });
    auto idle = [&] { Idle(1); };

    RaiseFrom(*plugin, L"Said in the embedding window");
    const MessageBoxRecord box = BoxHolding(L"Said in the embedding window");
    const XWindowId shown = WaitForWindowOf(idle, box);
    ASSERT_NE(shown, 0u);
    ProgramsToCopy module;
    (*plugin)->App().OpenPatchCopyDialog(&module);
    ASSERT_EQ(CDialog::OpenDialogs().size(), 1u);
    ASSERT_TRUE(RunUntil(idle, [&] { return dialogXid != 0 && Shows(dialogXid); })) << "the dialog shows";
    EXPECT_TRUE(RunUntil(idle, [&] { return KeptAbove(shown) && KeptAbove(dialogXid); }));
    EXPECT_EQ(TransientFor(shown), 0u) << "no owner the window manager would honour";
    EXPECT_EQ(TransientFor(dialogXid), 0u);

    // The plug-in window shows, transient for the host's main window (`parent`), and the embedding window
    // moves into it.
    const XWindowId pluginWindow =
        XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 230, 170, 400, 300, 0, 0, WhitePixel(dpy, screen));
    XSizeHints hints{};
    hints.flags = USPosition | USSize | PWinGravity;
    hints.x = 230;
    hints.y = 170;
    hints.width = 400;
    hints.height = 300;
    hints.win_gravity = StaticGravity;
    XSetWMNormalHints(dpy, pluginWindow, &hints);
    XSetTransientForHint(dpy, pluginWindow, parent);
    XMapWindow(dpy, pluginWindow);
    ASSERT_TRUE(WaitForTopLevel(pluginWindow, KvPoint{230, 170}));
    XReparentWindow(dpy, embedding, pluginWindow, 0, 0);
    XMapWindow(dpy, embedding);
    // What each window manager makes of the kept-above state once a window has an owner differs: the
    // stacking below is what counts.
    const bool followed = RunUntil(
        idle, [&] { return TransientFor(shown) == pluginWindow && TransientFor(dialogXid) == pluginWindow; });
    EXPECT_TRUE(followed) << "both belong to the plug-in window now";

    // A click into the host's main window: the message and the dialog stay in sight above it.
    ClickAt(parentX + 3, parentY + 3);
    EXPECT_TRUE(RunUntil(idle, [&] { return FocusedTopLevel() == parent; }))
        << "the main window took the click";
    // The message and the dialog of one instance may lie over each other: the dialog is looked at outside
    // the message, the message whole once the dialog has gone.
    EXPECT_TRUE(RunUntil(idle, [&] { return StackingPlace(shown) > StackingPlace(parent); }));
    EXPECT_TRUE(RunUntil(idle,
                         [&]
                         {
                             int x = 0;
                             int y = 0;
                             XvfbDisplay::ScreenPlace(dpy, dialogXid, x, y);
                             const KvRect message = Framed(shown).Offset(-x, -y);
                             return StackingPlace(dialogXid) > StackingPlace(parent) &&
                                    DifferingPixels(dpy, dialogXid, 0, 0,
                                                    CDialog::OpenDialogs()[0]->GetWindow(), message) == 0;
                         }))
        << "the dialog is covered";
    EXPECT_NE(FocusedTopLevel(), shown) << "the message took no keyboard";

    // The editor takes no input while its dialog is open: a click there brings the dialog to the front
    // with the keyboard.
    const std::vector<XWindowId> inEmbedding = XvfbDisplay::Children(dpy, embedding);
    ASSERT_EQ(inEmbedding.size(), 1u);
    XWindowAttributes editorAttributes{};
    XGetWindowAttributes(dpy, inEmbedding[0], &editorAttributes);
    int editorX = 0;
    int editorY = 0;
    XvfbDisplay::ScreenPlace(dpy, inEmbedding[0], editorX, editorY);
    const KvRect dialogPlace = Framed(dialogXid);
    const KvRect messagePlace = Framed(shown);
    KvPoint free{-1, -1};
    for (int y = editorY + 2; y < editorY + editorAttributes.height - 2 && free.x < 0; y += 10)
        for (int x = editorX + 2; x < editorX + editorAttributes.width - 2 && free.x < 0; x += 10)
            if (!dialogPlace.Contains(x, y) && !messagePlace.Contains(x, y) && x < XvfbDisplay::kWidth &&
                y < XvfbDisplay::kHeight)
                free = {x, y};
    ASSERT_GE(free.x, 0) << "no point of the editor in sight";
    ClickAt(free.x, free.y);
    EXPECT_TRUE(RunUntil(idle, [&] { return FocusedTopLevel() == dialogXid; }))
        << "the dialog came to the front with the keyboard";
    EXPECT_EQ(CDialog::OpenDialogs().size(), 1u) << "no second dialog";
    XvfbDisplay::AskToClose(dpy, dialogXid);
    EXPECT_TRUE(RunUntil(idle, [&] { return CDialog::OpenDialogs().empty(); }));
    ClickAt(parentX + 3, parentY + 3);
    EXPECT_TRUE(RunUntil(idle, [&] { return InSightAbove(shown, parent, box); })) << "the message is covered";

    // The host destroys its plug-in window with the editor still open in it.
    XDestroyWindow(dpy, pluginWindow);
    EXPECT_TRUE(RunUntil(idle, [&] { return TransientFor(shown) == 0 && KeptAbove(shown); }));
    effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
    editor = nullptr;
    EXPECT_EQ(OnScreen(), std::vector<XWindowId>{shown});
}

// A message raised at load, before any editor opened, in a host that opens the editor as Ardour does: the
// editor goes into an embedding window of the host's, which moves into the socket of the plug-in window
// made for it (in the group of the host's windows, as GTK makes them); that window is shown and raised over
// the message only then, and raised again as the host presents it. The message stays above it from the
// moment it shows, with no click anywhere.
TEST_P(X11WindowOwners, AMessageRaisedAtLoadStaysAboveTheEditorOpenedOverIt)
{
    LoadPlugin(ToneProject());
    if (HasFatalFailure())
        return;
    // The host's windows share a window group, as a GTK host's do.
    const XWindowId leader = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XWMHints group{};
    group.flags = WindowGroupHint;
    group.window_group = leader;
    XSetWMHints(dpy, parent, &group);
    int x = 0;
    int y = 0;
    const XWindowId shown = ShownAtLoad(L"Said at load", x, y);
    ASSERT_NE(shown, 0u);
    const MessageBoxRecord box = BoxHolding(L"Said at load");
    const XWindowId embedding = OpenEditorInAnEmbeddingWindow();
    ASSERT_NE(embedding, 0u);
    auto idle = [&] { Idle(1); };
    // The plug-in window, made over the message's place, holds the embedding window before it shows.
    const int wx = std::max(0, x - 100);
    const int wy = std::max(0, y - 60);
    const XWindowId pluginWindow = x11_editor::CreateHostTopLevel(dpy, wx, wy, 400, 300);
    XStoreName(dpy, pluginWindow, "Plug-in window");
    XSetTransientForHint(dpy, pluginWindow, parent);
    XSetWMHints(dpy, pluginWindow, &group);
    // The socket the host embeds the editor's window in.
    const XWindowId socket = XCreateSimpleWindow(dpy, pluginWindow, 0, 0, 400, 300, 0, 0, 0);
    XMapWindow(dpy, socket);
    XReparentWindow(dpy, embedding, socket, 0, 0);
    XMapWindow(dpy, embedding);
    Idle(2);
    XMapRaised(dpy, pluginWindow);
    ASSERT_TRUE(WaitForTopLevel(pluginWindow, KvPoint{wx, wy}));
    // Under openbox it belongs to the window group of the host's windows (see X11HostTopLevel.h).
    EXPECT_TRUE(RunUntil(idle,
                         [&]
                         {
                             const XWindowId owner = TransientFor(shown);
                             return owner == pluginWindow || (owner == DefaultRootWindow(dpy) &&
                                                              x11_top_level::GroupOf(dpy, shown) == leader);
                         }))
        << "the message belongs to the plug-in window";
    EXPECT_TRUE(RunUntil(idle, [&] { return InSightAbove(shown, pluginWindow, box); }))
        << "the editor's window covers the message";

    // The host presents its plug-in window again (raised, as gtk_window_present asks the window manager).
    XEvent present{};
    present.xclient.type = ClientMessage;
    present.xclient.window = pluginWindow;
    present.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    present.xclient.format = 32;
    present.xclient.data.l[0] = 1; // from an application
    present.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &present);
    XRaiseWindow(dpy, pluginWindow);
    XSync(dpy, False);
    EXPECT_TRUE(RunUntil(idle, [&] { return InSightAbove(shown, pluginWindow, box); }))
        << "the editor's window raised again covers the message";
    for (int i = 0; i < 20; ++i)
    {
        Idle(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(InSightAbove(shown, pluginWindow, box)) << "the message went under the editor later";
    effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
    editor = nullptr;
    XDestroyWindow(dpy, pluginWindow);
    XDestroyWindow(dpy, leader);
}

// Two instances of one plug-in file, editors overlapping, one message each: each opens over its own
// editor, titled apart, and neither covers the other. The first editor reopened in a new window of the
// host's gets the keyboard while its message stays above it; the second instance removed by the host
// takes its message with it.
TEST_P(X11WindowOwners, EachInstancesMessageOpensOverItsOwnEditorApartAndGoesWithIt)
{
    LoadPlugin(ToneProject());
    if (HasFatalFailure())
        return;
    OpenEditor();
    if (HasFatalFailure())
        return;
    OpenSecondInstance(220, 160);
    if (HasFatalFailure())
        return;
    auto idle = [&] { IdleBoth(); };
    idle();

    RaiseFrom(*plugin, L"The first instance speaks");
    RaiseFrom(*second, L"The second instance speaks");
    const MessageBoxRecord firstBox = BoxHolding(L"The first instance speaks");
    const MessageBoxRecord secondBox = BoxHolding(L"The second instance speaks");
    XWindowId firstShown = 0;
    XWindowId secondShown = 0;
    ASSERT_TRUE(RunUntil(idle,
                         [&]
                         {
                             firstShown = secondShown = 0;
                             for (XWindowId xid : OnScreen())
                             {
                                 if (DifferingFrom(xid, firstBox) == 0)
                                     firstShown = xid;
                                 else if (DifferingFrom(xid, secondBox) == 0)
                                     secondShown = xid;
                             }
                             return firstShown != 0 && secondShown != 0;
                         }))
        << "both messages show, in sight; stacking bottom to top:"
        << [&]
    {
        std::string tops;
        for (XWindowId xid : XvfbDisplay::TopLevels(dpy))
        {
            const KvRect r = Framed(xid);
            tops += " " + Title(xid) + "@" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                    std::to_string(r.right) + "," + std::to_string(r.bottom);
        }
        return tops;
    }();
    EXPECT_EQ(Title(firstShown), "Tone");
    EXPECT_EQ(Title(secondShown), "Tone (2)") << "two copies of one file are told apart";
    const struct
    {
        XWindowId shown;
        XWindowId editorWindow;
    } pairs[] = {{firstShown, parent}, {secondShown, secondParent}};
    for (const auto& pair : pairs)
    {
        const KvRect message = Framed(pair.shown);
        const KvRect host = Framed(pair.editorWindow);
        const KvPoint middle{(message.left + message.right) / 2, (message.top + message.bottom) / 2};
        EXPECT_TRUE(host.Contains(middle.x, middle.y))
            << Title(pair.shown) << " lies away from its editor: at " << message.left << "," << message.top
            << " " << message.Width() << "x" << message.Height() << ", the editor's window at " << host.left
            << "," << host.top << " " << host.Width() << "x" << host.Height();
        EXPECT_EQ(TransientFor(pair.shown), pair.editorWindow);
    }
    const KvRect a = Framed(firstShown);
    const KvRect b = Framed(secondShown);
    EXPECT_TRUE(a.Intersect(b).IsEmpty()) << "one message covers the other";

    // The host closes the first editor and opens it again in a new window: that window has the keyboard,
    // and the message, taken back, stays above it without taking it.
    effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
    editor = nullptr;
    XDestroyWindow(dpy, parent);
    parent = NewHostWindow(20, 20, 400, 300);
    ASSERT_NE(parent, 0u);
    XvfbDisplay::ScreenPlace(dpy, parent, parentX, parentY);
    OpenEditor();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(RunUntil(idle, [&] { return TransientFor(firstShown) == parent; }));
    EXPECT_TRUE(RunUntil(idle, [&] { return InSightAbove(firstShown, parent, firstBox); }));
    EXPECT_TRUE(RunUntil(idle, [&] { return FocusedTopLevel() == parent; }))
        << "the reopened editor's window has the keyboard";
    EXPECT_NE(FocusedTopLevel(), firstShown) << "the message took no keyboard";

    // The host removes the second instance while the first lives: its message goes with it.
    RemoveSecondInstance();
    EXPECT_TRUE(RunUntil(idle, [&] { return OnScreen() == std::vector<XWindowId>{firstShown}; }));
}

// With a task bar along the screen's bottom: two instances raise a message each at once before any editor
// opens (both would open in the middle of the screen), and later the second instance, its small editor low
// in the screen's bottom-right corner, raises one and opens "Patch Copy". Each window lies whole inside
// the work area, its frame and title included, none over another, and each carries the plug-in's class.
TEST_P(X11WindowOwners, WindowsRaisedAtOnceLieApartAndWholeInsideTheWorkArea)
{
    ASSERT_TRUE(BottomPanel(40)) << "the window manager keeps no room for a panel";
    LoadPlugin(ToneProject());
    if (HasFatalFailure())
        return;
    second = std::make_unique<PluginUnderTest>(*file);
    ASSERT_NE(second->Get(), nullptr);
    secondEffect = (*second)->getAeffect();
    auto tick = [] { TickByHand(); };
    std::vector<XWindowId> shown;
    std::string wrong;
    auto apart = [&](size_t count)
    {
        return [&, count]
        {
            shown = OnScreen();
            wrong = ApartInsideWorkArea(shown);
            return shown.size() == count && wrong.empty();
        };
    };

    RaiseFrom(*plugin, L"The first instance speaks at load");
    RaiseFrom(*second, L"The second instance speaks at load");
    EXPECT_TRUE(RunUntil(tick, apart(2))) << shown.size() << " messages show:" << wrong;
    for (XWindowId xid : shown)
        EXPECT_EQ(ClassOf(xid), "korvane-message/Korvane");
    for (XWindowId xid : shown)
        XvfbDisplay::AskToClose(dpy, xid);
    ASSERT_TRUE(RunUntil(tick, [&] { return OnScreen().empty(); }));

    secondParent = NewHostWindow(XvfbDisplay::kWidth - 230, XvfbDisplay::kHeight - 150, 200, 120);
    ASSERT_NE(secondParent, 0u);
    ASSERT_EQ(
        secondEffect->dispatcher(secondEffect, effEditOpen, 0, 0, reinterpret_cast<void*>(secondParent), 0),
        1);
    auto idle = [&] { secondEffect->dispatcher(secondEffect, effEditIdle, 0, 0, nullptr, 0); };
    idle();
    RaiseFrom(*second, L"The second instance speaks low in the corner");
    EXPECT_TRUE(RunUntil(idle, apart(1))) << wrong;
    XWindowId dialogXid = 0;
    SetX11ModalRoundHook([&](CDialog&, uintptr_t id) { dialogXid = XWindowId(id); });
    ProgramsToCopy module;
    (*second)->App().OpenPatchCopyDialog(&module);
    ASSERT_EQ(CDialog::OpenDialogs().size(), 1u);
    const bool dialogApart = RunUntil(idle,
                                      [&]
                                      {
                                          std::vector<XWindowId> all = OnScreen();
                                          all.push_back(dialogXid);
                                          wrong = dialogXid != 0 ? ApartInsideWorkArea(all) : " no dialog";
                                          return all.size() == 2 && wrong.empty();
                                      });
    EXPECT_TRUE(dialogApart) << wrong;
    EXPECT_EQ(ClassOf(dialogXid), "korvane-dialog/Korvane");
    SetX11ModalRoundHook(nullptr);
    CDialog::EndOpen(nullptr);
}

// Minimising a message, as a task bar asks, hides that message alone, never the host's window or the
// editor in it, in a host whose windows share a window group as GTK and Qt hosts' do. Until then the
// message stays above the host's window after a click there; a click into the editor brings it back.
TEST_P(X11WindowOwners, MinimisingAMessageLeavesTheHostsWindowsInSight)
{
    LoadPlugin(ToneProject());
    if (HasFatalFailure())
        return;
    auto idle = [&] { Idle(1); };
    const XWindowId leader = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XWMHints hints{};
    hints.flags = WindowGroupHint;
    hints.window_group = leader;
    XSetWMHints(dpy, parent, &hints);
    OpenEditor();
    if (HasFatalFailure())
        return;
    RaiseFrom(*plugin, L"Put away");
    const MessageBoxRecord box = BoxHolding(L"Put away");
    const XWindowId shown = WaitForWindowOf(idle, box);
    ASSERT_NE(shown, 0u);
    ClickAt(parentX + 3, parentY + 3);
    EXPECT_TRUE(RunUntil(idle, [&] { return FocusedTopLevel() == parent; }));
    EXPECT_TRUE(RunUntil(idle, [&] { return InSightAbove(shown, parent, box); })) << "the message is covered";

    std::optional<bool> offered;
    ASSERT_TRUE(RunUntil(idle, [&] { return (offered = OffersToMinimise(shown)).has_value(); }));
    // As the window manager offers it for the host's own dialog: one that keeps transient windows with
    // their owner (xfwm4) puts none away alone.
    const XWindowId hostDialog = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 40, 40, 100, 60, 0, 0, 0);
    const Atom dialogType = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty(dpy, hostDialog, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&dialogType), 1);
    XSetTransientForHint(dpy, hostDialog, parent);
    XMapWindow(dpy, hostDialog);
    std::optional<bool> offeredForHosts;
    ASSERT_TRUE(RunUntil(idle, [&] { return (offeredForHosts = OffersToMinimise(hostDialog)).has_value(); }));
    XDestroyWindow(dpy, hostDialog);
    EXPECT_EQ(*offered, *offeredForHosts) << "a message can be put away as the host's dialogs can";
    if (!*offered)
        return;
    XIconifyWindow(dpy, shown, DefaultScreen(dpy));
    EXPECT_TRUE(RunUntil(idle, [&] { return Minimised(shown); }));
    EXPECT_FALSE(Minimised(parent)) << "the host's window went with the message";
    XWindowAttributes attributes{};
    EXPECT_TRUE(Shows(parent));
    EXPECT_TRUE(XGetWindowAttributes(dpy, editorXid, &attributes) != 0 && attributes.map_state == IsViewable)
        << "the editor went with the message";

    // A click into the editor brings it back, above the editor.
    MoveToLayer({5, 5});
    Button(1, true);
    Button(1, false);
    EXPECT_TRUE(RunUntil(idle, [&] { return !Minimised(shown) && InSightAbove(shown, parent, box); }))
        << "the click left the message minimised or covered";
}

#if defined(KV_KVPACK_PATH) && defined(KV_PLUGIN_PATH)
// One block of the host's audio, then its idle call: the player's report comes from its audio side.
void PlayAndIdle(PluginHost& host)
{
    AEffect* effect = host.Effect();
    std::vector<std::vector<float>> out(size_t(std::max(effect->numOutputs, 1)), std::vector<float>(64));
    std::vector<float*> pointers;
    for (auto& channel : out)
        pointers.push_back(channel.data());
    effect->processReplacing(effect, nullptr, pointers.data(), 64);
    host.Dispatch(effEditIdle);
}

// A host of its own in another process: the plug-in file loaded through its entry point and played, its
// message shown by the plug-in's own timer and the host's idle calls until the process is killed.
[[noreturn]] void RunOtherHost(const std::string& path)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    try
    {
        PluginHost host(path);
        host.Dispatch(effOpen);
        host.Dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
        host.Dispatch(effSetBlockSize, 0, 64);
        host.Dispatch(effMainsChanged, 0, 1);
        for (;;)
        {
            PlayAndIdle(host);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    catch (...)
    {
    }
    _exit(2);
}

// Plug-in files bound from one project have one effect name. Two of them loaded in one process as a host
// loads them (each a library of its own, one of them twice) and a third in another process: each
// instance's message is titled with a number of its own. The other process killed gives its number back,
// and the next instance takes it.
TEST_P(X11WindowOwners, InstancesOfOneNameAreNumberedAcrossPluginFilesAndProcesses)
{
    const fs::path folder = fs::temp_directory_path() / ("kv-numbered-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path project = folder / "player.kv1";
    {
        const std::vector<uint8_t> bytes = MissingWaveProject();
        std::ofstream(project, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::vector<std::string> copies;
    for (const char* name : {"First.so", "Second.so", "Other.so"})
    {
        const fs::path copy = folder / name;
        const std::string bind = std::string("'") + KV_KVPACK_PATH + "' bind '" + KV_PLUGIN_PATH + "' '" +
                                 project.string() + "' '" + copy.string() + "' >/dev/null";
        ASSERT_EQ(std::system(bind.c_str()), 0) << bind;
        copies.push_back(copy.string());
    }
    // Started before this process loads anything of the plug-in's.
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0)
        RunOtherHost(copies[2]);

    std::vector<std::unique_ptr<PluginHost>> hosts;
    auto load = [&](const std::string& path)
    {
        hosts.push_back(std::make_unique<PluginHost>(path));
        PluginHost& host = *hosts.back();
        host.Dispatch(effOpen);
        host.Dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
        host.Dispatch(effSetBlockSize, 0, 64);
        host.Dispatch(effMainsChanged, 0, 1);
    };
    load(copies[0]);
    load(copies[0]);
    load(copies[1]);
    auto idle = [&]
    {
        for (const auto& host : hosts)
            PlayAndIdle(*host);
    };
    auto titles = [&]
    {
        std::multiset<std::string> all;
        for (XWindowId xid : OnScreen())
            all.insert(Title(xid));
        return all;
    };
    auto listed = [](const std::multiset<std::string>& all)
    {
        std::string text;
        for (const std::string& title : all)
            text += " \"" + title + "\"";
        return text;
    };
    const std::multiset<std::string> numbered{"Player", "Player (2)", "Player (3)", "Player (4)"};
    std::multiset<std::string> shown;
    EXPECT_TRUE(RunUntil(idle, [&] { return (shown = titles()) == numbered; })) << "titled" << listed(shown);

    kill(other, SIGKILL);
    int status = 0;
    waitpid(other, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the other host ended by itself, status " << status;
    std::string freed;
    ASSERT_TRUE(RunUntil(idle,
                         [&]
                         {
                             shown = titles();
                             if (shown.size() != 3)
                                 return false;
                             for (const std::string& title : numbered)
                                 freed = shown.count(title) == 0 ? title : freed;
                             return true;
                         }))
        << "the killed process's message stays:" << listed(shown);
    load(copies[1]);
    EXPECT_TRUE(RunUntil(idle, [&] { return (shown = titles()) == numbered; }))
        << "the next instance did not take " << freed << ":" << listed(shown);
    hosts.clear();
    fs::remove_all(folder);
}
#endif

INSTANTIATE_TEST_SUITE_P(WindowManagers, X11WindowOwners, ::testing::ValuesIn(XvfbDisplay::WindowManagers()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });
} // namespace
#endif
