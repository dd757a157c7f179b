/*
 * Runs the in-place editors of an entry, a text field and a drop-down list, through one life
 * cycle. Show creates the window, lets the editor set itself up in OnShown and takes the focus; a
 * key or the loss of focus then leads to Finish. Finish records the outcome and posts a command to
 * the editor's own window, so that the owner destroys the editor from OnCommand and not in the
 * middle of the handler that ended it. The text field hands over its text on commit, while the
 * list reports each choice as it is made.
 */
#include "gui/controls/EntryEditors.h"

#include "gui/Skins.h"
#include "gui/controls/CMyBmpCtrl3.h"

namespace
{
constexpr int32_t kDefaultLineHeight = 14;
constexpr int32_t kEditFrame = 4;

// Null without a skin or when the skin lacks the style; FindFont is asked first so that GetFont is
// called only for a style that exists.
CFont* StyleFont(const std::wstring& style)
{
    SkinInfo* skin = PanelSkin();
    return skin && skin->FindFont(style) ? skin->GetFont(style) : nullptr;
}

int32_t StyleLineHeight(const std::wstring& style)
{
    SkinInfo* skin = PanelSkin();
    SkinFontInfo* info = skin ? skin->FindFont(style) : nullptr;
    return info ? info->GetAverageCharSize().cy : kDefaultLineHeight;
}

CSize ClientSize(const Window& window)
{
    const KvRect r = window.ClientRect();
    return {r.Width(), r.Height()};
}
} // namespace

// ----------------------------------------------------------------------------------------- EntryEditor

void EntryEditor::Show()
{
    CWndOb* host = FindHostWindow();
    // Without a host window the parent is null and no window is made; the steps below still run.
    CreateWindowIn(host ? host->GetWindow() : nullptr, GetRectInHostWindow(), 0);
    if (GetWindow() != nullptr)
    {
        // Over any other window control the entry may share its place with.
        GetWindow()->SetTopOfSiblings();
    }
    CVisualOb::Show();
    // Comes after the window exists, because an editor may resize it here, and before the focus,
    // whose handlers work on the prepared control.
    OnShown();
    SetFocus();
}

// Only the first call counts. After Enter has called Finish(true, 0), the focus loss that follows
// may call Finish(false, 0), which must not overwrite the outcome or post a second command.
void EntryEditor::Finish(bool byKey, int32_t moveFocus)
{
    if (m_finished)
    {
        return;
    }
    m_finished = true;
    m_byKey = byKey;
    m_moveFocus = moveFocus;
    if (GetWindow() != nullptr)
    {
        PostCommand(GetWindow(), kCloseCommand);
    }
}

void EntryEditor::OnCommand(Window& window, int32_t id)
{
    if (id != kCloseCommand)
    {
        CWndOb::OnCommand(window, id);
        return;
    }
    // The owner destroys this editor: nothing here may be touched afterwards.
    if (IEntryEditorOwner* owner = m_owner)
    {
        owner->OnEditorClosed(this, m_byKey, m_moveFocus);
    }
}

// -------------------------------------------------------------------------------------------- CMyEdit3

CMyEdit3::CMyEdit3(IEntryEditorOwner* owner, const std::wstring& text, const std::wstring& style,
                   bool multiline)
    : EntryEditor(owner), m_style(style), m_multiline(multiline)
{
    SetWindowText(text);
    SetFlags(kVisAcceptsFocus, true);
}

// Asks for the full width offered and one text line plus the frame: with the default line height,
// 14 + 4 = 18, before clamping.
CSize CMyEdit3::Measure(int32_t maxWidth, int32_t maxHeight)
{
    return ClampMeasuredSize(maxWidth, maxHeight, maxWidth, StyleLineHeight(m_style) + kEditFrame, 4, 4);
}

void CMyEdit3::OnShown()
{
    SetFont(StyleFont(m_style));
    SetMargins(1, 1);
}

void CMyEdit3::OnPaint(Window& window, WindowPaint& paint)
{
    const KvRect client = window.ClientRect();
    PaintThroughDc(
        paint, client.Width(), client.Height(),
        [](CDC& dc, const void* p)
        {
            // The callback captures nothing; the editor reaches it through the pointer passed as
            // the last argument.
            const auto* self = static_cast<const CMyEdit3*>(p);
            self->Draw(dc, self->GetClientRect());
        },
        this);
}

void CMyEdit3::OnLButtonDown(Window& window, uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/)
{
    ::SetFocus(&window);
}

void CMyEdit3::OnChar(Window& window, uint32_t key, uint32_t /*repeat*/, uint32_t /*flags*/)
{
    if (IsFinished())
    {
        return;
    }
    switch (key)
    {
        case VK_RETURN:
            Commit(true, 0);
            return;
        case VK_TAB:
            // The second argument is the direction in which the focus moves on: -1 back, 1
            // forward, 0 for staying.
            Commit(true, IsKeyDown(VK_SHIFT) ? -1 : 1);
            return;
        case VK_ESCAPE:
            // Finishing without Commit discards the text, and since the editor then counts as
            // finished, the later focus loss doesn't commit it either.
            Finish(true, 0);
            return;
        default:
            if (CEdit::DefaultChar(key))
            {
                window.Invalidate();
            }
    }
}

void CMyEdit3::OnKeyDown(Window& window, uint32_t key, uint32_t /*repeat*/, uint32_t /*flags*/)
{
    if (!IsFinished() && CEdit::DefaultKey(key) != CEdit::KeyOutcome::nothing)
    {
        window.Invalidate();
    }
}

void CMyEdit3::OnSetFocus(Window& window)
{
    // The base version is called on purpose: the override would ask for the window focus that has
    // just arrived.
    CVisualOb::SetFocus();
    SetSel(0, -1);
    window.Invalidate();
}

void CMyEdit3::OnKillFocus(Window& window)
{
    SetSel(GetSelEnd(), GetSelEnd());
    window.Invalidate();
    KillFocus();
    if (!IsFinished())
    {
        // Leaving the field by mouse or by switching windows keeps the text, unless a key has
        // already ended the editing.
        Commit(false, 0);
    }
}

// The text goes out before Finish, which starts the closing of the editor.
void CMyEdit3::Commit(bool byKey, int32_t moveFocus)
{
    if (Owner() != nullptr)
    {
        Owner()->OnEditorCommit(GetWindowText());
    }
    Finish(byKey, moveFocus);
}

// ---------------------------------------------------------------------------------------- CMyComboBox3

CMyComboBox3::CMyComboBox3(IEntryEditorOwner* owner,
                           const std::vector<std::pair<std::wstring, int32_t>>& entries, int32_t choice,
                           const std::wstring& style, bool dropAtOnce)
    : EntryEditor(owner), m_style(style), m_dropAtOnce(dropAtOnce)
{
    for (const auto& [text, value] : entries)
    {
        SetItemData(AddString(text), value);
    }
    // The choice is an entry's value, not its position: with the values 5 and 9, a choice of 9
    // selects the second entry.
    SetCurSel(FindItemData(choice));
    SetFlags(kVisAcceptsFocus, true);
}

void CMyComboBox3::OnShown()
{
    SetFont(StyleFont(m_style));
    // Set before any call to Fit, which sizes the closed window by this height.
    SetFieldHeight(GetRect().Height());
    SetItemHeight(StyleLineHeight(m_style) + 2);
    if (m_dropAtOnce)
    {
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
    if (::GetFocus() != &window)
    {
        ::SetFocus(&window);
    }
    // While the list is open the window holds the capture, so the point may lie outside the
    // window.
    Apply(DefaultPress(x, y, ClientSize(window)));
}

void CMyComboBox3::OnKeyDown(Window& /*window*/, uint32_t key, uint32_t /*repeat*/, uint32_t /*flags*/)
{
    if (!IsFinished() && (key == VK_UP || key == VK_DOWN))
    {
        Apply(DefaultKey(key));
    }
}

void CMyComboBox3::OnChar(Window& /*window*/, uint32_t key, uint32_t /*repeat*/, uint32_t /*flags*/)
{
    if (IsFinished())
    {
        return;
    }
    // Tab ends the editing even with the list open; OnKillFocus then closes the list.
    if (key == VK_TAB)
    {
        Finish(true, IsKeyDown(VK_SHIFT) ? -1 : 1);
    }
    else if (key == VK_RETURN || key == VK_ESCAPE)
    {
        // An open list closes first; a closed one ends the editing.
        if (GetDroppedState())
        {
            Apply(DefaultKey(key));
        }
        else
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
    // Closing the list and fitting the window also gives back the mouse capture, which must not
    // stay with an editor that is going away.
    if (GetDroppedState())
    {
        ShowDropDown(false);
        Fit();
    }
    window.Invalidate();
    KillFocus();
    Finish(false, 0);
}

// Applies the result of a press or key. Either may have opened or closed the list, so the window
// is fitted before the owner hears of a new choice; the owner gets the entry's value, not its
// position.
void CMyComboBox3::Apply(Outcome outcome)
{
    if (outcome == Outcome::nothing)
    {
        return;
    }
    Fit();
    Invalidate(true);
    if (outcome == Outcome::selectionChanged && Owner() != nullptr && GetCurSel() >= 0)
    {
        Owner()->OnEditorChoice(int32_t(GetItemData(GetCurSel())));
    }
}

// The top edge stays and only the bottom moves: with the top at 100, a field height of 20 gives a
// bottom of 120, and a dropped height of 84 gives 184.
void CMyComboBox3::Fit()
{
    Window* window = GetWindow();
    if (window == nullptr)
    {
        return;
    }
    KvRect r = window->Rect();
    r.bottom = r.top + (GetDroppedState() ? DroppedHeight() : GetFieldHeight());
    window->Move(r);
    if (GetDroppedState())
    {
        // The open list reaches over the controls below the entry and has to lie above them.
        window->SetTopOfSiblings();
        ::SetCapture(window);
    }
    else if (::GetCapture() == window)
    {
        ::ReleaseCapture();
    }
}
