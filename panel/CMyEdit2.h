#pragma once

#include "gui/has_features.h"
#include "gui/variable.h"
#include "panel/CMyEdit.h"

#include <cstdint>
#include <string>

// An edit box over shared values (add-ins): the text, the skin font by its category number ("Style")
// and whether it takes several lines. Typing is only remembered; the text is written to the text
// value when the box loses the focus, and a change of the value from outside replaces the text. Made
// by a label that edits in place, it goes when it loses the focus.
class CMyEdit2 : public CMyEditBase, public has_features
{
public:
    static constexpr int32_t kCloseCommand = 0x7E02;

    CMyEdit2();

    void SetCloseWhenFocusGoes(bool on) { m_closeWhenFocusGoes = on; }

    void Show() override;
    CSize GetMinimumSize() const override;
    std::wstring GetCaption() const override { return {}; }

    // Features: 0 "Text", 1 "Style".
    bool DescribeFeature(int32_t index, FeatureInfo& info) override
    {
        return DescribeTextFeature(index, info);
    }
    // The same two features lead the list of the label that opens the box over its values.
    static bool DescribeTextFeature(int32_t index, FeatureInfo& info);
    void OnControlValueChanged(generic_control* control) override;

    void OnLButtonDown(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    void OnChar(Window& window, uint32_t key, uint32_t repeat, uint32_t flags) override;
    void OnKillFocus(Window& window) override;
    void KillFocus() override;
    void OnCommand(Window& window, int32_t id) override;

    control_addin<std::wstring, MetaData_filename> m_text{this};
    control_addin<int16_t, MetaData_none> m_style{this};
    control_addin<bool, MetaData_none> m_multiline{this};

private:
    int32_t m_widthInCharacters = -1;
    bool m_closeWhenFocusGoes = false;
    bool m_closing = false;
};
