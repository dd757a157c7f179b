#include "shell/PluginTestSupport.h"
#include "shell/TextEntryProject.h"
#include "shell/VisualSearch.h"

#include "panel/CMyEdit.h"
#include "panel/Ctl_Slider.h"
#include "platform/windows/Window.h"
#include "shell/KvEditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Last: Xlib's macros would clash with the headers above.
#include "shell/X11EditorFixture.h"

// The keyboard stays where the user puts it, under each window manager: a click into an entry gives
// its editor the keyboard, a click into another instance's entry gives it to that one (the first writes
// its typing), and a click into the host's own window leaves the keyboard there; the typing goes where
// the click put it also with the pointer moved away. Each round is repeated: the plug-in's focus
// requests and the window manager's race, and a request made late must never undo the user's click.

#if KV_TEST_X11 && KV_TEST_XTEST

using namespace plugin_test;

namespace
{
class X11KeyboardPlace : public x11_editor::X11EditorFixture<::testing::TestWithParam<std::string>>
{
protected:
    struct Instance
    {
        CMyEdit* edit = nullptr;
        Ctl_Text* entry = nullptr;
        XWindowId xid = 0;
        int x = 0;
        int y = 0;
    };

    void SetUp() override
    {
        windowManagerName = GetParam();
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
        // The host's main window takes the keyboard from the window manager, as a toolkit's does.
        hostMain = x11_editor::CreateHostTopLevel(dpy, 10, 220, 400, 150);
        XWMHints hints{};
        hints.flags = InputHint;
        hints.input = True;
        XSetWMHints(dpy, hostMain, &hints);
        XSelectInput(dpy, hostMain, x11_editor::kHostWindowInput | EnterWindowMask | LeaveWindowMask);
        XMapWindow(dpy, hostMain);
        if (!WaitForTopLevel(hostMain, KvPoint{10, 220}))
            hostMain = 0;
        ASSERT_NE(hostMain, 0u);
        watch = std::make_unique<x11_editor::KeyWatch>(hostMain);
        IdleBoth();
        Describe(0, *plugin->Get(), parent);
        Describe(1, *second->Get(), secondParent);
    }
    void TearDown() override
    {
        watch.reset();
        if (second != nullptr)
        {
            AEffect* other = (*second)->getAeffect();
            other->dispatcher(other, effEditClose, 0, 0, nullptr, 0);
            second.reset();
        }
        if (dpy != nullptr && secondParent != 0)
            XDestroyWindow(dpy, secondParent);
        if (dpy != nullptr && hostMain != 0)
            XDestroyWindow(dpy, hostMain);
        X11EditorFixture::TearDown();
    }
    void Describe(int i, KvVst& vst, XWindowId window)
    {
        Instance& n = instances[i];
        auto* e = dynamic_cast<kv_vst_editor*>(vst.getEditor());
        ASSERT_NE(e, nullptr);
        FindWordsEntry(vst, *e, n.entry, n.edit);
        if (HasFatalFailure())
            return;
        const std::vector<XWindowId> children = XvfbDisplay::Children(dpy, window);
        ASSERT_EQ(children.size(), 1u);
        n.xid = children[0];
        XvfbDisplay::ScreenPlace(dpy, n.xid, n.x, n.y);
    }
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
    // One click at a screen point, the hosts idling between its steps, as a user's click comes.
    void ClickScreen(int x, int y)
    {
        MovePointer(x, y);
        IdleBoth();
        Button(1, true);
        IdleBoth();
        Button(1, false);
        IdleBoth();
    }
    void ClickEntry(const Instance& n)
    {
        const KvPoint at = Centre(n.edit->GetRectInHostWindow());
        ClickScreen(n.x + at.x, n.y + at.y);
    }
    // A key typed with the pointer away from every editor, over the host's main window.
    void TypeAway(KeySym sym)
    {
        int x = 0;
        int y = 0;
        XvfbDisplay::ScreenPlace(dpy, hostMain, x, y);
        MovePointer(x + 390, y + 140);
        IdleBoth();
        Key(sym);
    }

    std::unique_ptr<PluginUnderTest> second;
    XWindowId secondParent = 0;
    XWindowId hostMain = 0;
    std::unique_ptr<x11_editor::KeyWatch> watch;
    Instance instances[2];
};
} // namespace

TEST_P(X11KeyboardPlace, EachClickPutsTheKeyboardWhereItWasMadeAndALateRequestNeverUndoesIt)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    Instance& a = instances[0];
    Instance& b = instances[1];
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        // Each round types its own text over the whole text the click selected.
        const KeySym digit = XK_0 + KeySym(round);
        const std::wstring typedA = L"a" + std::to_wstring(round);
        const std::wstring typedB = L"b" + std::to_wstring(round);

        // A's entry: the click gives A's editor the keyboard, once.
        ClickEntry(a);
        EXPECT_TRUE(IdleUntil([&] { return Focus() == a.xid; })) << "focus " << Focus();
        TypeAway(XK_a);
        Key(digit);
        EXPECT_TRUE(IdleUntil([&] { return a.edit->GetWindowText() == typedA; }))
            << "A's entry gets the keys with the pointer away";

        // B's entry: B has the keyboard, A wrote its typing.
        ClickEntry(b);
        EXPECT_TRUE(IdleUntil([&] { return Focus() == b.xid; })) << "focus " << Focus();
        EXPECT_TRUE(IdleUntil([&] { return a.entry->GetValueText(0) == typedA; }))
            << "A wrote its typing when the keyboard left it";
        TypeAway(XK_b);
        Key(digit);
        EXPECT_TRUE(IdleUntil([&] { return b.edit->GetWindowText() == typedB; }))
            << "B's entry gets the keys";

        // The host's main window: the keyboard stays there, and B wrote its typing.
        int x = 0;
        int y = 0;
        XvfbDisplay::ScreenPlace(dpy, hostMain, x, y);
        const size_t before = watch->Count(XK_h);
        ClickScreen(x + 200, y + 75);
        // On a bare server no window manager gives it the keyboard on the click: the host takes it.
        if (!HasWindowManager())
        {
            XSetInputFocus(dpy, hostMain, RevertToParent, CurrentTime);
            XSync(dpy, False);
        }
        // Both editors idle on: a late request of theirs would take the keyboard back now.
        for (int i = 0; i < 20; ++i)
            IdleBoth();
        TypeAway(XK_h);
        EXPECT_TRUE(IdleUntil([&] { return watch->Count(XK_h) > before; })) << "focus " << Focus();
        EXPECT_TRUE(IdleUntil([&] { return b.entry->GetValueText(0) == typedB; }))
            << "B wrote its typing when the keyboard left it";
        EXPECT_EQ(a.edit->GetWindowText().find(L'h'), std::wstring::npos);
        EXPECT_EQ(b.edit->GetWindowText().find(L'h'), std::wstring::npos);
        if (HasFailure())
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, X11KeyboardPlace, ::testing::ValuesIn(XvfbDisplay::WindowManagers()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

#endif
