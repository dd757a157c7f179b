/*
 * Drives a scrolling frame inside a 400 by 300 top-level window and checks its bars, its offsets
 * and the way mouse input passes through it. The fixture builds a chain of host window, root
 * object, frame, content and one piece whose rectangle gives the content its extent. Tests then
 * scroll by wheel, by bar command or by direct position, and read the result from the frame, from
 * the positions the content recorded or from the presses a child received.
 */
#include "gui/ScrollDecorator.h"
#include "gui/PaintObject.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
class Root : public CWndOb
{
public:
    explicit Root(Window* host) : m_host(host) {}
    void Show() override
    {
        // The window takes its size from GetRect, so SetRect has to come before Show, as it does
        // in Build.
        CreateWindowIn(m_host, GetRect(), 0);
        CVisualOb::Show();
    }

private:
    Window* m_host;
};

// The scrolled content: it keeps the positions the frame hands it.
class Content : public CPaintObject
{
public:
    CSize Measure(int32_t, int32_t) override { return ClampMeasuredSize(2000, 2000, 2000, 2000, 2000, 2000); }
    void OnNotify(Notifier* source, int32_t code, intptr_t arg) override
    {
        if (code == 13)
        {
            // For code 13 the argument is the address of two integers, x then y. The pair is
            // copied and not passed on to the base class.
            const auto* p = reinterpret_cast<const int32_t*>(arg);
            positions.push_back({p[0], p[1]});
            return;
        }
        CPaintObject::OnNotify(source, code, arg);
    }
    std::vector<CPoint> positions;
};

struct Frame : ::testing::Test
{
    void Build(CSize extent)
    {
        host = Window::CreateTopLevel({400, 300}, nullptr);
        root = std::make_unique<Root>(host);
        root->SetRect({0, 0, 400, 300});
        frame = new ScrollDecorator;
        root->AddOwnedChild(frame);
        content = new Content;
        frame->SetChild(content);
        auto* piece = new CPaintObject;
        content->AddOwnedChild(piece);
        // This rectangle decides whether bars appear: Content measures 2000 by 2000 whatever the
        // extent, yet an extent of 300 by 200 must show no bar.
        piece->SetRect({0, 0, extent.cx, extent.cy});
        root->Show();
        frame->Measure(400, 300);
        frame->SetRect({0, 0, 400, 300});
        frame->UpdateScrollBars();
    }
    void TearDown() override
    {
        // The root's window lives inside the host, so the root is hidden and destroyed before the
        // host. The objects below it are owned through the chain and need no delete here.
        root->Hide();
        root.reset();
        Window::Destroy(host);
    }
    Window* host = nullptr;
    std::unique_ptr<Root> root;
    ScrollDecorator* frame = nullptr;
    Content* content = nullptr;
};
} // namespace

TEST_F(Frame, WideContentShowsOnlyTheHorizontalBarWithAQuarterPage)
{
    Build({1000, 300});
    EXPECT_TRUE(frame->BarShown(ScrollDecorator::kHorizontal));
    EXPECT_FALSE(frame->BarShown(ScrollDecorator::kVertical));
    // Range end less page plus one gives the furthest position: 750 - 150 + 1 = 601, the limit the
    // wheel test expects.
    EXPECT_EQ(frame->RangeEnd(ScrollDecorator::kHorizontal), 750);
    EXPECT_EQ(frame->Page(ScrollDecorator::kHorizontal), 150);
}

TEST_F(Frame, BarsGoWhenTheContentFitsUnlessScrolledAway)
{
    Build({300, 200});
    EXPECT_FALSE(frame->BarShown(ScrollDecorator::kHorizontal));
    EXPECT_FALSE(frame->BarShown(ScrollDecorator::kVertical));
    frame->SetScrollPosition(5, 0);
    frame->UpdateScrollBars();
    EXPECT_TRUE(frame->BarShown(ScrollDecorator::kHorizontal)) << "a bar whose position is not 0 stays";
    EXPECT_FALSE(frame->BarShown(ScrollDecorator::kVertical));
}

TEST_F(Frame, WheelUnderThePointerScrollsTheFrameAndStopsOnePixelShortOfTheLimit)
{
    Build({1000, 283}); // as high as the client below the horizontal bar
    const int32_t limit = frame->Limit(ScrollDecorator::kHorizontal);
    ASSERT_EQ(limit, 601);
    std::vector<int32_t> seen;
    for (int i = 0; i < 7; ++i)
    {
        WindowScript::Wheel(host, 200, 100, WHEEL_DELTA, true);
        seen.push_back(frame->GetScrollOffset().x);
    }
    // Five notches of 120 reach 600; the sixth and seventh are held there, one below the limit of
    // 601.
    EXPECT_EQ(seen, (std::vector<int32_t>{120, 240, 360, 480, 600, 600, 600}));
    // Nothing overflows vertically: the vertical wheel moves nothing.
    WindowScript::Wheel(host, 200, 100, -WHEEL_DELTA);
    EXPECT_EQ(frame->GetScrollOffset().y, 0);
    // A line step may reach the limit itself, never beyond.
    frame->OnScroll(ScrollDecorator::kHorizontal, ScrollDecorator::kLineDown, 0);
    frame->OnScroll(ScrollDecorator::kHorizontal, ScrollDecorator::kLineDown, 0);
    EXPECT_EQ(frame->GetScrollOffset().x, limit);
    // A page is the range end less the limit.
    frame->OnScroll(ScrollDecorator::kHorizontal, ScrollDecorator::kPageUp, 0);
    // With a range end of 750 the page step is 750 - 601 = 149, which takes the offset from 601
    // back to 452.
    EXPECT_EQ(frame->GetScrollOffset().x, limit - 149);
    ASSERT_FALSE(content->positions.empty());
    EXPECT_EQ(content->positions.back(), (CPoint{limit - 149, 0}))
        << "the content is told every new position";
}

TEST_F(Frame, ClickOnScrolledContentReachesTheObjectAtTheScrolledPoint)
{
    Build({1000, 300});
    struct Target : CPaintObject
    {
        bool WantsMouse() const override { return true; }
        void OnLButtonDown(uint32_t, int32_t x, int32_t y) override { presses.push_back({x, y}); }
        std::vector<CPoint> presses;
    };
    auto* target = new Target;
    content->AddOwnedChild(target);
    target->SetRect({500, 10, 540, 50});
    target->Show();
    target->BringToFront(); // in front of the wide piece of content
    frame->SetScrollPosition(480, 0);
    ASSERT_NE(frame->GetWindow(), nullptr);
    EXPECT_EQ(host->WindowAt(30, 20), frame->GetWindow());
    EXPECT_EQ(frame->HitTest(30, 20), target);
    // Scrolled by 480, the host point (30, 20) is content point (510, 20). The target starts at
    // (500, 10), so it must see the press at its own (10, 10).
    WindowScript::MouseDown(host, 30, 20);
    WindowScript::MouseUp(host, 30, 20);
    ASSERT_EQ(target->presses.size(), 1u);
    EXPECT_EQ(target->presses[0], (CPoint{10, 10}));
}
