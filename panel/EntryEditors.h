#pragma once

#include "gui/WndOb.h"
#include "platform/windows/CommonControls.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The window controls a drawn entry opens over itself while the user edits its value. An editor
// reports to its entry and never removes itself: the removal is posted to its own window, so that it
// happens after the message that ended the editing.
class IEntryEditorOwner
{
public:
    // The edit box's text is to be written (Enter, Tab or the focus leaving).
    virtual void OnEditorCommit(const std::wstring& /*text*/) {}
    // The drop-down list chose an entry.
    virtual void OnEditorChoice(int32_t /*value*/) {}
    // The editor is finished and can go. byKey: ended by Enter, Tab or Escape, so the focus returns to
    // the entry; moveFocus: +1 or -1 for Tab and Shift+Tab, else 0.
    virtual void OnEditorClosed(CVisualOb* editor, bool byKey, int32_t moveFocus) = 0;

protected:
    ~IEntryEditorOwner() = default;
};

// The skin font of a category, null when the panel's skin has none; and its line height.
CFont* EntryStyleFont(const std::wstring& style);
int32_t EntryStyleLineHeight(const std::wstring& style);

// What every entry editor does around its window.
class EntryEditor : public CWndOb
{
public:
    static constexpr int32_t kCloseCommand = 0x7E01;

    explicit EntryEditor(IEntryEditorOwner* owner) : m_owner(owner) {}

    // Makes the window in the host window at the editor's rectangle and gives it the focus (when it
    // takes it on showing).
    void Show() override;
    // The owner takes the editor away: nothing more is reported.
    void Abandon() { m_owner = nullptr; }
    bool IsFinished() const { return m_finished; }

    void OnCommand(Window& window, int32_t id) override;

protected:
    // Ends the editing once; the owner hears OnEditorClosed when the posted message arrives.
    void Finish(bool byKey, int32_t moveFocus);
    IEntryEditorOwner* Owner() const { return m_owner; }
    virtual void OnShown() {}
    virtual bool TakesFocusWhenShown() const { return true; }

private:
    IEntryEditorOwner* m_owner;
    bool m_finished = false;
    bool m_byKey = false;
    int32_t m_moveFocus = 0;
};

// The edit box of a text entry: Enter and Tab write the text, as does the focus leaving; Escape drops
// the typing.
class CMyEdit3 : public EntryEditor, public CEdit
{
public:
    CMyEdit3(IEntryEditorOwner* owner, const std::wstring& text, const std::wstring& style, bool multiline);

    bool IsMultiline() const { return m_multiline; }
    // The font category's line height plus the frame.
    CSize Measure(int32_t maxWidth, int32_t maxHeight) override;

    void OnPaint(Window& window, WindowPaint& paint) override;
    void OnLButtonDown(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    void OnChar(Window& window, uint32_t key, uint32_t repeat, uint32_t flags) override;
    // Caret keys, Delete, and the paste keys.
    void OnKeyDown(Window& window, uint32_t key, uint32_t repeat, uint32_t flags) override;
    void OnPaste(Window& window, const std::wstring& text) override;
    bool WantsKeys() const override { return true; }
    bool WantsKey(uint32_t key, uint32_t character) const override
    {
        return CEdit::IsTypingKey(key, character, IsKeyDown(VK_CONTROL));
    }
    void OnSetFocus(Window& window) override;
    void OnKillFocus(Window& window) override;

protected:
    void OnShown() override;

private:
    void Commit(bool byKey, int32_t moveFocus);

    std::wstring m_style;
    bool m_multiline;
};
