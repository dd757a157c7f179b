#pragma once

#include "gui/PaintObject.h"
#include "gui/generic_parameter.h"

#include <cstdint>
#include <string>

// A painted one-line label in a skin font, showing a fixed text or a watched value's display text.
class CMyTextLabel : public CPaintObject, public ParamWatcher
{
public:
    static constexpr int32_t kTransparent = 0x1;
    static constexpr int32_t kStateIcon = 0x2;
    static constexpr int32_t kCentred = 0x8;
    static constexpr int32_t kRightAligned = 0x10;
    // A text colour of white means: take the skin font's colour when shown.
    static constexpr COLORREF kSkinColour = 0xFFFFFF;

    CMyTextLabel(const std::wstring& text = {}, bool transparent = false, const CRect& rect = {});

    void SetTransparent(bool on) { SetStyleBit(kTransparent, on); }
    void SetCentred(bool on) { SetStyleBit(kCentred, on); }
    void SetTextColour(COLORREF colour);
    void SetBackColour(COLORREF colour);
    void SetText(const std::wstring& text);
    void SetFontCategory(const std::wstring& category) { m_fontCategory = category; }
    const std::wstring& GetText() const { return m_text; }
    int32_t GetStyle() const { return m_style; }
    COLORREF GetTextColour() const { return m_textColour; }

    void Show() override;
    void OnPaint(CDC& dc) override;
    CSize Measure(int32_t maxWidth, int32_t maxHeight) override;
    // Code 10 carries a new text (a std::wstring*).
    void OnNotify(Notifier* source, int32_t code, intptr_t arg) override;
    void OnParameterValueChanged() override;

protected:
    void SetStyleBit(int32_t bit, bool on);

    int32_t m_style = 0;
    std::wstring m_text;
    COLORREF m_textColour = kSkinColour;
    COLORREF m_backColour = 0xFF0000;
    std::wstring m_fontCategory = L"control_label";
};
