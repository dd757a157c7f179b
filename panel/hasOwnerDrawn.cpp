/*
 * Gives a module a drawing area on a panel, either as a window of its own or painted as part of
 * the panel. CreateVisual picks the kind and hooks it into the parent; from then on the area
 * forwards showing, painting, mouse and key events to the module through Tell. Notices travel the
 * other way through OnNotify, where TakeModuleNotice handles redraw requests and the module's
 * destruction for both kinds. Sizing is shared too, in PreferredSizeWithin.
 */
#include "panel/hasOwnerDrawn.h"

#include "gui/Notifier.h"

#include <algorithm>

namespace
{
constexpr uint32_t kUserSizeFlags = kVisUserWidth | kVisUserHeight;
} // namespace

// Builds the area, adds it to the parent as an owned child and returns it. Without a parent
// nothing is built and OnVisualCreated is not called.
CVisualOb* hasOwnerDrawn::CreateVisual(CVisualOb* parent)
{
    if (parent == nullptr)
    {
        return nullptr;
    }
    CVisualOb* visual = m_ownWindow ? static_cast<CVisualOb*>(new CMyOwnerDrawn(this))
                                    : static_cast<CVisualOb*>(new CMyOwnerDrawn2(this));
    // The area follows its parent in whether the user may size it; both flags are set or cleared
    // together.
    visual->SetFlags(kUserSizeFlags, parent->HasFlags(kUserSizeFlags));
    visual->SetFlags(kVisRightClickToParent | kVisFillHeight | kVisFillWidth, true);
    parent->AddOwnedChild(visual);
    visual->SetFlags(kVisRepaintOnSize, true);
    // TakeModuleNotice compares a dying notifier with the area's owner source to know that the
    // module has gone.
    visual->WatchOwner(m_source);
    OnVisualCreated(visual);
    return visual;
}

// ------------------------------------------------------------------------------------ both areas

CSize OwnerDrawnArea::PreferredSizeWithin(CVisualOb& area, int32_t maxWidth, int32_t maxHeight) const
{
    const CSize preferred = m_module != nullptr ? m_module->GetPreferredSize() : CSize{1, 1};
    // The limit is applied first and the minimum of 1 last, so a limit of 0 still gives one pixel.
    // A preferred 300 by 200 within 240 by 400 becomes 240 by 200.
    const CSize size{std::max(1, std::min(preferred.cx, maxWidth)),
                     std::max(1, std::min(preferred.cy, maxHeight))};
    return area.ClampMeasuredSize(size.cx, size.cy, size.cx, size.cy, size.cx, size.cy);
}

// Returns true when the notice is used up. Destruction returns false on purpose, so that the base
// class's OnNotify handles it as well.
bool OwnerDrawnArea::TakeModuleNotice(CVisualOb& area, Notifier* source, int32_t code)
{
    if (code == hasOwnerDrawn::kNotifyRedraw)
    {
        area.Invalidate(true);
        return true;
    }
    if (code == kNotifyDestroyed && source != nullptr && source == area.GetOwnerSource())
    {
        // From here on PreferredSizeWithin falls back to 1 by 1 instead of asking the module.
        m_module = nullptr;
    }
    return false;
}

// ------------------------------------------------------------------------------------ own window

void CMyOwnerDrawn::Show()
{
    CWndOb* host = FindHostWindow();
    // The window is created before the module hears OnShow, so the module can already use it
    // there.
    CreateWindowIn(host ? host->GetWindow() : nullptr, GetRectInHostWindow(), 11);
    CVisualOb::Show();
    Tell(&hasOwnerDrawn::OnShow, this);
}

void CMyOwnerDrawn::Hide()
{
    // An area hidden with its panel is hidden again as the panel is taken down: the module hears it once.
    if (IsVisible())
    {
        // Sent before the base call, while the area still counts as visible and its window has not
        // yet been hidden.
        Tell(&hasOwnerDrawn::OnHide, this);
    }
    CWndOb::Hide();
}

CSize CMyOwnerDrawn::Measure(int32_t maxWidth, int32_t maxHeight)
{
    return PreferredSizeWithin(*this, maxWidth, maxHeight);
}

void CMyOwnerDrawn::HandleLButtonDown(uint32_t flags, int32_t x, int32_t y)
{
    // The module gets the event first and the base class second; the button and key handlers of
    // both kinds keep this order.
    Tell(&hasOwnerDrawn::OnLButtonDown, this, flags, x, y);
    CVisualOb::HandleLButtonDown(flags, x, y);
}

void CMyOwnerDrawn::HandleLButtonUp(uint32_t flags, int32_t x, int32_t y)
{
    Tell(&hasOwnerDrawn::OnLButtonUp, this, flags, x, y);
    CVisualOb::HandleLButtonUp(flags, x, y);
}

// Unlike the button and key handlers, this one does not pass the event on to the base class.
void CMyOwnerDrawn::HandleMouseMove(uint32_t flags, int32_t x, int32_t y)
{
    Tell(&hasOwnerDrawn::OnMouseMove, this, flags, x, y);
}

void CMyOwnerDrawn::HandleKeyDown(uint32_t key, uint32_t repeat, uint32_t flags)
{
    Tell(&hasOwnerDrawn::OnKeyDown, this, key, repeat, flags);
    CVisualOb::HandleKeyDown(key, repeat, flags);
}

void CMyOwnerDrawn::HandleKeyUp(uint32_t key, uint32_t repeat, uint32_t flags)
{
    Tell(&hasOwnerDrawn::OnKeyUp, this, key, repeat, flags);
    CVisualOb::HandleKeyUp(key, repeat, flags);
}

void CMyOwnerDrawn::OnPaint(Window& /*window*/, WindowPaint& paint)
{
    // The module draws into a bitmap in memory, which is then copied to the window in one step.
    // The size is at least 1 by 1 because the client area can be empty; if the bitmap cannot be
    // made, this paint draws nothing.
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
    Tell(&hasOwnerDrawn::OnPaint, this, dc);
    // The earlier bitmap goes back into the DC before the pixels are read and before the picture
    // goes out of scope.
    dc.SelectObject(before);
    paint.Blit(picture.Pixels(), picture.Width(), 0, 0, picture.Width(), picture.Height());
}

void CMyOwnerDrawn::OnNotify(Notifier* source, int32_t code, intptr_t arg)
{
    if (!TakeModuleNotice(*this, source, code))
    {
        CWndOb::OnNotify(source, code, arg);
    }
}

// ------------------------------------------------------------------------------------ painted

void CMyOwnerDrawn2::Show()
{
    // The base call comes first, so OnShow reaches the module after the area has been shown; Hide
    // works in the opposite order.
    CPaintObject::Show();
    Tell(&hasOwnerDrawn::OnShow, this);
}

void CMyOwnerDrawn2::Hide()
{
    if (IsVisible())
    {
        Tell(&hasOwnerDrawn::OnHide, this);
    }
    CPaintObject::Hide();
}

CSize CMyOwnerDrawn2::Measure(int32_t maxWidth, int32_t maxHeight)
{
    return PreferredSizeWithin(*this, maxWidth, maxHeight);
}

void CMyOwnerDrawn2::OnPaint(CDC& dc)
{
    // The module draws straight into the panel's DC here, without the bitmap and black fill of the
    // windowed kind.
    Tell(&hasOwnerDrawn::OnPaint, this, dc);
}

void CMyOwnerDrawn2::OnLButtonDown(uint32_t flags, int32_t x, int32_t y)
{
    Tell(&hasOwnerDrawn::OnLButtonDown, this, flags, x, y);
    CPaintObject::OnLButtonDown(flags, x, y);
}

void CMyOwnerDrawn2::OnLButtonUp(uint32_t flags, int32_t x, int32_t y)
{
    Tell(&hasOwnerDrawn::OnLButtonUp, this, flags, x, y);
    CPaintObject::OnLButtonUp(flags, x, y);
}

void CMyOwnerDrawn2::OnMouseMove(uint32_t flags, int32_t x, int32_t y)
{
    // As in the windowed kind, the base class does not get mouse moves.
    Tell(&hasOwnerDrawn::OnMouseMove, this, flags, x, y);
}

void CMyOwnerDrawn2::OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags)
{
    Tell(&hasOwnerDrawn::OnKeyDown, this, key, repeat, flags);
    CPaintObject::OnKeyDown(key, repeat, flags);
}

void CMyOwnerDrawn2::OnKeyUp(uint32_t key, uint32_t repeat, uint32_t flags)
{
    Tell(&hasOwnerDrawn::OnKeyUp, this, key, repeat, flags);
    CPaintObject::OnKeyUp(key, repeat, flags);
}

void CMyOwnerDrawn2::OnChar(uint32_t key, uint32_t repeat, uint32_t flags)
{
    // Tab and Enter are the module's own keys when it takes them: they move no focus then.
    if ((key == VK_TAB || key == VK_RETURN) && GetModule() != nullptr && GetModule()->WantsKey(key))
    {
        // Returning here skips just the base class's handling of the character; OnKeyDown forwards
        // the key press to the module separately.
        return;
    }
    CPaintObject::OnChar(key, repeat, flags);
}

void CMyOwnerDrawn2::OnNotify(Notifier* source, int32_t code, intptr_t arg)
{
    if (!TakeModuleNotice(*this, source, code))
    {
        CPaintObject::OnNotify(source, code, arg);
    }
}
