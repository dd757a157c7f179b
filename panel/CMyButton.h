#pragma once

#include "gui/WndOb.h"
#include "gui/generic_parameter.h"
#include "gui/variable.h"
#include "platform/windows/CommonControls.h"

#include <string>

// A push button over a control module's value, momentary: a press (mouse or space) sets the watched
// value's normalised 1.0 and its own "Position" control 1.0, the release 0.0. It does not follow the
// value. The slider's "Plain Button" appearance is one without a caption.
class CMyButton : public CWndOb, public CButton, public ParamWatcher
{
public:
    static constexpr uint32_t kFlags = 0x96004;

    explicit CMyButton(const std::wstring& caption = {});
    ~CMyButton() override;

    // The "Position" control: bound to a float value by whoever wants the button's state.
    control_std<float, MetaData_ranged<float>>& Position() { return m_position; }

    void Show() override;
    // 20 x 15 without a caption; with one its extent in the "control_edit" font plus 8 by 4.
    CSize GetMinimumSize() const override;
    CSize Measure(int32_t /*maxWidth*/, int32_t /*maxHeight*/) override
    {
        const CSize size = GetMinimumSize();
        return ClampMeasuredSize(size.cx, size.cy, size.cx, size.cy, size.cx, size.cy);
    }
    void OnParameterValueChanged() override {}

    void OnPaint(Window& window, WindowPaint& paint) override;
    void OnLButtonDown(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    void OnMouseMove(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    void OnLButtonUp(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    void OnKeyDown(Window& window, uint32_t key, uint32_t repeat, uint32_t flags) override;
    void OnKeyUp(Window& window, uint32_t key, uint32_t repeat, uint32_t flags) override;
    void OnChar(Window& window, uint32_t key, uint32_t repeat, uint32_t flags) override;
    bool TakesKey(Window& window, uint32_t key, uint32_t character) override;
    bool KeepsKeyboard(Window& /*window*/) override { return true; }
    void OnSetFocus(Window& window) override;
    void OnKillFocus(Window& window) override;

private:
    void Press(float position);
    CSize ClientSize() const;

    control_std<float, MetaData_ranged<float>> m_position;
};
