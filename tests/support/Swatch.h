#pragma once
// Something to see on a panel: a plain rectangle of one colour, measured at a fixed size.

#include "gui/PaintObject.h"

#include <cstdint>

class Swatch : public CPaintObject
{
public:
    static constexpr COLORREF kColour = RGB(0x20, 0x80, 0xF0);
    // The colour as the pixels of a picture hold it.
    static constexpr uint32_t kPixel = 0x002080F0u;

    explicit Swatch(int32_t width = 30, int32_t height = 20) : m_width(width), m_height(height) {}

    void OnPaint(CDC& dc) override { dc.FillSolidRect(GetClientRect(), kColour); }
    CSize Measure(int32_t, int32_t) override
    {
        return ClampMeasuredSize(m_width, m_height, m_width, m_height, m_width, m_height);
    }

private:
    int32_t m_width;
    int32_t m_height;
};
