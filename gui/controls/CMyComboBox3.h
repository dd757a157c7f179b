#pragma once

#include "gui/GuiPin.h"
#include "gui/controls/EntryEditors.h"
#include "platform/windows/CommonControls.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The drop-down list of a list entry: its entries with their values, the chosen one selected. A choice
// is reported at once; the list goes when it loses the focus or on Escape or Enter while closed.
class CMyComboBox3 : public EntryEditor, public CComboBox, public HasGuiPins
{
public:
    enum Pin : int32_t
    {
        kValue,      // the number of the selected entry
        kList,       // the entries, in the enum-list form
        kStyle,      // the skin font category of the text
        kMenuItems,  // further right-click entries, in the enum-list form
        kMenuSelection, // the chosen right-click entry (written here)
        kHint,       // the tooltip
        kPinCount,
    };

    // entries: text and value of each entry, in list order.
    CMyComboBox3(IEntryEditorOwner* owner, const std::vector<std::pair<std::wstring, int32_t>>& entries,
                 int32_t choice, const std::wstring& style, bool dropAtOnce);

    void OnPaint(Window& window, WindowPaint& paint) override;
    void OnLButtonDown(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    void OnKeyDown(Window& window, uint32_t key, uint32_t repeat, uint32_t flags) override;
    void OnChar(Window& window, uint32_t key, uint32_t repeat, uint32_t flags) override;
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

private:
    void Apply(Outcome outcome);
    // The window is as tall as the open list while dropped and holds the capture, so that a press
    // anywhere else closes the list.
    void Fit();
    // The entry whose number is "Value", the first when none is.
    void SelectValue();
    void FillFromList();

    bool m_dropAtOnce;
};
