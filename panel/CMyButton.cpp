/*
 * Runs a momentary button: mouse, keyboard and focus handlers all report through Press, which
 * sends 1.0 at the start of a hold and 0.0 at its end. The inherited button tracking decides what
 * counts as a press and when to repaint. UserEdit::Take and LetGo bracket each hold, so a new way
 * of ending one must send 0.0 and then let go.
 */
#include "panel/CMyButton.h"

#include "gui/Skins.h"
#include "panel/CMyBmpCtrl3.h"
#include "presets/UserEdit.h"

namespace
{
const std::wstring kFontCategory = L"control_edit";
constexpr CSize kPlainSize{20, 15};
} // namespace

CMyButton::CMyButton(const std::wstring& caption)
{
    SetWindowText(caption);
    SetFlags(kFlags, true);
}

CMyButton::~CMyButton()
{
    // Covers a button destroyed while it is still held.
    UserEdit::LetGo(this);
}

void CMyButton::Show()
{
    CWndOb* host = FindHostWindow();
    CreateWindowIn(host ? host->GetWindow() : nullptr, GetRectInHostWindow(), 0);
    SkinInfo* skin = PanelSkin();
    SetFont(skin ? skin->GetFont(kFontCategory) : nullptr);
    CVisualOb::Show();
}

CSize CMyButton::GetMinimumSize() const
{
    if (GetWindowText().empty())
    {
        return kPlainSize;
    }
    const CSize size = MeasureSkinText(PanelSkin(), kFontCategory, GetWindowText());
    // The margins are totals for both sides: a caption measuring 40 by 13 gives 48 by 17.
    return {size.cx + 8, size.cy + 4};
}

// Momentary: the value is 1 while held, whatever it was before.
void CMyButton::Press(float position)
{
    // The two targets are independent: either may be absent, and with both present each gets the
    // same position.
    if (Watched() != nullptr)
    {
        Watched()->SetNormalised(position);
    }
    if (m_position.IsAttached())
    {
        m_position.SetValueFromControl(position);
    }
}

CSize CMyButton::ClientSize() const
{
    const CRect r = GetClientRect();
    return {r.Width(), r.Height()};
}

void CMyButton::OnPaint(Window& window, WindowPaint& paint)
{
    PaintControlThroughDc(*this, window, paint);
}

void CMyButton::OnLButtonDown(Window& window, uint32_t /*flags*/, int32_t x, int32_t y)
{
    // Taken before Press, so that the write of 1.0 already falls inside the gesture.
    UserEdit::Take(this);
    ::SetFocus(&window);
    ::SetCapture(&window);
    if (TrackPress(x, y, ClientSize()))
    {
        window.Invalidate();
    }
    Press(1.0f);
}

void CMyButton::OnMouseMove(Window& window, uint32_t /*flags*/, int32_t x, int32_t y)
{
    if (TrackMove(x, y, ClientSize()))
    {
        window.Invalidate();
    }
}

void CMyButton::OnLButtonUp(Window& window, uint32_t /*flags*/, int32_t x, int32_t y)
{
    if (!IsTracking())
    {
        UserEdit::LetGo(this);
        return;
    }
    // The result is ignored on purpose: a release outside the button must bring the value back to
    // 0.0 too.
    TrackRelease(x, y, ClientSize());
    if (::GetCapture() == &window)
    {
        ::ReleaseCapture();
    }
    window.Invalidate();
    // Sent before LetGo, so that the return to 0.0 still belongs to the gesture.
    Press(0.0f);
    UserEdit::LetGo(this);
}

void CMyButton::OnKeyDown(Window& window, uint32_t key, uint32_t /*repeat*/, uint32_t /*flags*/)
{
    // A held space bar is pressed once.
    if (DefaultKeyDown(key))
    {
        // The key holds the button until it is let go: press and release make one gesture.
        UserEdit::Take(this);
        window.Invalidate();
        Press(1.0f);
    }
}

void CMyButton::OnKeyUp(Window& window, uint32_t key, uint32_t /*repeat*/, uint32_t /*flags*/)
{
    if (DefaultKeyUp(key))
    {
        window.Invalidate();
        Press(0.0f);
        UserEdit::LetGo(this);
    }
}

bool CMyButton::TakesKey(Window& window, uint32_t key, uint32_t character)
{
    // With Ctrl a key is a shortcut, the host's (Ctrl+Space, Ctrl+Tab).
    const bool own = (key == VK_SPACE || key == VK_TAB || key == VK_RETURN) && !IsKeyDown(VK_CONTROL);
    return own || CWndOb::TakesKey(window, key, character);
}

void CMyButton::OnKillFocus(Window& window)
{
    // The space bar's release goes elsewhere now.
    if (DefaultKeyUp(VK_SPACE))
    {
        window.Invalidate();
        Press(0.0f);
        UserEdit::LetGo(this);
    }
}

void CMyButton::OnChar(Window& /*window*/, uint32_t key, uint32_t /*repeat*/, uint32_t /*flags*/)
{
    DefaultChar(key);
}

void CMyButton::OnSetFocus(Window& window)
{
    CVisualOb::SetFocus();
    window.Invalidate();
    // OnLButtonDown does not notify the parent itself; that happens here, when the focus arrives.
    NotifyParentClicked(false);
}
