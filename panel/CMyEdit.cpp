/*
 * Edit boxes that hold typing back until the focus leaves. Keys, characters and pastes change the
 * CEdit text and raise m_modified; OnKillFocus of CMyEdit then hands the text to the watched
 * value, while a change of that value reloads the text and drops the flag. Show creates the window
 * first, then loads whatever value is watched by then.
 */
#include "panel/CMyEdit.h"

#include "core/Datatype.h"
#include "core/WireText.h"
#include "gui/Skins.h"
#include "panel/CMyBmpCtrl3.h"
#include "platform/windows/Clipboard.h"

namespace
{
CFont* EditFont()
{
    SkinInfo* skin = PanelSkin();
    return skin ? skin->GetFont(L"control_edit") : nullptr;
}

// Without a skin a cell of 7 by 14 stands in, so the box still gets a usable size.
CSize EditCharSize()
{
    SkinInfo* skin = PanelSkin();
    return skin ? skin->FindFont(L"control_edit")->GetAverageCharSize() : CSize{7, 14};
}
} // namespace

// ------------------------------------------------------------------------------------ CMyEditBase

void CMyEditBase::OnPaint(Window& window, WindowPaint& paint)
{
    const KvRect client = window.ClientRect();
    const bool focused = window.HasFocus();
    PaintThroughDc(paint, client.Width(), client.Height(),
                   [this, focused](CDC& dc) { Draw(dc, GetClientRect(), focused); });
}

void CMyEditBase::OnKeyDown(Window& window, uint32_t key, uint32_t /*repeat*/, uint32_t /*flags*/)
{
    if (CEdit::IsPasteKey(key, IsKeyDown(VK_SHIFT), IsKeyDown(VK_CONTROL)))
    {
        // This only asks for the text; OnPaste puts it in and marks the change, so nothing is
        // marked or redrawn here.
        Clipboard::RequestPaste(window);
        return;
    }
    const CEdit::KeyOutcome outcome = CEdit::DefaultKey(key);
    if (outcome == CEdit::KeyOutcome::textChanged)
        m_modified = 1;
    // A caret move repaints but leaves m_modified alone, so walking through the text causes no
    // write later.
    if (outcome != CEdit::KeyOutcome::nothing)
        window.Invalidate();
}

void CMyEditBase::OnSetFocus(Window& window)
{
    CVisualOb::SetFocus();
    SetSel(0, -1);
    window.Invalidate();
}

void CMyEditBase::OnPaste(Window& window, const std::wstring& text)
{
    if (CEdit::Paste(text))
    {
        m_modified = 1;
        window.Invalidate();
    }
}

void CMyEditBase::Type(Window& window, uint32_t key)
{
    if (CEdit::DefaultChar(key))
    {
        m_modified = 1;
        window.Invalidate();
    }
}

// ------------------------------------------------------------------------------------ CMyEdit

CMyEdit::CMyEdit(int32_t kind) : m_kind(kind)
{
    SetFlags(kind == 1 ? kVisFillWidth | kVisAcceptsFocus : kVisCentred | kVisAcceptsFocus, true);
}

void CMyEdit::Watch(generic_parameter* parameter)
{
    SetFlags(kVisTooltip, true);
    ParamWatcher::Watch(parameter);
    if (parameter != nullptr)
    {
        // The datatype replaces the constructor's kind before the length limit below is chosen
        // from it; with a null parameter the earlier kind stays.
        m_kind = parameter->GetDatatype();
    }
    // A text goes along wires, which carry at most so much: typing stops there.
    SetLimitText(m_kind == DT_TEXT ? kMaxWireTextLength : 0);
}

void CMyEdit::Show()
{
    CWndOb* host = FindHostWindow();
    CreateWindowIn(host ? host->GetWindow() : nullptr, GetRectInHostWindow(), 0);
    SetFont(EditFont());
    SetMargins(1, 1);
    CVisualOb::Show();
    OnParameterMetadataChanged();
    SetWindowText(Watched() ? Watched()->GetValueText() : std::wstring());
    // The text just loaded is the value's own and not typing, so losing the focus now writes
    // nothing.
    m_modified = 0;
}

CSize CMyEdit::GetMinimumSize() const
{
    // -1 means no width was set: kind 1 then gets 6 characters and the others 4. With a 7 by 14
    // cell, 4 characters give 4 * 7 + 2 = 30 by 14.
    const int32_t characters = m_widthInCharacters != -1 ? m_widthInCharacters : (m_kind == 1 ? 6 : 4);
    const CSize average = EditCharSize();
    return {characters * average.cx + 2, average.cy};
}

CSize CMyEdit::Measure(int32_t /*maxWidth*/, int32_t /*maxHeight*/)
{
    CSize size = GetMinimumSize();
    if (GetViewType() == kStructureView)
    {
        // Widens to the next even number: 30 and 31 both become 32.
        size.cx = (size.cx + 2) & ~1;
    }
    return ClampMeasuredSize(size.cx, size.cy, size.cx, size.cy, size.cx, size.cy);
}

std::wstring CMyEdit::GetCaption() const
{
    return Watched() ? Watched()->GetHint() : std::wstring();
}

void CMyEdit::OnParameterValueChanged()
{
    SetWindowText(Watched() ? Watched()->GetValueText() : std::wstring());
    m_modified = 0;
    Invalidate(false);
}

void CMyEdit::OnParameterMetadataChanged()
{
    // The facade offers no editability query: every watched value is editable.
    SetFlags(kVisReadOnly, false);
    SetReadOnly(false);
}

void CMyEdit::OnLButtonDown(Window& window, uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/)
{
    ::SetFocus(&window);
    NotifyParentClicked(true);
}

void CMyEdit::OnChar(Window& window, uint32_t key, uint32_t /*repeat*/, uint32_t /*flags*/)
{
    if (CVisualOb::DefaultChar(key))
    {
        return; // Tab and Enter only move the focus
    }
    if (key == VK_ESCAPE)
    {
        // Escape cancels the typing: the value's text again, selected as when the focus came.
        OnParameterValueChanged();
        SetSel(0, -1);
        window.Invalidate();
        return;
    }
    Type(window, key);
}

void CMyEdit::OnKillFocus(Window& window)
{
    SetSel(GetSelEnd(), GetSelEnd());
    window.Invalidate();
    KillFocus();
    if (m_modified && Watched() != nullptr)
    {
        // Cleared before the write, so a focus loss raised while the value is being set finds
        // nothing left to write. With no watched value the flag stays set.
        m_modified = 0;
        Watched()->SetValueFromText(GetWindowText());
    }
}
