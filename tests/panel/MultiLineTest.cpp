/*
 * The checks climb from plain arithmetic to a line on a real view: the vector helpers and
 * HitTestSegment take bare numbers, while the fixture shows a poly-line in a host window. Points
 * are given in the view's coordinates, but once shown the line holds them relative to its own
 * rectangle, and its hit test expects the same local coordinates. PlaceL paints before it returns,
 * so a test can capture pixels straight away.
 */
#include "panel/MultiLine.h"

#include "PanelRoot.h"
#include "gui/PanelView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

// The poly-line panel object: geometry, hit tests near the line, and its drawing.

using namespace geometry;

TEST(Geometry, VectorOperations)
{
    EXPECT_DOUBLE_EQ(Dot({1, 2}, {3, 4}), 11.0);
    const Vec2 d = Difference({5, 7}, {2, 3});
    EXPECT_DOUBLE_EQ(d.x, 3.0);
    EXPECT_DOUBLE_EQ(d.y, 4.0);
    EXPECT_DOUBLE_EQ(LengthSquared({3, 4}), 25.0);
    EXPECT_DOUBLE_EQ(Length({3, 4}), 5.0);
    // The second argument is a direction from the origin, not an end point. Of (3, 4) only the 4
    // lies across the x axis, and neither the length 10 nor the sign affects that.
    EXPECT_DOUBLE_EQ(DistanceFromLine({3, 4}, {10, 0}), 4.0);
    EXPECT_DOUBLE_EQ(DistanceFromLine({3, 4}, {-2, 0}), 4.0) << "the line's direction does not matter";

    // Projecting (2, 2) on (0, 5) gives the factor 10 / 25 = 0.4, so the part along is (0, 2) and
    // the rest, (2, 0), lies across.
    const Decomposition parts = Decompose({2, 2}, {0, 5});
    EXPECT_DOUBLE_EQ(parts.along.x, 0.0);
    EXPECT_DOUBLE_EQ(parts.along.y, 2.0);
    EXPECT_DOUBLE_EQ(parts.across.x, 2.0);
    EXPECT_DOUBLE_EQ(parts.across.y, 0.0);
    EXPECT_DOUBLE_EQ(parts.alongLength, 2.0);
    EXPECT_DOUBLE_EQ(parts.acrossLength, 2.0);

    // A zero direction projects nothing rather than dividing by zero.
    const Decomposition degenerate = Decompose({3, 4}, {0, 0});
    EXPECT_DOUBLE_EQ(degenerate.alongLength, 0.0);
    EXPECT_DOUBLE_EQ(degenerate.acrossLength, 5.0);
    // Both points of the line coincide, so there is no direction and the plain distance counts:
    // (5, 6) - (2, 2) = (3, 4), of length 5.
    EXPECT_DOUBLE_EQ(DistanceToLine({2, 2}, {2, 2}, {5, 6}), 5.0);
}

TEST(Geometry, SegmentHitTestUsesHalfTheWidthAtLeastOne)
{
    // Half the width is taken in whole numbers: 3 / 2 = 1, 8 / 2 = 4, and 0 is raised to 1. A hit
    // needs the point to be that close to the line and also inside the segment's box widened by as
    // much, which is why (42, 10) misses although its distance from the endless line is 0.
    const struct
    {
        CPoint p0, p1, q;
        int32_t width;
        bool hit;
        const char* what;
    } cases[] = {
        {{0, 10}, {40, 10}, {20, 11}, 3, true, "1 pixel beside a 1-pixel line: tolerance (1 + 2) / 2 = 1"},
        {{0, 10}, {40, 10}, {20, 12}, 3, false, "2 pixels beside it"},
        {{0, 10}, {40, 10}, {20, 9}, 3, true, "above counts as beside"},
        {{0, 10}, {40, 10}, {41, 10}, 3, true, "1 pixel past the end: inside the widened box"},
        {{0, 10}, {40, 10}, {42, 10}, 3, false, "2 pixels past the end: outside the box though on the line"},
        {{0, 10}, {40, 10}, {20, 13}, 8, true, "an 8-pixel width reaches 4"},
        {{0, 10}, {40, 10}, {20, 15}, 8, false, ""},
        {{0, 10}, {40, 10}, {20, 11}, 0, true, "width 0 still takes 1"},
        {{0, 0}, {30, 30}, {16, 14}, 3, false, "diagonal: 1.41 from the line"},
        {{0, 0}, {30, 30}, {15, 14}, 3, true, "diagonal: 0.71 from the line"},
        {{5, 5}, {5, 5}, {5, 6}, 3, true, "a segment of one point: the distance to it"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HitTestSegment(c.p0, c.p1, c.q, c.width), c.hit) << c.what;
}

namespace
{
class MultiLineOnPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host = Window::CreateTopLevel({120, 80}, nullptr);
        root = std::make_unique<PanelRoot>(host);
        view = new CMyView;
        root->AddOwnedChild(view);
        root->SetRect({0, 0, 120, 80});
        view->SetRect({0, 0, 120, 80});
        root->Show();
    }
    void TearDown() override
    {
        // The root and everything in it go before the host window they live in. The count
        // afterwards catches a window that outlived its owner; view dangles from here on.
        root->Hide();
        root.reset();
        Window::Destroy(host);
        EXPECT_EQ(Window::LiveCount(), 0u);
    }

    // An L-shaped red line (20, 20) -> (80, 20) -> (80, 60) placed at the view's origin and shown.
    MultiLine* PlaceL(int32_t width = 1)
    {
        auto* line = new MultiLine;
        line->SetFirstPoint(20, 20);
        line->AddPoint(80, 20);
        line->AddPoint(80, 60);
        line->SetColour(RGB(0xFF, 0, 0));
        line->SetWidth(width);
        // The points are complete before the line is shown, because Show derives the rectangle
        // from them.
        view->AddChild(line);
        line->Show();
        host->PaintPending();
        return line;
    }

    Window* host = nullptr;
    std::unique_ptr<PanelRoot> root;
    CMyView* view = nullptr;
};
} // namespace

TEST_F(MultiLineOnPanel, ShowFitsTheRectAroundThePointsWithRoomForTheStroke)
{
    MultiLine* line = PlaceL();
    EXPECT_EQ(line->GetRect(), (CRect{17, 13, 83, 67})) << "3 pixels left and right, 7 above and below";
    ASSERT_EQ(line->Points().size(), 3u);
    // Showing shifts the points by the new corner: (20, 20) - (17, 13) = (3, 7).
    EXPECT_EQ(line->Points()[0], (CPoint{3, 7}));
    EXPECT_EQ(line->Points()[1], (CPoint{63, 7}));
    EXPECT_EQ(line->Points()[2], (CPoint{63, 47}));
    EXPECT_TRUE(line->HasFlags(kVisOwnedByParent));
}

TEST_F(MultiLineOnPanel, OnlyClicksNearTheLineHitIt)
{
    MultiLine* line = PlaceL();
    const struct
    {
        CPoint at; // in the view
        bool hit;
    } cases[] = {
        {{50, 20}, true},   {{50, 21}, true},  {{50, 22}, false}, // beside the first segment
        {{81, 40}, true},   {{83, 40}, false},                    // beside the second
        {{40, 45}, false},                                        // inside the rect, far from both
        {{100, 20}, false},                                       // outside the rect
    };
    for (const auto& c : cases)
    {
        const CRect r = line->GetRect();
        // The line takes coordinates relative to its own corner, the view takes its own: (50, 20)
        // becomes (33, 7) here but is passed unchanged below. A miss must also let the view look
        // past the line.
        EXPECT_EQ(line->ContainsPoint(c.at.x - r.left, c.at.y - r.top), c.hit) << c.at.x << ", " << c.at.y;
        EXPECT_EQ(view->HitTest(c.at.x, c.at.y) == line, c.hit)
            << "through the view " << c.at.x << ", " << c.at.y;
    }
}

TEST_F(MultiLineOnPanel, SelectedLineIsDrawnOpaqueAndTwiceAsWide)
{
    MultiLine* line = PlaceL(2);
    // A captured pixel holds red in bits 16 to 23, unlike a COLORREF, which has it in the low
    // byte. Each call captures the host anew and so sees whatever was painted last.
    auto red = [&](int32_t x, int32_t y)
    { return int32_t((WindowScript::Capture(host).At(x, y) >> 16) & 0xFF); };
    // Unselected: the colour at alpha 0x8F over the black panel, 2 pixels wide (rows 19 and 20).
    EXPECT_NEAR(red(50, 20), 0x8F, 2);
    EXPECT_EQ(red(50, 22), 0);
    line->SetSelected(true);
    // The capture shows only what has been painted, so the line is invalidated and the pending
    // paint carried out before the pixels are read again.
    line->Invalidate(false);
    host->PaintPending();
    EXPECT_NEAR(red(50, 20), 0xFF, 2);
    EXPECT_GT(red(50, 22), 0) << "4 pixels wide when selected";
    EXPECT_EQ(red(50, 24), 0);
}
