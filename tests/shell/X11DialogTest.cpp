#include "shell/PluginTestSupport.h"

#include "document/CUG_with_patches.h"
#include "gui/WndOb.h"
#include "panel/dlg_patch_mgr.h"
#include "platform/windows/Window.h"
#include "platform/windows/X11Presenter.h"
#include "shell/KvEditor.h"
#include "support/Swatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Last: Xlib's macros would clash with the headers above.
#include "shell/X11EditorFixture.h"

// Dialogs of an editor shown in a host's X11 window: their own top-level window, answered by X11 events
// sent to it while the host's idle calls run.

#if KV_TEST_X11

using namespace plugin_test;

namespace
{
class ModuleWithPrograms : public CUG_with_patches
{
public:
    int32_t GetCurrentProgram() override { return 4; }
    void CopyPrograms(int32_t first, int32_t last) override { copies.emplace_back(first, last); }
    std::vector<std::pair<int32_t, int32_t>> copies;
};

// A top-level window as the user's window list shows it (inside its frame under a window manager).
bool WindowExists(Display* dpy, XWindowId id)
{
    for (XWindowId top : XvfbDisplay::TopLevels(dpy))
    {
        if (top == id)
            return true;
    }
    return false;
}

// Synthetic events, as a user's would arrive at the dialog's window. Each waits until the server has
// delivered them all: a press can end the dialog, and a release sent after its window went is an error.
void SendClick(Display* dpy, XWindowId to, int x, int y)
{
    for (int type : {ButtonPress, ButtonRelease})
    {
        XEvent e{};
        e.xbutton.type = type;
        e.xbutton.display = dpy;
        e.xbutton.window = to;
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.button = Button1;
        e.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        e.xbutton.same_screen = True;
        XSendEvent(dpy, to, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
    }
    XSync(dpy, False);
}

void SendKey(Display* dpy, XWindowId to, KeySym sym)
{
    for (int type : {KeyPress, KeyRelease})
    {
        XEvent e{};
        e.xkey.type = type;
        e.xkey.display = dpy;
        e.xkey.window = to;
        e.xkey.keycode = XKeysymToKeycode(dpy, sym);
        e.xkey.same_screen = True;
        XSendEvent(dpy, to, False, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
    }
    XSync(dpy, False);
}

void ClickItem(Display* dpy, XWindowId to, CDialog& dialog, int32_t id)
{
    const KvRect r = dialog.GetItemWindow(id)->Rect();
    SendClick(dpy, to, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// An editor presented in a host window of the test's own display connection.
class X11DialogTest : public x11_editor::X11EditorFixture<>
{
protected:
    void SetUp() override
    {
        OpenHostWindow(false, 100, 80);
        if (IsSkipped() || HasFatalFailure())
            return;
        LoadPlugin(ToneProject());
        if (HasFatalFailure())
            return;
        OpenEditor();
        if (HasFatalFailure())
            return;
        CVisualOb* view = editor->View().GetPanelView();
        ASSERT_NE(view, nullptr);
        auto* swatch = new Swatch;
        view->AddOwnedChild(swatch);
        swatch->SetRect({kSwatch.left, kSwatch.top, kSwatch.right, kSwatch.bottom});
        swatch->Show();
        Idle(3);
    }

    // Opens the patch-copy dialog as the instance's panel does and runs the host's idle calls until it
    // ends; `round` drives it, called with the round's number, the dialog and its window. Answers whether
    // it ended; `shown` gets the dialog's window id.
    bool RunPatchCopy(ModuleWithPrograms& module, const std::function<void(int, CDialog&, XWindowId)>& round,
                      XWindowId* shown)
    {
        int rounds = 0;
        // Rounds may wait for what the server shows until then; a dialog nothing answers must not hang
        // the test.
        roundsEnd = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        const auto giveUp = roundsEnd + std::chrono::seconds(30);
        SetX11ModalRoundHook(
            [&](CDialog& dialog, uintptr_t id)
            {
                *shown = XWindowId(id);
                if (std::chrono::steady_clock::now() > giveUp)
                {
                    ADD_FAILURE() << "the dialog did not end";
                    dialog.EndDialog(IDABORT);
                    return;
                }
                // Counted from the round in which it shows drawn: a window manager maps it only once
                // framed, and what was drawn before is drawn again on the Expose that follows.
                if (rounds == 0 && !(Shows(XWindowId(id)) &&
                                     DifferingPixels(dpy, XWindowId(id), 0, 0, dialog.GetWindow()) == 0))
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    return;
                }
                round(++rounds, dialog, XWindowId(id));
            });
        (*plugin)->App().OpenPatchCopyDialog(&module);
        RoundsUntil(
            [this]
            {
                Idle(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            },
            [] { return CDialog::OpenDialogs().empty(); });
        SetX11ModalRoundHook(nullptr);
        XSync(dpy, False);
        return CDialog::OpenDialogs().empty();
    }
    // Until then a round waits for what it looks for.
    std::chrono::steady_clock::time_point roundsEnd;
    // In the editor's top-left corner, clear of the dialog and its frame under any window manager.
    static constexpr KvRect kSwatch{10, 10, 40, 30};
};
} // namespace

TEST_F(X11DialogTest, DialogIsATitledWindowOfTheEditorShowingItsHeadlessPictureAndTypedCopyWorks)
{
    ModuleWithPrograms module;
    XWindowId shown = 0;
    bool answered = false;
    const bool ended = RunPatchCopy(
        module,
        [&](int round, CDialog& dialog, XWindowId id)
        {
            if (round == 1)
            {
                char* name = nullptr;
                ASSERT_NE(XFetchName(dpy, id, &name), 0);
                EXPECT_STREQ(name, "Tone: Patch Copy") << "the plug-in's name, then the caption";
                XFree(name);
                XWindowId owner = 0;
                ASSERT_NE(XGetTransientForHint(dpy, id, &owner), 0);
                EXPECT_EQ(owner, parent) << "it belongs to the host's top-level holding the editor";
                EXPECT_TRUE(WindowExists(dpy, id)) << "a top-level window, not a child of the host's";
                EXPECT_EQ(DifferingPixels(dpy, id, 0, 0, dialog.GetWindow()), 0u);
                // The editor's window loses its picture; the loop must paint it again.
                XClearArea(dpy, editorXid, 0, 0, 0, 0, True);
                // The first edit has the focus with its text selected: "1" replaces the 6.
                SendKey(dpy, id, XK_1);
            }
            else if (round >= 3 && !answered)
            {
                int x = 0;
                int y = 0;
                XWindowId child = 0;
                XTranslateCoordinates(dpy, id, editorXid, 0, 0, &x, &y, &child);
                // The dialog and the window manager's frame around it.
                const KvRect dialogRect = dialog.GetWindow()->ClientRect();
                const std::vector<long> frame = XvfbDisplay::FrameExtents(dpy, id);
                const KvRect covered{x - int(frame[0]), y - int(frame[2]),
                                     x + dialogRect.Width() + int(frame[1]),
                                     y + dialogRect.Height() + int(frame[3])};
                if (!covered.Intersect(kSwatch).IsEmpty())
                {
                    ADD_FAILURE() << "the dialog lies over the swatch: at " << covered.left << ","
                                  << covered.top;
                    answered = true;
                    SendKey(dpy, id, XK_Escape);
                    return;
                }
                // The server tells the loop of the typed key and the cleared window in its own time.
                const bool typed = dialog.GetDlgItemText(dlg_patch_mgr::kFromEdit) == L"1" &&
                                   DifferingPixels(dpy, id, 0, 0, dialog.GetWindow()) == 0;
                const size_t editorDiffering =
                    DifferingPixels(dpy, editorXid, 0, 0, editor->HostWindow(), covered);
                if ((!typed || editorDiffering != 0) && std::chrono::steady_clock::now() < roundsEnd)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    return;
                }
                EXPECT_EQ(dialog.GetDlgItemText(dlg_patch_mgr::kFromEdit), L"1");
                EXPECT_TRUE(typed) << "the typed digit is shown";
                EXPECT_EQ(editorDiffering, 0u) << "the editor's window was painted again";
                answered = true;
                SendKey(dpy, id, XK_Return); // presses Copy, the default button
            }
        },
        &shown);
    EXPECT_TRUE(ended);
    EXPECT_EQ(module.copies, (std::vector<std::pair<int32_t, int32_t>>{{0, 3}, {5, 5}}));
    ASSERT_NE(shown, 0u);
    EXPECT_FALSE(WindowExists(dpy, shown)) << "no window is left once the dialog ended";
}

// "Patch Copy" opened by the instance (as its panel's menu does) returns at once: the host's idle calls
// return while it shows over the editor, which takes no clicks meanwhile, and Copy, clicked in its window,
// copies then.
TEST_F(X11DialogTest, PatchCopyHoldsNoHostCallAndCopiesWhenCopyIsClicked)
{
    ModuleWithPrograms module;
    XWindowId shown = 0;
    int held = 0;
    SetX11ModalRoundHook(
        [&](CDialog& dialog, uintptr_t id)
        {
            shown = XWindowId(id);
            // Rounds of a nested loop inside a host call: the test would hang there.
            if (CDialog::OpenDialogs().empty() && ++held > 250)
            {
                ADD_FAILURE() << "a host call holds the dialog";
                dialog.EndDialog(IDCANCEL);
            }
        });
    (*plugin)->App().OpenPatchCopyDialog(&module);
    ASSERT_EQ(CDialog::OpenDialogs().size(), 1u) << "it returned with the dialog open";
    CDialog& dialog = *CDialog::OpenDialogs()[0];
    IdleUntil(
        [&]
        { return shown != 0 && Shows(shown) && DifferingPixels(dpy, shown, 0, 0, dialog.GetWindow()) == 0; });
    ASSERT_NE(shown, 0u);
    EXPECT_EQ(DifferingPixels(dpy, shown, 0, 0, dialog.GetWindow()), 0u) << "the dialog is drawn";
    char* name = nullptr;
    ASSERT_NE(XFetchName(dpy, shown, &name), 0);
    EXPECT_STREQ(name, "Tone: Patch Copy");
    XFree(name);
    XWindowId owner = 0;
    ASSERT_NE(XGetTransientForHint(dpy, shown, &owner), 0);
    EXPECT_EQ(owner, parent);
    EXPECT_TRUE(module.copies.empty()) << "nothing copied before Copy";

    ClickItem(dpy, shown, dialog, dlg_patch_mgr::kCopyButton);
    IdleUntil([] { return CDialog::OpenDialogs().empty(); });
    SetX11ModalRoundHook(nullptr);
    EXPECT_TRUE(CDialog::OpenDialogs().empty());
    EXPECT_EQ(module.copies, (std::vector<std::pair<int32_t, int32_t>>{{5, 5}}));
    XSync(dpy, False);
    EXPECT_FALSE(WindowExists(dpy, shown));
}

// A dialog open when its editor closes is cancelled with it: nothing is copied and its window goes.
TEST_F(X11DialogTest, ADialogEndsWithItsEditor)
{
    ModuleWithPrograms module;
    XWindowId shown = 0;
    SetX11ModalRoundHook([&](CDialog&, uintptr_t id) { shown = XWindowId(id); });
    (*plugin)->App().OpenPatchCopyDialog(&module);
    IdleUntil([&] { return shown != 0; });
    ASSERT_NE(shown, 0u);
    effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
    editor = nullptr;
    SetX11ModalRoundHook(nullptr);
    EXPECT_TRUE(CDialog::OpenDialogs().empty());
    EXPECT_TRUE(module.copies.empty());
    XSync(dpy, False);
    EXPECT_FALSE(WindowExists(dpy, shown));
}

TEST_F(X11DialogTest, EachWayOfDismissingEndsTheLoopAndRemovesTheWindow)
{
    struct Case
    {
        const char* what;
        std::function<void(Display*, CDialog&, XWindowId)> act;
        std::vector<std::pair<int32_t, int32_t>> copies;
    };
    const Case cases[] = {
        {"Copy button clicked",
         [](Display* d, CDialog& dialog, XWindowId id)
         { ClickItem(d, id, dialog, dlg_patch_mgr::kCopyButton); },
         {{5, 5}}},
        {"Cancel button clicked",
         [](Display* d, CDialog& dialog, XWindowId id) { ClickItem(d, id, dialog, IDCANCEL); },
         {}},
        {"Escape pressed", [](Display* d, CDialog&, XWindowId id) { SendKey(d, id, XK_Escape); }, {}},
        {"window closed", [](Display* d, CDialog&, XWindowId id) { XvfbDisplay::AskToClose(d, id); }, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ModuleWithPrograms module;
        XWindowId shown = 0;
        const bool ended = RunPatchCopy(
            module,
            [&](int round, CDialog& dialog, XWindowId id)
            {
                if (round == 1)
                    c.act(dpy, dialog, id);
            },
            &shown);
        EXPECT_TRUE(ended);
        EXPECT_EQ(module.copies, c.copies);
        ASSERT_NE(shown, 0u);
        EXPECT_FALSE(WindowExists(dpy, shown));
    }
    // The editor goes on as before, drawn again where the dialog (and its frame) lay once the server
    // has told it so.
    size_t differing = 0;
    IdleUntil([&] { return (differing = DifferingPixels(dpy, editorXid, 0, 0, editor->HostWindow())) == 0; });
    EXPECT_EQ(differing, 0u);
}
#endif
