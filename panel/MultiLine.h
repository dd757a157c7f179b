#pragma once

#include "gui/PaintObject.h"

#include <cstdint>
#include <vector>

// Plane vectors of doubles for hit tests near lines.
namespace geometry
{
struct Vec2
{
    double x = 0.0;
    double y = 0.0;
};

double Dot(Vec2 a, Vec2 b);
Vec2 Difference(Vec2 a, Vec2 b);
double LengthSquared(Vec2 a);
double Length(Vec2 a);
// The length of the part of a perpendicular to b.
double DistanceFromLine(Vec2 a, Vec2 b);

// a split into its projection on b and the perpendicular rest, with both lengths. A zero b projects
// nothing: the whole of a is the rest.
struct Decomposition
{
    Vec2 along;
    Vec2 across;
    double alongLength;
    double acrossLength;
};
Decomposition Decompose(Vec2 a, Vec2 b);

// The perpendicular distance of q from the line through p0 and p1.
double DistanceToLine(CPoint p0, CPoint p1, CPoint q);
// Whether q lies within width / 2 (at least 1) of the segment p0..p1 and inside its box widened by as
// much.
bool HitTestSegment(CPoint p0, CPoint p1, CPoint q, int32_t width);
} // namespace geometry

// A line through a list of points that takes clicks only near itself, so that a line drawn across other
// panel objects does not swallow their clicks.
class MultiLine : public CPaintObject
{
public:
    MultiLine();

    void SetFirstPoint(int32_t x, int32_t y);
    void AddPoint(int32_t x, int32_t y);
    const std::vector<CPoint>& Points() const { return m_points; }
    void SetColour(COLORREF colour) { m_colour = colour; }
    void SetWidth(int32_t width) { m_width = width; }

    // Makes the points relative to a rect fitted around them, then shows.
    void Show() override;
    bool ContainsPoint(int32_t x, int32_t y) const override;
    void OnPaint(CDC& dc) override;

private:
    void Normalise();

    std::vector<CPoint> m_points;
    COLORREF m_colour = 0;
    int32_t m_width = 1;
};
