#pragma once

#include "catalogue/Module_Info.h"
#include "catalogue/PinDescription.h"
#include "gui/GuiPin.h"
#include "gui/PaintObject.h"
#include "panel/EntryEditors.h"

#include <cstdint>
#include <string>

// Panel objects that draw one line of text in a skin font ("Style") and let the user change the value
// behind it. Their "Menu Items" join the panel's right-click menu; choosing one pulses "Menu Selection".
namespace entry3
{
// Right-click items take ids 41301 + value; popup entries 41401 + position.
constexpr int32_t kFirstMenuItemCommand = 41301;
constexpr int32_t kFirstPopupCommand = 41401;
constexpr int32_t kLastCommand = 42299;
constexpr int32_t kPopupEntryLimit = kLastCommand - kFirstPopupCommand + 1;

// Fills the client rectangle less `inset` with the category's background (unless transparent) and
// draws `text` in it with DrawText `format` plus the category's alignment.
void DrawEntryText(CDC& dc, const CRect& client, int32_t inset, const std::wstring& style,
                   const std::wstring& text, uint32_t format, bool greyed);
// The extent of `text` in the "Style" category's font.
CSize MeasureText(const std::wstring& style, const std::wstring& text);
// The text of the "Item List" entry whose value is `choice`; empty when none has it.
std::wstring ChosenText(const std::wstring& itemList, int32_t choice);
} // namespace entry3

// What the three entry objects share: the "Style", "Writeable", "Greyed", "Hint", "Menu Items" and
// "Menu Selection" pins (each object registers them at its own pin indexes), the hint as the caption,
// and the right-click items that pulse "Menu Selection".
class ui_entry3_base : public CPaintObject, public HasGuiPins, public IEntryEditorOwner
{
public:
    ~ui_entry3_base() override;

    // Taking the focus opens the editor when the entry is writeable.
    void SetFocus() override;
    // A hidden entry's editor goes, as if it lost the focus.
    void Hide() override;
    // Opens the editor over the entry (nothing for an entry without one).
    virtual void BeginEdit() {}
    // The open editor, or null.
    EntryEditor* GetEditor() const { return m_editor; }
    void OnEditorClosed(CVisualOb* editor, bool byKey, int32_t moveFocus) override;

    std::wstring GetCaption() const override;
    void AddContextMenuItems(IContextMenuBuilder& builder, int32_t x, int32_t y) override;
    // Ids from the first right-click item to the last command pulse "Menu Selection".
    void OnContextMenuCommand(int32_t id, int32_t x, int32_t y) override;
    virtual bool IsWriteable() const { return m_writeable.GetValue(); }
    // Focused, Enter opens the editor and Tab moves on; other keys go to the key listener.
    bool WantsKeys() const override { return IsWriteable(); }
    bool WantsKey(uint32_t key, uint32_t character) const override
    {
        return ((key == VK_RETURN || key == VK_TAB) && !IsKeyDown(VK_CONTROL)) ||
               CPaintObject::WantsKey(key, character);
    }

    GuiPinIn<std::wstring> m_style;
    GuiPinIn<bool> m_writeable;
    GuiPinIn<bool> m_greyed;
    GuiPinIn<std::wstring> m_hint;
    GuiPinIn<std::wstring> m_menuItems;
    GuiPinIn<int32_t> m_menuSelection;

protected:
    struct SharedPins
    {
        int32_t style, writeable, greyed, hint, menuItems, menuSelection;
    };
    void RegisterSharedPins(const SharedPins& index);
    void PulseMenuSelection(int32_t value);
    // Adds the editor over the entry's rectangle, at least `height` tall, and shows it. Needs a shown
    // entry.
    bool OpenEditor(EntryEditor* editor, int32_t height);
    // Removes the editor; abandoned, it reports nothing more (for destructors, whose pins are going).
    void CloseEditor(bool abandon);

private:
    EntryEditor* m_editor = nullptr;
};

// "TextEntry3": shows "Text"; "Mouse Down" is true from a left press until the next release.
class ui_text_entry3 : public ui_entry3_base
{
public:
    enum Pin : int32_t
    {
        kText,
        kStyle,
        kMultiline,
        kWriteable,
        kGreyed,
        kHint,
        kMenuItems,
        kMenuSelection,
        kMouseDown,
        kPinCount,
    };
    static const PinDescription kPins[kPinCount];

    static void GetModuleIdentity(ModuleIdentity* identity);
    static bool GetPinDescription(int32_t index, PinDescription* pin);
    static CVisualOb* CreateInstance(Module_Info* moduleType);

    ui_text_entry3();
    ~ui_text_entry3() override;

    bool WantsMouse() const override { return !m_labelMode; }
    // An edit box with the text; Enter, Tab or the focus leaving write it to "Text", Escape drops it.
    void BeginEdit() override;
    void OnEditorCommit(const std::wstring& text) override;
    // Enter opens the edit box again.
    void OnChar(uint32_t key, uint32_t repeat, uint32_t flags) override;
    CSize Measure(int32_t maxWidth, int32_t maxHeight) override;
    void OnPaint(CDC& dc) override;
    void OnLButtonDown(uint32_t flags, int32_t x, int32_t y) override;
    void OnLButtonUp(uint32_t flags, int32_t x, int32_t y) override;

    // Used as a plain label by code: ignores the mouse, drawn to the edges, sized to its text.
    void SetLabelMode(bool on) { m_labelMode = on; }

    GuiPinIn<std::wstring> m_text;
    GuiPinIn<bool> m_multiline;
    GuiPinOut<bool> m_mouseDown;

private:
    bool m_labelMode = false;
};

// "ListEntry3": shows the "Item List" entry chosen by "Choice".
class ui_list_entry3 : public ui_entry3_base
{
public:
    enum Pin : int32_t
    {
        kChoice,
        kItemList,
        kStyle,
        kWriteable,
        kGreyed,
        kHint,
        kMenuItems,
        kMenuSelection,
        kPinCount,
    };
    static const PinDescription kPins[kPinCount];

    static void GetModuleIdentity(ModuleIdentity* identity);
    static bool GetPinDescription(int32_t index, PinDescription* pin);
    static CVisualOb* CreateInstance(Module_Info* moduleType);

    ui_list_entry3();
    ~ui_list_entry3() override;

    bool WantsMouse() const override { return true; }
    CSize Measure(int32_t maxWidth, int32_t maxHeight) override;
    void OnPaint(CDC& dc) override;
    void OnLButtonDown(uint32_t flags, int32_t x, int32_t y) override;
    void OnChar(uint32_t key, uint32_t repeat, uint32_t flags) override;
    // A drop-down list of "Item List" over the entry, open at once when a press began the editing; a
    // choice writes its value to "Choice".
    void BeginEdit() override;
    void OnEditorChoice(int32_t value) override;
    // Drawn as the closed drop-down list of the platform (a light field with dark text and the arrow
    // button) in the skin font of "Style", whatever the colours of the category.
    void SetFieldLook(bool on) { m_fieldLook = on; }

    GuiPinIn<int32_t> m_choice;
    GuiPinIn<std::wstring> m_itemList;

private:
    bool m_pressing = false;
    bool m_fieldLook = false;
};

// "KV Popup Menu": shows "Heading"; a click or Enter, Space, Up or Down opens a popup of "Item List"
// with the chosen entry checked, and choosing sets "Choice" (straight back to 0 when "Momentary").
class ui_menu_popup : public ui_entry3_base
{
public:
    enum Pin : int32_t
    {
        kChoice,
        kItemList,
        kStyle,
        kWriteable,
        kGreyed,
        kHint,
        kMenuItems,
        kMenuSelection,
        kHeading,
        kMomentary,
        kPinCount,
    };
    static const PinDescription kPins[kPinCount];

    static void GetModuleIdentity(ModuleIdentity* identity);
    static bool GetPinDescription(int32_t index, PinDescription* pin);
    static CVisualOb* CreateInstance(Module_Info* moduleType);

    ui_menu_popup();
    ~ui_menu_popup() override;

    bool WantsMouse() const override { return true; }
    // Popup entries choose; other ids as every entry object.
    void OnContextMenuCommand(int32_t id, int32_t x, int32_t y) override;
    CSize Measure(int32_t maxWidth, int32_t maxHeight) override;
    void OnKeyUp(uint32_t key, uint32_t repeat, uint32_t flags) override;
    void OnPaint(CDC& dc) override;
    void OnLButtonDown(uint32_t flags, int32_t x, int32_t y) override;
    virtual void ShowMenu();

    GuiPinIn<int32_t> m_choice;
    GuiPinIn<std::wstring> m_itemList;
    GuiPinIn<std::wstring> m_heading;
    GuiPinIn<bool> m_momentary;
};
