/*
 * Checks how rectangle sizes, rectangle moves and point moves behave where plain int32 arithmetic
 * would overflow. Two tables drive the one test: the first pairs a rectangle with its width and
 * height, the second pairs a rectangle and a move with the expected result. Two point moves close
 * it.
 */
#include "catalogue/DocGeometry.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
constexpr int32_t kRectLowest = std::numeric_limits<int32_t>::min();
constexpr int32_t kRectHighest = std::numeric_limits<int32_t>::max();
} // namespace

// A project may store any four int32s: sizes and moves of extreme rectangles stay at the ends of the
// range instead of wrapping, and sane rectangles measure and move exactly as before.
TEST(DocGeometry, SizesAndMovesHoldToTheInt32Range)
{
    // Negative sizes are kept: {110, 80, 10, 20} has width 10 - 110 = -100. For {-1, lowest,
    // highest, -1} the width would be 2^31 and is held, while the height is exactly the highest
    // value.
    const struct
    {
        DocRect rect;
        int32_t width, height;
    } sizes[] = {
        {{10, 20, 110, 80}, 100, 60},
        {{110, 80, 10, 20}, -100, -60},
        {{kRectLowest, kRectLowest, kRectHighest, kRectHighest}, kRectHighest, kRectHighest},
        {{kRectHighest, kRectHighest, kRectLowest, kRectLowest}, kRectLowest, kRectLowest},
        {{-1, kRectLowest, kRectHighest, -1}, kRectHighest, kRectHighest},
        {{kRectLowest, 0, kRectLowest, 0}, 0, 0},
    };
    for (const auto& c : sizes)
    {
        SCOPED_TRACE(testing::Message()
                     << c.rect.left << "," << c.rect.top << "," << c.rect.right << "," << c.rect.bottom);
        EXPECT_EQ(c.rect.Width(), c.width);
        EXPECT_EQ(c.rect.Height(), c.height);
    }

    // Each edge is held on its own, so a rectangle can shrink: with edges at highest - 5 and
    // highest, a move by 20 puts both at highest and the width drops from 5 to 0.
    const struct
    {
        DocRect rect;
        int32_t dx, dy;
        DocRect moved;
    } moves[] = {
        {{10, 20, 110, 80}, 3, -2, {13, 18, 113, 78}},
        {{kRectHighest - 5, 0, kRectHighest, 10}, 20, 0, {kRectHighest, 0, kRectHighest, 10}},
        {{kRectLowest, kRectLowest + 1, 0, 0}, -2, -2, {kRectLowest, kRectLowest, -2, -2}},
        {{kRectLowest, kRectLowest, kRectHighest, kRectHighest},
         kRectHighest,
         kRectLowest,
         {-1, kRectLowest, kRectHighest, -1}},
    };
    for (const auto& c : moves)
    {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        EXPECT_EQ(c.rect.Offset(c.dx, c.dy), c.moved);
    }
    EXPECT_EQ((DocPoint{kRectHighest - 1, kRectLowest + 1}.Offset(5, -5)),
              (DocPoint{kRectHighest, kRectLowest}));
    EXPECT_EQ((DocPoint{-99999, 40}.Offset(20, 20)), (DocPoint{-99979, 60}));
}
