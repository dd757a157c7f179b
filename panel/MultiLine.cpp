/*
 * Draws an anti-aliased line through a list of points and decides whether a click is close enough
 * to hit it. Points are collected first, and Show then shifts them so that they are relative to a
 * rectangle fitted around them. Painting and hit testing both use these shifted points, and the
 * hit test rests on the vector functions at the top.
 */
#include "panel/MultiLine.h"

#include "platform/gfx/GdiPlus.h"

#include <algorithm>
#include <cmath>

namespace geometry
{
double Dot(Vec2 a, Vec2 b)
{
    return a.x * b.x + a.y * b.y;
}

Vec2 Difference(Vec2 a, Vec2 b)
{
    return {a.x - b.x, a.y - b.y};
}

double LengthSquared(Vec2 a)
{
    return Dot(a, a);
}

double Length(Vec2 a)
{
    return std::sqrt(LengthSquared(a));
}

Decomposition Decompose(Vec2 a, Vec2 b)
{
    const double bb = LengthSquared(b);
    // For a = (3, 4) and b = (10, 0) the scale is 30 / 100 = 0.3, so along is (3, 0) and across is
    // (0, 4). The test for zero avoids a division by zero when both ends of a line coincide.
    const double scale = bb > 0.0 ? Dot(a, b) / bb : 0.0;
    const Vec2 along{b.x * scale, b.y * scale};
    const Vec2 across = Difference(a, along);
    return {along, across, Length(along), Length(across)};
}

double DistanceFromLine(Vec2 a, Vec2 b)
{
    return Decompose(a, b).acrossLength;
}

double DistanceToLine(CPoint p0, CPoint p1, CPoint q)
{
    const Vec2 direction{double(p1.x) - p0.x, double(p1.y) - p0.y};
    const Vec2 offset{double(q.x) - p0.x, double(q.y) - p0.y};
    return Decompose(offset, direction).acrossLength;
}

bool HitTestSegment(CPoint p0, CPoint p1, CPoint q, int32_t width)
{
    const int32_t t = std::max(width / 2, 1);
    // The distance below is to the endless line, so this box is what stops a point far beyond
    // either end from counting as a hit.
    if (q.x < std::min(p0.x, p1.x) - t || q.x > std::max(p0.x, p1.x) + t || q.y < std::min(p0.y, p1.y) - t ||
        q.y > std::max(p0.y, p1.y) + t)
    {
        return false;
    }
    return DistanceToLine(p0, p1, q) <= t;
}
} // namespace geometry

MultiLine::MultiLine()
{
    SetFlags(kVisOwnedByParent, true);
}

void MultiLine::SetFirstPoint(int32_t x, int32_t y)
{
    m_points.clear();
    m_points.push_back({x, y});
}

void MultiLine::AddPoint(int32_t x, int32_t y)
{
    m_points.push_back({x, y});
}

void MultiLine::Normalise()
{
    if (m_points.empty())
    {
        return;
    }
    int32_t left = m_points[0].x;
    int32_t right = left;
    int32_t top = m_points[0].y;
    int32_t bottom = top;
    for (const CPoint& p : m_points)
    {
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    // Room for the line's width and its anti-aliased edge.
    left -= 3;
    right += 3;
    top -= 7;
    bottom += 7;
    // Points (10, 20) and (50, 20) in a rectangle at (0, 0) become (3, 7) and (43, 7), and the
    // rectangle becomes (7, 13, 53, 27). Running this again changes nothing, so the line can be
    // shown repeatedly without drifting.
    for (CPoint& p : m_points)
    {
        p.x -= left;
        p.y -= top;
    }
    const CRect before = GetRect();
    SetRect({before.left + left, before.top + top, before.left + right, before.top + bottom});
}

void MultiLine::Show()
{
    Normalise();
    CPaintObject::Show();
}

bool MultiLine::ContainsPoint(int32_t x, int32_t y) const
{
    if (!CPaintObject::ContainsPoint(x, y))
    {
        return false;
    }
    for (size_t i = 1; i < m_points.size(); ++i)
    {
        // The extra 2 widens the target: a line of width 1 is tested with width 3, which accepts
        // clicks up to 1 away, and width 3 accepts up to 2.
        if (geometry::HitTestSegment(m_points[i - 1], m_points[i], {x, y}, m_width + 2))
        {
            return true;
        }
    }
    return false;
}

void MultiLine::OnPaint(CDC& dc)
{
    if (m_points.size() < 2)
    {
        return;
    }
    const bool selected = IsSelected();
    // A selected line is opaque and twice as wide; otherwise it is partly transparent.
    const Gdiplus::Color colour(selected ? 0xFF : 0x8F, GetRValue(m_colour), GetGValue(m_colour),
                                GetBValue(m_colour));
    const Gdiplus::Pen pen(colour, float(selected ? 2 * m_width : m_width));
    // One figure from the last point back to the first.
    std::vector<Gdiplus::PointF> path;
    path.reserve(m_points.size());
    for (auto p = m_points.rbegin(); p != m_points.rend(); ++p)
    {
        path.push_back({float(p->x), float(p->y)});
    }
    Gdiplus::Graphics graphics(&dc);
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    graphics.DrawLines(&pen, path.data(), int(path.size()));
}
