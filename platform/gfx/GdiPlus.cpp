/*
 * Turns each drawing request into a cairo path painted at once on a context that the DC makes for
 * that call alone. The draw methods check their arguments first, so a refused call never takes a
 * context, then set smoothing and colour, build the path, paint it and release the context.
 * DrawLine goes through DrawLines, and only dc_ and smoothing_ carry over between calls.
 */
#include "platform/gfx/GdiPlus.h"

#include <cairo.h>

#include <numbers>

namespace Gdiplus
{

namespace
{

// Splits the packed colour into cairo's 0 to 1 channels, not premultiplied: 0x80FF0000 gives red
// 1.0 and alpha 128/255, about 0.5.
void SetSource(cairo_t* cr, Color c)
{
    cairo_set_source_rgba(cr, ((c.argb >> 16) & 0xFF) / 255.0, ((c.argb >> 8) & 0xFF) / 255.0,
                          (c.argb & 0xFF) / 255.0, (c.argb >> 24) / 255.0);
}

} // namespace

Status Graphics::DrawLine(const Pen* pen, float x1, float y1, float x2, float y2)
{
    const PointF points[2] = {{x1, y1}, {x2, y2}};
    return DrawLines(pen, points, 2);
}

Status Graphics::DrawLines(const Pen* pen, const PointF* points, int count)
{
    if (pen == nullptr || points == nullptr || count < 2)
        return InvalidParameter;
    cairo_t* cr = dc_ != nullptr ? dc_->CreateCairo() : nullptr;
    if (cr == nullptr)
        return GenericError;
    cairo_set_antialias(cr,
                        smoothing_ == SmoothingModeAntiAlias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    SetSource(cr, pen->GetColor());
    cairo_set_line_width(cr, pen->GetWidth());
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    // The half-unit shift centres the stroke on the pixel: at width 1, a horizontal line at y = 3
    // covers 3.0 to 4.0, one full row, instead of straddling two.
    cairo_move_to(cr, points[0].X + 0.5, points[0].Y + 0.5);
    for (int i = 1; i < count; ++i)
        cairo_line_to(cr, points[i].X + 0.5, points[i].Y + 0.5);
    cairo_stroke(cr);
    CDC::ReleaseCairo(cr);
    return Ok;
}

Status Graphics::FillPolygon(const SolidBrush* brush, const PointF* points, int count)
{
    if (brush == nullptr || points == nullptr || count < 3)
        return InvalidParameter;
    cairo_t* cr = dc_ != nullptr ? dc_->CreateCairo() : nullptr;
    if (cr == nullptr)
        return GenericError;
    cairo_set_antialias(cr,
                        smoothing_ == SmoothingModeAntiAlias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    SetSource(cr, brush->GetColor());
    // Areas the outline encloses twice stay unpainted, such as the centre of a five-pointed star.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_move_to(cr, points[0].X + 0.5, points[0].Y + 0.5);
    for (int i = 1; i < count; ++i)
        cairo_line_to(cr, points[i].X + 0.5, points[i].Y + 0.5);
    cairo_close_path(cr);
    cairo_fill(cr);
    CDC::ReleaseCairo(cr);
    return Ok;
}

Status Graphics::FillEllipse(const SolidBrush* brush, float x, float y, float width, float height)
{
    if (brush == nullptr || width <= 0 || height <= 0)
        return InvalidParameter;
    cairo_t* cr = dc_ != nullptr ? dc_->CreateCairo() : nullptr;
    if (cr == nullptr)
        return GenericError;
    cairo_set_antialias(cr,
                        smoothing_ == SmoothingModeAntiAlias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    SetSource(cr, brush->GetColor());
    cairo_save(cr);
    cairo_translate(cr, x + width / 2.0 + 0.5, y + height / 2.0 + 0.5);
    cairo_scale(cr, width / 2.0, height / 2.0);
    // A unit circle under the scale becomes the ellipse. The path survives cairo_restore, which
    // puts back only the graphics state.
    cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
    cairo_restore(cr);
    cairo_fill(cr);
    CDC::ReleaseCairo(cr);
    return Ok;
}

} // namespace Gdiplus
