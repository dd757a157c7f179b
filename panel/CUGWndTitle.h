#pragma once

#include "panel/CMyTextLabel.h"

#include <cstdint>

class CDocOb;

// The title bar of a module's panel area: a label watching its module. It recolours with the module's
// selection in the structure view and shows a state icon at its right end (the disabled state, or an
// icon of the caller's choice).
class CUGWndTitle : public CMyTextLabel
{
public:
    // The icon shown while the first state is on; the second state's icon does not exist.
    static constexpr int32_t kStateIconId = 139;
    static constexpr int32_t kSecondStateIconId = 141;
    static constexpr int32_t kSmallIconSize = 16;
    static constexpr int32_t kNotifyFirstState = 19;
    static constexpr int32_t kNotifySecondState = 44;
    static constexpr int32_t kSecondStateStyle = 0x20;
    // Caption colours of the structure view, selected and not.
    static constexpr COLORREF kActiveCaption = RGB(10, 36, 106);
    static constexpr COLORREF kActiveCaptionText = RGB(255, 255, 255);
    static constexpr COLORREF kInactiveCaption = RGB(128, 128, 128);
    static constexpr COLORREF kInactiveCaptionText = RGB(212, 208, 200);

    explicit CUGWndTitle(CDocOb* module);

    void SetIconId(int32_t id) { m_iconId = id; }
    int32_t GetIconId() const { return m_iconId; }
    void ShowStateIcon(bool on) { SetStyleBit(kStateIcon, on); }
    // The icon drawn now, 0 for none.
    int32_t CurrentIcon() const;

    void Show() override;
    // 9: the module's selection (caption colours in the structure view); 19 and 44: a state icon on or
    // off (the argument points at a bool); others as a label.
    void OnNotify(Notifier* source, int32_t code, intptr_t arg) override;
    void OnPaint(CDC& dc) override;
    CSize Measure(int32_t maxWidth, int32_t maxHeight) override;

private:
    int32_t m_iconId = 0;
    CDocOb* m_module;
};
