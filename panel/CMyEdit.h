#pragma once

#include "gui/WndOb.h"
#include "gui/generic_parameter.h"
#include "platform/windows/CommonControls.h"

// What the panel's edit boxes share: the box painted over the panel, caret keys and Delete taken as
// typing, the whole text selected when the focus comes. Typing is only remembered (IsModified); each
// box writes it when the focus goes.
class CMyEditBase : public CWndOb, public CEdit
{
public:
    bool IsModified() const { return m_modified != 0; }

    void OnPaint(Window& window, WindowPaint& paint) override;
    // Caret keys and Delete, as typing: a deletion is written when the focus goes.
    void OnKeyDown(Window& window, uint32_t key, uint32_t repeat, uint32_t flags) override;
    void OnSetFocus(Window& window) override;
    bool WantsKeys() const override { return true; }
    bool WantsKey(uint32_t key, uint32_t character) const override
    {
        return CEdit::IsTypingKey(key, character, IsKeyDown(VK_CONTROL));
    }
    // Ctrl+V and Shift+Insert paste, remembered as typing is.
    void OnPaste(Window& window, const std::wstring& text) override;

protected:
    // A character typed into the text.
    void Type(Window& window, uint32_t key);

    uint8_t m_modified = 0;
};

// An edit box over a control module's value. Typing is only remembered; the text is written to the
// value when the box loses the focus (Tab and Enter move the focus on), and a value change from
// outside replaces the text and forgets unsaved typing.
class CMyEdit : public CMyEditBase, public ParamWatcher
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

    void OnParameterValueChanged() override;
    void OnParameterMetadataChanged() override;

    void OnLButtonDown(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    void OnChar(Window& window, uint32_t key, uint32_t repeat, uint32_t flags) override;
    void OnKillFocus(Window& window) override;

private:
    int32_t m_widthInCharacters = -1;
    int32_t m_kind;
};
