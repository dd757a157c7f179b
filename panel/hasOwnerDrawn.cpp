#include "panel/hasOwnerDrawn.h"

#include "gui/Notifier.h"

#include <algorithm>

namespace
{
constexpr uint32_t kUserSizeFlags = kVisUserWidth | kVisUserHeight;

// Kept as the area's measured size: its group lays it out from that.
CSize PreferredSizeWithin(CVisualOb& area, hasOwnerDrawn* module, int32_t maxWidth, int32_t maxHeight)
{
    const CSize preferred = module != nullptr ? module->GetPreferredSize() : CSize{1, 1};
    const CSize size{std::max(1, std::min(preferred.cx, maxWidth)),
                     std::max(1, std::min(preferred.cy, maxHeight))};
    return area.ClampMeasuredSize(size.cx, size.cy, size.cx, size.cy, size.cx, size.cy);
}

// A redraw request is the area's to carry out; the module going is remembered, since it is
// mid-destruction and must not be called back. Answers whether the notice was taken here.
bool TakeModuleNotice(CVisualOb& area, hasOwnerDrawn*& module, Notifier* source, int32_t code)
{
    if (code == hasOwnerDrawn::kNotifyRedraw)
    {
        area.Invalidate(true);
        return true;
    }
    if (code == kNotifyDestroyed && source != nullptr && source == area.GetOwnerSource())
    {
        module = nullptr;
    }
    return false;
}
} // namespace

CVisualOb* hasOwnerDrawn::CreateVisual(CVisualOb* parent)
{
    if (parent == nullptr)
    {
        return nullptr;
    }
    CVisualOb* visual = m_ownWindow ? static_cast<CVisualOb*>(new CMyOwnerDrawn(this))
                                    : static_cast<CVisualOb*>(new CMyOwnerDrawn2(this));
    visual->SetFlags(kUserSizeFlags, parent->HasFlags(kUserSizeFlags));
    visual->SetFlags(kVisRightClickToParent | kVisFillHeight | kVisFillWidth, true);
    parent->AddOwnedChild(visual);
    visual->SetFlags(kVisRepaintOnSize, true);
    visual->WatchOwner(m_source);
    OnVisualCreated(visual);
    return visual;
}

// ------------------------------------------------------------------------------------ own window

void CMyOwnerDrawn::Show()
{
    CWndOb* host = FindHostWindow();
    CreateWindowIn(host ? host->GetWindow() : nullptr, GetRectInHostWindow(), 11);
    CVisualOb::Show();
    if (m_module != nullptr)
    {
        m_module->OnShow(this);
    }
}

void CMyOwnerDrawn::Hide()
{
    if (m_module != nullptr)
    {
        m_module->OnHide(this);
    }
    CWndOb::Hide();
}

CSize CMyOwnerDrawn::Measure(int32_t maxWidth, int32_t maxHeight)
{
    return PreferredSizeWithin(*this, m_module, maxWidth, maxHeight);
}

void CMyOwnerDrawn::HandleLButtonDown(uint32_t flags, int32_t x, int32_t y)
{
    if (m_module != nullptr)
    {
        m_module->OnLButtonDown(this, flags, x, y);
    }
    CVisualOb::HandleLButtonDown(flags, x, y);
}

void CMyOwnerDrawn::HandleLButtonUp(uint32_t flags, int32_t x, int32_t y)
{
    if (m_module != nullptr)
    {
        m_module->OnLButtonUp(this, flags, x, y);
    }
    CVisualOb::HandleLButtonUp(flags, x, y);
}

void CMyOwnerDrawn::HandleMouseMove(uint32_t flags, int32_t x, int32_t y)
{
    if (m_module != nullptr)
    {
        m_module->OnMouseMove(this, flags, x, y);
    }
}

void CMyOwnerDrawn::HandleKeyDown(uint32_t key, uint32_t repeat, uint32_t flags)
{
    if (m_module != nullptr)
    {
        m_module->OnKeyDown(this, key, repeat, flags);
    }
    CVisualOb::HandleKeyDown(key, repeat, flags);
}

void CMyOwnerDrawn::HandleKeyUp(uint32_t key, uint32_t repeat, uint32_t flags)
{
    if (m_module != nullptr)
    {
        m_module->OnKeyUp(this, key, repeat, flags);
    }
    CVisualOb::HandleKeyUp(key, repeat, flags);
}

void CMyOwnerDrawn::OnPaint(Window& /*window*/, WindowPaint& paint)
{
    const CRect client = GetClientRect();
    CBitmap picture;
    if (!picture.CreateDIBSection(std::max(1, client.Width()), std::max(1, client.Height())))
    {
        return;
    }
    // The window's background brush is black.
    picture.Fill(0);
    CDC dc;
    dc.CreateCompatibleDC();
    CBitmap* before = dc.SelectObject(&picture);
    if (m_module != nullptr)
    {
        m_module->OnPaint(this, dc);
    }
    dc.SelectObject(before);
    paint.Blit(picture.Pixels(), picture.Width(), 0, 0, picture.Width(), picture.Height());
}

void CMyOwnerDrawn::OnNotify(Notifier* source, int32_t code, intptr_t arg)
{
    if (!TakeModuleNotice(*this, m_module, source, code))
    {
        CWndOb::OnNotify(source, code, arg);
    }
}

// ------------------------------------------------------------------------------------ painted

void CMyOwnerDrawn2::Show()
{
    CPaintObject::Show();
    if (m_module != nullptr)
    {
        m_module->OnShow(this);
    }
}

void CMyOwnerDrawn2::Hide()
{
    if (m_module != nullptr)
    {
        m_module->OnHide(this);
    }
    CPaintObject::Hide();
}

CSize CMyOwnerDrawn2::Measure(int32_t maxWidth, int32_t maxHeight)
{
    return PreferredSizeWithin(*this, m_module, maxWidth, maxHeight);
}

void CMyOwnerDrawn2::OnPaint(CDC& dc)
{
    if (m_module != nullptr)
    {
        m_module->OnPaint(this, dc);
    }
}

void CMyOwnerDrawn2::OnLButtonDown(uint32_t flags, int32_t x, int32_t y)
{
    if (m_module != nullptr)
    {
        m_module->OnLButtonDown(this, flags, x, y);
    }
    CPaintObject::OnLButtonDown(flags, x, y);
}

void CMyOwnerDrawn2::OnLButtonUp(uint32_t flags, int32_t x, int32_t y)
{
    if (m_module != nullptr)
    {
        m_module->OnLButtonUp(this, flags, x, y);
    }
    CPaintObject::OnLButtonUp(flags, x, y);
}

void CMyOwnerDrawn2::OnMouseMove(uint32_t flags, int32_t x, int32_t y)
{
    if (m_module != nullptr)
    {
        m_module->OnMouseMove(this, flags, x, y);
    }
}

void CMyOwnerDrawn2::OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags)
{
    if (m_module != nullptr)
    {
        m_module->OnKeyDown(this, key, repeat, flags);
    }
    CPaintObject::OnKeyDown(key, repeat, flags);
}

void CMyOwnerDrawn2::OnKeyUp(uint32_t key, uint32_t repeat, uint32_t flags)
{
    if (m_module != nullptr)
    {
        m_module->OnKeyUp(this, key, repeat, flags);
    }
    CPaintObject::OnKeyUp(key, repeat, flags);
}

void CMyOwnerDrawn2::OnNotify(Notifier* source, int32_t code, intptr_t arg)
{
    if (!TakeModuleNotice(*this, m_module, source, code))
    {
        CPaintObject::OnNotify(source, code, arg);
    }
}
