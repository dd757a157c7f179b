#pragma once

#include <algorithm>
#include <cstdint>

// Points, sizes and rectangles of the window layer and the visual tree. A rectangle holds left and top,
// excludes right and bottom; one with no area is empty.
struct KvPoint
{
    int32_t x = 0;
    int32_t y = 0;

    friend bool operator==(const KvPoint&, const KvPoint&) = default;
};

struct KvSize
{
    int32_t cx = 0;
    int32_t cy = 0;

    friend bool operator==(const KvSize&, const KvSize&) = default;
};

struct KvRect
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool Contains(int32_t x, int32_t y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool Contains(const KvRect& r) const
    {
        return r.IsEmpty() || (r.left >= left && r.top >= top && r.right <= right && r.bottom <= bottom);
    }
    KvRect Offset(int32_t dx, int32_t dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    // The same size with its top-left at (0, 0).
    KvRect AtOrigin() const { return {0, 0, Width(), Height()}; }
    KvRect Intersect(const KvRect& r) const
    {
        KvRect out{std::max(left, r.left), std::max(top, r.top), std::min(right, r.right),
                   std::min(bottom, r.bottom)};
        return out.IsEmpty() ? KvRect{} : out;
    }
    // An empty side does not widen the union.
    KvRect Union(const KvRect& r) const
    {
        if (r.IsEmpty())
            return *this;
        if (IsEmpty())
            return r;
        return {std::min(left, r.left), std::min(top, r.top), std::max(right, r.right),
                std::max(bottom, r.bottom)};
    }

    friend bool operator==(const KvRect&, const KvRect&) = default;
};
