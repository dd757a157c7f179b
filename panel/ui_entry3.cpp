/*
 * Shows panel entries whose data lives in pins, and lets the user change them. The text and list
 * entries paint themselves, and BeginEdit lays a child editor over them when they gain focus, are
 * clicked again or receive Enter. OpenEditor takes the editor over, OnEditorCommit or
 * OnEditorChoice writes its result to a pin, and CloseEditor takes it down, often by way of
 * OnEditorClosed. The popup entry fills the shared menu builder instead and gets the pick back in
 * OnContextMenuCommand, where the range of the command id tells its own list from the extra menu
 * items.
 */
#include "panel/ui_entry3.h"

#include "core/EnumList.h"
#include "core/PinFlags.h"
#include "gui/ContextMenuBuilder.h"
#include "gui/GuiPinDelegates.h"
#include "gui/Skins.h"
#include "gui/WndOb.h"
#include "panel/CMyBmpCtrl3.h"
#include "panel/CMyComboBox3.h"

#include <algorithm>

namespace
{
constexpr int32_t kTextType = 1;
constexpr int32_t kBoolType = 4;
constexpr int32_t kIntType = 8;
constexpr uint32_t kFlags = 0x149B2;
constexpr int32_t kInset = 3;
// A fixed sample is measured instead of the real text, so an entry's size depends on its style and
// does not jump as its contents change.
const std::wstring kMeasureSample = L"8888.8";

constexpr uint32_t kKeyEnter = 13;
constexpr uint32_t kKeySpace = 32;
constexpr uint32_t kKeyUp = 38;
constexpr uint32_t kKeyDown = 40;

// The delegate holds a bare pointer and may run only while the object lives. Here it is given to
// pins that are members of that same object.
IGuiPinUpdateDelegate* Repaint(CPaintObject* object)
{
    return new GuiPinUpdateDelegate_A([object] { object->Invalidate(true); });
}

void AddMenuItems(CVisualOb* target, IContextMenuBuilder& builder, const std::wstring& items)
{
    it_enum_list list(items);
    for (list.First(); !list.IsDone(); list.Next())
    {
        // The command carries the entry's value, not its position: an entry with value 7 is sent
        // as kFirstMenuItemCommand + 7, and OnContextMenuCommand takes the base off again.
        const enum_entry& entry = list.Current();
        builder.AddItem(target, entry3::kFirstMenuItemCommand + entry.value, entry.text, 101, kMenuPlain);
    }
}

CSize MeasureSample(CVisualOb& object, const std::wstring& style, int32_t maxWidth, int32_t maxHeight)
{
    const CSize text = entry3::MeasureText(style, kMeasureSample);
    // The 6 added each way is kInset, 3, on both sides: a sample of 40 by 14 asks for 46 by 20.
    return object.ClampMeasuredSize(maxWidth, maxHeight, text.cx + 6, text.cy + 6, 4, 4);
}
} // namespace

namespace entry3
{
void DrawEntryText(CDC& dc, const CRect& client, int32_t inset, const std::wstring& style,
                   const std::wstring& text, uint32_t format, bool greyed)
{
    SkinInfo* skin = PanelSkin();
    SkinFontSelection font(skin, dc, style, -1);
    const SkinFontInfo* info = skin ? skin->FindFont(style) : nullptr;
    // A missing skin or style counts as having no background, which also keeps the null info from
    // being read below. The caller's alignment then stands.
    const int32_t categoryFlags = info ? info->m_flags : SkinFontInfo::kNoBackground;
    CRect r{client.left + inset, client.top + inset, client.right - inset, client.bottom - inset};
    if (!(categoryFlags & SkinFontInfo::kNoBackground))
    {
        dc.FillSolidRect(r, static_cast<COLORREF>(info->m_background));
    }
    dc.SetTextAlign(0);
    if (greyed)
    {
        // Set after the style's font selection, so the system grey replaces any text colour chosen
        // there.
        dc.SetTextColor(GetSysColor(COLOR_GRAYTEXT));
    }
    // Centring wins when a style carries both alignment flags.
    if (categoryFlags & SkinFontInfo::kCentred)
    {
        format |= DT_CENTER;
    }
    else if (categoryFlags & SkinFontInfo::kRightAligned)
    {
        format |= DT_RIGHT;
    }
    dc.DrawText(text, &r, format);
}

CSize MeasureText(const std::wstring& style, const std::wstring& text)
{
    return MeasureSkinText(PanelSkin(), style, text);
}

std::wstring ChosenText(const std::wstring& itemList, int32_t choice)
{
    it_enum_list list(itemList);
    // A choice the list does not contain gives empty text, so the entry is painted blank.
    return list.FindValue(choice) ? list.Current().text : std::wstring();
}
} // namespace entry3

// ----------------------------------------------------------------------------------- shared entry pins

ui_entry3_base::~ui_entry3_base()
{
    // The capture must not be left pointing at an object that is going away.
    if (GetCapture() == this)
    {
        ReleaseCapture();
    }
}

void ui_entry3_base::SetFocus()
{
    // The focus is read before the base call, which would make the answer true in every case. Only
    // a real gain of focus opens the editor; a repeated call on a focused entry does not.
    const bool had = FocusedInTree() == this;
    CPaintObject::SetFocus();
    if (!had && m_editor == nullptr && IsWriteable())
    {
        BeginEdit();
    }
}

void ui_entry3_base::Hide()
{
    // The editor is closed without abandoning it, so text being typed is still written when the
    // entry is hidden.
    CloseEditor(false);
    CPaintObject::Hide();
}

// Takes ownership of the editor whatever happens: it becomes a child, or it is deleted here when
// another editor is open, no host window exists or the entry is hidden. Callers must not use the
// pointer after a false result.
bool ui_entry3_base::OpenEditor(EntryEditor* editor, int32_t height)
{
    CWndOb* host = FindHostWindow();
    if (m_editor != nullptr || host == nullptr || host->GetWindow() == nullptr || !IsVisible())
    {
        delete editor;
        return false;
    }
    // Recorded before the editor is shown, because OnEditorClosed ignores an editor that is not
    // m_editor.
    m_editor = editor;
    AddOwnedChild(editor);
    CRect r = GetClientRect();
    // The editor covers the entry at least: an entry 20 high gives an edit that needs 24 a height
    // of 24, while a height of 0 keeps the entry's own 20.
    r.bottom = r.top + std::max(r.Height(), height);
    editor->SetRect(r);
    editor->Show();
    return true;
}

void ui_entry3_base::CloseEditor(bool abandon)
{
    EntryEditor* editor = m_editor;
    if (editor == nullptr)
    {
        return;
    }
    // Cleared before the editor is destroyed. If the loss of focus reports back to OnEditorClosed,
    // the pointers no longer match, so the same editor is not destroyed a second time.
    m_editor = nullptr;
    if (abandon)
    {
        // This has to come before the destruction, which would otherwise commit the text.
        editor->Abandon();
    }
    // Destroying a focused editor's window is a focus loss: a text edit still writes its text.
    DestroyChild(editor);
}

void ui_entry3_base::OnEditorClosed(CVisualOb* editor, bool byKey, int32_t moveFocus)
{
    // A notice from an editor that is already being closed stops here.
    if (editor != m_editor)
    {
        return;
    }
    CWndOb* host = FindHostWindow();
    if (byKey && host != nullptr)
    {
        // The keyboard comes back to the entry rather than to no window at all.
        host->FocusWindow();
    }
    CloseEditor(false);
    if (byKey)
    {
        // The base version is called on purpose: this class's own SetFocus opens an editor on
        // gaining focus, and the one just closed would come straight back.
        CPaintObject::SetFocus();
        // Zero keeps the focus on this entry; otherwise the sign gives the direction.
        if (moveFocus != 0)
        {
            MoveFocus(moveFocus > 0);
        }
    }
}

// The caller passes the indices because the pin tables differ: "Style" is the second pin of the
// text entry but the third of the list entry. Pins that affect the picture get a repaint, while
// the hint and the menu pins are simply read when needed.
void ui_entry3_base::RegisterSharedPins(const SharedPins& index)
{
    m_style.Register(this, index.style, Repaint(this));
    m_writeable.Register(this, index.writeable, Repaint(this));
    m_greyed.Register(this, index.greyed, Repaint(this));
    m_hint.Register(this, index.hint, nullptr);
    m_menuItems.Register(this, index.menuItems, nullptr);
    m_menuSelection.Register(this, index.menuSelection, nullptr);
}

std::wstring ui_entry3_base::GetCaption() const
{
    return m_hint.GetValue();
}

void ui_entry3_base::AddContextMenuItems(IContextMenuBuilder& builder, int32_t x, int32_t y)
{
    CPaintObject::AddContextMenuItems(builder, x, y);
    AddMenuItems(this, builder, m_menuItems.GetValue());
}

void ui_entry3_base::OnContextMenuCommand(int32_t id, int32_t x, int32_t y)
{
    // Ids outside the range, whose last command is included, belong to the base class. Inside it,
    // the base plus 7 selects the item whose value is 7.
    if (id < entry3::kFirstMenuItemCommand || id > entry3::kLastCommand)
    {
        CPaintObject::OnContextMenuCommand(id, x, y);
        return;
    }
    PulseMenuSelection(id - entry3::kFirstMenuItemCommand);
}

// A pulse, so that choosing the same item again is seen again.
void ui_entry3_base::PulseMenuSelection(int32_t value)
{
    m_menuSelection.SetValueFromControl(value);
    m_menuSelection.SetValueFromControl(0);
}

// ------------------------------------------------------------------------------------------ TextEntry3

const PinDescription ui_text_entry3::kPins[kPinCount] = {
    {L"Text", kPinInput, kTextType, L"", L"", 0, L""},
    {L"Style", kPinInput, kTextType, L"normal", L"", 0, L""},
    {L"Multiline", kPinInput, kBoolType, L"", L"", 0, L""},
    {L"Writeable", kPinInput, kBoolType, L"1", L"", 0, L""},
    {L"Greyed", kPinInput, kBoolType, L"", L"", 0, L""},
    {L"Hint", kPinInput, kTextType, L"", L"", 0, L""},
    {L"Menu Items", kPinInput, kTextType, L"", L"", 0, L""},
    {L"Menu Selection", kPinInput, kIntType, L"", L"", 0, L""},
    {L"Mouse Down", kPinOutput, kBoolType, L"", L"", 0, L""},
};

void ui_text_entry3::GetModuleIdentity(ModuleIdentity* identity)
{
    identity->id = "TextEntry3";
    identity->menuPath = L"Sub-Controls/Text Entry3";
    identity->flags = kModuleFlagPanelView | kModuleFlagStructureView;
}

bool ui_text_entry3::GetPinDescription(int32_t index, PinDescription* pin)
{
    return PinFromTable(kPins, index, pin);
}

CVisualOb* ui_text_entry3::CreateInstance(Module_Info* /*moduleType*/)
{
    return new ui_text_entry3;
}

ui_text_entry3::ui_text_entry3()
{
    m_text.Register(this, kText, Repaint(this));
    m_multiline.Register(this, kMultiline, Repaint(this));
    RegisterSharedPins({kStyle, kWriteable, kGreyed, kHint, kMenuItems, kMenuSelection});
    m_mouseDown.Register(this, kMouseDown, nullptr);
    SetFlags(kFlags, true);
}

ui_text_entry3::~ui_text_entry3()
{
    // Closed here, while the pins and overrides of this class still exist, and abandoned so that a
    // half-typed text is not written by an entry being destroyed.
    CloseEditor(true);
}

void ui_text_entry3::BeginEdit()
{
    // A label is never edited, so whichever route leads here does nothing.
    if (m_labelMode)
    {
        return;
    }
    auto* edit = new CMyEdit3(this, m_text.GetValue(), m_style.GetValue(), m_multiline.GetValue());
    // The edit is measured before OpenEditor is entered, since OpenEditor may delete it. The wide
    // limits leave room for the height its style needs.
    OpenEditor(edit, edit->Measure(20000, 20000).cy);
}

void ui_text_entry3::OnEditorCommit(const std::wstring& text)
{
    // Closing an editor with its text untouched writes nothing to the pin.
    if (text != m_text.GetValue())
    {
        m_text.SetValueFromText(text);
    }
}

void ui_text_entry3::OnChar(uint32_t key, uint32_t repeat, uint32_t flags)
{
    // Lets the keyboard reopen an entry that kept the focus when its editor was closed.
    if (key == VK_RETURN && GetEditor() == nullptr && IsWriteable() && !m_labelMode)
    {
        BeginEdit();
        return;
    }
    ui_entry3_base::OnChar(key, repeat, flags);
}

CSize ui_text_entry3::Measure(int32_t maxWidth, int32_t maxHeight)
{
    if (!m_labelMode)
    {
        return MeasureSample(*this, m_style.GetValue(), maxWidth, maxHeight);
    }
    const CSize text = entry3::MeasureText(m_style.GetValue(), m_text.GetValue());
    // A label takes the size of its real text, cut to the height on offer but never under 4: text
    // 14 high becomes 10 when 10 is offered, and 4 when 2 is offered.
    const int32_t height = std::max(std::min(maxHeight, text.cy), 4);
    return ClampMeasuredSize(text.cx, height, text.cx, height, text.cx, height);
}

void ui_text_entry3::OnPaint(CDC& dc)
{
    const uint32_t format = DT_WORDBREAK | (m_multiline.GetValue() ? 0u : uint32_t(DT_SINGLELINE));
    // A label is measured without a margin, so it must be painted without one as well.
    entry3::DrawEntryText(dc, GetClientRect(), m_labelMode ? 0 : kInset, m_style.GetValue(),
                          m_text.GetValue(), format, m_greyed.GetValue());
}

void ui_text_entry3::OnLButtonDown(uint32_t flags, int32_t x, int32_t y)
{
    // The edit box opens under the pointer: the release must still come here.
    SetCapture();
    // Read before the base handles the click. A click that brings the focus opens the editor
    // through SetFocus; this test covers the entry that already had it, where SetFocus opens
    // nothing.
    const bool hadFocus = FocusedInTree() == this;
    CPaintObject::OnLButtonDown(flags, x, y);
    if (hadFocus && GetEditor() == nullptr && IsWriteable())
    {
        BeginEdit();
    }
    m_mouseDown.SetValue(true);
}

void ui_text_entry3::OnLButtonUp(uint32_t flags, int32_t x, int32_t y)
{
    CPaintObject::OnLButtonUp(flags, x, y);
    // Only the release puts "Mouse Down" back to false, which is why the press takes the capture.
    m_mouseDown.SetValue(false);
}

// ------------------------------------------------------------------------------------------ ListEntry3

const PinDescription ui_list_entry3::kPins[kPinCount] = {
    {L"Choice", kPinInput, kIntType, L"", L"", 0, L""},
    {L"Item List", kPinInput, kTextType, L"", L"", 0, L""},
    {L"Style", kPinInput, kTextType, L"normal", L"", 0, L""},
    {L"Writeable", kPinInput, kBoolType, L"1", L"", 0, L""},
    {L"Greyed", kPinInput, kBoolType, L"", L"", 0, L""},
    {L"Hint", kPinInput, kTextType, L"", L"", 0, L""},
    {L"Menu Items", kPinInput, kTextType, L"", L"", 0, L""},
    {L"Menu Selection", kPinInput, kIntType, L"", L"", 0, L""},
};

void ui_list_entry3::GetModuleIdentity(ModuleIdentity* identity)
{
    identity->id = "ListEntry3";
    identity->menuPath = L"Sub-Controls/List Entry3";
    identity->flags = kModuleFlagPanelView | kModuleFlagStructureView;
}

bool ui_list_entry3::GetPinDescription(int32_t index, PinDescription* pin)
{
    return PinFromTable(kPins, index, pin);
}

CVisualOb* ui_list_entry3::CreateInstance(Module_Info* /*moduleType*/)
{
    return new ui_list_entry3;
}

ui_list_entry3::ui_list_entry3()
{
    m_choice.Register(this, kChoice, Repaint(this));
    m_itemList.Register(this, kItemList, Repaint(this));
    RegisterSharedPins({kStyle, kWriteable, kGreyed, kHint, kMenuItems, kMenuSelection});
    SetFlags(kFlags, true);
}

ui_list_entry3::~ui_list_entry3()
{
    // As with the text entry, the editor must go before this class's pins do.
    CloseEditor(true);
}

void ui_list_entry3::BeginEdit()
{
    std::vector<std::pair<std::wstring, int32_t>> entries;
    it_enum_list list(m_itemList.GetValue());
    for (list.First(); !list.IsDone(); list.Next())
    {
        entries.emplace_back(list.Current().text, list.Current().value);
    }
    // The combo box is told whether a mouse press is opening it. The height of 0 lets it keep the
    // entry's own height.
    OpenEditor(new CMyComboBox3(this, entries, m_choice.GetValue(), m_style.GetValue(), m_pressing), 0);
}

void ui_list_entry3::OnEditorChoice(int32_t value)
{
    // Through the pin, so that an entry bound to nothing keeps the choice itself.
    m_choice.SetValueFromText(std::to_wstring(value));
}

void ui_list_entry3::OnLButtonDown(uint32_t flags, int32_t x, int32_t y)
{
    const bool hadFocus = FocusedInTree() == this;
    // Raised before the base call, because gaining the focus there can already run BeginEdit, and
    // lowered only after the second chance to open below.
    m_pressing = true;
    CPaintObject::OnLButtonDown(flags, x, y);
    if (hadFocus && GetEditor() == nullptr && IsWriteable())
    {
        BeginEdit();
    }
    m_pressing = false;
}

void ui_list_entry3::OnChar(uint32_t key, uint32_t repeat, uint32_t flags)
{
    if (key == VK_RETURN && GetEditor() == nullptr && IsWriteable())
    {
        BeginEdit();
        return;
    }
    ui_entry3_base::OnChar(key, repeat, flags);
}

CSize ui_list_entry3::Measure(int32_t maxWidth, int32_t maxHeight)
{
    return MeasureSample(*this, m_style.GetValue(), maxWidth, maxHeight);
}

void ui_list_entry3::OnPaint(CDC& dc)
{
    if (m_fieldLook)
    {
        CComboBox field;
        SkinInfo* skin = PanelSkin();
        field.SetFont(skin != nullptr ? skin->GetFont(m_style.GetValue()) : nullptr);
        // A temporary combo box serves only to draw the field look. It holds just the chosen text,
        // hence selection 0 whatever the choice is.
        field.AddString(entry3::ChosenText(m_itemList.GetValue(), m_choice.GetValue()));
        field.SetCurSel(0);
        const CRect client = GetClientRect();
        field.SetFieldHeight(client.Height());
        field.Draw(dc, client, false);
        return;
    }
    entry3::DrawEntryText(dc, GetClientRect(), kInset, m_style.GetValue(),
                          entry3::ChosenText(m_itemList.GetValue(), m_choice.GetValue()), DT_SINGLELINE,
                          m_greyed.GetValue());
}

// ----------------------------------------------------------------------------------------- Popup menu

const PinDescription ui_menu_popup::kPins[kPinCount] = {
    {L"Choice", kPinInput, kIntType, L"", L"", 0, L""},
    {L"Item List", kPinInput, kTextType, L"", L"", 0, L""},
    {L"Style", kPinInput, kTextType, L"normal", L"", 0, L""},
    {L"Writeable", kPinInput, kBoolType, L"1", L"", 0, L""},
    {L"Greyed", kPinInput, kBoolType, L"", L"", 0, L""},
    {L"Hint", kPinInput, kTextType, L"", L"", 0, L""},
    {L"Menu Items", kPinInput, kTextType, L"", L"", 0, L""},
    {L"Menu Selection", kPinInput, kIntType, L"", L"", 0, L""},
    {L"Heading", kPinInput, kTextType, L"Menu", L"", 0, L""},
    {L"Momentary", kPinInput, kBoolType, L"", L"", 0, L""},
};

void ui_menu_popup::GetModuleIdentity(ModuleIdentity* identity)
{
    identity->id = "KV Popup Menu";
    identity->menuPath = L"Sub-Controls/Popup Menu";
    identity->flags = kModuleFlagPanelView | kModuleFlagStructureView;
}

bool ui_menu_popup::GetPinDescription(int32_t index, PinDescription* pin)
{
    return PinFromTable(kPins, index, pin);
}

CVisualOb* ui_menu_popup::CreateInstance(Module_Info* /*moduleType*/)
{
    return new ui_menu_popup;
}

ui_menu_popup::ui_menu_popup()
{
    m_choice.Register(this, kChoice, Repaint(this));
    m_itemList.Register(this, kItemList, Repaint(this));
    RegisterSharedPins({kStyle, kWriteable, kGreyed, kHint, kMenuItems, kMenuSelection});
    m_heading.Register(this, kHeading, Repaint(this));
    // The setting is not painted, only read when an item is picked, so its change needs no
    // repaint.
    m_momentary.Register(this, kMomentary, nullptr);
    SetFlags(kFlags, true);
}

ui_menu_popup::~ui_menu_popup()
{
    // ShowMenu leaves this entry as the shared context target, and a later menu command must not
    // be sent to a destroyed object. A target set by another object is left alone.
    if (ContextTarget() == this)
    {
        ContextTarget() = nullptr;
    }
}

void ui_menu_popup::OnContextMenuCommand(int32_t id, int32_t x, int32_t y)
{
    // Ids below the popup range go to the base class, which handles the "Menu Items" entries.
    if (id < entry3::kFirstPopupCommand || id > entry3::kLastCommand)
    {
        ui_entry3_base::OnContextMenuCommand(id, x, y);
        return;
    }
    it_enum_list list(m_itemList.GetValue());
    list.First();
    // Here the id carries a position, not a value: with entries of values 5 and 9,
    // kFirstPopupCommand + 1 steps once and writes 9.
    for (int32_t position = id - entry3::kFirstPopupCommand; position > 0 && !list.IsDone(); --position)
    {
        list.Next();
    }
    // The list is read afresh from its pin and may have become shorter since the menu was filled;
    // a position past its end picks nothing.
    if (list.IsDone())
    {
        return;
    }
    m_choice.SetValueFromControl(list.Current().value);
    if (m_momentary.GetValue())
    {
        // The choice falls back to 0 at once, so picking the same item again is a new change.
        m_choice.SetValueFromControl(0);
    }
}

CSize ui_menu_popup::Measure(int32_t maxWidth, int32_t maxHeight)
{
    return MeasureSample(*this, m_style.GetValue(), maxWidth, maxHeight);
}

void ui_menu_popup::OnKeyUp(uint32_t key, uint32_t repeat, uint32_t flags)
{
    if (key == kKeyEnter || key == kKeySpace || key == kKeyUp || key == kKeyDown)
    {
        ShowMenu();
        return;
    }
    CPaintObject::OnKeyUp(key, repeat, flags);
}

void ui_menu_popup::OnPaint(CDC& dc)
{
    entry3::DrawEntryText(dc, GetClientRect(), kInset, m_style.GetValue(), m_heading.GetValue(),
                          DT_SINGLELINE, m_greyed.GetValue());
}

void ui_menu_popup::OnLButtonDown(uint32_t flags, int32_t x, int32_t y)
{
    CPaintObject::OnLButtonDown(flags, x, y);
    ShowMenu();
}

void ui_menu_popup::ShowMenu()
{
    ContextMenuBuilder& builder = ContextMenuBuilder::Instance();
    // The builder is shared, so items of an earlier menu have to be removed first.
    builder.Clear();
    const int32_t choice = m_choice.GetValue();
    it_enum_list list(m_itemList.GetValue());
    int32_t position = 0;
    // The position counts blank entries too, though they add no item, because OnContextMenuCommand
    // steps through the same full list. With a blank second entry, the third is still sent as
    // position 2.
    for (list.First(); !list.IsDone() && position < entry3::kPopupEntryLimit; list.Next(), ++position)
    {
        const enum_entry& entry = list.Current();
        if (!entry.text.empty())
        {
            builder.AddItem(this, entry3::kFirstPopupCommand + position, entry.text, 100,
                            entry.value == choice ? kMenuChecked : kMenuPlain);
        }
    }
    // The chosen command comes back through the window's menu routing to the context target.
    ContextTarget() = this;
    // The menu opens at the entry's own corner, not at the pointer, so a click and a key bring it
    // up in the same place.
    const CPoint at = ToScreen(0, 0);
    Window* window = GetMenuWindow();
    // Without a menu window of its own the entry uses its host's window, and with no host the menu
    // is shown with a null window.
    if (window == nullptr)
    {
        CWndOb* host = FindHostWindow();
        window = host ? host->GetWindow() : nullptr;
    }
    builder.Show(at.x, at.y, window);
}
