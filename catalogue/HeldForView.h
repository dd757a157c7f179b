#pragma once

#include "catalogue/DocGeometry.h"

#include <algorithm>
#include <cstdint>

// What the editor's views take of a stored rectangle or position: each coordinate held within this
// distance of the origin. The document keeps whatever the project stored, but the views add sizes,
// margins and offsets in plain int32 arithmetic, which must stay far from the ends of the range.
inline constexpr int32_t kViewCoordinateLimit = 1 << 24;

constexpr int32_t HeldForView(int32_t v)
{
    return std::clamp(v, -kViewCoordinateLimit, kViewCoordinateLimit);
}
constexpr DocRect HeldForView(const DocRect& r)
{
    return {HeldForView(r.left), HeldForView(r.top), HeldForView(r.right), HeldForView(r.bottom)};
}
constexpr DocPoint HeldForView(const DocPoint& p)
{
    return {HeldForView(p.x), HeldForView(p.y)};
}
