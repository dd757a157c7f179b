#pragma once

// Dialogs: a top-level window of common controls laid out from a template in dialog units, run until a
// button ends it. Open returns at once and the dialog runs on while the GUI side pumps (a dialog opened
// from a host call must not hold it), its buttons carrying out the choice when it is made. Headless, a dialog
// takes its events from scripted answers (DialogScript); a presenter that shows dialogs installs event pumps.
// With neither, nothing could ever answer, so the dialog is cancelled at once rather than hanging the host.

#include "platform/gfx/Gdi.h"
#include "platform/win32/MessageBox.h"
#include "platform/windows/CommonControls.h"
#include "platform/windows/Window.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What a control tells its dialog (with its id).
inline constexpr int32_t BN_CLICKED = 0;
inline constexpr int32_t LBN_SELCHANGE = 1; // list box and combo box alike
inline constexpr int32_t EN_KILLFOCUS = 0x0200;
inline constexpr int32_t EN_CHANGE = 0x0300;
inline constexpr int32_t UDN_DELTAPOS = -722; // the up-down moved its buddy's number

enum class DialogItemKind
{
    button,        // push button; id 1 is OK, 2 Cancel
    defaultButton, // push button pressed by Enter
    edit,
    listBox,
    comboBox, // drop-down list
    upDown,   // buddy: the edit placed just before it in the template
    text,     // static text
};

struct DialogItemTemplate
{
    DialogItemKind kind = DialogItemKind::text;
    int32_t id = 0;
    std::wstring text;
    // Dialog units: x, y, width, height.
    int32_t x = 0;
    int32_t y = 0;
    int32_t cx = 0;
    int32_t cy = 0;
    bool visible = true;
};

struct DialogTemplate
{
    std::wstring caption;
    int32_t cx = 0; // dialog units
    int32_t cy = 0;
    std::wstring font; // the face, 8 points
    std::vector<DialogItemTemplate> items;
};

class DialogItem;

class CDialog : public WindowClient
{
public:
    explicit CDialog(DialogTemplate dialogTemplate);
    ~CDialog() override;
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Opens the dialog without waiting for it; it is deleted once it has ended. `owner` names the
    // plug-in instance it belongs to (the window it is shown over, EndOpen). A scripted answer answers
    // it before this returns; with no presenter to show it, it is cancelled at once. While that
    // instance's dialog of the same caption is open, no second one opens: the open one is raised
    // (SetDialogRaiser) and `dialog` dropped unshown.
    static void Open(std::unique_ptr<CDialog> dialog, const void* owner);
    // GUI thread: one round of every open dialog's events, without waiting (the presenters' rounds call
    // it); dialogs that ended go.
    static void PumpOpen();
    // Cancels the open dialogs of that instance (its editor closing, its objects going); null: every one.
    static void EndOpen(const void* owner);
    // The dialogs open now, oldest first.
    static std::vector<CDialog*> OpenDialogs();
    const void* Owner() const { return m_owner; }
    void EndDialog(int32_t result);
    bool IsOpen() const { return m_window != nullptr && !m_ended; }
    Window* GetWindow() const { return m_window; }
    const DialogTemplate& Template() const { return m_template; }

    // Dialog units to pixels (8-point dialog font: 6 x 13 pixel base units).
    static int32_t UnitsToPixelsX(int32_t units) { return (units * 6 + 2) / 4; }
    static int32_t UnitsToPixelsY(int32_t units) { return (units * 13 + 4) / 8; }

    // Controls by id, while the dialog is open; null when the id is not of that kind.
    CEdit* GetEdit(int32_t id) const;
    CListBox* GetListBox(int32_t id) const;
    CComboBox* GetComboBox(int32_t id) const;
    CButton* GetButton(int32_t id) const;
    CSpinButtonCtrl* GetSpin(int32_t id) const;
    CStatic* GetStatic(int32_t id) const;
    Window* GetItemWindow(int32_t id) const;
    void ShowItem(int32_t id, bool visible);
    bool IsItemVisible(int32_t id) const;
    void SetDlgItemText(int32_t id, const std::wstring& text);
    std::wstring GetDlgItemText(int32_t id) const;
    // The number an edit holds; ok false when it holds none.
    int32_t GetDlgItemInt(int32_t id, bool* ok = nullptr) const;
    void SetDlgItemInt(int32_t id, int32_t value) { SetDlgItemText(id, std::to_wstring(value)); }
    // Repaints an item after its state was changed through the getters above.
    void RedrawItem(int32_t id);
    CFont* GetFont() { return &m_font; }

    // A control's message; the dialog routes OK and Cancel clicks, the rest goes to OnItemNotify.
    void Notify(int32_t id, int32_t code);
    // Tab order: the visible items that take the focus, in template order.
    void FocusNext(Window* from, bool backwards);

    // The window's background.
    void OnPaint(Window& window, WindowPaint& paint) override;
    void OnKeyDown(Window& window, uint32_t key, uint32_t repeat, uint32_t flags) override;

protected:
    // After the controls exist; answer true to give the first tab stop the focus.
    virtual bool OnInitDialog() { return true; }
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    virtual void OnItemNotify(int32_t /*id*/, int32_t /*code*/) {}

public:
    // Enter presses the default button (else OK), Escape Cancel, from any control.
    void OnDialogKey(uint32_t key);

private:
    void Create();
    void Destroy();
    void Begin();
    bool AnswerScripted();
    void Finish();
    static void EraseEnded();
    DialogItem* FindItem(int32_t id) const;

    DialogTemplate m_template;
    Window* m_window = nullptr;
    std::vector<std::unique_ptr<DialogItem>> m_items;
    CFont m_font;
    bool m_ended = false;
    int32_t m_result = IDCANCEL;
    const void* m_owner = nullptr;
};

// The scripted surface of dialogs.
namespace DialogScript
{
// The next dialog shown calls the answer once it is open; the answer drives it (WindowScript input on
// its window, or its controls) and usually ends it. A dialog its answer left open is cancelled.
// Answers queue up.
void AnswerNext(std::function<void(CDialog&)> answer);
// Presses OK (or Cancel) of the next dialog without changing anything.
void AcceptNext();
void CancelNext();
// Answers not yet used; dialogs shown so far; the caption of the last one.
size_t Pending();
int DialogsShown();
std::wstring LastCaption();
// Forgets answers that no dialog used.
void Clear();
} // namespace DialogScript

// Brings an open dialog's window to the front and gives it the keyboard (a presenter's). Null removes it.
void SetDialogRaiser(std::function<void(CDialog&)> raiser);
// Runs one round of a presenter's events for a dialog opened with Open, without waiting: shows it the
// first time, answers false when it cannot (the dialog is then cancelled). Called once more after the
// dialog ended, to let its window go. Null removes it.
void SetModelessEventPump(std::function<bool(CDialog&)> pump);
