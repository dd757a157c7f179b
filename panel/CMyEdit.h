#pragma once

#include "gui/WndOb.h"
#include "gui/generic_parameter.h"
#include "platform/windows/CommonControls.h"

// An edit box over a control module's value. Typing is only remembered; the text is written to the
// value when the box loses the focus (Tab and Enter move the focus on), and a value change from
// outside replaces the text and forgets unsaved typing.
class CMyEdit : public CWndOb, public CEdit, public ParamWatcher
{
public:
    // kind: the datatype code shown (1 text), replaced by the watched value's datatype.
    explicit CMyEdit(int32_t kind = 3);

    void Watch(generic_parameter* parameter);
    void Show() override;
    CSize GetMinimumSize() const override;
    CSize Measure(int32_t maxWidth, int32_t maxHeight) override;
    std::wstring GetCaption() const override;
    void SetWidthInCharacters(int32_t characters) { m_widthInCharacters = characters; }
    bool IsModified() const { return m_modified != 0; }

    void OnParameterValueChanged() override;
    void OnParameterMetadataChanged() override;

    void OnPaint(Window& window, WindowPaint& paint) override;
    void OnLButtonDown(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    void OnChar(Window& window, uint32_t key, uint32_t repeat, uint32_t flags) override;
    // Caret keys and Delete, as typing: a deletion is written when the focus goes.
    void OnKeyDown(Window& window, uint32_t key, uint32_t repeat, uint32_t flags) override;
    void OnSetFocus(Window& window) override;
    void OnKillFocus(Window& window) override;

private:
    int32_t m_widthInCharacters = -1;
    int32_t m_kind;
    uint8_t m_modified = 0;
};
