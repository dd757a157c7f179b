#pragma once

#include "gui/PaintObject.h"
#include "gui/SkinBitmap.h"
#include "panel/control_mapper.h"

#include <cstdint>
#include <memory>
#include <string>

// The older skinned bitmap control: its value runs from 0 to 100 and reaches a control module's value
// through a control mapper, which it owns. The list selector builds its buttons and rotary switch
// from it.
class CMyBmpCtrl : public CPaintObject
{
public:
    CMyBmpCtrl(const std::string& imageName, control_mapper_bmc* mapper);
    ~CMyBmpCtrl() override;

    // A rotary switch: `positions` stops, `start` and `sweep` in turns; a sweep of 0 is no switch.
    void SetRotarySwitch(int32_t positions, float start, float sweep)
    {
        m_positions = positions;
        m_start = start;
        m_sweep = sweep;
    }
    void SetLatching(bool latching) { m_latching = latching ? 1 : 0; }

    // A change made by the user: goes to the mapper, which answers through SetFromMapper.
    void SetValue(float value);
    // The mapper's answer, 0 to 1.
    void SetFromMapper(float value);
    float GetValue() const { return m_value; }
    int32_t GetDrawnOffset() const { return m_drawnOffset; }
    int32_t GetShownFrame() const;
    control_mapper_bmc* GetMapper() const { return m_mapper.get(); }

    void Show() override;
    CSize GetMinimumSize() const override;
    CSize Measure(int32_t maxWidth, int32_t maxHeight) override;
    bool WantsMouse() const override;
    std::wstring GetCaption() const override;
    void OnContextMenuCommand(int32_t id, int32_t x, int32_t y) override;
    void OnPaint(CDC& dc) override;
    void OnLButtonDown(uint32_t flags, int32_t x, int32_t y) override;
    void OnLButtonUp(uint32_t flags, int32_t x, int32_t y) override;
    void OnMouseMove(uint32_t flags, int32_t x, int32_t y) override;
    void OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags) override;
    void OnKeyUp(uint32_t key, uint32_t repeat, uint32_t flags) override;
    bool WantsKey(uint32_t key, uint32_t character) const override;
    void KillFocus() override;

private:
    void LoadImage() const;
    int32_t ComputeDrawnOffset() const;
    void UpdateDrawnOffset();
    void Step();

    mutable AnimBitmapPtr m_image;
    int32_t m_drawnOffset = 0;
    float m_rotaryAccumulator = 0.0f;
    uint8_t m_latching = 0;
    uint32_t m_keyHeld = 0; // the key whose press holds the control, as a press of the mouse would
    std::wstring m_imageName;
    float m_value = 0.0f;
    std::unique_ptr<control_mapper_bmc> m_mapper;
    int32_t m_positions = 0;
    float m_start = 0.0f;
    float m_sweep = 0.0f;
};
