/*
 * Builds a small panel in a scripted host window and drives it with injected mouse, key and timer
 * events. A fixture makes the chain host, root, view and block, and each test adds the objects it
 * needs. Input enters at the host, reaches the object under the pointer or the one holding the
 * capture, and is recorded there in that object's own coordinates. Painting is checked through the
 * clip boxes an object saw and the pixels captured from the window. Time comes from a fake clock,
 * so double clicks and tooltip delays do not depend on real waiting.
 */
#include "gui/ContextMenuBuilder.h"
#include "gui/PaintObject.h"
#include "gui/PanelView.h"
#include "gui/ToolTip.h"
#include "gui/WndOb.h"
#include "support/TypedKeys.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

// The visual tree inside a window of the window layer, driven through the scripted test surface.

namespace
{
// The root window object of a panel: a child window of the host at its rect.
class Root : public CWndOb
{
public:
    explicit Root(Window* host) : m_host(host) { SetViewType(kPanelView); }
    void Show() override
    {
        // The window is created from the rect as it is now, so SetRect has to come before Show.
        const CRect r = GetRect();
        CreateWindowIn(m_host, r, 0);
        CVisualOb::Show();
    }
    Window* GetMenuWindow() const override { return GetWindow(); }

private:
    Window* m_host;
};

// A panel object that can be dragged, records what reaches it and paints itself in one colour.
class Block : public CPaintObject
{
public:
    // The flag is what lets a drag move the block once it is selected and captured.
    explicit Block(uint32_t colour = 0x00FF0000) : colour(colour) { SetFlags(kVisMovesWithSelection, true); }
    CSize Measure(int32_t, int32_t) override { return ClampMeasuredSize(20, 20, 20, 20, 20, 20); }
    void OnLButtonDown(uint32_t flags, int32_t x, int32_t y) override
    {
        presses.push_back({x, y});
        // A drag is measured from this point, so it is stored before the capture sends the moves
        // here.
        PointerPoint() = {x, y};
        SetSelected(true);
        SetCapture();
        // The base press tells a double click from a single one; without this call OnLButtonDblClk
        // would not be reached.
        CPaintObject::OnLButtonDown(flags, x, y);
    }
    void OnLButtonDblClk(uint32_t, int32_t x, int32_t y) override { doubles.push_back({x, y}); }
    // Runs once for each tile that touches the block, so clips gets one entry per tile and not one
    // per repaint.
    void OnPaint(CDC& dc) override
    {
        CRect clip;
        dc.GetClipBox(&clip);
        clips.push_back(clip);
        // Colours here are written as pixels, with red in the high byte, while a COLORREF has red
        // in the low byte, hence the conversion.
        dc.FillSolidRect(GetClientRect(), PixelToColorRef(colour));
    }
    void AddContextMenuItems(IContextMenuBuilder& builder, int32_t x, int32_t y) override
    {
        // Added first but shown last: the menu is sorted by group, and 100 comes after 50.
        builder.AddItem(this, 7, L"Rename", 100, kMenuPlain);
        builder.AddItem(this, 8, L"Delete", 50, kMenuPlain);
        CPaintObject::AddContextMenuItems(builder, x, y);
    }
    void OnContextMenuCommand(int32_t id, int32_t x, int32_t y) override { commands.push_back({id, x, y}); }

    uint32_t colour;
    std::vector<CPoint> presses;
    std::vector<CPoint> doubles;
    std::vector<CRect> clips;
    std::vector<std::vector<int32_t>> commands;
};

// The time that CVisualOb reads in these tests. It is not reset between tests, so a test that
// presses first adds 1000, or its press could pair with one from an earlier test as a double
// click.
uint32_t g_now = 50000;
uint32_t FakeClock()
{
    return g_now;
}

class PanelWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CVisualOb::SetClock(&FakeClock);
        host = Window::CreateTopLevel({300, 200}, nullptr);
        root = std::make_unique<Root>(host);
        view = new CMyView;
        root->AddOwnedChild(view);
        block = new Block;
        view->AddChild(block);
        block->SetRect({40, 40, 60, 60});
        root->SetRect({0, 0, 300, 200});
        view->SetRect({0, 0, 300, 200});
        // Comes after the rects are set, because Show creates the root's window from its rect.
        root->Show();
        host->PaintPending();
        // Forgets the first full paint, so that a test sees only the paints it causes.
        block->clips.clear();
    }
    void TearDown() override
    {
        root->Hide();
        // The root's window is a child of the host's, so the root goes first, while its host still
        // exists.
        root.reset();
        Window::Destroy(host);
        CVisualOb::SetClock(nullptr);
        // A window that a test leaves open, such as a tooltip, fails here.
        EXPECT_EQ(Window::LiveCount(), 0u);
    }

    Window* host = nullptr;
    std::unique_ptr<Root> root;
    CMyView* view = nullptr;
    Block* block = nullptr;
};
} // namespace

TEST_F(PanelWindow, InjectedDragMovesTheCapturedObjectByThePointerDelta)
{
    g_now += 1000;
    WindowScript::Drag(host, {50, 50}, {70, 90}, 4);
    ASSERT_EQ(block->presses.size(), 1u);
    EXPECT_EQ(block->presses[0], (CPoint{10, 10})) << "the press point in the object's coordinates";
    // The pointer went from (50, 50) to (70, 90), so the block's rect moves by 20 and 40.
    EXPECT_EQ(block->GetRect(), (CRect{60, 80, 80, 100}));
    EXPECT_EQ(CVisualOb::GetCapture(), nullptr) << "the release ends the capture";
    EXPECT_TRUE(CVisualOb::Moved());
    // Without the capture a move reaches the object but drags nothing.
    WindowScript::MouseMove(host, 75, 95);
    EXPECT_EQ(block->GetRect(), (CRect{60, 80, 80, 100}));
}

TEST_F(PanelWindow, SecondPressWithin200MsIsADoubleClickOnTheObjectUnderIt)
{
    g_now += 1000;
    WindowScript::MouseDown(host, 45, 45);
    WindowScript::MouseUp(host, 45, 45);
    g_now += 120;
    // 120 ms after the first press, so within the limit. The block's corner is at (40, 40), which
    // makes this point (6, 7) for the block.
    WindowScript::MouseDown(host, 46, 47);
    WindowScript::MouseUp(host, 46, 47);
    ASSERT_EQ(block->doubles.size(), 1u);
    EXPECT_EQ(block->doubles[0], (CPoint{6, 7}));
    g_now += 400;
    // 400 ms later the limit has passed, and this is a plain press again.
    WindowScript::MouseDown(host, 45, 45);
    WindowScript::MouseUp(host, 45, 45);
    EXPECT_EQ(block->doubles.size(), 1u);
    EXPECT_EQ(block->presses.size(), 3u)
        << "every press reaches the object; the default press tells them apart";
}

TEST_F(PanelWindow, ClipBoxIsPaintedInTilesFromMultiplesOfFour)
{
    // The block fills the whole view, so every tile has to paint it and leaves a clip box.
    block->SetRect({0, 0, 300, 200});
    host->PaintPending();
    block->clips.clear();
    root->GetWindow()->InvalidateRect({5, 5, 300, 140});
    host->PaintPending();
    // The left edge 5 is rounded down to 4 and the tiles go on in steps of 128. Each is then cut
    // to the invalid rect, so the first one runs from 5 to 132 instead of from 4.
    const std::vector<CRect> expected = {
        {5, 5, 132, 132},   {132, 5, 260, 132},   {260, 5, 300, 132},
        {5, 132, 132, 140}, {132, 132, 260, 140}, {260, 132, 300, 140},
    };
    EXPECT_EQ(block->clips, expected)
        << "tiles at x 4, 132, 260 and y 4, 132; the last copy 40 wide and 8 high";
    const WindowScript::Image image = WindowScript::Capture(host);
    EXPECT_EQ(image.At(5, 5), 0x00FF0000u);
    EXPECT_EQ(image.At(299, 139), 0x00FF0000u);
}

TEST_F(PanelWindow, MovingAnObjectRepaintsTheUnionOnce)
{
    const uint64_t paints = root->GetWindow()->PaintCount();
    block->SetRect({100, 50, 120, 70});
    // Must be read before PaintPending, which uses the region up.
    const std::vector<KvRect> region = root->GetWindow()->UpdateRegion();
    ASSERT_EQ(region.size(), 1u);
    // The smallest rect around the old place {40, 40, 60, 60} and the new one {100, 50, 120, 70}.
    EXPECT_EQ(region[0], (KvRect{40, 40, 120, 70}));
    host->PaintPending();
    EXPECT_EQ(root->GetWindow()->PaintCount(), paints + 1);
    const WindowScript::Image image = WindowScript::Capture(host);
    EXPECT_EQ(image.At(45, 45), 0u) << "the old place shows the black view again";
    EXPECT_EQ(image.At(110, 60), 0x00FF0000u);
}

namespace
{
// Fills far past its own rect on every side.
class Spill : public CPaintObject
{
public:
    explicit Spill(uint32_t colour) : colour(colour) {}
    void OnPaint(CDC& dc) override
    {
        // Starts 30 pixels above and to the left of the object and ends beyond its 40 or 20
        // pixels, so missing clipping would show on every side.
        dc.FillSolidRect(CRect{-30, -30, 60, 60}, PixelToColorRef(colour));
        CPen pen(PS_SOLID, 1, PixelToColorRef(colour));
        CPen* before = dc.SelectObject(&pen);
        dc.MoveTo(0, 0);
        dc.LineTo(0, 1000);
        // The pen is a local object and must not be destroyed while the device context still has
        // it selected.
        dc.SelectObject(before);
    }
    uint32_t colour;
};
} // namespace

TEST_F(PanelWindow, APaintedObjectDrawsOnlyInsideItsOwnRectAndItsParents)
{
    auto* outer = new Spill(0x0000FF00);
    view->AddOwnedChild(outer);
    outer->SetRect({100, 100, 140, 140});
    auto* inner = new Spill(0x000000FF);
    outer->AddOwnedChild(inner);
    // In the view this is {130, 130, 150, 150}, and the outer object ends at 140, so only {130,
    // 130, 140, 140} may show.
    inner->SetRect({30, 30, 50, 50}); // reaches past the outer object's right and bottom
    outer->Show();
    host->PaintPending();

    const WindowScript::Image image = WindowScript::Capture(host);
    size_t wrong = 0;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x)
        {
            uint32_t want = 0; // the view
            if (CRect{40, 40, 60, 60}.PtInRect({x, y}))
                want = 0x00FF0000;
            // The inner rect is tested before the outer one, because it lies inside it and is
            // painted over it.
            if (CRect{130, 130, 140, 140}.PtInRect({x, y}))
                want = 0x000000FF;
            else if (CRect{100, 100, 140, 140}.PtInRect({x, y}))
                want = 0x0000FF00;
            // The top byte is masked off, as only the colour counts. Summing the differences gives
            // one failure instead of one for each of up to 60000 pixels.
            wrong += (image.At(x, y) & 0x00FFFFFFu) != want;
        }
    EXPECT_EQ(wrong, 0u);
}

TEST_F(PanelWindow, RightClickBuildsTheMenuOfTheObjectAndRunsTheChosenItemAtTheClickPoint)
{
    // A title bar passes right-clicks to the module panel below it.
    auto* title = new Block(0x0000FF00);
    block->AddChild(title);
    title->SetRect({0, 0, 20, 5});
    title->SetFlags(kVisRightClickToParent, true);
    title->Show();
    const int shown = WindowScript::MenusShown();
    // The choice is set up before the click, since the menu is shown and answered while the click
    // is handled.
    WindowScript::ChooseNextMenuItem(L"Rename");
    // Falls at (3, 2) in the block, which is inside the title's 20 by 5 strip, so the title is hit
    // first and passes the click up.
    WindowScript::RightClick(host, 43, 42);
    EXPECT_EQ(WindowScript::MenusShown(), shown + 1);
    const PopupMenu& menu = WindowScript::LastMenu();
    ASSERT_EQ(menu.entries.size(), 3u) << "Delete (group 50), separator, Rename (group 100)";
    EXPECT_EQ(menu.entries[0].text, L"Delete");
    EXPECT_EQ(menu.entries[2].text, L"Rename");
    EXPECT_TRUE(title->commands.empty());
    ASSERT_EQ(block->commands.size(), 1u);
    // The item's id 7, followed by the click point in the coordinates of the block, not of the
    // window.
    EXPECT_EQ(block->commands[0], (std::vector<int32_t>{7, 3, 2}));
    EXPECT_EQ(CVisualOb::ContextTarget(), nullptr);
}

TEST_F(PanelWindow, RightClickDuringADragOpensNoMenu)
{
    g_now += 1000;
    // The block takes the capture on this press, which is what makes the right click part of a
    // drag.
    WindowScript::MouseDown(host, 50, 50);
    const int shown = WindowScript::MenusShown();
    WindowScript::RightClick(host, 50, 50);
    EXPECT_EQ(WindowScript::MenusShown(), shown);
    // Ends the capture, which is shared by all visual objects and would otherwise outlast this
    // test.
    WindowScript::MouseUp(host, 50, 50);
}

TEST_F(PanelWindow, TabKeyMovesTheFocusThroughTheHostWindow)
{
    auto* second = new Block;
    view->AddChild(second);
    second->SetRect({100, 100, 120, 120});
    second->Show();
    for (auto [b, order] : {std::pair{block, 0}, std::pair{second, 1}})
    {
        b->SetTabOrder(order);
        b->SetFlags(kVisAcceptsFocus, true);
    }
    g_now += 1000;
    WindowScript::MouseDown(host, 45, 45);
    WindowScript::MouseUp(host, 45, 45);
    EXPECT_EQ(CVisualOb::GetFocused(), block) << "a press focuses the object that accepts the focus";
    ::SetFocus(root->GetWindow());
    // Typed keys go to the window with the system focus, which the line above gave to the root's
    // window; from there Tab moves the focus within the panel.
    typed_keys::Char(VK_TAB);
    EXPECT_EQ(CVisualOb::GetFocused(), second);
    typed_keys::Char(VK_TAB, true);
    EXPECT_EQ(CVisualOb::GetFocused(), block);
    typed_keys::Char(VK_TAB, true);
    EXPECT_EQ(CVisualOb::GetFocused(), second) << "shift-tab from the first wraps to the last";
}

TEST_F(PanelWindow, LastWindowObjectFreesTheSharedTile)
{
    EXPECT_NE(CWndOb::SharedTile(), nullptr);
    const int live = CWndOb::LiveWindowObjects();
    {
        // Never shown, so it has no window of its own, yet it counts as a live window object from
        // its construction on.
        Root other(host);
        EXPECT_EQ(CWndOb::LiveWindowObjects(), live + 1);
    }
    EXPECT_EQ(CWndOb::LiveWindowObjects(), live);
}

namespace
{
// A panel object whose caption is the tooltip it shows while it has flag 0x4000.
class Captioned : public CPaintObject
{
public:
    explicit Captioned(std::wstring text) : caption(std::move(text)) {}
    std::wstring GetCaption() const override { return caption; }
    std::wstring caption;
};
} // namespace

TEST_F(PanelWindow, TooltipsShowTheCaptionOfFlaggedObjectsUnderTheCursor)
{
    // 300 characters, to show that a long caption is passed on whole.
    auto* hinted = new Captioned(std::wstring(300, L'x'));
    hinted->SetFlags(kVisTooltip, true);
    view->AddChild(hinted);
    hinted->SetRect({100, 50, 140, 70});
    auto* silent = new Captioned(L"no hint");
    view->AddChild(silent);
    silent->SetRect({200, 50, 240, 70});
    EXPECT_EQ(CWndOb::kToolTipMaxWidth, 128);

    // handled says whether the point is in the client area, not whether there is a tip: the bare
    // view is handled and has an empty text. The window is 300 wide, so x 299 is its last column
    // and 300 is already outside.
    const struct
    {
        const char* what;
        int32_t x, y;
        bool handled;
        const CVisualOb* tool;
        std::wstring text;
        CRect toolRect;
    } cases[] = {
        {"a flagged object gives its whole caption",
         110,
         60,
         true,
         hinted,
         std::wstring(300, L'x'),
         {100, 50, 140, 70}},
        {"an object without the flag gives no text", 210, 60, true, nullptr, L"", {}},
        {"the bare view gives no text", 5, 5, true, nullptr, L"", {}},
        {"outside the client area is not handled", 300, 60, false, nullptr, L"", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Starts with old text, so the test sees that it is cleared even where the point is not
        // handled.
        std::wstring text = L"stale";
        EXPECT_EQ(root->OnToolTipNeedText(c.x, c.y, text), c.handled);
        EXPECT_EQ(text, c.text);
        CRect toolRect;
        EXPECT_EQ(root->ToolHitTest(c.x, c.y, &toolRect), c.tool);
        if (c.tool)
        {
            EXPECT_EQ(toolRect, c.toolRect);
        }
    }
}

TEST_F(PanelWindow, ATooltipSitsBelowThePointerInsideTheWindowAndWrapsLongText)
{
    ToolTipWindow& tip = ToolTipWindow::Instance();
    // Shown once only to measure the height of a single line, which the wrapping case compares
    // with.
    tip.Show(host, {10, 10}, L"Gain", CWndOb::kToolTipMaxWidth);
    ASSERT_NE(tip.GetWindow(), nullptr);
    const int32_t oneLine = tip.GetWindow()->Rect().Height();
    std::wstring words;
    for (int i = 0; i < 40; ++i)
        words += L"word ";

    const struct
    {
        const char* what;
        KvPoint pointer;
        std::wstring text;
        std::function<void(const KvRect&)> check;
    } cases[] = {
        {"below the pointer, left edge at it",
         {110, 60},
         L"Gain",
         [](const KvRect& r)
         {
             // The window is 300 wide and the short text fits to the right of 110, so the tip is
             // not pushed aside.
             EXPECT_EQ(r.left, 110);
             EXPECT_EQ(r.top, 60 + ToolTipWindow::kBelowPointer);
         }},
        {"kept inside on the right", {295, 60}, L"Gain", [](const KvRect& r) { EXPECT_EQ(r.right, 300); }},
        {"above the pointer when there is no room below",
         {110, 190},
         L"Gain",
         [](const KvRect& r) { EXPECT_EQ(r.bottom, 190); }},
        {"long text wraps at 128 pixels",
         {0, 0},
         words,
         [&](const KvRect& r)
         {
             // The limit of 128 applies to the text; the margin and one pixel of frame are added
             // on both sides.
             EXPECT_LE(r.Width(), CWndOb::kToolTipMaxWidth + 2 * (ToolTipWindow::kMargin + 1));
             EXPECT_GT(r.Height(), 3 * oneLine);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        tip.Show(host, c.pointer, c.text, CWndOb::kToolTipMaxWidth);
        ASSERT_NE(tip.GetWindow(), nullptr);
        EXPECT_EQ(tip.Text(), c.text);
        const KvRect r = tip.GetWindow()->Rect();
        c.check(r);
        // Drawn on the window's picture: the info colour inside a frame of the info text colour.
        const WindowScript::Image image = WindowScript::Capture(host);
        // One pixel in from the corner is already background, so the frame is one pixel wide.
        EXPECT_EQ(image.At(r.left + 1, r.top + 1), ColorRefToPixel(GetSysColor(COLOR_INFOBK)));
        EXPECT_EQ(image.At(r.left, r.top), ColorRefToPixel(GetSysColor(COLOR_INFOTEXT)));
    }
    const size_t withTip = Window::LiveCount();
    // The tip is a single shared object that outlives the test, so its window has to be closed
    // here, before the fixture counts the live windows.
    tip.Hide();
    EXPECT_EQ(tip.GetWindow(), nullptr);
    EXPECT_EQ(Window::LiveCount(), withTip - 1);
}

// The window object shows the tip after the pointer rests on a flagged object and hides it when the
// pointer goes to another object, leaves the window or presses; the mouse passes through the tip.
TEST_F(PanelWindow, ATooltipShowsAfterTheDelayAndHidesOnLeave)
{
    // Timers get the same clock as the mouse input, so adding to g_now moves both on together.
    SetTimerClock(&FakeClock);
    auto* hinted = new Captioned(L"Cutoff");
    hinted->SetFlags(kVisTooltip, true);
    view->AddChild(hinted);
    hinted->SetRect({100, 50, 140, 70});
    auto* silent = new Captioned(L"no hint");
    view->AddChild(silent);
    silent->SetRect({200, 50, 240, 70});
    root->EnableToolTips();
    ToolTipWindow& tip = ToolTipWindow::Instance();

    auto restOnHinted = [&]
    {
        WindowScript::MouseMove(host, 110, 60);
        // Pumps up to one millisecond before the tip is due without changing g_now, so the full
        // delay can be added from the same start afterwards.
        PumpTimers(g_now + CWndOb::kToolTipDelayMs - 1);
        EXPECT_EQ(tip.GetWindow(), nullptr) << "not before the delay";
        g_now += CWndOb::kToolTipDelayMs;
        PumpTimers(g_now);
        // A failed ASSERT in a lambda leaves only the lambda; the test itself goes on.
        ASSERT_NE(tip.GetWindow(), nullptr);
        EXPECT_EQ(tip.Text(), L"Cutoff");
        EXPECT_EQ(tip.GetWindow()->Rect().left, 110);
        EXPECT_EQ(tip.GetWindow()->Rect().top, 60 + ToolTipWindow::kBelowPointer);
    };

    restOnHinted();
    Window* shown = tip.GetWindow();
    // Still inside the hinted object, which spans 100 to 140 across and 50 to 70 down.
    WindowScript::MouseMove(host, 120, 62);
    EXPECT_EQ(tip.GetWindow(), shown) << "moving on the same object keeps the tip";
    WindowScript::MouseMove(host, 210, 60);
    EXPECT_EQ(tip.GetWindow(), nullptr) << "another object hides it";
    // Twice the delay passes while the pointer rests on the silent object, so a tip that was
    // merely late would have appeared by now.
    g_now += 2 * CWndOb::kToolTipDelayMs;
    PumpTimers(g_now);
    EXPECT_EQ(tip.GetWindow(), nullptr) << "an object without the flag shows none";

    restOnHinted();
    const KvRect r = tip.GetWindow()->Rect();
    WindowScript::MouseMove(host, r.left + 2, r.top + 2);
    EXPECT_EQ(tip.GetWindow(), nullptr) << "a move over the tip reaches the panel below it";

    restOnHinted();
    WindowScript::MouseLeave();
    EXPECT_EQ(tip.GetWindow(), nullptr) << "leaving the window hides it";

    restOnHinted();
    WindowScript::MouseDown(host, 110, 60);
    EXPECT_EQ(tip.GetWindow(), nullptr) << "a press hides it";
    WindowScript::MouseUp(host, 110, 60);

    // The pointer is already at (110, 60) after the release, so here a move to the same point has
    // to start the delay again.
    restOnHinted();
    root->Hide();
    EXPECT_EQ(tip.GetWindow(), nullptr) << "hiding the window object hides its tip";
    // Puts the default timer clock back, so that later tests do not run their timers on g_now.
    SetTimerClock(nullptr);
}
