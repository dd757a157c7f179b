#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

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

// The area two rectangles share.
inline int64_t OverlapArea(const KvRect& a, const KvRect& b)
{
    const KvRect shared = a.Intersect(b);
    return int64_t(shared.Width()) * shared.Height();
}

// Where a window of `size` (its frame included) goes: its top-left corner as near `wanted` as can be,
// all of it inside `area` (one larger than the area keeps its top-left corner there, so that its title
// stays in reach), covering none of `taken` where some such place does, else where it covers least.
inline KvRect FreePlaceNear(KvSize size, KvPoint wanted, const KvRect& area, const std::vector<KvRect>& taken)
{
    const int32_t maxX = std::max(area.left, area.right - size.cx);
    const int32_t maxY = std::max(area.top, area.bottom - size.cy);
    auto clampX = [&](int64_t x) { return int32_t(std::clamp<int64_t>(x, area.left, maxX)); };
    auto clampY = [&](int64_t y) { return int32_t(std::clamp<int64_t>(y, area.top, maxY)); };
    // The best places touch an edge of a taken window or of the area; a coarse grid covers the rest.
    std::vector<int32_t> xs{clampX(wanted.x), area.left, maxX};
    std::vector<int32_t> ys{clampY(wanted.y), area.top, maxY};
    for (const KvRect& t : taken)
    {
        xs.insert(xs.end(), {clampX(t.right), clampX(int64_t(t.left) - size.cx), clampX(t.left)});
        ys.insert(ys.end(), {clampY(t.bottom), clampY(int64_t(t.top) - size.cy), clampY(t.top)});
    }
    const int32_t step = std::max(8, std::min(area.Width(), area.Height()) / 40);
    for (int32_t x = area.left; x < maxX; x += step)
        xs.push_back(x);
    for (int32_t y = area.top; y < maxY; y += step)
        ys.push_back(y);
    for (std::vector<int32_t>* v : {&xs, &ys})
    {
        std::sort(v->begin(), v->end());
        v->erase(std::unique(v->begin(), v->end()), v->end());
    }
    const KvPoint start{clampX(wanted.x), clampY(wanted.y)};
    KvPoint best = start;
    int64_t bestCover = -1;
    int64_t bestDistance = 0;
    for (int32_t y : ys)
    {
        for (int32_t x : xs)
        {
            const KvRect r{x, y, x + size.cx, y + size.cy};
            int64_t cover = 0;
            for (const KvRect& t : taken)
                cover += OverlapArea(r, t);
            const int64_t distance =
                int64_t(x - start.x) * (x - start.x) + int64_t(y - start.y) * (y - start.y);
            if (bestCover < 0 || cover < bestCover || (cover == bestCover && distance < bestDistance))
            {
                best = {x, y};
                bestCover = cover;
                bestDistance = distance;
            }
        }
    }
    return {best.x, best.y, best.x + size.cx, best.y + size.cy};
}
