#include "shell/PluginTestSupport.h"
#include "shell/TextEntryProject.h"
#include "shell/VisualSearch.h"

#include "document/CUG_with_patches.h"
#include "panel/CMyEdit.h"
#include "panel/Ctl_Slider.h"
#include "platform/windows/Dialog.h"
#include "platform/windows/Window.h"
#include "shell/CKorvaneAppBase.h"
#include "shell/KvEditor.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros would clash with the headers above.
#include "shell/X11EditorFixture.h"

// Where the keyboard goes when the user types into the editor: in a host that embeds the editor and
// keeps the X focus on a window of its own (as Ardour and MusE do), and with several instances of one
// plug-in file, each with its editor and dialogs, under a window manager.

#if KV_TEST_X11 && KV_TEST_XTEST

using namespace plugin_test;

namespace
{
struct TypingHost
{
    bool openInOwnWindow; // the editor opened in a window of its own, moved into the host's after
    bool windowManager;   // else a bare server, where no one but the plug-in moves the focus on a click
};

class X11TypingFocus : public x11_editor::X11EditorFixture<::testing::TestWithParam<TypingHost>>
{
protected:
    void TearDown() override
    {
        CloseInEmbeddingHost(host);
        X11EditorFixture::TearDown();
    }

    // Runs the host's idle until it holds; false when it did not within a minute (only against
    // hanging).
    bool IdleUntil(const std::function<bool()>& done)
    {
        return RoundsUntil([this] { Idle(1); }, done);
    }
    // GTK hears keys on its top-level as on its hidden window: either is the host's keyboard.
    bool HostHasKeyboard() const
    {
        const XWindowId focus = Focus();
        return focus == host->proxy || focus == host->top;
    }
    bool HostGot(KeySym sym) const
    {
        return std::find(host->keys.begin(), host->keys.end(), sym) != host->keys.end();
    }

    std::unique_ptr<x11_editor::EmbeddingHost> host;
    Ctl_Text* entry = nullptr;
    CMyEdit* edit = nullptr;
};
} // namespace

TEST_P(X11TypingFocus, AClickIntoTheEntryTakesTheKeyboardAndEnterEscapeOrAClickOutsideGiveItBack)
{
    windowManager = GetParam().windowManager;
    const bool openInOwnWindow = GetParam().openInOwnWindow;
    OpenHostWindow(true, 400, 380, 100, 60);
    if (IsSkipped() || HasFatalFailure())
        return;
    host = std::make_unique<x11_editor::EmbeddingHost>(10, 40, 320, 140, openInOwnWindow);
    ASSERT_TRUE(host->Ok());
    ASSERT_TRUE(WaitForTopLevel(host->top, KvPoint{10, 40}));
    hostRound = [this] { host->Round(); };
    LoadPlugin(EntryProject(L"start"));
    if (HasFatalFailure())
        return;
    XDestroyWindow(dpy, parent);
    parent = host->holder;
    OpenEditor();
    if (HasFatalFailure())
        return;
    if (openInOwnWindow)
    {
        host->MoveEditorIn();
        Idle(3);
    }
    XvfbDisplay::ScreenPlace(dpy, parent, parentX, parentY);
    FindWordsEntry(*plugin->Get(), *editor, entry, edit);
    if (HasFatalFailure())
        return;
    const KvPoint entryAt = Centre(edit->GetRectInHostWindow());

    host->TakeFocus();
    ASSERT_TRUE(IdleUntil([&] { return HostHasKeyboard(); }));
    // The pointer over the entry gives it nothing: the host's keys stay the host's.
    MoveToLayer(entryAt);
    Key(XK_x);
    EXPECT_TRUE(IdleUntil([&] { return HostGot(XK_x); }));
    EXPECT_EQ(edit->GetWindowText(), L"start");

    auto clickEntry = [&]
    {
        // A busy window manager may keep a press to itself: clicked until the editor has the keyboard.
        for (int attempt = 0; attempt < 3 && Focus() != editorXid; ++attempt)
        {
            Click(entryAt);
            IdleUntil([&] { return Focus() == editorXid; });
        }
        return Focus() == editorXid;
    };
    ASSERT_TRUE(clickEntry()) << "a click into the entry gives the editor the keyboard";
    for (KeySym sym : {XK_a, XK_b, XK_c})
        Key(sym);
    EXPECT_TRUE(IdleUntil([&] { return edit->GetWindowText() == L"abc"; }));
    EXPECT_FALSE(HostGot(XK_a) || HostGot(XK_b) || HostGot(XK_c)) << "the typing is not the host's";
    // A key the entry has no use for still reaches the host, and the typing goes on.
    Key(XK_F5);
    EXPECT_TRUE(IdleUntil([&] { return HostGot(XK_F5); }));
    Key(XK_d);
    EXPECT_TRUE(IdleUntil([&] { return edit->GetWindowText() == L"abcd"; }));

    // Enter writes the text and gives the keyboard back: the host's keys are its own again.
    Key(XK_Return);
    EXPECT_TRUE(IdleUntil([&] { return entry->GetValueText(0) == L"abcd" && HostHasKeyboard(); }))
        << "value " << entry->GetValueText(0).size() << " characters, focus " << Focus();
    Key(XK_y);
    EXPECT_TRUE(IdleUntil([&] { return HostGot(XK_y); }));
    EXPECT_EQ(edit->GetWindowText(), L"abcd");

    // So does Escape, a click elsewhere in the editor and a click in the host's own strip.
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"Escape", [&] { Key(XK_Escape); }},
        {"a click beside the entry",
         [&] {
             Click({5, 70});
         }},
        {"a click in the host's window",
         [&] {
             Click({100, -x11_editor::EmbeddingHost::kStrip / 2});
         }},
    };
    for (const auto& [what, giveBack] : ways)
    {
        ASSERT_TRUE(clickEntry()) << what;
        giveBack();
        EXPECT_TRUE(IdleUntil([&] { return HostHasKeyboard(); })) << what << ": focus " << Focus();
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, X11TypingFocus,
                         ::testing::Values(TypingHost{false, true}, TypingHost{true, true},
                                           TypingHost{false, false}));

namespace
{
// Two instances of one plug-in file, each editor in a host window of its own, each instance able to
// open its "Patch Copy" dialog over its editor.
class X11InstanceKeys : public x11_editor::X11EditorFixture<>
{
protected:
    struct Instance
    {
        AEffect* effect = nullptr;
        kv_vst_editor* editor = nullptr;
        CMyEdit* edit = nullptr;
        Ctl_Text* entry = nullptr;
        XWindowId xid = 0; // the editor's window
        int x = 0;         // its corner on the screen
        int y = 0;
        CKorvaneAppBase* app = nullptr;
    };

    void SetUp() override
    {
        windowManager = true;
        OpenHostWindow(true, 10, 40, 300, 100);
        if (IsSkipped() || HasFatalFailure())
            return;
        LoadPlugin(EntryProject(L"one"));
        if (HasFatalFailure())
            return;
        OpenEditor();
        if (HasFatalFailure())
            return;
        second = std::make_unique<PluginUnderTest>(*file);
        secondParent = NewHostWindow(330, 40, 300, 100);
        ASSERT_NE(secondParent, 0u);
        AEffect* other = (*second)->getAeffect();
        ASSERT_EQ(other->dispatcher(other, effEditOpen, 0, 0, reinterpret_cast<void*>(secondParent), 0), 1);
        Idle(3);
        Describe(0, *plugin->Get(), parent);
        Describe(1, *second->Get(), secondParent);
        SetX11ModalRoundHook([this](CDialog& dialog, uintptr_t xid)
                             { shown[dialog.Owner()] = std::make_pair(&dialog, XWindowId(xid)); });
    }
    void TearDown() override
    {
        SetX11ModalRoundHook(nullptr);
        if (second != nullptr)
        {
            AEffect* other = (*second)->getAeffect();
            other->dispatcher(other, effEditClose, 0, 0, nullptr, 0);
            second.reset();
        }
        if (dpy != nullptr && secondParent != 0)
            XDestroyWindow(dpy, secondParent);
        X11EditorFixture::TearDown();
    }
    void Describe(int i, KvVst& vst, XWindowId window)
    {
        Instance& n = instances[i];
        n.effect = vst.getAeffect();
        n.editor = dynamic_cast<kv_vst_editor*>(vst.getEditor());
        ASSERT_NE(n.editor, nullptr);
        n.app = &vst.App();
        FindWordsEntry(vst, *n.editor, n.entry, n.edit);
        if (HasFatalFailure())
            return;
        const std::vector<XWindowId> children = XvfbDisplay::Children(dpy, window);
        ASSERT_EQ(children.size(), 1u);
        n.xid = children[0];
        XvfbDisplay::ScreenPlace(dpy, n.xid, n.x, n.y);
    }

    // Both hosts idle, as one host process runs both plug-ins.
    void IdleBoth()
    {
        Idle(1);
        AEffect* other = (*second)->getAeffect();
        other->dispatcher(other, effEditIdle, 0, 0, nullptr, 0);
    }
    bool IdleUntil(const std::function<bool()>& done)
    {
        return RoundsUntil([this] { IdleBoth(); }, done);
    }
    void ClickScreen(int x, int y)
    {
        MovePointer(x, y);
        IdleBoth();
        Button(1, true);
        IdleBoth();
        Button(1, false);
        IdleBoth();
    }
    // Clicks into the instance's entry until its editor has the keyboard.
    bool ClickEntry(const Instance& n)
    {
        const KvPoint at = Centre(n.edit->GetRectInHostWindow());
        for (int attempt = 0; attempt < 3 && Focus() != n.xid; ++attempt)
        {
            ClickScreen(n.x + at.x, n.y + at.y);
            IdleUntil([&] { return Focus() == n.xid; });
        }
        return Focus() == n.xid;
    }
    // Opens the instance's dialog and answers its window once it shows.
    XWindowId OpenDialog(Instance& n, CUG_with_patches& module)
    {
        const void* owner = static_cast<IDocumentHost*>(n.app);
        n.app->OpenPatchCopyDialog(&module);
        IdleUntil([&] { return shown.count(owner) != 0 && Shows(shown[owner].second); });
        return shown.count(owner) != 0 ? shown[owner].second : 0;
    }
    bool DialogOpen(const Instance& n) const
    {
        const void* owner = static_cast<IDocumentHost*>(n.app);
        const std::vector<CDialog*> open = CDialog::OpenDialogs();
        return std::any_of(open.begin(), open.end(),
                           [owner](const CDialog* d) { return d->Owner() == owner; });
    }
    // Turns to a dialog's window through the window manager, as a task bar asks it to, until it has
    // the keyboard.
    bool TurnTo(XWindowId dialog)
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = dialog;
        e.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2; // a pager's request: the user's own
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        // On a bare server nobody answers the request: the keyboard is put there as one would put it.
        if (!HasWindowManager())
            XSetInputFocus(dpy, dialog, RevertToParent, CurrentTime);
        XSync(dpy, False);
        return IdleUntil([&] { return Focus() == dialog; });
    }

    std::unique_ptr<PluginUnderTest> second;
    XWindowId secondParent = 0;
    Instance instances[2];
    std::map<const void*, std::pair<CDialog*, XWindowId>> shown;
};
} // namespace

// Each key goes to the control focused in the window the key came to, in its own instance, whatever
// the other instance of the file has open.
TEST_F(X11InstanceKeys, AKeyGoesToTheFocusOfTheWindowItCameTo)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    Instance& a = instances[0];
    Instance& b = instances[1];
    CUG_with_patches moduleA;
    CUG_with_patches moduleB;
    const XWindowId dialogA = OpenDialog(a, moduleA);
    ASSERT_NE(dialogA, 0u);

    // The second instance's entry typed into while the first has its dialog open.
    ASSERT_TRUE(ClickEntry(b));
    for (KeySym sym : {XK_a, XK_b, XK_c})
        Key(sym);
    EXPECT_TRUE(IdleUntil([&] { return b.edit->GetWindowText() == L"abc"; }));
    EXPECT_EQ(a.edit->GetWindowText(), L"one");
    EXPECT_TRUE(DialogOpen(a));

    // Back to the dialog through the window manager: Enter is the dialog's; the entry it left wrote
    // its typing when the keyboard went.
    ASSERT_TRUE(TurnTo(dialogA));
    EXPECT_TRUE(IdleUntil([&] { return b.entry->GetValueText(0) == L"abc"; }));
    Key(XK_Return);
    EXPECT_TRUE(IdleUntil([&] { return !DialogOpen(a); })) << "Enter in the dialog ended it";
    EXPECT_EQ(b.edit->GetWindowText(), L"abc");
    EXPECT_EQ(a.entry->GetValueText(0), L"one");

    // Both instances' dialogs open: Escape in each ends its own.
    shown.clear();
    const XWindowId againA = OpenDialog(a, moduleA);
    const XWindowId dialogB = OpenDialog(b, moduleB);
    ASSERT_NE(againA, 0u);
    ASSERT_NE(dialogB, 0u);
    ASSERT_TRUE(TurnTo(againA));
    Key(XK_Escape);
    EXPECT_TRUE(IdleUntil([&] { return !DialogOpen(a); }));
    IdleBoth();
    EXPECT_TRUE(DialogOpen(b)) << "Escape in the first instance's dialog leaves the second's";
    ASSERT_TRUE(TurnTo(dialogB));
    Key(XK_Escape);
    EXPECT_TRUE(IdleUntil([&] { return !DialogOpen(b); }));

    // The editors again: each one's typing goes to its own entry.
    ASSERT_TRUE(ClickEntry(a));
    Key(XK_x);
    EXPECT_TRUE(IdleUntil([&] { return a.edit->GetWindowText() == L"x"; }));
    ASSERT_TRUE(ClickEntry(b));
    Key(XK_y);
    EXPECT_TRUE(IdleUntil([&] { return b.edit->GetWindowText() == L"y"; }));
    EXPECT_TRUE(IdleUntil([&] { return a.entry->GetValueText(0) == L"x"; }))
        << "the first entry wrote its typing when the keyboard left it";
    EXPECT_EQ(a.edit->GetWindowText(), L"x");
}

#endif
