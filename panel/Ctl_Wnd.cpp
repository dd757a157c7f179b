#include "panel/Ctl_Wnd.h"

#include "catalogue/HeldForView.h"
#include "document/CDocOb.h"

Ctl_Wnd::Ctl_Wnd(CDocOb* module, const CRect& rect)
    : CBorder(dynamic_cast<VisualOwner*>(module)), m_module(module)
{
    SetFlags(kFlags, true);
    SetRect(rect);
    if (m_module != nullptr)
    {
        // The view drops the frame when the module goes.
        WatchOwner(m_module);
        SetFlags(kVisSelected, m_module->IsSelected());
    }
}

int32_t Ctl_Wnd::FramedView() const
{
    const int32_t view = GetViewType();
    return view != 0 ? view : kStructureView;
}

void Ctl_Wnd::OnNotify(Notifier* source, int32_t code, intptr_t arg)
{
    if (code == kNotifyText)
    {
        return;
    }
    if (code == kNotifyRectChanged && m_module != nullptr && source == m_module)
    {
        // Only the rectangle of the frame's own view moves it.
        if (arg == FramedView())
        {
            SetRect(GetRect());
        }
        return;
    }
    if (code == kNotifyDestroyed && source == m_module)
    {
        m_module = nullptr; // a frame outside any view stays behind without it
    }
    CBorder::OnNotify(source, code, arg);
}

void Ctl_Wnd::SetRect(const CRect& rect)
{
    if (m_module != nullptr)
    {
        m_module->SetRect(FramedView(), {rect.left, rect.top, rect.right, rect.bottom});
    }
    // The base compares with the rectangle it last had, not the module's new one.
    m_settingRect = true;
    CBorder::SetRect(rect);
    m_settingRect = false;
}

CRect Ctl_Wnd::GetRect() const
{
    if (m_module == nullptr || m_settingRect)
    {
        return CBorder::GetRect();
    }
    const DocRect r = HeldForView(m_module->GetRect(FramedView()));
    return {r.left, r.top, r.right, r.bottom};
}

void Ctl_Wnd::OnPaint(CDC& dc)
{
    dc.FillSolidRect(GetClientRect(), GetSysColor(COLOR_BTNFACE));
    CBorder::OnPaint(dc);
}

void Ctl_Wnd::OnLButtonDblClk(uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/)
{
    if (m_module != nullptr)
    {
        m_module->OpenStructureWindow();
    }
}
