/*
 * Turns drags and keys on a vertical trackbar into a normalised value. Mouse and keyboard take the
 * same path: the tracking call moves the position and OnVScroll writes it, while changes of the
 * value come back through OnParameterValueChanged. UserEdit::Take opens a gesture, and the release
 * of button or key, the loss of the focus during a key hold, or destruction lets go of it.
 */
#include "panel/CMySliderCtrl.h"

#include "presets/UserEdit.h"

#include <cmath>

CMySliderCtrl::CMySliderCtrl()
{
    SetFlags(kVisCentred, true);
}

CMySliderCtrl::~CMySliderCtrl()
{
    // Covers a slider destroyed in the middle of a drag or key hold, since Take was given this
    // pointer.
    UserEdit::LetGo(this);
}

void CMySliderCtrl::Show()
{
    CWndOb* host = FindHostWindow();
    CreateWindowIn(host ? host->GetWindow() : nullptr, GetRectInHostWindow(), 0);
    SetVertical(true);
    SetTicFreq(10);
    // Both conversions below count on 0 to 100, so the range is set before the first position.
    SetRange(0, 100);
    CVisualOb::Show();
    OnParameterValueChanged();
}

void CMySliderCtrl::OnParameterValueChanged()
{
    if (GetWindow() == nullptr || Watched() == nullptr)
    {
        return;
    }
    // The scale is turned over, and 0.5 makes the cast round to the nearest step: 0.333 gives 66.7
    // + 0.5, so position 67.
    SetPos(static_cast<int32_t>(100.0f - Watched()->GetNormalised() * 100.0f + 0.5f));
    Invalidate(false);
}

void CMySliderCtrl::OnVScroll()
{
    if (Watched() != nullptr)
    {
        // The inverse of the above: position 25 gives (100 - 25) * 0.01 = 0.75.
        Watched()->SetNormalised(static_cast<float>(GetRangeMax() - GetPos()) * 0.01f);
    }
}

CSize CMySliderCtrl::ClientSize() const
{
    const CRect r = GetClientRect();
    return {r.Width(), r.Height()};
}

void CMySliderCtrl::OnPaint(Window& window, WindowPaint& paint)
{
    PaintControlThroughDc(*this, window, paint);
}

void CMySliderCtrl::OnLButtonDown(Window& window, uint32_t /*flags*/, int32_t x, int32_t y)
{
    // Taken before the press is tracked, because the press itself may already write a value.
    UserEdit::Take(this);
    ::SetFocus(&window);
    ::SetCapture(&window);
    if (TrackPress(x, y, ClientSize()))
    {
        window.Invalidate();
        OnVScroll();
    }
}

void CMySliderCtrl::OnMouseMove(Window& window, uint32_t /*flags*/, int32_t x, int32_t y)
{
    if (TrackMove(x, y, ClientSize()))
    {
        window.Invalidate();
        OnVScroll();
    }
}

void CMySliderCtrl::OnLButtonUp(Window& window, uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/)
{
    TrackRelease();
    // Another window may have taken the capture meanwhile; that one is left alone.
    if (::GetCapture() == &window)
    {
        ::ReleaseCapture();
    }
    UserEdit::LetGo(this);
}

bool CMySliderCtrl::MovesWith(uint32_t key)
{
    return key == VK_LEFT || key == VK_RIGHT || key == VK_UP || key == VK_DOWN || key == VK_PRIOR ||
           key == VK_NEXT || key == VK_HOME || key == VK_END;
}

void CMySliderCtrl::OnKeyDown(Window& window, uint32_t key, uint32_t /*repeat*/, uint32_t /*flags*/)
{
    if (!MovesWith(key) || IsKeyDown(VK_CONTROL))
    {
        return;
    }
    // The key holds the slider until it is let go: its moves make one gesture, as a drag does.
    if (m_keyHeld != key)
    {
        // Auto-repeat brings the same key and skips this. A second movement key becomes the
        // holder, so releasing the first no longer ends the gesture.
        UserEdit::Take(this);
        m_keyHeld = key;
    }
    if (DefaultKey(key))
    {
        window.Invalidate();
        OnVScroll();
    }
}

void CMySliderCtrl::OnKeyUp(Window& /*window*/, uint32_t key, uint32_t /*repeat*/, uint32_t /*flags*/)
{
    // 0 is the idle value of m_keyHeld, so a key code of 0 must not match it.
    if (key != 0 && key == m_keyHeld)
    {
        m_keyHeld = 0;
        UserEdit::LetGo(this);
    }
}

bool CMySliderCtrl::TakesKey(Window& window, uint32_t key, uint32_t character)
{
    // With Ctrl a key is a shortcut, the host's (Ctrl+Tab, Ctrl+arrows).
    const bool own = (MovesWith(key) || key == VK_TAB || key == VK_RETURN) && !IsKeyDown(VK_CONTROL);
    return own || CWndOb::TakesKey(window, key, character);
}

void CMySliderCtrl::OnChar(Window& /*window*/, uint32_t key, uint32_t /*repeat*/, uint32_t /*flags*/)
{
    DefaultChar(key);
}

void CMySliderCtrl::OnKillFocus(Window& /*window*/)
{
    // The key's release goes elsewhere now.
    if (m_keyHeld != 0)
    {
        m_keyHeld = 0;
        UserEdit::LetGo(this);
    }
}

void CMySliderCtrl::OnSetFocus(Window& window)
{
    window.Invalidate();
    NotifyParentClicked(false);
}
