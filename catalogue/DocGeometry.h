#pragma once

#include <cstdint>

// Rectangles and points of the document's two views, as the archive stores them (four int32: left,
// top, right, bottom; two int32: x, y).
struct DocRect
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool operator==(const DocRect&) const = default;
};

struct DocPoint
{
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const DocPoint&) const = default;
};

// The two view types of a module.
constexpr int32_t kPanelView = 128;
constexpr int32_t kStructureView = 256;
