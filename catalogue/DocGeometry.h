#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

// Rectangles and points of the document's two views, as the archive stores them (four int32: left,
// top, right, bottom; two int32: x, y).

// Sums and differences of stored coordinates, held to the int32 range: a project may store any
// coordinates, and the sum of two extreme ones must not wrap.
constexpr int32_t SaturateToInt32(int64_t value)
{
    return int32_t(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}
constexpr int32_t SaturatingAdd(int32_t a, int32_t b)
{
    return SaturateToInt32(int64_t(a) + int64_t(b));
}
constexpr int32_t SaturatingSub(int32_t a, int32_t b)
{
    return SaturateToInt32(int64_t(a) - int64_t(b));
}

struct DocRect
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    constexpr int32_t Width() const { return SaturatingSub(right, left); }
    constexpr int32_t Height() const { return SaturatingSub(bottom, top); }
    // Moved by (dx, dy); an edge pushed past the int32 range stays at its end.
    constexpr DocRect Offset(int32_t dx, int32_t dy) const
    {
        return {SaturatingAdd(left, dx), SaturatingAdd(top, dy), SaturatingAdd(right, dx),
                SaturatingAdd(bottom, dy)};
    }
    bool operator==(const DocRect&) const = default;
};

struct DocPoint
{
    int32_t x = 0;
    int32_t y = 0;
    constexpr DocPoint Offset(int32_t dx, int32_t dy) const
    {
        return {SaturatingAdd(x, dx), SaturatingAdd(y, dy)};
    }
    bool operator==(const DocPoint&) const = default;
};

// The two view types of a module.
constexpr int32_t kPanelView = 128;
constexpr int32_t kStructureView = 256;
