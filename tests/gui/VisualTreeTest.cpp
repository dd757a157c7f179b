/*
 * Exercises the tree of visual objects: child order, visibility, sizes that follow a child, hit
 * testing, double clicks, grid snapping, focus order and the routing of menu commands. The tests
 * build small trees, drive them through public calls and compare the resulting rectangles, child
 * lists or recorded input. Helper classes derived from the visual objects or from the owner
 * interfaces note what reaches them. Focus, capture, the key listener, the clock and the snap
 * setting are static, so they are shared between trees and tests; the tests that replace the clock
 * or the snap setting put it back.
 */
#include "gui/PaintObject.h"
#include "gui/PanelView.h"
#include "gui/WndOb.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
// A leaf with its own z order that records the input reaching it.
class Probe : public CPaintObject
{
public:
    // Probes made without a z share 100 and so count as equals in the child order; tests pass
    // another value to put one clearly in front or behind.
    explicit Probe(int32_t z = 100) : m_z(z) {}
    int32_t GetZOrder() const override { return m_z; }
    void OnLButtonDown(uint32_t flags, int32_t x, int32_t y) override
    {
        presses.push_back({x, y});
        CPaintObject::OnLButtonDown(flags, x, y);
    }
    // Kept apart from presses, so a test can tell which of the two handlers a press was routed to.
    void OnLButtonDblClk(uint32_t, int32_t x, int32_t y) override { doubles.push_back({x, y}); }

    std::vector<CPoint> presses;
    std::vector<CPoint> doubles;

private:
    int32_t m_z;
};

CRect R(int32_t l, int32_t t, int32_t r, int32_t b)
{
    return {l, t, r, b};
}

// The time in milliseconds that FakeClock reports. It moves only when a test assigns it, so
// intervals between presses are exact.
uint32_t g_now = 0;
uint32_t FakeClock()
{
    return g_now;
}

// Installs FakeClock for the life of the object. The destructor takes it out however the test
// ends, so a later test does not go on reading the frozen g_now.
struct FakeClockScope
{
    FakeClockScope() { CVisualOb::SetClock(&FakeClock); }
    ~FakeClockScope() { CVisualOb::SetClock(nullptr); }
};

// An owner document object, as a module is to its panel objects.
struct OwnerDoc : Notifier, VisualOwner
{
    void OnVisualDestroyed(CVisualOb*) override { ++destroyed; }
    // Stores all four arguments, because the test checks the view and the point that arrive as
    // well as the id.
    bool OnMenuCommand(int32_t view, int32_t id, int32_t x, int32_t y) override
    {
        commands.push_back({view, id, x, y});
        return true;
    }
    int destroyed = 0;
    std::vector<std::vector<int32_t>> commands;
};
} // namespace

// Children() lists the front object first: a higher z comes earlier, and a new child goes behind
// those of equal z. Raising and lowering move a child only among its equals, so b can pass a (both
// 100), while low (50) stays last and high (200) stays first.
TEST(VisualTree, ChildOrderFollowsZOrderAndRaisingStaysAmongEquals)
{
    CPaintObject parent;
    auto* a = new Probe;
    auto* b = new Probe;
    auto* low = new Probe(50);
    auto* high = new Probe(200);
    parent.AddChild(a);
    parent.AddChild(low);
    parent.AddChild(b); // same z as a: behind it
    parent.AddChild(high);
    using List = std::vector<CVisualOb*>;
    EXPECT_EQ(parent.Children(), (List{high, a, b, low}));
    low->BringToFront(); // lower z keeps it behind the others
    EXPECT_EQ(parent.Children(), (List{high, a, b, low}));
    b->BringToFront();
    EXPECT_EQ(parent.Children(), (List{high, b, a, low}));
    b->SendToBack();
    EXPECT_EQ(parent.Children(), (List{high, a, b, low}));
    high->SendToBack();
    EXPECT_EQ(parent.Children(), (List{high, a, b, low}));
}

TEST(VisualTree, ShowingAParentShowsAHiddenSubtreeAgain)
{
    CPaintObject root;
    auto* mid = new CPaintObject;
    auto* leaf = new CPaintObject;
    root.AddChild(mid);
    mid->AddChild(leaf);
    root.Show();
    EXPECT_TRUE(leaf->IsVisible());
    mid->Hide();
    EXPECT_FALSE(mid->IsVisible());
    EXPECT_FALSE(leaf->IsVisible());
    // Show is called on the root although mid was the one hidden, so it has to descend: setting
    // only the root visible would leave mid and leaf hidden.
    root.Show();
    EXPECT_TRUE(mid->IsVisible());
    EXPECT_TRUE(leaf->IsVisible());
}

TEST(VisualTree, SizeFollowsTheChildUpTheTree)
{
    CVisualOb outer;
    auto* follower = new CVisualOb;
    auto* child = new CVisualOb;
    outer.AddChild(follower);
    follower->AddChild(child);
    // Both levels follow, so one change of the child's size has to travel two steps: child to
    // follower, then follower to outer.
    follower->SetFlags(kVisSizeFollowsChild, true);
    outer.SetFlags(kVisSizeFollowsChild, true);
    follower->SetRect(R(5, 5, 25, 25));
    child->SetRect(R(0, 0, 30, 20));
    // The follower keeps its corner at 5, 5 and takes over only the size, 30 x 20, giving 5 + 30 =
    // 35 and 5 + 20 = 25.
    EXPECT_EQ(follower->GetRect(), R(5, 5, 35, 25));
    EXPECT_EQ(outer.GetRect(), R(0, 0, 30, 20)) << "the follower told its own parent";
    // A second change shows that following goes on after the first adjustment.
    child->SetRect(R(0, 0, 40, 20));
    EXPECT_EQ(follower->GetRect(), R(5, 5, 45, 25));
}

TEST(VisualTree, KeepChildReachableLeavesEightPixelsInside)
{
    struct Case
    {
        CRect child;
        CRect expected;
    };
    // A child out of reach is shifted without resizing until 8 pixels lie inside. The first is 50
    // wide, so its right edge goes to 8 and its left to 8 - 50 = -42; the second gets its left
    // edge at 300 - 8 = 292.
    const Case cases[] = {
        {R(-100, 10, -50, 20), R(-42, 10, 8, 20)},  // entirely left
        {R(500, 10, 520, 20), R(292, 10, 312, 20)}, // entirely right of a 300-wide client
        {R(10, -40, 20, -30), R(10, -2, 20, 8)},    // above
        {R(10, 10, 20, 20), R(10, 10, 20, 20)},     // inside: untouched
    };
    for (const Case& c : cases)
    {
        CVisualOb parent;
        parent.SetRect(R(0, 0, 300, 200));
        auto* child = new CVisualOb;
        parent.AddChild(child);
        child->SetRect(c.child);
        parent.KeepChildReachable(child);
        EXPECT_EQ(child->GetRect(), c.expected);
    }
}

TEST(VisualTree, CaptionFromAParentWithoutCaptionIsEmpty)
{
    CVisualOb parent;
    auto* child = new CVisualOb;
    parent.AddChild(child);
    child->SetFlags(kVisCaptionFromParent, true);
    EXPECT_EQ(child->GetCaption(), L"");
}

TEST(VisualTree, NodeWhoseOwnerGoesLeavesTheTreeAndNoGlobalKeepsIt)
{
    CPaintObject parent;
    auto owner = std::make_unique<OwnerDoc>();
    auto* node = new Probe;
    node->SetOwner(owner.get());
    node->WatchOwner(owner.get());
    parent.AddChild(node);
    node->SetFocus();
    node->SetCapture();
    CVisualOb::SetKeyListener(node);
    // Destroying the owner is the only trigger here: nobody removes the node or clears the statics
    // by hand. A static still naming the node would send later input to an object that has left
    // the tree.
    owner.reset();
    EXPECT_TRUE(parent.Children().empty());
    EXPECT_EQ(CVisualOb::GetFocused(), nullptr);
    EXPECT_EQ(CVisualOb::GetCapture(), nullptr);
    EXPECT_EQ(CVisualOb::GetKeyListener(), nullptr);
}

TEST(VisualTree, DestroyOwnedChildrenKeepsTheOthers)
{
    CVisualOb parent;
    auto* owned = new CVisualOb;
    auto* kept = new CVisualOb;
    // Which call adds the child decides its fate: DestroyOwnedChildren takes those added as owned
    // and leaves those from AddChild in place.
    parent.AddOwnedChild(owned);
    parent.AddChild(kept);
    parent.DestroyOwnedChildren();
    ASSERT_EQ(parent.Children().size(), 1u);
    EXPECT_EQ(parent.Children()[0], kept);
}

TEST(VisualTree, MouseTransparentObjectPassesClicksToWhatLiesBehind)
{
    CVisualOb root;
    root.SetRect(R(0, 0, 200, 200));
    auto* behind = new Probe(10);
    // With z 300 the cover is in front of behind (z 10), so without the transparent flag it would
    // take the click at 80, 80 itself.
    auto* cover = new Probe(300);
    auto* button = new Probe;
    root.AddChild(behind);
    root.AddChild(cover);
    cover->AddChild(button);
    behind->SetRect(R(0, 0, 200, 200));
    cover->SetRect(R(10, 10, 110, 110));
    cover->SetFlags(kVisMouseTransparent, true);
    // Relative to the cover, whose corner is at 10, 10, so in the root's coordinates the button
    // spans 30 to 50 and 35, 35 lies on it.
    button->SetRect(R(20, 20, 40, 40));
    EXPECT_EQ(root.HitTest(35, 35), button) << "the button inside the transparent cover";
    EXPECT_EQ(root.HitTest(80, 80), behind) << "beside the button the click falls through";
    EXPECT_EQ(root.HitTest(150, 150), behind);
}

TEST(VisualTree, PressesWithin200MsAreDoubleClicksCountedFromTheLastPlainPress)
{
    constexpr uint32_t t0 = 1u << 30;
    // Anything read from the clock while the probe is built lies 1000 ms before the first press,
    // so that press has to count as plain.
    g_now = t0 - 1000;
    FakeClockScope clock;
    CPaintObject root;
    auto* probe = new Probe;
    root.AddChild(probe);
    struct Step
    {
        uint32_t at;
        bool isDouble;
    };
    // The press at +250 comes only 100 ms after the double click but 250 ms after the plain press
    // at t0, so it is plain and starts a new interval. The one at +400 is 150 ms after it and is
    // double again.
    const Step steps[] = {
        {t0, false}, {t0 + 150, true}, {t0 + 250, false}, {t0 + 400, true}, {t0 + 650, false}};
    for (const Step& s : steps)
    {
        g_now = s.at;
        const size_t doubles = probe->doubles.size();
        probe->HandleLButtonDown(MK_LBUTTON, 1, 2);
        EXPECT_EQ(probe->doubles.size() > doubles, s.isDouble) << "press at " << s.at;
    }
}

TEST(VisualTree, SnapMoveLandsCentreAndTopOnTheGrid)
{
    struct Case
    {
        bool snap;
        CRect from;
        int32_t dx, dy;
        CRect to;
    };
    // The offset is added first, then the centre and the top are rounded down to a multiple of 8.
    // In the first row the centre goes 20 + 3 = 23 to 16 and the top 4 + 5 = 9 to 8. Rounding goes
    // down for negatives too, where plain integer division would turn -1 into 0. The size stays as
    // it was.
    const Case cases[] = {
        {true, R(10, 4, 30, 14), 3, 5, R(6, 8, 26, 18)},   // centre 20 -> 16, top 4 -> 8
        {true, R(10, 4, 30, 14), 6, 0, R(14, 0, 34, 10)},  // centre 24, top snapped to 0
        {true, R(-1, 0, 1, 8), -1, 0, R(-9, 0, -7, 8)},    // x = -1 snaps to -8, not 0
        {false, R(10, 4, 30, 14), 3, 5, R(13, 9, 33, 19)}, // grid 1: as it comes
    };
    for (const Case& c : cases)
    {
        CMyView_base::s_snapToGrid = c.snap;
        CMyView view;
        auto* probe = new Probe;
        view.AddChild(probe);
        probe->SetRect(c.from);
        probe->SnapMoveBy(c.dx, c.dy);
        EXPECT_EQ(probe->GetRect(), c.to) << c.dx << "," << c.dy;
    }
    CMyView_base::s_snapToGrid = false;
}

TEST(VisualTree, TabOrderWalksSiblingsAndWraps)
{
    CMyView view;
    Probe* byOrder[6] = {};
    // Added out of order and with gaps, so neither the order of the children nor adding one to the
    // tab order would find the right neighbour.
    for (int32_t order : {2, 0, 5})
    {
        auto* p = new Probe;
        p->SetTabOrder(order);
        p->SetFlags(kVisAcceptsFocus, true);
        view.AddChild(p);
        byOrder[order] = p;
    }
    // Has neither a tab order nor the focus flag, so the walk must pass over it in both
    // directions.
    auto* untabbed = new Probe;
    view.AddChild(untabbed);
    struct Step
    {
        int32_t from;
        bool forward;
        int32_t to;
    };
    const Step steps[] = {{2, true, 5}, {5, true, 0}, {2, false, 0}, {0, false, 5}, {0, true, 2}};
    for (const Step& s : steps)
    {
        byOrder[s.from]->SetFocus();
        byOrder[s.from]->MoveFocus(s.forward);
        EXPECT_EQ(CVisualOb::GetFocused(), byOrder[s.to]) << s.from << (s.forward ? " tab" : " shift-tab");
    }
    byOrder[0]->SetFocus();
}

TEST(VisualTree, BorderMeasuresItsChildPlusTheMargin)
{
    struct Fixed : CVisualOb
    {
        CSize Measure(int32_t, int32_t) override { return ClampMeasuredSize(20, 10, 1000, 1000, 0, 0); }
    };
    // The flag selects the margin on each side: 3 when set, so 20 + 6 = 26 wide, and 1 when not,
    // so 20 + 2 = 22. The framed child then gets the border's rectangle less that margin.
    for (bool wide : {true, false})
    {
        CBorder border;
        border.SetFlags(kVisUserWidth, wide);
        border.SetFramed(new Fixed);
        EXPECT_EQ(border.Measure(100, 100), wide ? (CSize{26, 16}) : (CSize{22, 12}));
        border.SetRect(R(0, 0, 26, 16));
        EXPECT_EQ(border.GetFramed()->GetRect(), wide ? R(3, 3, 23, 13) : R(1, 1, 25, 15));
    }
}

TEST(VisualTree, PlaceholderIsAlwaysTwentyPixelsSquare)
{
    kvm_gui_placeholder placeholder;
    // Offers below, equal to and far above the fixed size, including a zero width, must not
    // influence the answer.
    for (CSize offered : {CSize{5, 5}, CSize{20, 20}, CSize{400, 30}, CSize{0, 9000}})
        EXPECT_EQ(placeholder.Measure(offered.cx, offered.cy), (CSize{20, 20}));
    EXPECT_TRUE(placeholder.HasFlags(kVisUserWidth | kVisFillWidth));
    EXPECT_TRUE(placeholder.HasFlags(kVisUserHeight | kVisFillHeight));
}

TEST(VisualTree, MenuCommandsGoToTheOwnerExceptTheClimbingRange)
{
    struct Recorder : CVisualOb
    {
        void OnContextMenuCommand(int32_t id, int32_t x, int32_t y) override
        {
            climbed.push_back({id, x, y});
            CVisualOb::OnContextMenuCommand(id, x, y);
        }
        std::vector<std::vector<int32_t>> climbed;
    };
    OwnerDoc doc;
    Recorder parent;
    parent.SetViewType(CVisualOb::kPanelView);
    auto* owned = new CVisualOb(&doc);
    parent.AddChild(owned);
    owned->SetRect(R(10, 20, 30, 40));
    owned->OnContextMenuCommand(34910, 1, 1);
    owned->OnContextMenuCommand(35300, 1, 2); // climbs although owned, with the point in the parent
    ASSERT_EQ(doc.commands.size(), 1u);
    // The owner is given -1, -1 in place of the point 1, 1 that the command came with.
    EXPECT_EQ(doc.commands[0], (std::vector<int32_t>{128, 34910, -1, -1}));
    ASSERT_EQ(parent.climbed.size(), 1u);
    // The point is converted on the way up by adding the child's corner: 10 + 1 = 11 and 20 + 2 =
    // 22.
    EXPECT_EQ(parent.climbed[0], (std::vector<int32_t>{35300, 11, 22}));
    owned->SetOwner(nullptr);
}
