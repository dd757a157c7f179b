/*
 * Lets a knob picture be dragged over an area, with one position from 0 to 1 per axis, each on its
 * own pin. Loading, painting, hit testing, press and release are inherited; the knob moves because
 * the base class asks GetDrawOrigin where to draw, and that places it from m_x and m_y. Dragging
 * and the two pin handlers change those fields and repaint.
 */
#include "panel/CMyBmpCtrl3Joystick.h"

#include "gui/GuiPinDelegates.h"
#include "platform/windows/Window.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
// GetPinDescriptionWith subtracts kPinCount before looking here, so entry 0 is the first pin after
// the image's own.
const PinDescription kJoystickPins[] = {
    {L"Position X", kPinInput, 6, L"", L"", 0, L""},
    {L"Position Y", kPinInput, 6, L"", L"", 0, L""},
};
static_assert(std::size(kJoystickPins) ==
              size_t(CMyBmpCtrl3Joystick::kJoystickPinCount) - size_t(CMyBmpCtrl3::kPinCount));

// Held to 0 .. 1; a NaN from a pin reads as 0 so that the knob's place stays defined.
float Clamp01(float v)
{
    return v >= 0.0f ? std::min(v, 1.0f) : 0.0f;
}
} // namespace

CMyBmpCtrl3Joystick::CMyBmpCtrl3Joystick()
{
    m_positionX.Register(this, kPositionX, new GuiPinUpdateDelegate_A([this] { OnPositionXChanged(); }));
    m_positionY.Register(this, kPositionY, new GuiPinUpdateDelegate_A([this] { OnPositionYChanged(); }));
    SetFlags(kVisUserWidth | kVisFillWidth | kVisUserHeight | kVisReserved80 | kVisFillHeight, true);
}

void CMyBmpCtrl3Joystick::GetModuleIdentity(ModuleIdentity* identity)
{
    identity->id = "ImageJoystick";
    identity->menuPath = L"Sub-Controls/Joystick Image2";
    identity->flags = kModuleFlagPanelView | kModuleFlagStructureView;
}

bool CMyBmpCtrl3Joystick::GetPinDescription(int32_t index, PinDescription* pin)
{
    if (!GetPinDescriptionWith(kJoystickPins, index, pin))
    {
        return false;
    }
    if (index == kFilename)
    {
        pin->defaultText = L"joystick_knob";
    }
    return true;
}

CVisualOb* CMyBmpCtrl3Joystick::CreateInstance(Module_Info* /*moduleType*/)
{
    return new CMyBmpCtrl3Joystick;
}

CPoint CMyBmpCtrl3Joystick::GetDrawOrigin() const
{
    if (!m_image)
    {
        return {};
    }
    const CRect r = GetRect();
    const CSize knob = m_image->GetPaddedFrameSize();
    const CPoint padding = m_image->GetPaddingOrigin();
    // The travel is what the knob leaves free: a knob of 20 in a control of 100 has 80, so 0.25
    // gives 20 across and, as 1 is at the top, 60 down.
    const int32_t x = static_cast<int32_t>(std::floor(double(r.Width() - knob.cx) * m_x)) + padding.x;
    const int32_t y = static_cast<int32_t>((1.0 - double(m_y)) * double(r.Height() - knob.cy)) + padding.y;
    return {x, y};
}

CSize CMyBmpCtrl3Joystick::Measure(int32_t maxWidth, int32_t maxHeight)
{
    LoadImageIfNeeded();
    if (!m_image)
    {
        return ClampMeasuredSize(20, 20, 20, 20, 20, 20);
    }
    const CSize knob = m_image->GetPaddedFrameSize();
    return ClampMeasuredSize(maxWidth, maxHeight, 2 * knob.cx, 2 * knob.cy, knob.cx, knob.cy);
}

void CMyBmpCtrl3Joystick::OnMouseMove(uint32_t flags, int32_t x, int32_t y)
{
    if (GetCapture() != this)
    {
        return;
    }
    const CPoint previous = PointerPoint();
    const double step = (flags & MK_CONTROL) != 0 ? 0.001 : 0.005;
    const float nx = Clamp01(static_cast<float>(m_x + (x - previous.x) * step));
    const float ny = Clamp01(static_cast<float>(m_y - (y - previous.y) * step));
    bool moved = false;
    // Only an axis that really changed is sent, so a straight drag leaves the other pin silent.
    if (nx != m_x)
    {
        m_x = nx;
        m_positionX.SetValueFromControl(nx);
        moved = true;
    }
    if (ny != m_y)
    {
        m_y = ny;
        m_positionY.SetValueFromControl(ny);
        moved = true;
    }
    // Stored even when nothing moved, so distance dragged past an end is not owed on the way back.
    PointerPoint() = {x, y};
    if (moved)
    {
        Invalidate(false);
    }
}

void CMyBmpCtrl3Joystick::OnPositionXChanged()
{
    m_x = Clamp01(m_positionX.GetValue());
    m_drawnOffset = ComputeDrawnOffset();
    // Needed on its own, because the knob's place is not part of the drawn offset.
    Invalidate(false);
}

void CMyBmpCtrl3Joystick::OnPositionYChanged()
{
    m_y = Clamp01(m_positionY.GetValue());
    m_drawnOffset = ComputeDrawnOffset();
    Invalidate(false);
}
