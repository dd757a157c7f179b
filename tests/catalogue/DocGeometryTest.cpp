#include "catalogue/DocGeometry.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
} // namespace

// A project may store any four int32s: sizes and moves of extreme rectangles stay at the ends of the
// range instead of wrapping, and sane rectangles measure and move exactly as before.
TEST(DocGeometry, SizesAndMovesHoldToTheInt32Range)
{
    const struct
    {
        DocRect rect;
        int32_t width, height;
    } sizes[] = {
        {{10, 20, 110, 80}, 100, 60},
        {{110, 80, 10, 20}, -100, -60},
        {{kMin, kMin, kMax, kMax}, kMax, kMax},
        {{kMax, kMax, kMin, kMin}, kMin, kMin},
        {{-1, kMin, kMax, -1}, kMax, kMax},
        {{kMin, 0, kMin, 0}, 0, 0},
    };
    for (const auto& c : sizes)
    {
        SCOPED_TRACE(testing::Message() << c.rect.left << "," << c.rect.top << "," << c.rect.right << ","
                                        << c.rect.bottom);
        EXPECT_EQ(c.rect.Width(), c.width);
        EXPECT_EQ(c.rect.Height(), c.height);
    }

    const struct
    {
        DocRect rect;
        int32_t dx, dy;
        DocRect moved;
    } moves[] = {
        {{10, 20, 110, 80}, 3, -2, {13, 18, 113, 78}},
        {{kMax - 5, 0, kMax, 10}, 20, 0, {kMax, 0, kMax, 10}},
        {{kMin, kMin + 1, 0, 0}, -2, -2, {kMin, kMin, -2, -2}},
        {{kMin, kMin, kMax, kMax}, kMax, kMin, {-1, kMin, kMax, -1}},
    };
    for (const auto& c : moves)
    {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        EXPECT_EQ(c.rect.Offset(c.dx, c.dy), c.moved);
    }
    EXPECT_EQ((DocPoint{kMax - 1, kMin + 1}.Offset(5, -5)), (DocPoint{kMax, kMin}));
    EXPECT_EQ((DocPoint{-99999, 40}.Offset(20, 20)), (DocPoint{-99979, 60}));
}
