/*
 * Draws a wave shaper's transfer curve and lets the user edit it, with one shape text as the only
 * stored form. The first class reads the text as a row of points: a drag changes a point,
 * ShapeText writes all points back as volts, and SetShapeText stores the text and reads the points
 * again. Changes from elsewhere arrive through the follower or OnFeatureChanged and take the same
 * reading steps. The second class treats the text as a formula in x and evaluates it for each
 * pixel column. Points are held as percentages of the area, with y growing downwards.
 */
#include "panel/Ctl_WaveShape.h"

#include "catalogue/IPlug.h"
#include "core/ExpressionEvaluator.h"
#include "core/FileVersion.h"
#include "gui/Skins.h"
#include "panel/CMyBmpCtrl3.h"
#include "panel/CMyTextLabel2.h"
#include "presets/UserEdit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>

namespace
{
// The longest formula FormulaValue evaluates; further characters are dropped.
constexpr int32_t kFormulaCharacters = 200;

using ShapeVariable = variable_base<std::wstring, MetaData_filename>;

// Volts with one decimal; never "-0.0".
std::wstring VoltText(double volts)
{
    double rounded = std::round(volts * 10.0) / 10.0;
    // Rounding -0.04 gives a negative zero, which would print with its sign; adding 0.0 makes it a
    // positive zero and leaves other numbers unchanged.
    rounded += 0.0;
    wchar_t text[32];
    std::swprintf(text, std::size(text), L"%.1f", rounded);
    return text;
}

SkinInfo* SkinOf(CVisualOb* visual)
{
    SkinInfo* skin = visual->GetSkin();
    return skin != nullptr ? skin : PanelSkin();
}

CPoint PointOnArea(const WaveShaperPoint& p, int32_t w, int32_t h)
{
    // On an area 200 wide and 100 high, the point (25, 50) lands on pixel (50, 50). Fractions of a
    // pixel are cut off.
    return {int32_t(p.x * float(w) / 100.0f), int32_t(p.y * float(h) / 100.0f)};
}
} // namespace

// ------------------------------------------------------------------------------------ Ctl_WaveShape

Ctl_WaveShape::Ctl_WaveShape(Module_Info* moduleType) : Ctl_SelfDrawing2(moduleType) {}

Ctl_WaveShape::~Ctl_WaveShape()
{
    // A module destroyed during a drag gets no button release, so the edit begun by UserEdit::Take
    // is ended here.
    UserEdit::LetGo(this);
}

void Ctl_WaveShape::ReadOwnRecord(CArchive& ar)
{
    // The base reads a rectangle whatever the version, so the read is skipped for records too old
    // to hold one.
    if (GetFileVersion() >= kFirstVersionWithRect)
    {
        Ctl_SelfDrawing2::ReadOwnRecord(ar);
    }
}

void Ctl_WaveShape::Initialise(bool loadedFromFile)
{
    if (IPlug* plug = FindPlugByName(L"shape"))
    {
        EnsurePlugStorage(this, plug->GetPinId());
    }
    Ctl_SelfDrawing2::Initialise(loadedFromFile);
    if (IPlug* plug = FindPlugByName(L"shape"))
    {
        m_follower.Attach(plug->GetGuiValue());
    }
    // The points are first filled here, without waiting for a change notice; painting and hit
    // tests use m_points and not the text.
    ReadPoints();
    OnShapeTextChanged();
    Redraw();
}

ShapeVariable* Ctl_WaveShape::ShapeValue() const
{
    IPlug* plug = FindPlugByName(L"shape");
    return plug != nullptr ? dynamic_cast<ShapeVariable*>(plug->GetGuiValue()) : nullptr;
}

std::wstring Ctl_WaveShape::GetShapeText() const
{
    ShapeVariable* value = ShapeValue();
    return value != nullptr ? value->GetValue() : std::wstring();
}

void Ctl_WaveShape::SetShapeText(const std::wstring& text)
{
    ShapeVariable* value = ShapeValue();
    if (value == nullptr)
    {
        return;
    }
    // With the flag up the follower ignores this write, and the calls below do the follower's work
    // once.
    m_writing = true;
    value->SetValue(text);
    m_writing = false;
    ReadPoints();
    OnShapeTextChanged();
    Redraw();
}

void Ctl_WaveShape::ReadPoints()
{
    // Each text is read afresh, as the DSP side reads it: a point it does not give is (0, 0), so the face
    // shows the curve that plays and nothing of the texts before.
    WaveShaperPoint points[kPointCount] = {};
    ParseWaveShaperPoints(points, GetShapeText());
    std::copy(std::begin(points), std::end(points), m_points);
}

std::wstring Ctl_WaveShape::ShapeText(const WaveShaperPoint (&points)[kPointCount])
{
    std::wstring text;
    for (const WaveShaperPoint& p : points)
    {
        // Percentages become volts from -5 to 5, and y is turned over because it grows downwards:
        // the point (75, 25) is written as (2.5,2.5).
        text += L"(" + VoltText(double(p.x) * 0.1 - 5.0) + L"," + VoltText(5.0 - double(p.y) * 0.1) + L")";
    }
    return text;
}

void Ctl_WaveShape::BuildPanelContents(CVisualOb* view, intptr_t /*argument*/)
{
    if (view == nullptr)
    {
        return;
    }
    view->SetFlags(kVisUserWidth | kVisUserHeight, true);
    CreateVisual(view);
}

void Ctl_WaveShape::OnFeatureChanged(generic_feature* variable)
{
    // ShapeValue is null when the plug is missing, so without the first test a null variable would
    // count as a change of shape.
    if (variable != nullptr && variable == ShapeValue())
    {
        ReadPoints();
        OnShapeTextChanged();
        Redraw();
        return;
    }
    CUG::OnFeatureChanged(variable);
}

void Ctl_WaveShape::OnControlValueChanged(generic_control* control)
{
    if (control == &m_follower && !m_writing)
    {
        ReadPoints();
        OnShapeTextChanged();
        Redraw();
        return;
    }
    Ctl_SelfDrawing2::OnControlValueChanged(control);
}

void Ctl_WaveShape::OnLButtonDown(CVisualOb* visual, uint32_t /*flags*/, int32_t x, int32_t y)
{
    const CRect client = visual->GetClientRect();
    // Runs from the last point to the first, so where boxes overlap the press takes the one
    // OnPaint frames last, which lies on top.
    for (int32_t k = kPointCount - 1; k >= 0; --k)
    {
        const CPoint p = PointOnArea(m_points[k], client.Width(), client.Height());
        // PtInRect leaves out the right and bottom edges, so the box reaches 3 pixels before the
        // point and 2 after it.
        if (CRect{p.x - 3, p.y - 3, p.x + 3, p.y + 3}.PtInRect({x, y}))
        {
            m_selected = k;
            m_pointer = {x, y};
            m_taken = m_points[k];
            visual->SetCapture();
            // Each move plays at once; the host hears of the drag once, when it is let go.
            UserEdit::Take(this);
            break;
        }
    }
    visual->SetSelected(true);
}

void Ctl_WaveShape::OnMouseMove(CVisualOb* visual, uint32_t /*flags*/, int32_t x, int32_t y)
{
    if (m_selected < 0 || m_selected >= kPointCount)
    {
        return;
    }
    const CRect client = visual->GetClientRect();
    const int32_t w = client.Width();
    const int32_t h = client.Height();
    if (w <= 0 || h <= 0)
    {
        return;
    }
    const int32_t f = m_selected;
    WaveShaperPoint& point = m_points[f];
    // From where the point was taken, not from the last move: the text keeps a tenth of a volt, and
    // rounding each move would let the point drift from the pointer and not come back with it.
    float newX = m_taken.x + float(x - m_pointer.x) / (0.02f * float(w));
    float newY = m_taken.y + float(y - m_pointer.y) / (0.02f * float(h));
    // The end points move only up and down, which keeps the curve spanning the full width.
    if (f == 0)
    {
        newX = 0.0f;
    }
    else if (f == kPointCount - 1)
    {
        newX = 100.0f;
    }
    else
    {
        // Keeps the points in order, at least one unit apart: neighbours at 20 and 40 allow 21 to
        // 39. With low above high, std::clamp would be undefined, hence the test below.
        const float low = m_points[f - 1].x + 1.0f;
        const float high = m_points[f + 1].x - 1.0f;
        // Neighbours closer than two units leave no room: the point keeps its x.
        newX = low <= high ? std::clamp(newX, low, high) : point.x;
    }
    point.x = newX;
    point.y = std::clamp(newY, 0.0f, 100.0f);
    // The text, not m_points, is what lasts: a point left at y 33.4 is 1.66 volts, is written as
    // 1.7, and is then read back from that text.
    SetShapeText(ShapeText(m_points));
}

void Ctl_WaveShape::OnLButtonUp(CVisualOb* /*visual*/, uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/)
{
    // A release that ends no drag must not give up the capture or close an edit.
    if (m_selected < 0)
    {
        return;
    }
    CVisualOb::ReleaseCapture();
    Redraw();
    m_selected = -1;
    UserEdit::LetGo(this);
}

void Ctl_WaveShape::OnHide(CVisualOb* /*visual*/)
{
    // The area can be hidden in the middle of a drag. Clearing the selection stops later moves
    // from dragging the point, and the open edit is closed.
    if (m_selected >= 0)
    {
        m_selected = -1;
        UserEdit::LetGo(this);
    }
}

void Ctl_WaveShape::DrawAxes(CDC& dc, SkinInfo* skin, int32_t w, int32_t h, double scale)
{
    const int32_t cx = w / 2;
    const int32_t cy = h / 2;
    // sx and sy are the pixels for 5 volts. At a scale of 1 the range from -5 to 5 fills the area;
    // a smaller scale leaves a margin around it.
    const double sx = scale * double(w) / 2.0;
    const double sy = scale * double(h) / 2.0;

    CPen pen(PS_SOLID, 1, kGridColour);
    CPen* oldPen = dc.SelectObject(&pen);
    dc.MoveTo(0, cy);
    dc.LineTo(w, cy);
    dc.MoveTo(cx, 0);
    dc.LineTo(cx, h);
    // The diagonal marks output equal to input, the shape that changes nothing.
    dc.MoveTo(0, h);
    dc.LineTo(w, 0);
    // i counts half volts, so there is a tick at each volt; only -10, 0 and 10 divide by 5 and get
    // the longer tick.
    for (int32_t i = -10; i <= 10; i += 2)
    {
        const int32_t d = i % 5 == 0 ? 4 : 2;
        const int32_t ty = int32_t(double(cy) + double(i) * sy / 10.0);
        dc.MoveTo(cx - d, ty);
        dc.LineTo(cx + d, ty);
        const int32_t tx = int32_t(double(cx) + double(i) * sx / 10.0);
        dc.MoveTo(tx, cy + d);
        dc.LineTo(tx, cy - d);
    }
    // GDI cannot delete a pen that is still selected, so the old one goes back before this one is
    // destroyed.
    dc.SelectObject(oldPen);

    SkinFontSelection font(skin, dc, L"tty", -1);
    const int32_t th = dc.GetTextExtent(L"0").cy;
    for (int32_t volts : {-5, -3, 1, 3, 5})
    {
        // Taking off half the text height centres a label on its tick, and the minus sign puts
        // positive volts above the axis.
        dc.TextOut(cx + 4, int32_t(double(cy - th / 2) - double(volts) * sy / 5.0), VoltText(volts));
    }
    const uint32_t oldAlign = dc.SetTextAlign(TA_CENTER);
    for (int32_t volts : {-4, -2, 0, 2, 4})
    {
        dc.TextOut(int32_t(double(cx) + double(volts) * sx / 5.0), cy + 4, VoltText(volts));
    }
    dc.SetTextAlign(oldAlign);
}

void Ctl_WaveShape::OnPaint(CVisualOb* visual, CDC& dc)
{
    const CRect client = visual->GetClientRect();
    const int32_t w = client.Width();
    const int32_t h = client.Height();
    SkinInfo* skin = SkinOf(visual);
    DrawAxes(dc, skin, w, h, 1.0);

    CPen pen(PS_SOLID, 1, kCurveColour);
    CPen* oldPen = dc.SelectObject(&pen);
    CBrush box(kCurveColour);
    for (int32_t k = kPointCount - 1; k >= 0; --k)
    {
        const CPoint p = PointOnArea(m_points[k], w, h);
        if (k == kPointCount - 1)
        {
            dc.MoveTo(p.x, p.y);
        }
        else
        {
            dc.LineTo(p.x, p.y);
        }
    }
    for (const WaveShaperPoint& point : m_points)
    {
        const CPoint p = PointOnArea(point, w, h);
        // FrameRect leaves out the right and bottom edges, so adding 4 gives a box 7 pixels wide
        // with the point in its middle.
        dc.FrameRect(CRect{p.x - 3, p.y - 3, p.x + 4, p.y + 4}, &box);
    }
    dc.SelectObject(oldPen);

    // While a point is held, its position is shown in the same volts that ShapeText writes.
    if (m_selected >= 0 && m_selected < kPointCount)
    {
        const WaveShaperPoint& p = m_points[m_selected];
        SkinFontSelection font(skin, dc, L"tty", -1);
        dc.TextOut(
            0, 0, L"(" + VoltText(double(p.x) * 0.1 - 5.0) + L"," + VoltText(5.0 - double(p.y) * 0.1) + L")");
    }
}

// ------------------------------------------------------------------------------------ Ctl_WaveShape2

Ctl_WaveShape2::Ctl_WaveShape2(Module_Info* moduleType) : Ctl_WaveShape(moduleType) {}

Ctl_WaveShape2::~Ctl_WaveShape2() = default;

double Ctl_WaveShape2::FormulaValue(const std::wstring& formula, double inputVolts)
{
    char narrow[kFormulaCharacters + 1];
    size_t length = 0;
    for (wchar_t c : formula)
    {
        if (length == kFormulaCharacters)
        {
            break;
        }
        // Characters outside ASCII become question marks, so each wide character still takes
        // exactly one place in the buffer.
        narrow[length++] = (c > 0 && c < 128) ? char(c) : '?';
    }
    narrow[length] = '\0';
    Evaluator evaluator;
    evaluator.SetVariable("x", inputVolts);
    double result = 0.0;
    int32_t isAssignment = 0;
    // A formula with an error, or with an infinite or undefined result, counts as 0 volts; the
    // caller can then convert the result to a pixel without further tests.
    if (evaluator.Evaluate(std::string_view(narrow, length), result, isAssignment) != Evaluator::kNoError ||
        !std::isfinite(result))
    {
        return 0.0;
    }
    return result;
}

void Ctl_WaveShape2::BuildPanelContents(CVisualOb* view, intptr_t argument)
{
    if (view == nullptr)
    {
        return;
    }
    view->SetFlags(kVisUserWidth | kVisUserHeight, true);
    auto* stack = new CGroupStack;
    stack->SetSpacing(0, 0);
    stack->SetFlags(kVisCaptionFromParent | kVisFillHeight | kVisOwnedByParent | kVisFillWidth | kVisCentred,
                    true);
    view->AddChild(stack);
    // The stack is passed in place of the view, so the graph becomes its first item and the label
    // below its second.
    Ctl_WaveShape::BuildPanelContents(stack, argument);
    // The formula shows under the graph as a label; a click opens an edit box over it.
    auto* formula = new CMyTextLabel2;
    stack->AddOwnedChild(formula);
    // The label works on the shape variable directly, so text entered there does not pass through
    // SetShapeText.
    formula->m_text.Attach(ShapeValue());
}

void Ctl_WaveShape2::OnLButtonDown(CVisualOb* visual, uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/)
{
    // A press only selects the area; the base version would look for a point to drag, and a
    // formula has none.
    visual->SetSelected(true);
}

void Ctl_WaveShape2::OnPaint(CVisualOb* visual, CDC& dc)
{
    const CRect client = visual->GetClientRect();
    const int32_t w = client.Width();
    const int32_t h = client.Height();
    DrawAxes(dc, SkinOf(visual), w, h, kScale);
    if (w <= 0)
    {
        return;
    }

    const std::wstring formula = GetShapeText();
    const double sy = kScale * double(h) / 2.0;
    CPen pen(PS_SOLID, 1, kCurveColour);
    CPen* oldPen = dc.SelectObject(&pen);
    for (int32_t i = 0; i < w; ++i)
    {
        // The middle column is 0 volts: with a width of 200 and a scale of 1, column 150 gives
        // 2.5. A scale below 1 takes the outer columns past 5 volts.
        const double input = double(i - w / 2) * 10.0 / (kScale * double(w));
        const double output = FormulaValue(formula, input);
        // Far-off values are held where a line to them still reads as leaving the area.
        const double y = std::clamp(double(h) / 2.0 - output * 0.2 * sy + 0.5, -1.0e6, 1.0e6);
        if (i == 0)
        {
            dc.MoveTo(i, int32_t(y));
        }
        else
        {
            dc.LineTo(i, int32_t(y));
        }
    }
    dc.SelectObject(oldPen);
}

CUG* CreateWaveShapeDocObject(Module_Info* moduleType)
{
    return new Ctl_WaveShape(moduleType);
}

CUG* CreateWaveShape2DocObject(Module_Info* moduleType)
{
    return new Ctl_WaveShape2(moduleType);
}
