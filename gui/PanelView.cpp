#include "gui/PanelView.h"

bool CMyView_base::s_snapToGrid = false;

CMyView_base::CMyView_base(Notifier* container) : m_container(container)
{
    if (m_container)
        m_container->AddWatcher(this);
}

CMyView_base::~CMyView_base()
{
    if (m_container)
        m_container->RemoveWatcher(this);
}

void CMyView_base::OnNotify(Notifier* source, int32_t code, intptr_t arg)
{
    if (code == kNotifyDestroyed && source == m_container)
        m_container = nullptr;
    if (code == kNotifyChildRemoved)
    {
        // The first child showing the removed module goes.
        for (CVisualOb* child : Children())
        {
            if (child->Shows(arg))
            {
                DestroyChild(child);
                break;
            }
        }
        return;
    }
    if (code == 20)
    {
        for (CVisualOb* child : std::vector<CVisualOb*>(Children()))
        {
            if (child->IsVisible())
            {
                child->Hide();
                child->Show();
            }
        }
        Invalidate(false);
        return;
    }
    CPaintObject::OnNotify(source, code, arg);
}

void CMyView_base::OnChildClicked(CVisualOb* child, bool takeFocus, intptr_t /*arg*/)
{
    if (takeFocus)
    {
        if (child && child->AcceptsFocus())
            child->SetFocus();
        else
            SetFocus();
    }
    Moved() = false;
}

void CMyView_base::Show()
{
    const std::vector<CVisualOb*> children = Children();
    for (size_t i = children.size(); i-- > 0;)
    {
        CVisualOb* child = children[i];
        CRect r = child->GetRect();
        if (r.IsRectEmpty())
        {
            const CSize m = child->Measure(20000, 20000);
            r.right = r.left + m.cx;
            r.bottom = r.top + m.cy;
        }
        else
        {
            const CSize m = child->Measure(r.Width(), r.Height());
            // A user-sized control keeps its size unless its content needs more.
            if (r.Width() < m.cx || !child->HasFlags(kVisUserWidth))
                r.right = r.left + m.cx;
            if (r.Height() < m.cy || !child->HasFlags(kVisUserHeight))
                r.bottom = r.top + m.cy;
        }
        if (child->HasFlags(kVisFillWidth))
            r.right = r.left + GetRect().Width() + 16;
        child->SetRect(r);
    }
    CPaintObject::Show();
}

CMyView::CMyView(Notifier* container) : CMyView_base(container)
{
    SetFlags(0x10990, true);
}

CSize CMyView::Measure(int32_t /*maxWidth*/, int32_t /*maxHeight*/)
{
    const std::vector<CVisualOb*>& children = Children();
    for (size_t i = children.size(); i-- > 0;)
        children[i]->Measure(20000, 20000);
    return ClampMeasuredSize(7000, 7000, 7000, 7000, 7000, 7000);
}

void CMyView::OnPaint(CDC& dc)
{
    if (!IsVisible())
        return;
    CRect clip;
    dc.GetClipBox(&clip);
    dc.FillSolidRect(clip, GetViewType() == kPanelView || GetViewType() == kStructureView
                               ? RGB(0, 0, 0)
                               : GetSysColor(COLOR_WINDOW));
}
