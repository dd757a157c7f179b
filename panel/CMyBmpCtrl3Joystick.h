#pragma once

#include "panel/CMyBmpCtrl3.h"

// An "Image2" whose knob picture travels across the control in two dimensions; its place goes out as
// "Position X" (0 left, 1 right) and "Position Y" (0 bottom, 1 top). The GUI object of "ImageJoystick".
class CMyBmpCtrl3Joystick : public CMyBmpCtrl3
{
public:
    enum JoystickPin : int32_t
    {
        kPositionX = kPinCount,
        kPositionY,
        kJoystickPinCount,
    };

    CMyBmpCtrl3Joystick();

    static void GetModuleIdentity(ModuleIdentity* identity);
    static bool GetPinDescription(int32_t index, PinDescription* pin);
    static CVisualOb* CreateInstance(Module_Info* moduleType);

    CPoint GetDrawOrigin() const override;
    // Always: a knob picture that takes no input still moves under a drag.
    bool WantsMouse() const override { return true; }
    CSize Measure(int32_t maxWidth, int32_t maxHeight) override;
    void OnMouseMove(uint32_t flags, int32_t x, int32_t y) override;

    float GetX() const { return m_x; }
    float GetY() const { return m_y; }
    GuiPinIn<float>& PositionXPin() { return m_positionX; }
    GuiPinIn<float>& PositionYPin() { return m_positionY; }

private:
    void OnPositionXChanged();
    void OnPositionYChanged();

    float m_x = 0.0f;
    float m_y = 0.0f;
    GuiPinIn<float> m_positionX;
    GuiPinIn<float> m_positionY;
};
