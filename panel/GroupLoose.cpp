/*
 * Keeps freely placed children together as one group that paints them and passes their redraw
 * requests up to the parent. Its size comes from the extent of the children.
 */
#include "panel/GroupLoose.h"

#include <algorithm>
#include <climits>

void GroupLoose::MoveChildrenToOrigin()
{
    if (Children().empty())
    {
        return;
    }
    // Children with left edges at 10 and 25 end up at 0 and 15, so their spacing is kept.
    int32_t left = INT32_MAX;
    int32_t top = INT32_MAX;
    for (const CVisualOb* child : Children())
    {
        left = std::min(left, child->GetRect().left);
        top = std::min(top, child->GetRect().top);
    }
    for (CVisualOb* child : Children())
    {
        CRect r = child->GetRect();
        r.OffsetRect(-left, -top);
        child->SetRect(r);
    }
}

CSize GroupLoose::Measure(int32_t maxWidth, int32_t maxHeight)
{
    for (CVisualOb* child : Children())
    {
        child->Measure(maxWidth, maxHeight);
    }
    const CPoint extent = GetChildrenExtent();
    return ClampMeasuredSize(extent.x, extent.y, INT32_MAX, INT32_MAX, 0, 0);
}

void GroupLoose::Paint(CDC& dc)
{
    PaintChildren(dc);
}

void GroupLoose::Invalidate(bool /*erase*/)
{
    InvalidateRect(GetClientRect());
}

void GroupLoose::InvalidateRect(const CRect& rect)
{
    if (!IsVisible() || GetParent() == nullptr)
    {
        return;
    }
    CRect r = rect;
    // Children of the parent use its coordinates: with the group at (10, 20), an area starting at
    // (0, 0) is passed on as starting at (10, 20).
    r.OffsetRect(GetRect().left, GetRect().top);
    GetParent()->InvalidateRect(r);
}
