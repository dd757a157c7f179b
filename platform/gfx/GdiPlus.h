#pragma once

// The small part of GDI+ the panel uses: anti-aliased lines and filled shapes on a DC's bitmap,
// drawn through cairo with the DC's viewport origin and clip.

#include "platform/gfx/Gdi.h"

#include <cstdint>

namespace Gdiplus
{

// 0xAARRGGBB, as GDI+ takes colours.
struct Color
{
    uint32_t argb = 0xFF000000;
    Color() = default;
    Color(uint8_t r, uint8_t g, uint8_t b) : argb(0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b)
    {
    }
    Color(uint8_t a, uint8_t r, uint8_t g, uint8_t b)
        : argb((uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b)
    {
    }
    static Color FromCOLORREF(COLORREF c) { return Color(GetRValue(c), GetGValue(c), GetBValue(c)); }
};

struct PointF
{
    float X = 0;
    float Y = 0;
};

class Pen
{
public:
    explicit Pen(Color color, float width = 1.0f) : color_(color), width_(width) {}
    Color GetColor() const { return color_; }
    float GetWidth() const { return width_; }

private:
    Color color_;
    float width_;
};

class SolidBrush
{
public:
    explicit SolidBrush(Color color) : color_(color) {}
    Color GetColor() const { return color_; }

private:
    Color color_;
};

enum SmoothingMode
{
    SmoothingModeDefault = 0,
    SmoothingModeNone = 3,
    SmoothingModeAntiAlias = 4,
};

enum Status
{
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
};

class Graphics
{
public:
    explicit Graphics(CDC* dc) : dc_(dc) {}

    Status SetSmoothingMode(SmoothingMode mode)
    {
        smoothing_ = mode;
        return Ok;
    }
    // Coordinates are logical units of the DC; a point's centre is at +0.5 as in GDI+.
    Status DrawLine(const Pen* pen, float x1, float y1, float x2, float y2);
    Status DrawLines(const Pen* pen, const PointF* points, int count);
    Status FillPolygon(const SolidBrush* brush, const PointF* points, int count);
    Status FillEllipse(const SolidBrush* brush, float x, float y, float width, float height);

private:
    CDC* dc_;
    SmoothingMode smoothing_ = SmoothingModeDefault;
};

} // namespace Gdiplus
