/*
 * Builds a dialog from a template as a top-level window with one child window per control, and
 * runs dialogs that stay open without blocking the caller. A control's item turns window input
 * into changes of its control state, repaints, and reports a code through CDialog::Notify, which
 * routes OK and Cancel clicks to OnOK and OnCancel and the rest to OnItemNotify. Ending a dialog
 * only marks it; Finish tears it down later, so handlers can still return through their windows.
 * One shared state holds queued answers, the callbacks that present dialogs, and the list of open
 * ones.
 */
#include "platform/windows/Dialog.h"

#include "platform/windows/Clipboard.h"
#include "platform/windows/DropDownList.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <deque>

namespace
{
constexpr uint32_t kEscape = 0x1B;
constexpr COLORREF kDialogFace = RGB(0xF0, 0xF0, 0xF0);
constexpr int32_t kComboFieldHeight = 21;
constexpr int32_t kRowHeight = 14;

// State shared by all dialogs of the process, reached through Script().
struct ScriptState
{
    // Consumed front first, one per dialog shown. An empty function is a valid entry: it uses up
    // its turn and does nothing to the dialog.
    std::deque<std::function<void(CDialog&)>> answers;
    int shown = 0;
    std::wstring lastCaption;
    // Called once when a dialog opens, again on each PumpOpen round, and a last time after it has
    // ended. A false result for a dialog still open means it cannot be kept on screen, and it is
    // cancelled.
    std::function<bool(CDialog&)> modelessPump;
    std::function<void(CDialog&)> raiser;
    // Dialogs opened without waiting, oldest first; each is deleted once it has ended.
    std::vector<std::unique_ptr<CDialog>> open;
    // Set while PumpOpen walks the open list. It blocks nested rounds and makes EndOpen leave
    // erasing to the outer round.
    bool pumping = false;
};

// A local static is built on first use, so callbacks and answers may be registered before anything
// else here has run.
ScriptState& Script()
{
    static ScriptState state;
    return state;
}

CSize SizeOf(const Window& window)
{
    const KvRect r = window.ClientRect();
    return {r.Width(), r.Height()};
}
} // namespace

// One control of a dialog: its child window and the common control's state behind it.
class DialogItem : public WindowClient
{
public:
    DialogItem(CDialog& dialog, const DialogItemTemplate& itemTemplate)
        : m_dialog(dialog), m_template(itemTemplate)
    {
    }

    const DialogItemTemplate& Template() const { return m_template; }
    Window* GetWindow() const { return m_window; }
    // A failed creation leaves m_window null, which is why the other methods test it before use.
    void Create(Window* parent, const KvRect& rect)
    {
        m_window = Window::Create(parent, rect, this, m_template.id);
        if (m_window != nullptr)
        {
            m_window->Show(m_template.visible);
        }
    }
    // Decides whether FocusNext treats the item as a Tab stop.
    virtual bool TakesFocus() const { return true; }
    virtual void SetFont(CFont* /*font*/) {}
    virtual void Draw(CDC& dc, const CRect& client, bool focused) const = 0;
    // This and the five accessors below stand in for a cast: an item overrides just the one for
    // its own control, so asking for the wrong kind yields null.
    virtual CEdit* Edit() { return nullptr; }
    virtual CListBox* List() { return nullptr; }
    virtual CComboBox* Combo() { return nullptr; }
    virtual CButton* Button() { return nullptr; }
    virtual CSpinButtonCtrl* Spin() { return nullptr; }
    virtual CStatic* Static() { return nullptr; }
    void Redraw()
    {
        if (m_window != nullptr)
        {
            m_window->Invalidate();
        }
    }

    void OnPaint(Window& window, WindowPaint& paint) override { PaintControlThroughDc(*this, window, paint); }
    // Tab, Enter and Escape belong to the dialog and never reach KeyDown. Enter and Escape are
    // first offered to HandleDialogKey, so a dropped combo list can take them before the dialog
    // closes.
    void OnKeyDown(Window& window, uint32_t key, uint32_t /*repeat*/, uint32_t /*flags*/) override
    {
        if (key == VK_TAB)
        {
            m_dialog.FocusNext(&window, IsKeyDown(VK_SHIFT));
            return;
        }
        if (key == VK_RETURN || key == kEscape)
        {
            if (!HandleDialogKey(key))
            {
                m_dialog.OnDialogKey(key);
            }
            return;
        }
        KeyDown(key);
    }
    void OnSetFocus(Window& window) override { window.Invalidate(); }
    void OnKillFocus(Window& window) override { window.Invalidate(); }
    // The window can go before the item does; clearing the pointer turns later redraws and focus
    // requests into no-ops.
    void OnDestroy(Window& /*window*/) override { m_window = nullptr; }

protected:
    // Enter or Escape used by the control itself (a dropped list closes).
    virtual bool HandleDialogKey(uint32_t /*key*/) { return false; }
    virtual void KeyDown(uint32_t /*key*/) {}
    void TakeFocus()
    {
        if (m_window != nullptr && !m_window->HasFocus())
        {
            ::SetFocus(m_window);
        }
    }
    // Handlers run inside this call and may change the dialog, so callers update their own state
    // and repaint before notifying.
    void Notify(int32_t code) { m_dialog.Notify(m_template.id, code); }

    CDialog& m_dialog;
    DialogItemTemplate m_template;
    Window* m_window = nullptr;
};

namespace
{
class EditItem : public DialogItem
{
public:
    using DialogItem::DialogItem;
    CEdit* Edit() override { return &m_edit; }
    void SetFont(CFont* font) override { m_edit.SetFont(font); }
    void Draw(CDC& dc, const CRect& client, bool focused) const override { m_edit.Draw(dc, client, focused); }
    void OnLButtonDown(Window& /*window*/, uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/) override
    {
        TakeFocus();
    }
    void OnChar(Window& window, uint32_t key, uint32_t /*repeat*/, uint32_t /*flags*/) override
    {
        if (m_edit.DefaultChar(key))
        {
            window.Invalidate();
            Notify(EN_CHANGE);
        }
    }
    void KeyDown(uint32_t key) override
    {
        // Paste is tested before DefaultKey because the text is not at hand yet: the clipboard is
        // only asked here, and the edit changes when OnPaste delivers the text.
        if (CEdit::IsPasteKey(key, IsKeyDown(VK_SHIFT), IsKeyDown(VK_CONTROL)))
        {
            if (m_window != nullptr)
            {
                Clipboard::RequestPaste(*m_window);
            }
            return;
        }
        const CEdit::KeyOutcome outcome = m_edit.DefaultKey(key);
        // A key that just moves the caret or selection needs a repaint too, but only a change of
        // text is reported as EN_CHANGE.
        if (outcome != CEdit::KeyOutcome::nothing && m_window != nullptr)
        {
            m_window->Invalidate();
        }
        if (outcome == CEdit::KeyOutcome::textChanged)
        {
            Notify(EN_CHANGE);
        }
    }
    void OnPaste(Window& window, const std::wstring& text) override
    {
        if (m_edit.Paste(text))
        {
            window.Invalidate();
            Notify(EN_CHANGE);
        }
    }
    void OnSetFocus(Window& window) override
    {
        // From 0 to -1 selects the whole text, so typing after tabbing into the field replaces it.
        m_edit.SetSel(0, -1);
        window.Invalidate();
    }
    void OnKillFocus(Window& window) override
    {
        // Collapses the selection to its end, so no highlight stays behind in a field without the
        // focus. EN_KILLFOCUS then gives the dialog a chance to check the finished entry.
        m_edit.SetSel(m_edit.GetSelEnd(), m_edit.GetSelEnd());
        window.Invalidate();
        Notify(EN_KILLFOCUS);
    }

private:
    CEdit m_edit;
};

class ButtonItem : public DialogItem
{
public:
    using DialogItem::DialogItem;
    CButton* Button() override { return &m_button; }
    void SetFont(CFont* font) override
    {
        m_button.SetFont(font);
        // Buttons and static texts take their template text here, as part of SetFont; the other
        // kinds start without it, and the dialog fills them itself.
        m_button.SetWindowText(m_template.text);
    }
    void Draw(CDC& dc, const CRect& client, bool focused) const override
    {
        m_button.Draw(dc, client, focused);
    }
    void OnLButtonDown(Window& window, uint32_t /*flags*/, int32_t x, int32_t y) override
    {
        // The capture keeps moves and the release coming to this button after the pointer leaves
        // it, so a press dragged outside can still be tracked and dropped.
        TakeFocus();
        ::SetCapture(&window);
        if (m_button.TrackPress(x, y, SizeOf(window)))
        {
            window.Invalidate();
        }
    }
    void OnMouseMove(Window& window, uint32_t /*flags*/, int32_t x, int32_t y) override
    {
        if (m_button.TrackMove(x, y, SizeOf(window)))
        {
            window.Invalidate();
        }
    }
    void OnLButtonUp(Window& window, uint32_t /*flags*/, int32_t x, int32_t y) override
    {
        // The capture is given back only if this button still holds it, so another window's
        // capture is left alone.
        if (::GetCapture() == &window)
        {
            ::ReleaseCapture();
        }
        const bool clicked = m_button.TrackRelease(x, y, SizeOf(window));
        window.Invalidate();
        // The click goes out last, after capture and pressed look are settled, since its handler
        // may open or end a dialog.
        if (clicked)
        {
            Notify(BN_CLICKED);
        }
    }
    // A keyboard press mirrors the mouse: key down shows the button pressed, and the click is
    // reported on key up.
    void OnKeyUp(Window& window, uint32_t key, uint32_t /*repeat*/, uint32_t /*flags*/) override
    {
        if (m_button.DefaultKeyUp(key))
        {
            window.Invalidate();
            Notify(BN_CLICKED);
        }
    }

protected:
    void KeyDown(uint32_t key) override
    {
        if (m_button.DefaultKeyDown(key))
        {
            Redraw();
        }
    }

private:
    CButton m_button;
};

class ListItem : public DialogItem
{
public:
    using DialogItem::DialogItem;
    CListBox* List() override { return &m_list; }
    void SetFont(CFont* font) override
    {
        m_list.SetFont(font);
        m_list.SetItemHeight(kRowHeight);
    }
    void Draw(CDC& dc, const CRect& client, bool focused) const override { m_list.Draw(dc, client, focused); }
    void OnLButtonDown(Window& window, uint32_t /*flags*/, int32_t x, int32_t y) override
    {
        TakeFocus();
        if (m_list.DefaultPress(x, y, SizeOf(window)))
        {
            window.Invalidate();
            Notify(LBN_SELCHANGE);
        }
    }
    bool OnMouseWheel(Window& window, int32_t delta, bool /*horizontal*/, int32_t /*x*/,
                      int32_t /*y*/) override
    {
        // Three rows per wheel notch, against the sign of delta: a delta of 120 lowers the top
        // index by 3, and -240 raises it by 6.
        m_list.SetTopIndex(m_list.GetTopIndex() - delta / WHEEL_DELTA * 3);
        window.Invalidate();
        return true;
    }

protected:
    void KeyDown(uint32_t key) override
    {
        // DefaultKey needs the client size to work out the visible rows, hence the test for a
        // window first.
        if (m_window != nullptr && m_list.DefaultKey(key, SizeOf(*m_window)))
        {
            Redraw();
            Notify(LBN_SELCHANGE);
        }
    }

private:
    CListBox m_list;
};

class ComboItem : public DialogItem
{
public:
    using DialogItem::DialogItem;
    CComboBox* Combo() override { return &m_combo; }
    void SetFont(CFont* font) override
    {
        m_combo.SetFont(font);
        m_combo.SetItemHeight(kRowHeight);
        m_combo.SetFieldHeight(kComboFieldHeight);
    }
    void Draw(CDC& dc, const CRect& client, bool focused) const override
    {
        m_combo.Draw(dc, client, focused);
    }
    void OnLButtonDown(Window& window, uint32_t /*flags*/, int32_t x, int32_t y) override
    {
        TakeFocus();
        Apply(m_combo.DefaultPress(x, y, SizeOf(window)));
    }
    void OnMouseMove(Window& window, uint32_t /*flags*/, int32_t x, int32_t y) override
    {
        // Tracking changes only the highlight in the open list, so the field itself is not
        // repainted.
        if (m_combo.TrackPointer(x, y, SizeOf(window)))
        {
            m_list.Refresh();
        }
    }
    bool OnMouseWheel(Window& window, int32_t delta, bool horizontal, int32_t /*x*/, int32_t /*y*/) override
    {
        // A closed combo without the focus refuses the wheel, so scrolling with the pointer over
        // it does not change its selection unnoticed.
        if (horizontal || (!m_combo.GetDroppedState() && !window.HasFocus()))
        {
            return false;
        }
        Apply(m_combo.DefaultWheel(delta));
        return true;
    }
    void OnKillFocus(Window& window) override
    {
        // Losing the focus closes the list without a notification, as no selection is applied
        // here.
        if (m_combo.GetDroppedState())
        {
            m_combo.ShowDropDown(false);
            Fit();
        }
        window.Invalidate();
    }
    void OnDestroy(Window& window) override
    {
        // The list window is closed before the base class clears m_window, because it was opened
        // against that field window.
        m_combo.ShowDropDown(false);
        m_list.Close();
        DialogItem::OnDestroy(window);
    }

protected:
    bool HandleDialogKey(uint32_t key) override
    {
        // Only a dropped list claims Enter and Escape. Once it is closed, the same keys go on to
        // the dialog, so a first Escape shuts the list and a second cancels the dialog.
        if (!m_combo.GetDroppedState())
        {
            return false;
        }
        Apply(m_combo.DefaultKey(key));
        return true;
    }
    void KeyDown(uint32_t key) override { Apply(m_combo.DefaultKey(key)); }

private:
    // The open list has a window of its own, so that the dialog's edge cuts nothing; the field's window
    // holds the capture meanwhile, so that a press anywhere else closes it.
    void Fit()
    {
        if (m_window == nullptr)
        {
            m_list.Close();
            return;
        }
        if (m_combo.GetDroppedState())
        {
            m_list.Show(m_window, m_combo);
            ::SetCapture(m_window);
        }
        else
        {
            m_list.Close();
            // The field may have lost the capture already, for instance to another control that
            // was pressed, and must not release someone else's.
            if (::GetCapture() == m_window)
            {
                ::ReleaseCapture();
            }
        }
    }
    void Apply(CComboBox::Outcome outcome)
    {
        if (outcome == CComboBox::Outcome::nothing)
        {
            return;
        }
        // Fit comes first so that the list window is open or gone before it is refreshed, and the
        // handler called at the end finds both windows up to date.
        Fit();
        Redraw();
        m_list.Refresh();
        if (outcome == CComboBox::Outcome::selectionChanged)
        {
            // Combos report a new selection with the same code as list boxes, so a handler tells
            // them apart by id.
            Notify(LBN_SELCHANGE);
        }
    }

    CComboBox m_combo;
    // Must stay declared after m_combo: it is built on a reference to it and has to be destroyed
    // first.
    DropDownList m_list{m_combo};
};

class SpinItem : public DialogItem
{
public:
    SpinItem(CDialog& dialog, const DialogItemTemplate& itemTemplate, DialogItem* buddy)
        : DialogItem(dialog, itemTemplate), m_buddy(buddy)
    {
        // The buddy is the item just before the spin in the template. If that item is no edit,
        // Edit() returns null and the spin runs without one.
        m_spin.SetBuddy(buddy ? buddy->Edit() : nullptr);
    }
    // Tab skips the arrows, and pressing them does not move the focus away from the edit.
    bool TakesFocus() const override { return false; }
    CSpinButtonCtrl* Spin() override { return &m_spin; }
    void Draw(CDC& dc, const CRect& client, bool /*focused*/) const override { m_spin.Draw(dc, client); }
    void OnLButtonDown(Window& window, uint32_t /*flags*/, int32_t x, int32_t y) override
    {
        if (m_spin.DefaultPress(x, y, SizeOf(window)))
        {
            // The spin writes to the edit's state directly, so the buddy's window has to be told
            // to repaint. No EN_CHANGE is sent for this; dialogs listen for UDN_DELTAPOS with the
            // spin's id.
            if (m_buddy != nullptr)
            {
                m_buddy->Redraw();
            }
            Notify(UDN_DELTAPOS);
        }
    }

private:
    CSpinButtonCtrl m_spin;
    DialogItem* m_buddy;
};

class StaticItem : public DialogItem
{
public:
    using DialogItem::DialogItem;
    bool TakesFocus() const override { return false; }
    CStatic* Static() override { return &m_static; }
    void SetFont(CFont* font) override
    {
        m_static.SetFont(font);
        m_static.SetWindowText(m_template.text);
    }
    void Draw(CDC& dc, const CRect& client, bool /*focused*/) const override { m_static.Draw(dc, client); }

private:
    CStatic m_static;
};
} // namespace

// ------------------------------------------------------------------------------------ dialog

CDialog::CDialog(DialogTemplate dialogTemplate) : m_template(std::move(dialogTemplate)) {}

// Only tears down; OnCancel is not called here, since that is the task of Finish. After Finish
// there is nothing left to destroy.
CDialog::~CDialog()
{
    Destroy();
}

void CDialog::Create()
{
    // A negative height asks for the character height rather than the cell height, so this is an
    // 11 pixel font.
    m_font.CreateFont(-11, FW_NORMAL, false, false,
                      m_template.font.empty() ? L"MS Shell Dlg" : m_template.font);
    m_window = Window::CreateTopLevel({UnitsToPixelsX(m_template.cx), UnitsToPixelsY(m_template.cy)}, this);
    // Carries the item created last, so that an upDown can find its buddy. Template order
    // therefore matters: the edit must come directly before its spin.
    DialogItem* previous = nullptr;
    for (const DialogItemTemplate& t : m_template.items)
    {
        std::unique_ptr<DialogItem> item;
        switch (t.kind)
        {
            case DialogItemKind::button:
            case DialogItemKind::defaultButton:
                item = std::make_unique<ButtonItem>(*this, t);
                break;
            case DialogItemKind::edit:
                item = std::make_unique<EditItem>(*this, t);
                break;
            case DialogItemKind::listBox:
                item = std::make_unique<ListItem>(*this, t);
                break;
            case DialogItemKind::comboBox:
                item = std::make_unique<ComboItem>(*this, t);
                break;
            case DialogItemKind::upDown:
                item = std::make_unique<SpinItem>(*this, t, previous);
                break;
            case DialogItemKind::text:
                item = std::make_unique<StaticItem>(*this, t);
                break;
        }
        // Set before the window exists, so the first paint already has font, text and row heights.
        item->SetFont(&m_font);
        // Right and bottom are converted from the far edge, not from the size, so two items that
        // share an edge in dialog units share it in pixels too.
        KvRect rect{UnitsToPixelsX(t.x), UnitsToPixelsY(t.y), UnitsToPixelsX(t.x + t.cx),
                    UnitsToPixelsY(t.y + t.cy)};
        if (t.kind == DialogItemKind::comboBox)
        {
            // The template height of a combo includes its dropped list, but the list has its own
            // window here. A combo with its top at 30 gets its bottom at 51, whatever cy says.
            rect.bottom = rect.top + kComboFieldHeight;
        }
        item->Create(m_window, rect);
        // Later items go behind earlier ones, as a template's creation order leaves them.
        if (item->GetWindow() != nullptr)
        {
            item->GetWindow()->SetBottomOfSiblings();
        }
        previous = item.get();
        m_items.push_back(std::move(item));
    }
}

void CDialog::Destroy()
{
    if (m_window != nullptr)
    {
        Window* window = m_window;
        // Cleared before the call, so that a Destroy reached again from the window's teardown
        // finds nothing to do. The items go afterwards, because the child windows still call them
        // as their clients.
        m_window = nullptr;
        Window::Destroy(window);
    }
    m_items.clear();
}

void CDialog::Begin()
{
    ScriptState& script = Script();
    // Reset before Create, because Notify ignores everything while m_ended is set. The result
    // starts as IDCANCEL, so a dialog that never calls EndDialog counts as cancelled.
    m_ended = false;
    m_result = IDCANCEL;
    Create();
    ++script.shown;
    script.lastCaption = m_template.caption;
    // A drag on the panel must not keep the input while the dialog runs.
    ::ReleaseCapture();
    // A false return means OnInitDialog has placed the focus itself. It may also have ended the
    // dialog already, which callers must check.
    if (OnInitDialog())
    {
        FocusNext(nullptr, false);
    }
}

bool CDialog::AnswerScripted()
{
    ScriptState& script = Script();
    // A dialog that ended during Begin uses up no answer; the answer waits for the next dialog.
    if (m_ended || script.answers.empty())
    {
        return false;
    }
    // Taken off the queue before it runs, so that an answer which opens another dialog hands it
    // the following entry and not itself again.
    auto answer = std::move(script.answers.front());
    script.answers.pop_front();
    if (answer)
    {
        answer(*this);
    }
    return true;
}

void CDialog::Finish()
{
    // OnCancel may be overridden and refuse to end the dialog, so the flag is forced afterwards.
    // It also silences notifications sent while the windows go away.
    if (!m_ended)
    {
        OnCancel();
        m_ended = true;
    }
    Destroy();
}

// Takes ownership of the dialog and either adds it to the open list or finishes it before
// returning. Callers must not keep a pointer to it unless they look it up in OpenDialogs.
void CDialog::Open(std::unique_ptr<CDialog> dialog, const void* owner)
{
    if (!dialog)
    {
        return;
    }
    ScriptState& script = Script();
    // Asked again while it shows (the user cannot find it): the one open comes to the front instead.
    if (owner != nullptr)
    {
        // A match needs both the same owner and the same caption. The new dialog is then dropped
        // before Begin, so it gets no window and is not counted as shown. A null owner skips this
        // test and allows duplicates.
        for (CDialog* shown : OpenDialogs())
        {
            if (shown->m_owner == owner && shown->m_template.caption == dialog->m_template.caption)
            {
                if (script.raiser)
                {
                    script.raiser(*shown);
                }
                return;
            }
        }
    }
    dialog->m_owner = owner;
    dialog->Begin();
    if (dialog->m_ended || dialog->AnswerScripted())
    {
        // Answered already: one that a scripted answer left open is cancelled.
        dialog->Finish();
        return;
    }
    // The first pump call presents the dialog. It can fail for want of a presenter or because the
    // dialog ended meanwhile; only the former, with the dialog still open, is worth a message.
    if (!script.modelessPump || !script.modelessPump(*dialog))
    {
        if (dialog->IsOpen())
        {
            std::fprintf(stderr, "korvane: no dialog can be shown here; \"%ls\" was cancelled\n",
                         dialog->m_template.caption.c_str());
        }
        dialog->Finish();
        return;
    }
    script.open.push_back(std::move(dialog));
}

void CDialog::PumpOpen()
{
    ScriptState& script = Script();
    // A round may end a dialog whose end runs the GUI side again.
    if (script.pumping || script.open.empty())
    {
        return;
    }
    script.pumping = true;
    // Walked by index: a dialog's buttons may open another one.
    for (size_t i = 0; i < script.open.size(); ++i)
    {
        // The reference stays valid if the list grows, as the vector holds pointers to the
        // dialogs. Nothing is erased during the walk either, because EndOpen sees the pumping
        // flag.
        CDialog& dialog = *script.open[i];
        // IsOpen is asked again after the pump, since the pump may have ended the dialog itself; a
        // cancel is due only if it is still open and was refused.
        if (dialog.IsOpen() && !(script.modelessPump && script.modelessPump(dialog)) && dialog.IsOpen())
        {
            dialog.Notify(IDCANCEL, BN_CLICKED);
        }
    }
    // Runs with the flag still set, so teardown that reaches PumpOpen again returns at once.
    EraseEnded();
    script.pumping = false;
}

// Ends the dialogs of one owner, or all of them when owner is null. An owner that goes away should
// call this first, as dialogs compare the pointer but do not keep the object alive.
void CDialog::EndOpen(const void* owner)
{
    ScriptState& script = Script();
    for (size_t i = 0; i < script.open.size(); ++i)
    {
        CDialog& dialog = *script.open[i];
        if ((owner == nullptr || dialog.m_owner == owner) && dialog.IsOpen())
        {
            // The Cancel path comes first so the dialog can undo its changes. If it stays open,
            // having no Cancel button or declining, it is ended outright.
            dialog.Notify(IDCANCEL, BN_CLICKED);
            if (dialog.IsOpen())
            {
                dialog.EndDialog(IDCANCEL);
            }
        }
    }
    if (!script.pumping)
    {
        EraseEnded();
    }
}

void CDialog::EraseEnded()
{
    ScriptState& script = Script();
    // Ended dialogs are moved out of the shared list before any callback runs, so a nested call
    // can neither meet them again nor disturb this iteration.
    std::vector<std::unique_ptr<CDialog>> ended;
    for (auto it = script.open.begin(); it != script.open.end();)
    {
        if ((*it)->IsOpen())
        {
            ++it;
            continue;
        }
        ended.push_back(std::move(*it));
        it = script.open.erase(it);
    }
    for (const auto& dialog : ended)
    {
        // The presenter lets go of its window first.
        if (script.modelessPump)
        {
            script.modelessPump(*dialog);
        }
        dialog->Finish();
    }
}

// Gives a snapshot of bare pointers, oldest first. They stay owned by the open list and dangle
// once EraseEnded has run.
std::vector<CDialog*> CDialog::OpenDialogs()
{
    std::vector<CDialog*> list;
    for (const auto& dialog : Script().open)
    {
        if (dialog->IsOpen())
        {
            list.push_back(dialog.get());
        }
    }
    return list;
}

// Only records the result; windows and items stay until Finish. That lets a button handler call it
// while its own window is still on the call stack. A later call overwrites the result.
void CDialog::EndDialog(int32_t result)
{
    m_result = result;
    m_ended = true;
}

// With duplicate ids the first item in template order wins, so labels sharing one id cannot be
// addressed separately.
DialogItem* CDialog::FindItem(int32_t id) const
{
    for (const auto& item : m_items)
    {
        if (item->Template().id == id)
        {
            return item.get();
        }
    }
    return nullptr;
}

CEdit* CDialog::GetEdit(int32_t id) const
{
    DialogItem* item = FindItem(id);
    return item ? item->Edit() : nullptr;
}

CListBox* CDialog::GetListBox(int32_t id) const
{
    DialogItem* item = FindItem(id);
    return item ? item->List() : nullptr;
}

CComboBox* CDialog::GetComboBox(int32_t id) const
{
    DialogItem* item = FindItem(id);
    return item ? item->Combo() : nullptr;
}

CButton* CDialog::GetButton(int32_t id) const
{
    DialogItem* item = FindItem(id);
    return item ? item->Button() : nullptr;
}

CSpinButtonCtrl* CDialog::GetSpin(int32_t id) const
{
    DialogItem* item = FindItem(id);
    return item ? item->Spin() : nullptr;
}

CStatic* CDialog::GetStatic(int32_t id) const
{
    DialogItem* item = FindItem(id);
    return item ? item->Static() : nullptr;
}

Window* CDialog::GetItemWindow(int32_t id) const
{
    DialogItem* item = FindItem(id);
    return item ? item->GetWindow() : nullptr;
}

void CDialog::ShowItem(int32_t id, bool visible)
{
    if (Window* window = GetItemWindow(id))
    {
        // The focus moves on while the item is still visible, because FocusNext finds its starting
        // point among the visible stops only.
        if (!visible && window->HasFocus())
        {
            FocusNext(window, false);
        }
        window->Show(visible);
    }
}

bool CDialog::IsItemVisible(int32_t id) const
{
    Window* window = GetItemWindow(id);
    return window != nullptr && window->IsVisible();
}

// Tries edit, static and button in turn; other kinds and unknown ids are left unchanged. No
// EN_CHANGE is sent, so a handler may set text without triggering itself.
void CDialog::SetDlgItemText(int32_t id, const std::wstring& text)
{
    if (CEdit* edit = GetEdit(id))
    {
        edit->SetWindowText(text);
    }
    else if (CStatic* label = GetStatic(id))
    {
        label->SetWindowText(text);
    }
    else if (CButton* button = GetButton(id))
    {
        button->SetWindowText(text);
    }
    RedrawItem(id);
}

std::wstring CDialog::GetDlgItemText(int32_t id) const
{
    if (CEdit* edit = GetEdit(id))
    {
        return edit->GetWindowText();
    }
    if (CStatic* label = GetStatic(id))
    {
        return label->GetWindowText();
    }
    if (CButton* button = GetButton(id))
    {
        return button->GetWindowText();
    }
    return {};
}

// Reads the whole text as a decimal number. " 42 " gives 42; "12a", an empty text or a value
// beyond 32 bits gives 0 with ok false, so pass ok wherever 0 is a valid entry.
int32_t CDialog::GetDlgItemInt(int32_t id, bool* ok) const
{
    const std::wstring text = GetDlgItemText(id);
    std::string narrow;
    bool ascii = true;
    for (wchar_t c : text)
    {
        // Checked before narrowing, which keeps only the low byte: character 0x131 would otherwise
        // turn into 0x31, the digit 1.
        ascii = ascii && c > 0 && c < 0x80;
        narrow += char(c);
    }
    // Surrounding blanks are allowed, as the platform reads numbers.
    const size_t first = narrow.find_first_not_of(' ');
    const size_t last = narrow.find_last_not_of(' ');
    int32_t value = 0;
    bool good = ascii && first != std::string::npos;
    if (good)
    {
        const char* begin = narrow.data() + first;
        const char* end = narrow.data() + last + 1;
        const auto [stop, error] = std::from_chars(begin, end, value);
        // The parser stops at the first character it cannot use, so a number counts only if it
        // reaches the end of the trimmed text.
        good = error == std::errc() && stop == end;
    }
    if (ok != nullptr)
    {
        *ok = good;
    }
    return good ? value : 0;
}

void CDialog::RedrawItem(int32_t id)
{
    if (DialogItem* item = FindItem(id))
    {
        item->Redraw();
    }
}

void CDialog::Notify(int32_t id, int32_t code)
{
    // Controls losing the focus while the ended dialog goes away must not act on it again.
    if (m_ended)
    {
        return;
    }
    // OK and Cancel take their special path only if a button with that id exists; otherwise the
    // click reaches OnItemNotify like any other.
    if (code == BN_CLICKED && id == IDOK && GetButton(id) != nullptr)
    {
        OnOK();
        return;
    }
    if (code == BN_CLICKED && id == IDCANCEL && GetButton(id) != nullptr)
    {
        OnCancel();
        return;
    }
    OnItemNotify(id, code);
}

void CDialog::FocusNext(Window* from, bool backwards)
{
    // Stops are collected afresh on each call, as items can be shown or hidden at any time. Their
    // order is that of the template.
    std::vector<DialogItem*> stops;
    for (const auto& item : m_items)
    {
        if (item->TakesFocus() && item->GetWindow() != nullptr && item->GetWindow()->IsVisible())
        {
            stops.push_back(item.get());
        }
    }
    if (stops.empty())
    {
        return;
    }
    const auto at = std::find_if(stops.begin(), stops.end(),
                                 [from](const DialogItem* item) { return item->GetWindow() == from; });
    // A null or unlisted starting window leads to the first stop, or to the last when going
    // backwards.
    size_t next = 0;
    if (at != stops.end())
    {
        const size_t index = size_t(at - stops.begin());
        // Adding the size before subtracting keeps the unsigned index from wrapping below zero:
        // with 3 stops, going back from 0 gives (0 + 3 - 1) % 3 = 2.
        next = backwards ? (index + stops.size() - 1) % stops.size() : (index + 1) % stops.size();
    }
    else if (backwards)
    {
        next = stops.size() - 1;
    }
    ::SetFocus(stops[next]->GetWindow());
}

void CDialog::OnDialogKey(uint32_t key)
{
    if (key == kEscape)
    {
        Notify(IDCANCEL, BN_CLICKED);
        return;
    }
    // Enter presses the default button, else OK.
    for (const auto& item : m_items)
    {
        if (item->Template().kind == DialogItemKind::defaultButton)
        {
            Notify(item->Template().id, BN_CLICKED);
            return;
        }
    }
    Notify(IDOK, BN_CLICKED);
}

void CDialog::OnPaint(Window& window, WindowPaint& paint)
{
    paint.FillRect(window.ClientRect(), ColorRefToPixel(kDialogFace));
}

// Covers the case where the panel itself has the focus and no control passes on Enter or Escape.
void CDialog::OnKeyDown(Window& /*window*/, uint32_t key, uint32_t /*repeat*/, uint32_t /*flags*/)
{
    if (key == VK_RETURN || key == kEscape)
    {
        OnDialogKey(key);
    }
}

// ------------------------------------------------------------------------------------ script

namespace DialogScript
{
// Queues an answer to run right after the next dialog has been set up. If the answer leaves a
// modeless dialog open, Open cancels it.
void AnswerNext(std::function<void(CDialog&)> answer)
{
    Script().answers.push_back(std::move(answer));
}

// Acts like Enter, so it presses the default button, which need not be OK.
void AcceptNext()
{
    AnswerNext([](CDialog& dialog) { dialog.OnDialogKey(VK_RETURN); });
}

void CancelNext()
{
    AnswerNext([](CDialog& dialog) { dialog.Notify(IDCANCEL, BN_CLICKED); });
}

// Answers left over here show that fewer dialogs took one than were queued.
size_t Pending()
{
    return Script().answers.size();
}

int DialogsShown()
{
    return Script().shown;
}

std::wstring LastCaption()
{
    return Script().lastCaption;
}

// Drops the queued answers only; the count of dialogs shown and the last caption are kept.
void Clear()
{
    Script().answers.clear();
}
} // namespace DialogScript

void SetDialogRaiser(std::function<void(CDialog&)> raiser)
{
    Script().raiser = std::move(raiser);
}

// Without a pump, a modeless dialog that no scripted answer handles is cancelled as soon as it
// opens.
void SetModelessEventPump(std::function<bool(CDialog&)> pump)
{
    Script().modelessPump = std::move(pump);
}
