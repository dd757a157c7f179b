#pragma once

#include "catalogue/Module_Info.h"
#include "catalogue/PinDescription.h"
#include "gui/GuiPin.h"
#include "gui/PaintObject.h"
#include "gui/SkinBitmap.h"

#include <cstdint>
#include <string>

// A titled box drawn around an area of the panel from the skin image "lines"; only its border takes
// clicks, so the controls inside it stay reachable. The GUI object of "Panel Group2".
class CPanelBoxWnd : public CPaintObject, public HasGuiPins
{
public:
    static constexpr int32_t kTextPin = 0;

    CPanelBoxWnd();

    static void GetModuleIdentity(ModuleIdentity* identity);
    static bool GetPinDescription(int32_t index, PinDescription* pin);
    static CVisualOb* CreateInstance(Module_Info* moduleType);

    void OnNotify(Notifier* source, int32_t code, intptr_t arg) override;
    // Becomes visible only when the skin has the "lines" image.
    void Show() override;
    bool ContainsPoint(int32_t x, int32_t y) const override;
    CSize Measure(int32_t maxWidth, int32_t maxHeight) override;
    void OnPaint(CDC& dc) override;

    GuiPinIn<std::wstring>& TextPin() { return m_text; }

private:
    // The line thickness of the image (its width beyond one frame) and the shift d of the box below the
    // top, a quarter of the title font's height.
    int32_t Thickness() const;
    int32_t TitleShift() const;

    AnimBitmapPtr m_lines;
    GuiPinIn<std::wstring> m_text;
};
