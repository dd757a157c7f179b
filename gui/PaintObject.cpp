/*
 * Implements painted objects that report changed areas to their parent, plus a one-child frame and
 * a fixed placeholder. State changes such as showing, moving or selecting go to CVisualOb and are
 * paired with a repaint request for m_painted, the last known rect in the parent's coordinates.
 * Requests climb level by level through InvalidateRect, and a hidden level stops them.
 */
#include "gui/PaintObject.h"

#include "gui/WndOb.h"

void CPaintObject::RepaintInParent(const CRect& rect)
{
    if (GetParent())
        GetParent()->InvalidateRect(rect);
}

void CPaintObject::Invalidate(bool /*erase*/)
{
    RepaintInParent(m_painted);
}

void CPaintObject::InvalidateRect(const CRect& rect)
{
    if (!IsVisible() || GetParent() == nullptr)
        return;
    CRect r = rect;
    // Moves the rect from this object's coordinates to the parent's: with the origin at (10, 20),
    // (0, 0, 5, 5) becomes (10, 20, 15, 25).
    r.OffsetRect(GetRect().left, GetRect().top);
    GetParent()->InvalidateRect(r);
}

void CPaintObject::Paint(CDC& dc)
{
    OnPaint(dc);
    PaintChildren(dc);
}

void CPaintObject::Show()
{
    m_painted = GetRect();
    CVisualOb::Show();
    RepaintInParent(m_painted);
}

void CPaintObject::Hide()
{
    if (!IsVisible())
        return;
    RepaintInParent(m_painted);
    CVisualOb::Hide();
}

void CPaintObject::SetRect(const CRect& rect)
{
    if (rect == m_painted)
        return;
    CRect both;
    // The union needs the old m_painted, so it comes before the assignment: a move from (0, 0, 10,
    // 10) to (20, 0, 30, 10) repaints (0, 0, 30, 10).
    both.UnionRect(m_painted, rect);
    const CRect old = GetRect();
    m_painted = rect;
    CVisualOb::SetRect(rect);
    if (old.left != rect.left || old.top != rect.top)
        MoveChildrenBy(rect.left - old.left, rect.top - old.top);
    // One repaint covers the old place and the new one.
    if (IsVisible())
        RepaintInParent(both);
}

void CPaintObject::BringToFront()
{
    CVisualOb::BringToFront();
    RepaintInParent(m_painted);
}

void CPaintObject::SendToBack()
{
    CVisualOb::SendToBack();
    RepaintInParent(m_painted);
}

void CPaintObject::SetSelected(bool on)
{
    if (IsSelected() == on)
        return;
    CVisualOb::SetSelected(on);
    RepaintInParent(m_painted);
}

void CPaintObject::OnNotify(Notifier* source, int32_t code, intptr_t arg)
{
    if (code != kNotifySelected && code != 36)
    {
        CVisualOb::OnNotify(source, code, arg);
        return;
    }
    // Read before the base call, which may change the selection; the repaint is then for a real
    // change and not for a repeated code.
    const bool before = IsSelected();
    CVisualOb::OnNotify(source, code, arg);
    if (before != (arg != 0) && HasFlags(kVisRepaintOnSelect))
        RepaintInParent(m_painted);
}

bool CPaintObject::WantsKey(uint32_t key, uint32_t character) const
{
    // Ctrl+Tab and Ctrl+Enter are shortcuts, the host's.
    const bool moves = (key == VK_TAB || key == VK_RETURN || character == VK_TAB || character == VK_RETURN) &&
                       !IsKeyDown(VK_CONTROL);
    // A negative tab order keeps Tab and Enter from being claimed here; the base class then
    // decides.
    return (moves && GetTabOrder() >= 0) || CVisualOb::WantsKey(key, character);
}

void CPaintObject::SetFocus()
{
    CVisualOb* focused = FocusedInTree();
    if (focused == this)
        return;
    // Takes the keyboard away from a window control, so that keys reach painted objects through the
    // host window.
    if (dynamic_cast<CWndOb*>(focused) != nullptr)
    {
        if (CWndOb* host = FindHostWindow())
            host->FocusWindow();
    }
    CVisualOb::SetFocus();
}

// ------------------------------------------------------------------------------------ CBorder

void CBorder::SetFramed(CVisualOb* child)
{
    // Reads the front again on each turn because the list shrinks. Clearing it first keeps
    // GetFramed, which answers the front child, on the new one.
    while (!Children().empty())
        RemoveChild(Children().front());
    if (child)
        AddChild(child);
}

void CBorder::SetRect(const CRect& rect)
{
    CPaintObject::SetRect(rect);
    if (CVisualOb* child = GetFramed())
    {
        const int32_t m = Margin();
        // Coordinates are relative to the border: a 100 x 50 frame with margin 1 gives the child
        // (1, 1, 99, 49).
        child->SetRect({m, m, rect.Width() - m, rect.Height() - m});
    }
}

CSize CBorder::Measure(int32_t maxWidth, int32_t maxHeight)
{
    const int32_t m = Margin();
    CSize inner;
    if (CVisualOb* child = GetFramed())
        inner = child->Measure(maxWidth - m, maxHeight - m);
    return ClampMeasuredSize(inner.cx + 2 * m, inner.cy + 2 * m, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN);
}

void CBorder::OnChildRectChanged(CVisualOb* child)
{
    if (!HasFlags(kVisSizeFollowsChild) || child == nullptr)
        return;
    const int32_t m = Margin();
    const CRect own = GetRect();
    const CRect c = child->GetRect();
    const CRect next{own.left, own.top, own.left + c.Width() + 2 * m, own.top + c.Height() + 2 * m};
    // Calls the base SetRect, since CBorder's own would set the child's rect again from inside the
    // child's change.
    if (next != own)
        CPaintObject::SetRect(next);
}

void CBorder::OnPaint(CDC& dc)
{
    const CRect r = GetClientRect();
    const int32_t w = r.Width();
    const int32_t h = r.Height();
    CPen shadow(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
    CPen light(PS_SOLID, 1, RGB(0xB4, 0xB4, 0xB4));
    CPen* before = dc.SelectObject(&shadow);
    const CPoint dark[] = {{w - 1, 0}, {w - 1, h - 1}, {0, h - 1}};
    dc.Polyline(dark, 3);
    dc.SelectObject(&light);
    const CPoint lit[] = {{0, h - 1}, {0, 0}, {w - 1, 0}};
    dc.Polyline(lit, 3);
    // The pens are locals, so the former pen goes back before they are destroyed.
    dc.SelectObject(before);
}

// ------------------------------------------------------------------------------------ placeholder

kvm_gui_placeholder::kvm_gui_placeholder(VisualOwner* owner) : CPaintObject(owner)
{
    SetFlags(kVisUserWidth | kVisFillWidth | kVisUserHeight | kVisFillHeight, true);
}

CSize kvm_gui_placeholder::Measure(int32_t maxWidth, int32_t maxHeight)
{
    (void)maxWidth;
    (void)maxHeight;
    return ClampMeasuredSize(20, 20, 20, 20, 20, 20);
}

void kvm_gui_placeholder::OnPaint(CDC& dc)
{
    CRect r = GetClientRect();
    CBrush green(RGB(0x00, 0xAD, 0x00));
    dc.FillRect(r, &green);
    dc.SetTextAlign(0);
    // Save and restore confine the clip to this text; -1 names the latest saved state.
    dc.SaveDC();
    dc.IntersectClipRect(r);
    dc.DrawText(L"KVM Missing", &r, 0);
    dc.RestoreDC(-1);
}
