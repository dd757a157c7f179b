/*
 * Runs the life of an edit window laid over a panel entry, from its creation in the host window to
 * the posted command that lets the owner remove it. Keys and focus changes lead to Commit, which
 * hands the text to the owner and then calls Finish; Escape goes straight to Finish. Once Finish
 * has run, the finished flag makes later input and the loss of focus do nothing more.
 */
#include "panel/EntryEditors.h"

#include "core/WireText.h"
#include "gui/Skins.h"
#include "panel/CMyBmpCtrl3.h"
#include "platform/windows/Clipboard.h"

namespace
{
constexpr int32_t kDefaultLineHeight = 14;
constexpr int32_t kEditFrame = 4;
} // namespace

CFont* EntryStyleFont(const std::wstring& style)
{
    // FindFont is asked first, so a style the skin lacks gives null here instead of whatever
    // GetFont would return for it.
    SkinInfo* skin = PanelSkin();
    return skin && skin->FindFont(style) ? skin->GetFont(style) : nullptr;
}

int32_t EntryStyleLineHeight(const std::wstring& style)
{
    SkinInfo* skin = PanelSkin();
    SkinFontInfo* info = skin ? skin->FindFont(style) : nullptr;
    return info ? info->GetAverageCharSize().cy : kDefaultLineHeight;
}

// ----------------------------------------------------------------------------------------- EntryEditor

void EntryEditor::Show()
{
    CWndOb* host = FindHostWindow();
    CreateWindowIn(host ? host->GetWindow() : nullptr, GetRectInHostWindow(), 0);
    if (GetWindow() != nullptr)
    {
        // Over any other window control the entry may share its place with.
        GetWindow()->SetTopOfSiblings();
    }
    CVisualOb::Show();
    OnShown();
    if (TakesFocusWhenShown())
    {
        SetFocus();
    }
}

void EntryEditor::Finish(bool byKey, int32_t moveFocus)
{
    // The first ending wins: after Enter, the focus leaving the box must not replace m_byKey and
    // m_moveFocus before the posted command reads them.
    if (m_finished)
    {
        return;
    }
    m_finished = true;
    m_byKey = byKey;
    m_moveFocus = moveFocus;
    if (GetWindow() != nullptr)
    {
        // Posted, not called directly, because the owner's answer destroys this object while the
        // key or focus handler that ended the editing would still be running on it.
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
    // What it makes may go along wires, which carry at most so much: typing stops there.
    SetLimitText(kMaxWireTextLength);
}

CSize CMyEdit3::Measure(int32_t maxWidth, int32_t maxHeight)
{
    // Without a skin font for the style, the height asked for is 14 + 4 = 18.
    return ClampMeasuredSize(maxWidth, maxHeight, maxWidth, EntryStyleLineHeight(m_style) + kEditFrame, 4, 4);
}

void CMyEdit3::OnShown()
{
    SetFont(EntryStyleFont(m_style));
    SetMargins(1, 1);
}

void CMyEdit3::OnPaint(Window& window, WindowPaint& paint)
{
    const KvRect client = window.ClientRect();
    const bool focused = window.HasFocus();
    PaintThroughDc(paint, client.Width(), client.Height(),
                   [this, focused](CDC& dc) { Draw(dc, GetClientRect(), focused); });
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
            Commit(true, IsKeyDown(VK_SHIFT) ? -1 : 1);
            return;
        case VK_ESCAPE:
            // No commit here, so the typed text is dropped; the finished flag also keeps
            // OnKillFocus from writing it when the window loses the focus.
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
    if (IsFinished())
    {
        return;
    }
    if (CEdit::IsPasteKey(key, IsKeyDown(VK_SHIFT), IsKeyDown(VK_CONTROL)))
    {
        Clipboard::RequestPaste(window);
    }
    else if (CEdit::DefaultKey(key) != CEdit::KeyOutcome::nothing)
    {
        window.Invalidate();
    }
}

void CMyEdit3::OnPaste(Window& window, const std::wstring& text)
{
    if (!IsFinished() && CEdit::Paste(text))
    {
        window.Invalidate();
    }
}

void CMyEdit3::OnSetFocus(Window& window)
{
    CVisualOb::SetFocus();
    // Selects the whole text, so that typing replaces the old value.
    SetSel(0, -1);
    window.Invalidate();
}

void CMyEdit3::OnKillFocus(Window& window)
{
    // Collapses the selection to its end, so no marked text stays behind in a box without focus.
    SetSel(GetSelEnd(), GetSelEnd());
    window.Invalidate();
    KillFocus();
    if (!IsFinished())
    {
        // byKey is false because the focus has already gone elsewhere and the entry must not pull
        // it back.
        Commit(false, 0);
    }
}

void CMyEdit3::Commit(bool byKey, int32_t moveFocus)
{
    if (Owner() != nullptr)
    {
        Owner()->OnEditorCommit(GetWindowText());
    }
    Finish(byKey, moveFocus);
}
