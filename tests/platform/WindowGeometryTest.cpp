/*
 * Checks FreePlaceNear row by row: a window of a given size at a wanted point is moved as little
 * as possible until it lies inside the area and overlaps no taken rectangle. The rows also cover
 * windows that can't fit or find no free place.
 */
#include "platform/windows/WindowGeometry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Where a window goes among others on a work area of 640 x 440 below a 40-pixel panel.
TEST(FreePlaceNear, TakesTheNearestPlaceInsideTheAreaThatCoversNoOtherWindow)
{
    // Right and bottom are exclusive, so rectangles that share only an edge do not overlap.
    const KvRect area{0, 40, 640, 480};
    const struct
    {
        std::string what;
        KvSize size;
        KvPoint wanted;
        std::vector<KvRect> taken;
        KvRect expected;
    } rows[] = {
        {"free where wanted", {200, 100}, {100, 100}, {}, {100, 100, 300, 200}},
        {"past the bottom-right: moved in whole", {200, 100}, {560, 430}, {}, {440, 380, 640, 480}},
        {"above the panel: moved below it", {200, 100}, {100, 0}, {}, {100, 40, 300, 140}},
        {"the same place taken: right below it, where it moves least",
         {200, 100},
         {100, 100},
         {{100, 100, 300, 200}},
         {100, 200, 300, 300}},
        {"a title bar's overlap counts", {200, 100}, {100, 100}, {{90, 60, 310, 101}}, {100, 101, 300, 201}},
        {"the bottom-right corner taken: just above it, nearer than beside it",
         {200, 100},
         {380, 380},
         {{300, 300, 640, 480}},
         {380, 200, 580, 300}},
        {"larger than the area: its corner at the area's", {700, 500}, {50, 50}, {}, {0, 40, 700, 540}},
        {"no free place: where it covers least",
         {600, 400},
         {20, 60},
         {{0, 40, 320, 480}},
         {40, 60, 640, 460}},
    };
    for (const auto& row : rows)
    {
        // With the bottom-right corner taken, going up from 380 to 200 moves 180 while going left
        // from 380 to 100 moves 280, so up wins. With no free place, moving left from 20 to 40
        // cuts the overlap's width from 300 to 280.
        const KvRect place = FreePlaceNear(row.size, row.wanted, area, row.taken);
        EXPECT_EQ(place, row.expected) << row.what << ": got " << place.left << "," << place.top << " "
                                       << place.right << "," << place.bottom;
    }
}
} // namespace
