/*
 * Shows a shared text and, on a click or Enter, lays a CMyEdit2 over itself as an owned child. The
 * box is attached to the variables behind this label's own controls, so both work on the same
 * text, style and line mode. Editor looks the box up among the children, which is how OpenEditor
 * keeps to one box at a time.
 */
#include "panel/CMyTextLabel2.h"

#include "gui/Skins.h"
#include "panel/CMyBmpCtrl3.h"
#include "panel/CMyEdit2.h"

#include <algorithm>

namespace
{
constexpr int32_t kInset = 3;
} // namespace

CMyTextLabel2::CMyTextLabel2()
{
    SetFlags(kVisUserWidth | kVisFillWidth | kVisUserHeight | kVisReserved80 | kVisOwnedByParent, true);
}

CMyEdit2* CMyTextLabel2::Editor() const
{
    // The children are searched on each call and no pointer is kept, so a box that has been
    // destroyed leaves nothing stale here.
    for (CVisualOb* child : Children())
    {
        if (auto* edit = dynamic_cast<CMyEdit2*>(child))
            return edit;
    }
    return nullptr;
}

void CMyTextLabel2::OnPaint(CDC& dc)
{
    SkinInfo* skin = PanelSkin();
    SkinFontSelection font(skin, dc, m_style.GetValue(), 0);
    const SkinFontInfo* info = skin ? skin->FindFontByIndex(m_style.GetValue()) : nullptr;
    // Without a skin the font counts as having no background, so nothing is filled.
    const int32_t fontFlags = info ? info->m_flags : SkinFontInfo::kNoBackground;
    uint32_t format = DT_WORDBREAK | DT_NOPREFIX;
    if (fontFlags & SkinFontInfo::kCentred)
        format |= DT_CENTER;
    else if (fontFlags & SkinFontInfo::kRightAligned)
        format |= DT_RIGHT;
    // DT_SINGLELINE overrides the word breaking, and line breaks in the text no longer start a new
    // line.
    if (!m_multiline.GetValue())
        format |= DT_SINGLELINE;
    CRect r = GetClientRect();
    r.DeflateRect(kInset, kInset);
    // A negative background colour also means no fill.
    if (info != nullptr && !(fontFlags & SkinFontInfo::kNoBackground) && info->m_background >= 0)
        dc.FillSolidRect(r, static_cast<COLORREF>(info->m_background));
    // DrawText needs the default left and top alignment, which a DC may have had changed.
    dc.SetTextAlign(0);
    dc.DrawText(m_text.GetValue(), &r, format);
}

CSize CMyTextLabel2::GetMinimumSize() const
{
    SkinInfo* skin = PanelSkin();
    // A sample text is measured and not the label's own, so the minimum size does not change with
    // the content.
    CSize size = MeasureSkinText(
        skin, skin ? skin->FindFontByIndex(m_style.GetValue())->m_category : L"normal", L"8888.8");
    if (GetViewType() == kPanelView)
    {
        // Room for the inset on both sides, as OnPaint takes it off: 40 by 14 becomes 46 by 20.
        size.cx += 2 * kInset;
        size.cy += 2 * kInset;
    }
    return size;
}

CSize CMyTextLabel2::Measure(int32_t maxWidth, int32_t /*maxHeight*/)
{
    CSize size = GetMinimumSize();
    if (HasFlags(kVisUserWidth) || HasFlags(0x20))
        size.cx = std::min(size.cx, maxWidth);
    // The floor of 10 comes after the cut to maxWidth, so a maxWidth of 4 still gives 10.
    size = {std::max(size.cx, 10), std::max(size.cy, 10)};
    return ClampMeasuredSize(size.cx, size.cy, size.cx, size.cy, size.cx, size.cy);
}

void CMyTextLabel2::OnLButtonDown(uint32_t flags, int32_t x, int32_t y)
{
    SetCapture();
    CPaintObject::OnLButtonDown(flags, x, y);
}

void CMyTextLabel2::OnLButtonUp(uint32_t flags, int32_t x, int32_t y)
{
    // The editor opens only if the capture from the press is still held; otherwise the release
    // goes to the base class.
    if (GetCapture() == this)
    {
        ReleaseCapture();
        OpenEditor();
        return;
    }
    CPaintObject::OnLButtonUp(flags, x, y);
}

bool CMyTextLabel2::WantsKey(uint32_t key, uint32_t character) const
{
    // Enter with Ctrl is left to the base class to decide.
    const bool enter = (key == VK_RETURN || character == VK_RETURN) && !IsKeyDown(VK_CONTROL);
    return enter || CPaintObject::WantsKey(key, character);
}

void CMyTextLabel2::OnChar(uint32_t key, uint32_t /*repeat*/, uint32_t /*flags*/)
{
    if (key == VK_RETURN)
    {
        OpenEditor();
        return;
    }
    DefaultChar(key);
}

void CMyTextLabel2::OpenEditor()
{
    // With a box already open a second call changes nothing, and its unsaved typing stays.
    if (Editor() != nullptr)
        return;
    auto* edit = new CMyEdit2;
    edit->SetCloseWhenFocusGoes(true);
    // The values are attached before Show, which reads the text and the font number from them.
    edit->m_text.Attach(m_text.GetVariable());
    edit->m_style.Attach(m_style.GetVariable());
    edit->m_multiline.Attach(m_multiline.GetVariable());
    AddOwnedChild(edit);
    const CRect r = GetClientRect();
    edit->SetRect({0, 0, r.Width(), r.Height()});
    edit->Show();
    if (edit->GetWindow() != nullptr)
        ::SetFocus(edit->GetWindow());
    edit->NotifyParentClicked(false);
}

bool CMyTextLabel2::DescribeFeature(int32_t index, FeatureInfo& info)
{
    switch (index)
    {
        case 2:
            info = {L"Mode", 0, L"Normal,Read-Only", nullptr, 2, 0};
            return true;
        case 3:
            info = {L"Multiline", 4, L"", nullptr, 3, 0};
            return true;
        default:
            return CMyEdit2::DescribeTextFeature(index, info);
    }
}

void CMyTextLabel2::OnControlValueChanged(generic_control* /*control*/)
{
    // Text, style and line mode all take part in painting, so it repaints whichever of them
    // changed.
    Invalidate(false);
}
