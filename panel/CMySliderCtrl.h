#pragma once

#include "gui/WndOb.h"
#include "gui/generic_parameter.h"
#include "platform/windows/CommonControls.h"

// A vertical trackbar window over a control module's value: position 0 at the top is the value's
// normalised 1.0, position 100 at the bottom is 0.
class CMySliderCtrl : public CWndOb, public CSliderCtrl, public ParamWatcher
{
public:
    CMySliderCtrl();
    ~CMySliderCtrl() override;

    void Show() override;
    CSize GetMinimumSize() const override { return {30, 56}; }
    CSize Measure(int32_t /*maxWidth*/, int32_t /*maxHeight*/) override
    {
        const CSize size = GetMinimumSize();
        return ClampMeasuredSize(size.cx, size.cy, size.cx, size.cy, size.cx, size.cy);
    }

    void OnParameterValueChanged() override;

    void OnPaint(Window& window, WindowPaint& paint) override;
    void OnLButtonDown(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    void OnMouseMove(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    void OnLButtonUp(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    void OnKeyDown(Window& window, uint32_t key, uint32_t repeat, uint32_t flags) override;
    void OnKeyUp(Window& window, uint32_t key, uint32_t repeat, uint32_t flags) override;
    // Tab, Shift+Tab and Enter move the focus on, as from any window control.
    void OnChar(Window& window, uint32_t key, uint32_t repeat, uint32_t flags) override;
    bool TakesKey(Window& window, uint32_t key, uint32_t character) override;
    bool KeepsKeyboard(Window& /*window*/) override { return true; }
    // Its focus-gained handler reports a click to the parent: the climb must stop here, or the panel
    // would take the keyboard from a trackbar that Tab reached.
    bool AcceptsFocus() const override { return true; }
    void OnSetFocus(Window& window) override;
    void OnKillFocus(Window& window) override;

private:
    // The trackbar's scroll notification.
    void OnVScroll();
    CSize ClientSize() const;
    static bool MovesWith(uint32_t key);

    uint32_t m_keyHeld = 0; // the key whose press holds the slider, as a press of the mouse would
};
