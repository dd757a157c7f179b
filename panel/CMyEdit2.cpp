#include "panel/CMyEdit2.h"

#include "gui/Skins.h"
#include "panel/CMyBmpCtrl3.h"

CMyEdit2::CMyEdit2()
{
    SetFlags(kVisFillWidth | kVisAcceptsFocus, true);
}

void CMyEdit2::Show()
{
    CWndOb* host = FindHostWindow();
    CreateWindowIn(host ? host->GetWindow() : nullptr, GetRectInHostWindow(), 0);
    SkinInfo* skin = PanelSkin();
    SetFont(skin ? skin->FindFontByIndex(m_style.GetValue())->GetFont() : nullptr);
    SetMargins(1, 1);
    CVisualOb::Show();
    SetWindowText(m_text.GetValue());
    m_modified = 0;
    SetFlags(kVisTooltip, true);
}

CSize CMyEdit2::GetMinimumSize() const
{
    SkinInfo* skin = PanelSkin();
    const CSize average =
        skin ? skin->FindFontByIndex(m_style.GetValue())->GetAverageCharSize() : CSize{7, 14};
    const int32_t characters = m_widthInCharacters != -1 ? m_widthInCharacters : 6;
    return {characters * average.cx + 2, average.cy};
}

bool CMyEdit2::DescribeTextFeature(int32_t index, FeatureInfo& info)
{
    switch (index)
    {
        case 0:
            info = {L"Text", 1, L"", nullptr, 0, 1};
            return true;
        case 1:
            info = {L"Style", 0, L"", nullptr, 1, 0};
            return true;
        default:
            return false;
    }
}

void CMyEdit2::OnControlValueChanged(generic_control* control)
{
    if (control != &m_text)
        return;
    // A change from outside replaces the text and forgets unsaved typing.
    SetWindowText(m_text.GetValue());
    m_modified = 0;
    if (GetWindow() != nullptr)
        GetWindow()->Invalidate();
}

void CMyEdit2::OnLButtonDown(Window& window, uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/)
{
    NotifyParentClicked(true);
    ::SetFocus(&window);
}

void CMyEdit2::OnChar(Window& window, uint32_t key, uint32_t /*repeat*/, uint32_t /*flags*/)
{
    // With several lines Enter goes into the text; otherwise Tab and Enter only move the focus.
    const bool enterIsText = key == VK_RETURN && m_multiline.GetValue();
    if (!enterIsText && CVisualOb::DefaultChar(key))
        return;
    if (enterIsText)
    {
        const std::wstring text = GetWindowText();
        const int32_t at = GetSelStart();
        SetWindowText(text.substr(0, size_t(at)) + L"\r\n" + text.substr(size_t(GetSelEnd())));
        SetSel(at + 2, at + 2);
        m_modified = 1;
        window.Invalidate();
        return;
    }
    Type(window, key);
}

void CMyEdit2::OnKillFocus(Window& window)
{
    SetSel(GetSelEnd(), GetSelEnd());
    window.Invalidate();
    KillFocus();
}

void CMyEdit2::KillFocus()
{
    // The window's focus or the panel's going elsewhere both end the typing.
    CWndOb::KillFocus();
    if (m_modified)
    {
        m_modified = 0;
        m_text.SetValueFromControl(GetWindowText());
    }
    if (m_closeWhenFocusGoes && !m_closing && GetWindow() != nullptr)
    {
        // The parent destroys this box once the message that took the focus is done with it.
        m_closing = true;
        PostCommand(GetWindow(), kCloseCommand);
    }
}

void CMyEdit2::OnCommand(Window& window, int32_t id)
{
    if (id != kCloseCommand)
    {
        CWndOb::OnCommand(window, id);
        return;
    }
    if (CVisualOb* parent = GetParent())
        parent->DestroyChild(this);
}
