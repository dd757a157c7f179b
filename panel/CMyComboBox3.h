#pragma once

#include "gui/GuiPin.h"
#include "panel/EntryEditors.h"
#include "platform/windows/CommonControls.h"
#include "platform/windows/DropDownList.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A drop-down list: its entries with their values, the chosen one selected; a choice is written to the
// value pin at once. Two uses: the face of a list selector on a panel, which stays and follows its
// pins; and the editor a list entry opens over itself, which goes when it loses the focus or on Escape
// or Enter while closed.
class CMyComboBox3 : public EntryEditor, public CComboBox, public HasGuiPins
{
public:
    enum Pin : int32_t
    {
        kValue,         // the number of the selected entry
        kList,          // the entries, in the enum-list form
        kStyle,         // the skin font category of the text
        kMenuItems,     // further right-click entries, in the enum-list form
        kMenuSelection, // the chosen right-click entry (written here)
        kHint,          // the tooltip
        kPinCount,
    };

    // The panel face: entries from the list pin, closed until pressed, stays when the focus goes.
    CMyComboBox3();
    // The editor of a list entry. entries: text and value of each entry, in list order.
    CMyComboBox3(IEntryEditorOwner* owner, const std::vector<std::pair<std::wstring, int32_t>>& entries,
                 int32_t choice, const std::wstring& style, bool dropAtOnce);

    // "8888.8" in the style's font, with room for the field's frame.
    CSize Measure(int32_t maxWidth, int32_t maxHeight) override;
    void SetRect(const CRect& rect) override;

    void OnPaint(Window& window, WindowPaint& paint) override;
    void OnLButtonDown(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    // Over the open list the row under the pointer is lit.
    void OnMouseMove(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    void OnKeyDown(Window& window, uint32_t key, uint32_t repeat, uint32_t flags) override;
    void OnChar(Window& window, uint32_t key, uint32_t repeat, uint32_t flags) override;
    bool WantsKeys() const override { return true; }
    bool WantsKey(uint32_t key, uint32_t character) const override
    {
        return CEdit::IsTypingKey(key, character, IsKeyDown(VK_CONTROL));
    }
    // Turns the selection while the list is open or the field has the focus.
    bool OnMouseWheel(Window& window, int32_t delta, bool horizontal, int32_t x, int32_t y) override;
    void OnDestroy(Window& window) override;
    void OnSetFocus(Window& window) override;
    void OnKillFocus(Window& window) override;
    std::wstring GetCaption() const override { return m_hint.GetValue(); }
    // The parent's entries, then one per entry of "Menu Items" (group 101).
    void AddContextMenuItems(IContextMenuBuilder& builder, int32_t x, int32_t y) override;
    // A right-click entry pulses "Menu Selection" with its number, then 0.
    void OnContextMenuCommand(int32_t id, int32_t x, int32_t y) override;

    GuiPinIn<int32_t> m_value;
    GuiPinIn<std::wstring> m_list;
    GuiPinIn<std::wstring> m_style;
    GuiPinIn<std::wstring> m_menuItems;
    GuiPinIn<int32_t> m_menuSelection;
    GuiPinIn<std::wstring> m_hint;

protected:
    void OnShown() override;
    bool TakesFocusWhenShown() const override { return m_closeWhenFocusGoes; }

private:
    void Apply(Outcome outcome);
    // The open list shows in a popup window of its own; the field's window holds the capture
    // meanwhile, so that a press on the list reaches it and one anywhere else closes the list.
    void Fit();
    // The entry whose number is "Value", the first when none is.
    void SelectValue();
    void FillFromList();

    void RegisterPins();

    bool m_dropAtOnce;
    bool m_closeWhenFocusGoes;
    DropDownList m_dropList{*this};
};
