#pragma once

#include "gui/PaintObject.h"
#include "gui/has_features.h"
#include "gui/variable.h"

#include <cstdint>
#include <string>

class CMyEdit2;

// A label of a shared text in the skin font of its category number; a click or Enter opens an edit
// box over it bound to the same values, which writes the typing back when it loses the focus.
class CMyTextLabel2 : public CPaintObject, public has_features
{
public:
    CMyTextLabel2();

    void OnPaint(CDC& dc) override;
    CSize GetMinimumSize() const override;
    CSize Measure(int32_t maxWidth, int32_t maxHeight) override;
    void OnLButtonDown(uint32_t flags, int32_t x, int32_t y) override;
    void OnLButtonUp(uint32_t flags, int32_t x, int32_t y) override;
    void OnChar(uint32_t key, uint32_t repeat, uint32_t flags) override;
    // Enter opens the editor.
    bool WantsKey(uint32_t key, uint32_t character) const override;

    // Features: 0 "Text", 1 "Style", 2 "Mode", 3 "Multiline".
    bool DescribeFeature(int32_t index, FeatureInfo& info) override;
    void OnControlValueChanged(generic_control* control) override;

    // The open edit box, or null.
    CMyEdit2* Editor() const;
    void OpenEditor();

    control_addin<int16_t, MetaData_none> m_style{this};
    control_addin<std::wstring, MetaData_filename> m_text{this};
    control_addin<bool, MetaData_none> m_multiline{this};
    // 0 normal, 1 read-only: kept and offered, consulted by nothing.
    int16_t m_mode = 0;
};
