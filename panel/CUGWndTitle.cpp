/*
 * Turns notifications from one module into the look of its title label. The constructor registers
 * the label as a watcher; OnNotify then stores the selection as caption colours and the two states
 * as style bits, which CurrentIcon, Measure and OnPaint read back. Show replays the selection
 * notification, so a label created after its module was selected still starts in the right
 * colours.
 */
#include "panel/CUGWndTitle.h"

#include "document/CDocOb.h"

#include <algorithm>

namespace
{
// Icon 139, 16 x 16: a red "no entry" ring with a bar, the module is switched off.
void DrawStateIcon(CDC& dc, int32_t x, int32_t y)
{
    constexpr int32_t n = CUGWndTitle::kSmallIconSize;
    CPen ring(PS_SOLID, 2, RGB(200, 0, 0));
    CBrush face(RGB(255, 255, 255));
    CPen* oldPen = dc.SelectObject(&ring);
    CBrush* oldBrush = dc.SelectObject(&face);
    dc.Ellipse(x + 1, y + 1, x + n - 1, y + n - 1);
    dc.MoveTo(x + 4, y + 4);
    dc.LineTo(x + n - 4, y + n - 4);
    // The old brush and pen go back before the local ones are destroyed, because GDI objects must
    // not be deleted while selected.
    dc.SelectObject(oldBrush);
    dc.SelectObject(oldPen);
}
} // namespace

CUGWndTitle::CUGWndTitle(CDocOb* module) : m_module(module)
{
    SetFlags(kVisRightClickToParent | kVisFillWidth, true);
    if (m_module != nullptr)
    {
        m_module->AddWatcher(this);
    }
}

int32_t CUGWndTitle::CurrentIcon() const
{
    // The first state wins over the second, and both win over the icon the caller chose.
    if (m_style & kStateIcon)
    {
        return kStateIconId;
    }
    if (m_style & kSecondStateStyle)
    {
        return kSecondStateIconId;
    }
    return m_iconId;
}

void CUGWndTitle::Show()
{
    CMyTextLabel::Show();
    OnNotify(m_module, kNotifySelected, 0);
}

void CUGWndTitle::OnNotify(Notifier* source, int32_t code, intptr_t arg)
{
    if (code == kNotifySelected)
    {
        if (GetViewType() == kStructureView)
        {
            const bool selected = m_module != nullptr && m_module->IsSelected();
            m_textColour = selected ? kActiveCaptionText : kInactiveCaptionText;
            m_backColour = selected ? kActiveCaption : kInactiveCaption;
            Invalidate(false);
        }
        return;
    }
    if (code == kNotifyFirstState || code == kNotifySecondState)
    {
        // A null argument counts as off.
        const bool on = arg != 0 && *reinterpret_cast<const bool*>(arg);
        SetStyleBit(code == kNotifyFirstState ? kStateIcon : kSecondStateStyle, on);
        return;
    }
    if (code == kNotifyDestroyed && source == m_module)
    {
        // The pointer is dropped before the base call, so a later Show or notification cannot
        // reach the destroyed module.
        m_module = nullptr;
    }
    CMyTextLabel::OnNotify(source, code, arg);
}

void CUGWndTitle::OnPaint(CDC& dc)
{
    CMyTextLabel::OnPaint(dc);
    // Only icon 139 has a picture.
    if (CurrentIcon() != kStateIconId)
    {
        return;
    }
    const CVisualOb* parent = GetParent();
    // The right end is taken from the parent's width when there is one, since the label may be
    // narrower than the bar.
    const int32_t width = parent != nullptr ? parent->GetClientRect().Width() : GetClientRect().Width();
    DrawStateIcon(dc, width - kSmallIconSize, 0);
}

CSize CUGWndTitle::Measure(int32_t maxWidth, int32_t maxHeight)
{
    CSize size = CMyTextLabel::Measure(maxWidth, maxHeight);
    size.cx = std::max(size.cx, 6);
    if (m_iconId != 0 || (m_style & kStateIcon))
    {
        size.cx += kSmallIconSize;
    }
    return ClampMeasuredSize(size.cx, size.cy, size.cx, size.cy, 0, 0);
}
