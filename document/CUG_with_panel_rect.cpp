/*
 * Serves the panel view's rectangle from a field of its own and hands other views to CUG; the new
 * rectangle is stored before watchers are notified, so they read the current one.
 */
#include "document/CUG_with_panel_rect.h"

#include "platform/mfc/CArchive.h"

DocRect CUG_with_panel_rect::GetRect(int32_t view) const
{
    return view == kPanelView ? m_panelRect : CUG::GetRect(view);
}

void CUG_with_panel_rect::SetRect(int32_t view, const DocRect& rect)
{
    if (view != kPanelView)
    {
        CUG::SetRect(view, rect);
        return;
    }
    if (rect != m_panelRect)
    {
        m_panelRect = rect;
        NotifyAll(kNotifyRectChanged, view);
    }
}

DocRect CUG_with_panel_rect::ReadPanelRect(CArchive& ar)
{
    DocRect rect;
    ar >> rect.left >> rect.top >> rect.right >> rect.bottom;
    return rect;
}
