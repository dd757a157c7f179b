/*
 * Tests the right-click menu, the tooltip and the drop-down list of an open plug-in editor by
 * sending input, then checking screen pixels, the number of windows under the root, and what the
 * controls recorded. The fixture opens a host window, loads a project, opens the editor and adds
 * one swatch, in that order, before each test. Input arrives through the X server, so idle calls
 * or menu rounds pass between sending it and checking its effect. The menu tests act from a
 * callback that RunContextMenu calls in rounds while the menu is up; returning true says the
 * script is finished.
 */
#include "shell/PluginTestSupport.h"

#include "gui/ContextMenuBuilder.h"
#include "gui/ToolTip.h"
#include "gui/WndOb.h"
#include "panel/CMyComboBox3.h"
#include "panel/ui_entry3.h"
#include "platform/windows/PopupMenuWindow.h"
#include "platform/windows/Window.h"
#include "platform/windows/X11Presenter.h"
#include "shell/KvEditor.h"
#include "support/Swatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros would clash with the headers above.
#include "shell/X11EditorFixture.h"
#include "support/DropDownRows.h"

// The editor in a host's X11 window driven as a user drives it: the real pointer and keyboard of the
// display, moved through the XTEST extension, reaching the editor through the server.

#if KV_TEST_X11 && KV_TEST_XTEST

using namespace plugin_test;

namespace
{
// Ids that come back through OnContextMenuCommand. They are distinct and nonzero, so a recorded id
// names one entry and cannot be mixed up with the 0 given to the separator and submenu markers.
constexpr int32_t kMenuLearn = 7;
constexpr int32_t kMenuCopy = 8;
constexpr int32_t kMenuDeep = 9;

// A swatch with a tooltip and right-click items: "Copy", a separator, "MIDI Learn", "More" > "Deep".
class MenuSwatch : public Swatch
{
public:
    MenuSwatch() : Swatch(60, 40) { SetFlags(kVisTooltip, true); }
    std::wstring GetCaption() const override { return L"Swatch tip"; }
    void AddContextMenuItems(IContextMenuBuilder& builder, int32_t, int32_t) override
    {
        builder.AddItem(this, kMenuCopy, L"Copy", 10, kMenuPlain);
        builder.AddItem(this, 0, L"", 10, kMenuSeparator);
        builder.AddItem(this, kMenuLearn, L"MIDI Learn", 10, kMenuPlain);
        // A submenu is written as a flat run: what is added between this marker and
        // kMenuEndSubmenu belongs to "More", so the order of these calls decides the nesting.
        builder.AddItem(this, 0, L"More", 10, kMenuSubmenu);
        builder.AddItem(this, kMenuDeep, L"Deep", 10, kMenuPlain);
        builder.AddItem(this, 0, L"", 10, kMenuEndSubmenu);
    }
    void OnContextMenuCommand(int32_t id, int32_t, int32_t) override { chosen.push_back(id); }
    // Command ids in the order they arrived; a test compares the whole vector, so a second or
    // unwanted command fails it too.
    std::vector<int32_t> chosen;
};

// Puts the swatch into a freshly opened editor for each test and notes how many windows the root
// had before any menu or tip.
class X11EditorInput : public x11_editor::X11EditorFixture<>
{
protected:
    static constexpr int kParentX = 100;
    static constexpr int kParentY = 80;

    void SetUp() override
    {
        OpenHostWindow(true, kParentX, kParentY);
        // A skip or fatal failure inside a helper only leaves that helper, so SetUp has to look
        // for it after each step before using what the step should have made.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Screen position 0,0 lies outside the host window at 100,80, so the pointer does not
        // start out resting on a control.
        MovePointer(0, 0);
        LoadPlugin(ToneProject());
        if (HasFatalFailure())
            return;
        OpenEditor();
        if (HasFatalFailure())
            return;
        CVisualOb* view = editor->View().GetPanelView();
        ASSERT_NE(view, nullptr);
        swatch = new MenuSwatch;
        // The panel view takes the swatch as its owned child; the fixture keeps a plain pointer
        // and never deletes it.
        view->AddOwnedChild(swatch);
        swatch->SetRect({50, 60, 110, 100});
        swatch->Show();
        Idle(3);
        // Counted after the idle calls with no menu open: one more means a menu level is up, the
        // same number means the menu has gone.
        rootChildren = XvfbDisplay::Children(dpy, DefaultRootWindow(dpy)).size();
    }

    KvPoint SwatchCentre() const { return Centre(swatch->GetRectInHostWindow()); }

    MenuSwatch* swatch = nullptr;
    size_t rootChildren = 0;
};
} // namespace

TEST_F(X11EditorInput, RightClickShowsTheMenuOverTheEditorAndThePointerChoosesInASubmenuAndBack)
{
    enum
    {
        // Each stage waits for its own condition and may take several rounds; the callback moves
        // on only when the menu has caught up with the pointer.
        kShown,
        kSubmenu,
        kBack,
        kChosen,
    } stage = kShown;
    bool editorRepainted = false;
    int waitFrom = 0;
    const int rounds = RunContextMenu(
        SwatchCentre(),
        [&](int round, PopupMenuTracker& t)
        {
            PopupMenuWindow& first = t.Level(0);
            Window* level = first.GetWindow();
            const KvRect at = level->Rect();
            switch (stage)
            {
                case kShown:
                    // Lets the first rounds pass, so the menu has had time to paint before its
                    // pixels are compared.
                    if (round < 2)
                        return false;
                    EXPECT_EQ(XvfbDisplay::Children(dpy, DefaultRootWindow(dpy)).size(), rootChildren + 1)
                        << "one window of the menu, over the editor";
                    EXPECT_EQ(DifferingOnScreen(level, {at.left, at.top}), 0u)
                        << "the menu shows its headless picture";
                    EXPECT_TRUE(t.IsOpen()) << "the release of the right button chose nothing";
                    // The editor loses its picture while the menu runs: the loop must paint it again.
                    XClearArea(dpy, editorXid, 0, 0, 0, 0, True);
                    // Xlib buffers requests; the sync makes the server carry out the clear now.
                    // Zero width and height clear to the window's far edges, and True asks for
                    // Expose events.
                    XSync(dpy, False);
                    MoveToLayer(EntryCentre(first, L"More"));
                    stage = kSubmenu;
                    waitFrom = round;
                    return false;
                case kSubmenu:
                {
                    if (t.LevelCount() < 2)
                    {
                        // Counted from the round that moved the pointer: with waitFrom 5, the
                        // expectation starts failing at round 105.
                        EXPECT_LT(round - waitFrom, 100) << "the submenu opens";
                        return false;
                    }
                    PopupMenuWindow& second = t.Level(1);
                    const KvRect r = second.GetWindow()->Rect();
                    EXPECT_EQ(DifferingOnScreen(second.GetWindow(), {r.left, r.top}), 0u)
                        << "the submenu shows its headless picture";
                    // Both menu levels lie over the editor, so the rectangle enclosing them is
                    // left out of the comparison; the rest must have been painted again by now.
                    const KvRect covered = at.Union(r);
                    editorRepainted = DifferingOnScreen(editor->HostWindow(), {}, covered) == 0;
                    // Goes into the submenu and straight back to the parent level, which has to
                    // close the submenu without choosing "Deep".
                    MoveToLayer(EntryCentre(second, L"Deep"));
                    MoveToLayer(EntryCentre(first, L"MIDI Learn"));
                    stage = kBack;
                    return false;
                }
                case kBack:
                    // Presses only once the submenu has closed and the entry under the pointer is
                    // hot; an earlier click could meet a menu that has not yet followed the
                    // pointer.
                    if (t.LevelCount() != 1 || first.Hot() != EntryShowing(first, L"MIDI Learn"))
                        return false;
                    Button(1, true);
                    Button(1, false);
                    stage = kChosen;
                    return true;
                default:
                    return true;
            }
        });
    EXPECT_GT(rounds, 0) << "the menu ran";
    EXPECT_EQ(stage, kChosen);
    EXPECT_TRUE(editorRepainted) << "the editor kept painting under the menu";
    // Exactly one command: the entries the pointer merely passed over must not appear.
    EXPECT_EQ(swatch->chosen, (std::vector<int32_t>{kMenuLearn}));
    EXPECT_EQ(XvfbDisplay::Children(dpy, DefaultRootWindow(dpy)).size(), rootChildren)
        << "the menu's windows are gone";
    // The pointer and keyboard are free again: the editor takes a click.
    EXPECT_EQ(XGrabPointer(dpy, DefaultRootWindow(dpy), False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                           0, 0, CurrentTime),
              GrabSuccess);
    XUngrabPointer(dpy, CurrentTime);
}

TEST_F(X11EditorInput, MenuKeysAndAPressOutsideEndTheMenu)
{
    struct Case
    {
        const char* what;
        std::vector<KeySym> keys;
        bool clickOutside;
        std::vector<int32_t> chosen;
    };
    // In the first case Down reaches "Copy", the second Down skips the separator to "MIDI Learn",
    // and Enter takes it. In the second, Up starts from the bottom at "More", Right enters the
    // submenu and Enter takes "Deep".
    const Case cases[] = {
        {"down over the separator, Enter", {XK_Down, XK_Down, XK_Return}, false, {kMenuLearn}},
        {"up to the submenu, right, Enter", {XK_Up, XK_Right, XK_Return}, false, {kMenuDeep}},
        {"Escape", {XK_Escape}, false, {}},
        {"mnemonic letter", {XK_c}, false, {kMenuCopy}},
        {"press outside the menu", {}, true, {}},
    };
    for (const Case& c : cases)
    {
        // The cases share one swatch, so an earlier choice would otherwise count in the next
        // comparison.
        swatch->chosen.clear();
        RunContextMenu(SwatchCentre(),
                       [&](int round, PopupMenuTracker&)
                       {
                           if (round < 2)
                               return false;
                           for (KeySym key : c.keys)
                               Key(key);
                           if (c.clickOutside)
                           {
                               // A point in the editor up and left of the swatch centre, where the
                               // menu was asked for.
                               MoveToLayer({5, 5});
                               Button(1, true);
                               Button(1, false);
                           }
                           return true;
                       });
        EXPECT_EQ(swatch->chosen, c.chosen) << c.what;
        EXPECT_EQ(XvfbDisplay::Children(dpy, DefaultRootWindow(dpy)).size(), rootChildren) << c.what;
    }
}

TEST_F(X11EditorInput, TooltipShowsWhileThePointerRestsAndLeavesNoPixelsBehind)
{
    // Taken before the pointer reaches the swatch, as the reference for the pixel check at the
    // end.
    const WindowScript::Image before = WindowScript::Capture(editor->HostWindow());
    MoveToLayer(SwatchCentre());
    // Rests until the tip shows; the bound only keeps a tip that never comes from hanging the test.
    IdleUntil([] { return ToolTipWindow::Instance().GetWindow() != nullptr; });
    Window* tip = ToolTipWindow::Instance().GetWindow();
    ASSERT_NE(tip, nullptr) << "the tip shows after the pointer rested";
    EXPECT_EQ(ToolTipWindow::Instance().Text(), L"Swatch tip");
    Idle(1);
    EXPECT_EQ(DifferingOnScreen(editor->HostWindow()), 0u) << "the tip is on the screen";
    // Copied while the tip's window exists; the pointer to that window must not be used after the
    // tip goes.
    const KvRect tipRect = tip->Rect();

    // The pointer leaves the editor: the tip goes, and so do its pixels, also once the window was
    // covered and shown again.
    MovePointer(5, 5);
    // The 5,5 just above is a screen position, outside the host window, unlike the layer position
    // 5,5 used in the menu test.
    IdleUntil([] { return ToolTipWindow::Instance().GetWindow() == nullptr; });
    EXPECT_EQ(ToolTipWindow::Instance().GetWindow(), nullptr);
    Idle(1);
    EXPECT_EQ(DifferingOnScreen(editor->HostWindow()), 0u);
    // Makes the server drop the window's contents and ask for a repaint, as uncovering it would.
    XClearArea(dpy, editorXid, 0, 0, 0, 0, True);
    Idle(2);
    EXPECT_EQ(DifferingOnScreen(editor->HostWindow()), 0u);
    const WindowScript::Image after = WindowScript::Capture(editor->HostWindow());
    // Comparing screen and editor picture would miss tip pixels left in both, so the tip's area is
    // also compared with the picture from before it showed.
    size_t changed = 0;
    for (int32_t y = tipRect.top; y < tipRect.bottom; ++y)
    {
        for (int32_t x = tipRect.left; x < tipRect.right; ++x)
            changed += before.At(x, y) != after.At(x, y) ? 1 : 0;
    }
    EXPECT_EQ(changed, 0u) << "where the tip was, the panel shows as before";
}

TEST_F(X11EditorInput, DropDownListOpensUnderThePointerAndItsChoiceIsTaken)
{
    auto* entry = new ui_list_entry3;
    entry->m_style.SetValueFromText(L"control_edit");
    entry->m_writeable.SetValueFromText(L"1");
    entry->SetFieldLook(true);
    // "Saw=4" sets its value and "Square" counts on from it, giving 5; the row position and the
    // value therefore differ, and a mix-up of the two would show.
    entry->m_itemList.SetValueFromText(L"Sine,Saw=4,Square");
    entry->m_choice.SetValueFromText(L"4");
    editor->View().GetPanelView()->AddOwnedChild(entry);
    entry->SetRect({150, 20, 250, 40});
    entry->Show();
    Idle(2);
    const CRect r = entry->GetRectInHostWindow();
    Click({r.left + 10, (r.top + r.bottom) / 2});
    // The cast also gives null when no editor was opened, so the assertion below covers both a
    // missing and a wrong editor.
    auto* list = dynamic_cast<CMyComboBox3*>(entry->GetEditor());
    ASSERT_NE(list, nullptr) << "the press dropped the list down";
    EXPECT_TRUE(list->GetDroppedState());
    EXPECT_EQ(DifferingOnScreenArea(editor->HostWindow()->Rect()), 0u) << "the open list is on the screen";
    const CRect at = list->GetRectInHostWindow();
    // Rows count from 0: Sine 0, Saw 1, Square 2. The row centre is relative to the list's top,
    // hence the addition.
    const int32_t y = at.top + DroppedRowCentre(*list, 2);
    Click({at.left + 10, y});
    EXPECT_EQ(entry->m_choice.GetValue(), 5) << "\"Square\" chosen";
    EXPECT_EQ(DifferingOnScreen(editor->HostWindow()), 0u);
}
#endif
