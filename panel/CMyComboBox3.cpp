/*
 * Runs a drop-down list in two roles told apart by m_closeWhenFocusGoes: a lasting panel face
 * filled from its list pin, and a short-lived editor given its entries by the constructor and
 * ended through Finish. Input goes to the inherited combo box defaults, whose Outcome is handed to
 * Apply; that refits the window, repaints and publishes a changed choice. Fit brings the popup and
 * the mouse capture in line with the dropped state, so code that opens or closes the list must
 * call it afterwards.
 */
#include "panel/CMyComboBox3.h"

#include "core/EnumList.h"
#include "gui/ContextMenuBuilder.h"
#include "gui/GuiPinDelegates.h"

namespace
{
// Right-click entries of "Menu Items" take command ids from here.
constexpr int32_t kFirstMenuCommand = 41301;
// The range holds 999 ids, so menu entries numbered 0 to 998 fit in it.
constexpr int32_t kLastMenuCommand = 42299;
constexpr int32_t kSystemEdgeHeight = 2;

CSize ClientSize(const Window& window)
{
    const KvRect r = window.ClientRect();
    return {r.Width(), r.Height()};
}
} // namespace

CMyComboBox3::CMyComboBox3() : EntryEditor(nullptr), m_dropAtOnce(false), m_closeWhenFocusGoes(false)
{
    RegisterPins();
    SetFlags(kVisAcceptsFocus, true);
}

CMyComboBox3::CMyComboBox3(IEntryEditorOwner* owner,
                           const std::vector<std::pair<std::wstring, int32_t>>& entries, int32_t choice,
                           const std::wstring& style, bool dropAtOnce)
    : EntryEditor(owner), m_dropAtOnce(dropAtOnce), m_closeWhenFocusGoes(true)
{
    RegisterPins();
    m_style.SetValueFromText(style);
    for (const auto& [text, value] : entries)
    {
        // AddString yields the new entry's index, to which its value is then attached; later
        // lookups go by that value, not by position.
        SetItemData(AddString(text), value);
    }
    // The entries must be in place first, because SelectValue searches them. It is called
    // directly, so the selection does not depend on the pin's update delegate.
    m_value.SetValueFromText(std::to_wstring(choice));
    SelectValue();
    SetFlags(kVisAcceptsFocus, true);
}

void CMyComboBox3::RegisterPins()
{
    // Only the value and the list act on a change. The other pins are read when needed, such as
    // the style in Measure and OnShown.
    m_value.Register(this, kValue, new GuiPinUpdateDelegate_A([this] { SelectValue(); }));
    m_list.Register(this, kList, new GuiPinUpdateDelegate_A([this] { FillFromList(); }));
    m_style.Register(this, kStyle, nullptr);
    m_menuItems.Register(this, kMenuItems, nullptr);
    m_menuSelection.Register(this, kMenuSelection, nullptr);
    m_hint.Register(this, kHint, nullptr);
}

CSize CMyComboBox3::Measure(int32_t maxWidth, int32_t maxHeight)
{
    // A memory DC, so the size can be worked out without a window. If the style has no font, the
    // DC's default font is measured.
    CDC dc;
    dc.CreateCompatibleDC();
    if (CFont* font = EntryStyleFont(m_style.GetValue()))
        dc.SelectObject(font);
    const CSize text = dc.GetTextExtent(L"8888.8");
    // Four times the height of a sunken edge: the field's frame and room around the text.
    const int32_t height = text.cy + 4 * kSystemEdgeHeight;
    return ClampMeasuredSize(text.cx, height, maxWidth, maxHeight, 4, 4);
}

void CMyComboBox3::SetRect(const CRect& rect)
{
    EntryEditor::SetRect(rect);
    // Must come before Fit, which takes the window's height from the field height.
    SetFieldHeight(rect.Height());
    // An open list follows the field.
    Fit();
    Invalidate(true);
}

void CMyComboBox3::SelectValue()
{
    // With entries valued 10, 20 and 30, a value of 20 selects index 1, while 5 is not found and
    // selects index 0. Only the selection falls back: the pin keeps its 5.
    const int32_t found = FindItemData(m_value.GetValue());
    SetCurSel(found >= 0 ? found : 0);
    Invalidate(true);
}

void CMyComboBox3::FillFromList()
{
    ResetContent();
    it_enum_list list(m_list.GetValue());
    for (list.First(); !list.IsDone(); list.Next())
        SetItemData(AddString(list.Current().text), list.Current().value);
    // The old index may now point to another entry, so the selection is found again from the value
    // pin.
    SelectValue();
}

void CMyComboBox3::AddContextMenuItems(IContextMenuBuilder& builder, int32_t x, int32_t y)
{
    EntryEditor::AddContextMenuItems(builder, x, y);
    it_enum_list items(m_menuItems.GetValue());
    // An entry numbered 5 gets command id 41306; OnContextMenuCommand subtracts the same base to
    // get 5 back.
    for (items.First(); !items.IsDone(); items.Next())
        builder.AddItem(this, kFirstMenuCommand + items.Current().value, items.Current().text, 101,
                        kMenuPlain);
}

void CMyComboBox3::OnContextMenuCommand(int32_t id, int32_t x, int32_t y)
{
    if (id < kFirstMenuCommand || id > kLastMenuCommand)
    {
        EntryEditor::OnContextMenuCommand(id, x, y);
        return;
    }
    // A pulse, so that choosing the same entry again is seen again.
    m_menuSelection.SetValueFromControl(id - kFirstMenuCommand);
    m_menuSelection.SetValueFromControl(0);
}

void CMyComboBox3::OnShown()
{
    // The editor's entries came from its constructor, which leaves the list pin unset; filling
    // from that pin here would discard them.
    if (!m_closeWhenFocusGoes)
        FillFromList();
    SetFont(EntryStyleFont(m_style.GetValue()));
    SetFieldHeight(GetRect().Height());
    SetItemHeight(EntryStyleLineHeight(m_style.GetValue()) + 2);
    if (m_dropAtOnce)
    {
        // Opened only after the font and heights are set. ShowDropDown changes just the state; Fit
        // then shows the popup and takes the capture.
        ShowDropDown(true);
        Fit();
    }
}

void CMyComboBox3::OnPaint(Window& window, WindowPaint& paint)
{
    PaintControlThroughDc(*this, window, paint);
}

void CMyComboBox3::OnLButtonDown(Window& window, uint32_t /*flags*/, int32_t x, int32_t y)
{
    if (IsFinished())
    {
        return;
    }
    if (!m_closeWhenFocusGoes)
    {
        NotifyParentClicked(true);
    }
    if (!window.HasFocus())
    {
        ::SetFocus(&window);
    }
    Apply(DefaultPress(x, y, ClientSize(window)));
}

void CMyComboBox3::OnMouseMove(Window& window, uint32_t /*flags*/, int32_t x, int32_t y)
{
    // Only the popup is redrawn, as the field itself does not change when another row lights up.
    if (!IsFinished() && TrackPointer(x, y, ClientSize(window)))
    {
        m_dropList.Refresh();
    }
}

void CMyComboBox3::OnKeyDown(Window& /*window*/, uint32_t key, uint32_t /*repeat*/, uint32_t /*flags*/)
{
    if (IsFinished())
    {
        return;
    }
    // Only the keys that move the selection are handled here; Tab, Enter and Escape are dealt with
    // in OnChar.
    switch (key)
    {
        case VK_UP:
        case VK_DOWN:
        case VK_PRIOR:
        case VK_NEXT:
        case VK_HOME:
        case VK_END:
            Apply(DefaultKey(key));
            break;
        default:
            break;
    }
}

bool CMyComboBox3::OnMouseWheel(Window& window, int32_t delta, bool horizontal, int32_t /*x*/, int32_t /*y*/)
{
    // A closed field without the focus lets the panel have the wheel.
    if (IsFinished() || horizontal || (!GetDroppedState() && !window.HasFocus()))
    {
        // False leaves the wheel unhandled, so turning it over an unfocused field does not change
        // the choice.
        return false;
    }
    Apply(DefaultWheel(delta));
    return true;
}

void CMyComboBox3::OnDestroy(Window& window)
{
    // The popup is closed directly rather than through Fit, which would move the very window being
    // destroyed and could set the capture.
    if (&window == GetWindow() && GetDroppedState())
    {
        ShowDropDown(false);
        m_dropList.Close();
    }
    EntryEditor::OnDestroy(window);
}

void CMyComboBox3::OnChar(Window& /*window*/, uint32_t key, uint32_t /*repeat*/, uint32_t /*flags*/)
{
    if (IsFinished())
    {
        return;
    }
    if (key == VK_TAB && m_closeWhenFocusGoes)
    {
        // The second argument tells the direction: -1 for Shift+Tab, 1 for Tab, and 0 where the
        // editing ends without a step.
        Finish(true, IsKeyDown(VK_SHIFT) ? -1 : 1);
    }
    else if (key == VK_RETURN || key == VK_ESCAPE)
    {
        // An open list closes first; a closed one ends the editing.
        if (GetDroppedState())
        {
            Apply(DefaultKey(key));
        }
        else if (m_closeWhenFocusGoes)
        {
            Finish(true, 0);
        }
    }
}

void CMyComboBox3::OnSetFocus(Window& window)
{
    CVisualOb::SetFocus();
    window.Invalidate();
}

void CMyComboBox3::OnKillFocus(Window& window)
{
    if (GetDroppedState())
    {
        // Fit has to follow, to take down the popup and give up the capture.
        ShowDropDown(false);
        Fit();
    }
    window.Invalidate();
    KillFocus();
    // Ends the editor only after the list is closed and the focus handling is done. The panel face
    // just stays, closed.
    if (m_closeWhenFocusGoes)
        Finish(false, 0);
}

void CMyComboBox3::Apply(Outcome outcome)
{
    if (outcome == Outcome::nothing)
    {
        return;
    }
    // Done before the choice is published, so the popup and capture already match the new state
    // when the pin and the owner hear of it.
    Fit();
    Invalidate(true);
    m_dropList.Refresh();
    if (outcome == Outcome::selectionChanged && GetCurSel() >= 0)
    {
        // What goes out is the entry's attached value, not its index. The test above keeps an
        // empty selection, a negative index, from being looked up.
        const auto chosen = int32_t(GetItemData(GetCurSel()));
        m_value.SetValueFromControl(chosen);
        // The panel face has no owner, so there the pin is the only outlet.
        if (Owner() != nullptr)
            Owner()->OnEditorChoice(chosen);
    }
}

void CMyComboBox3::Fit()
{
    Window* window = GetWindow();
    // Without a window there is nothing to place the list against, so it can only be closed.
    if (window == nullptr)
    {
        m_dropList.Close();
        return;
    }
    KvRect r = window->Rect();
    // The window keeps the height of the field even while the list is open: with top 100 and a
    // field height of 20 the bottom is 120.
    r.bottom = r.top + GetFieldHeight();
    window->Move(r);
    if (GetDroppedState())
    {
        m_dropList.Show(window, *this);
        ::SetCapture(window);
    }
    else
    {
        m_dropList.Close();
        // Checked first, because Fit also runs when the list was closed all along and another
        // window may hold the capture.
        if (::GetCapture() == window)
        {
            ::ReleaseCapture();
        }
    }
}
