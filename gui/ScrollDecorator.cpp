/*
 * Shows one child view through a child window and lets bars, wheel and key input move over it.
 * Layout runs from Measure to SetRect, which sizes the child and then works out the bars from the
 * content size. Bar and wheel input goes through Step, which limits the move, to
 * SetScrollPosition, which stores the offset, shifts the window and tells the child. Mouse
 * handlers find their target from window coordinates, then add the scroll offset to map the point
 * into that target.
 */
#include "gui/ScrollDecorator.h"

ScrollDecorator::ScrollDecorator(VisualOwner* owner) : CWndOb(owner)
{
    SetFlags(kVisFillWidth | kVisOwnedByParent | kVisFillHeight, true);
}

void ScrollDecorator::SetChild(CVisualOb* child)
{
    while (!Children().empty())
        RemoveChild(Children().front());
    if (child)
        AddChild(child);
}

// Without a host window, or when the child window cannot be created, nothing is marked as shown
// and the bars stay as they were.
void ScrollDecorator::Show()
{
    CWndOb* host = FindHostWindow();
    if (host == nullptr || !CreateWindowIn(host->GetWindow(), GetRectInHostWindow(), 1))
        return;
    CVisualOb::Show();
    UpdateScrollBars();
    EnableToolTips();
}

void ScrollDecorator::SetRect(const CRect& rect)
{
    // The child gets its full measured size at the origin, not the visible size. This comes before
    // UpdateScrollBars, which reads the new rectangle and the extent of the content.
    if (CVisualOb* child = GetChild())
    {
        const CSize m = child->GetMeasuredSize();
        child->SetRect({0, 0, m.cx, m.cy});
    }
    CWndOb::SetRect(rect);
    UpdateScrollBars();
}

CSize ScrollDecorator::Measure(int32_t /*maxWidth*/, int32_t /*maxHeight*/)
{
    // The child is measured in each mode, even where the result is not used here, because SetRect
    // later reads its measured size.
    CSize content;
    if (CVisualOb* child = GetChild())
        content = child->Measure(20000, 20000);
    if (m_contentMode != 3)
        return ClampMeasuredSize(kBarWidth, kBarHeight, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN);
    // The plug-in's largest view.
    int32_t w = std::min(content.cx, 100000);
    int32_t h = std::min(content.cy, 100000);
    // A capped width needs a horizontal bar, which takes height: content of 120000 by 500 gives
    // 100000 by 517.
    if (w < content.cx)
        h += kBarHeight;
    if (h < content.cy)
        w += kBarWidth;
    return ClampMeasuredSize(w, h, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN);
}

// A negative mode uses the child's measured size, mode 1 the frame's own size, so that nothing
// overflows, and other modes the extent of the child's own children.
CSize ScrollDecorator::ContentSize() const
{
    const CVisualOb* child = GetChild();
    if (m_contentMode < 0)
        return child ? child->GetMeasuredSize() : CSize{};
    if (m_contentMode == 1)
        return {GetRect().Width(), GetRect().Height()};
    if (child == nullptr)
        return {};
    const CPoint extent = child->GetChildrenExtent();
    return {extent.x, extent.y};
}

void ScrollDecorator::UpdateScrollBars()
{
    const int32_t w = GetRect().Width();
    const int32_t h = GetRect().Height();
    const CSize content = ContentSize();
    bool horizontal = true;
    bool vertical = true;
    if (w < content.cx || h < content.cy)
    {
        // An overflow no larger than a bar's thickness gets no bar on that axis: in a view 100
        // wide, content of 117 shows none and content of 118 does.
        if (w + kBarWidth >= content.cx)
            horizontal = false;
        if (h + kBarHeight >= content.cy)
            vertical = false;
    }
    else
    {
        horizontal = vertical = false;
    }
    // A bar away from its start stays, so the content can be scrolled back.
    horizontal = horizontal || m_scroll.x != 0;
    vertical = vertical || m_scroll.y != 0;
    m_horizontal = horizontal;
    m_vertical = vertical;
    const int32_t clientW = w - (vertical ? kBarWidth : 0);
    const int32_t clientH = h - (horizontal ? kBarHeight : 0);
    const int32_t overflowX = content.cx - clientW;
    const int32_t overflowY = content.cy - clientH;
    // The range is the overflow plus a page of a quarter of it. An overflow of 400 gives page 100
    // and range 500, so Limit returns 401.
    m_pageX = overflowX / 4;
    m_rangeX = overflowX + overflowX / 4;
    m_pageY = overflowY / 4;
    m_rangeY = overflowY + overflowY / 4;
    SetScrollPosition(std::max(0, m_scroll.x), std::max(0, m_scroll.y));
}

void ScrollDecorator::SetScrollPosition(int32_t x, int32_t y)
{
    const CPoint old = m_scroll;
    m_scroll = {x, y};
    // The offset is already stored at this point, so a position set before the window exists is
    // kept, though the child is not notified of it.
    if (GetChild() == nullptr || old == m_scroll || GetWindow() == nullptr)
        return;
    GetWindow()->ScrollBy(old.x - x, old.y - y);
    // The array lives on the stack, so the child must copy the two values during the call.
    int32_t position[2] = {x, y};
    GetChild()->OnNotify(nullptr, 13, reinterpret_cast<intptr_t>(position));
}

void ScrollDecorator::Step(int32_t bar, int32_t step, int32_t clampEnd)
{
    const int32_t cur = bar == kVertical ? m_scroll.y : m_scroll.x;
    // Holds the new position between 0 and clampEnd: at 390 with an end of 400, a step of 120
    // becomes 10. The inner max keeps the bounds in order when clampEnd is negative, as it is for
    // the wheel when Limit is 0.
    step = std::clamp(step, -cur, std::max(-cur, clampEnd - cur));
    if (step == 0)
        return;
    if (bar == kVertical)
        SetScrollPosition(m_scroll.x, cur + step);
    else
        SetScrollPosition(cur + step, m_scroll.y);
}

void ScrollDecorator::OnScroll(int32_t bar, int32_t code, int32_t pos)
{
    if (!BarShown(bar))
        return;
    const int32_t cur = bar == kVertical ? m_scroll.y : m_scroll.x;
    const int32_t limit = Limit(bar);
    const int32_t page = RangeEnd(bar) - limit;
    int32_t step = 0;
    switch (code)
    {
        case kLineUp:
            step = -kLineStep;
            break;
        case kLineDown:
            step = kLineStep;
            break;
        case kPageUp:
            step = -page;
            break;
        case kPageDown:
            step = page;
            break;
        case kThumbTrack:
            // The thumb's absolute position is turned into a difference, so that Step limits it
            // like the other moves.
            step = pos - cur;
            break;
        default:
            break;
    }
    Step(bar, step, limit);
}

bool ScrollDecorator::OnMouseWheel(Window& /*window*/, int32_t delta, bool horizontal, int32_t x, int32_t y)
{
    // A control under the pointer that takes the wheel turns instead of the view scrolling.
    if (!horizontal)
    {
        for (CVisualOb* target = HitTest(x, y); target != nullptr && target != this;
             target = target->GetParent())
        {
            if (!target->WantsMouse())
                continue;
            const CPoint p = MapPointTo(target, {x + m_scroll.x, y + m_scroll.y});
            if (target->HandleMouseWheel(int16_t(delta), p.x, p.y))
                return true;
        }
    }
    // One notch moves 120 pixels; the wheel stops one pixel short of the limit.
    const int32_t bar = horizontal ? kHorizontal : kVertical;
    const int32_t step = horizontal ? int16_t(delta) : -int16_t(delta);
    Step(bar, step, Limit(bar) - 1);
    return false;
}

void ScrollDecorator::OnPaint(Window& /*window*/, WindowPaint& paint)
{
    PaintTiled(paint, m_scroll);
}

void ScrollDecorator::OnLButtonDown(Window& /*window*/, uint32_t flags, int32_t x, int32_t y)
{
    m_lastMouse = {x, y};
    CVisualOb* target = HitTest(x, y);
    while (target && !target->WantsMouse())
        target = target->GetParent();
    if (target == nullptr)
        return;
    const CPoint p = MapPointTo(target, {x + m_scroll.x, y + m_scroll.y});
    target->HandleLButtonDown(flags, p.x, p.y);
}

void ScrollDecorator::OnLButtonUp(Window& /*window*/, uint32_t flags, int32_t x, int32_t y)
{
    // The capturing control comes first, so a release reaches the control being dragged even when
    // the pointer has left it.
    CVisualOb* target = GetCapture();
    if (target == nullptr)
        target = HitTest(x, y);
    if (target == nullptr)
        return;
    const CPoint p = MapPointTo(target, {x + m_scroll.x, y + m_scroll.y});
    target->HandleLButtonUp(flags, p.x, p.y);
}

void ScrollDecorator::OnMouseMove(Window& /*window*/, uint32_t flags, int32_t x, int32_t y)
{
    m_lastMouse = {x, y};
    DispatchMouseMove(flags, x, y);
}

void ScrollDecorator::OnChar(Window& window, uint32_t key, uint32_t repeat, uint32_t flags)
{
    // The space character is swallowed here and does not reach the base class.
    if (key != VK_SPACE)
        CWndOb::OnChar(window, key, repeat, flags);
}

void ScrollDecorator::OnKeyDown(Window& /*window*/, uint32_t key, uint32_t repeat, uint32_t flags)
{
    KeyDownToFocus(key, repeat, flags);
}

void ScrollDecorator::OnKillFocus(Window& /*window*/)
{
    // A drag always ends, even when the keyboard goes elsewhere mid-drag.
    ReleaseCaptured();
}
