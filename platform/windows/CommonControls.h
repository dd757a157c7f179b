#pragma once

// The common controls, drawn by the project over the window layer. Each class here is the control's
// own state and its default ("platform") behaviour: what a press, a drag or a character does to it and
// how it looks. The panel object that owns the child window routes the window's messages to these
// defaults and adds its own reactions around them.

#include "platform/gfx/Gdi.h"
#include "platform/windows/Window.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// Draws a client area of w x h through a DC into a paint message.
void PaintThroughDc(WindowPaint& paint, int32_t width, int32_t height, void (*draw)(CDC&, const void*),
                    const void* context);

// The same with any callable `draw(dc)`.
template<class Draw>
void PaintThroughDc(WindowPaint& paint, int32_t width, int32_t height, const Draw& draw)
{
    PaintThroughDc(
        paint, width, height, [](CDC& dc, const void* p) { (*static_cast<const Draw*>(p))(dc); }, &draw);
}

// Paints a control's window through a DC with the control's `Draw(dc, client, focused)`.
template<class Control>
void PaintControlThroughDc(const Control& control, Window& window, WindowPaint& paint)
{
    struct Context
    {
        const Control* self;
        CRect client;
        bool focused;
    };
    const KvRect area = window.ClientRect();
    const Context context{&control, {0, 0, area.Width(), area.Height()}, window.HasFocus()};
    PaintThroughDc(
        paint, area.Width(), area.Height(),
        [](CDC& dc, const void* p)
        {
            const auto* c = static_cast<const Context*>(p);
            c->self->Draw(dc, c->client, c->focused);
        },
        &context);
}

// A single-line edit box. Its text is laid out once, whole, by Pango: the caret and the selection are
// drawn where that layout places them, so moving the caret never changes how the text is drawn.
class CEdit
{
public:
    static constexpr uint32_t kBackspace = 0x08;

    const std::wstring& GetWindowText() const { return m_text; }
    // Replaces the text; the caret goes to the end and the selection is dropped.
    void SetWindowText(const std::wstring& text);
    bool IsReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
    void SetMargins(int32_t left, int32_t right)
    {
        m_leftMargin = left;
        m_rightMargin = right;
    }
    void SetFont(CFont* font) { m_font = font; }
    // Typing and pasting stop where the text would pass this many UTF-16 units (0: no limit); a text set
    // from outside is shown whole, as EM_LIMITTEXT has it.
    void SetLimitText(size_t units) { m_limit = units; }
    size_t GetLimitText() const { return m_limit; }
    // Selects [start, end) (end -1: to the end of the text), the caret at end.
    void SetSel(int32_t start, int32_t end);
    int32_t GetSelStart() const { return std::min(m_anchor, m_caret); }
    int32_t GetSelEnd() const { return std::max(m_anchor, m_caret); }
    // The character index the caret stands before; the selection's moving end.
    int32_t GetCaret() const { return m_caret; }

    // A typed character (any Unicode scalar value): printable ones replace the selection, backspace
    // deletes. Answers whether the text changed (a read-only box never changes).
    bool DefaultChar(uint32_t key);
    // Left and Right move the caret one character in the order the text is drawn, through
    // right-to-left runs as well; Home and End go to the text's start and end. Held Shift (`extend`)
    // stretches the selection from where it began to the caret; without it a selection collapses to
    // its edge on that side. Delete removes the selection or the character after the caret.
    enum class KeyOutcome
    {
        nothing,
        caretMoved,
        textChanged,
    };
    KeyOutcome DefaultKey(uint32_t key);
    KeyOutcome DefaultKey(uint32_t key, bool extend);
    // Ctrl+V and Shift+Insert ask for the clipboard's text.
    static bool IsPasteKey(uint32_t key, bool shift, bool control);
    // The keys a box the user types into uses while focused (`key` 0: none, `character` 0: none):
    // characters it types, caret and editing keys, Tab, Enter and Escape, and paste (Ctrl+V,
    // Shift+Insert). Function keys and other Ctrl shortcuts are left to the host.
    static bool IsTypingKey(uint32_t key, uint32_t character, bool control);
    // Pasted text replaces the selection: its first line, without control characters, as a
    // single-line box takes it; nothing of it leaves the box as it was. Answers whether the text
    // changed.
    bool Paste(const std::wstring& text);
    // The caret shows while focused.
    void Draw(CDC& dc, const CRect& client, bool focused = false) const;

private:
    const LayoutFont& Font() const;
    std::wstring m_text;
    int32_t m_anchor = 0;
    int32_t m_caret = 0;
    bool m_readOnly = false;
    int32_t m_leftMargin = 1;
    int32_t m_rightMargin = 1;
    CFont* m_font = nullptr;
    size_t m_limit = 0;
};

// A trackbar: a channel with ticks and a thumb; vertical ones have their minimum at the top.
class CSliderCtrl
{
public:
    // Pixels between the client edge and the ends of the channel.
    static constexpr int32_t kChannelInset = 8;

    void SetVertical(bool vertical) { m_vertical = vertical; }
    bool IsVertical() const { return m_vertical; }
    void SetRange(int32_t minimum, int32_t maximum);
    int32_t GetRangeMin() const { return m_min; }
    int32_t GetRangeMax() const { return m_max; }
    void SetTicFreq(int32_t frequency) { m_ticFrequency = frequency > 0 ? frequency : 1; }
    // Held to the range.
    void SetPos(int32_t position);
    int32_t GetPos() const { return m_pos; }

    // Where the thumb's centre sits for a position, along the channel (y when vertical).
    int32_t ThumbCentre(int32_t position, const CSize& client) const;
    // The position nearest to a point along the channel.
    int32_t PositionAt(int32_t along, const CSize& client) const;

    // The default mouse handling: a press puts the thumb at the point and starts tracking, a move while
    // tracking follows, the release ends it. Each answers whether the position changed.
    bool TrackPress(int32_t x, int32_t y, const CSize& client);
    bool TrackMove(int32_t x, int32_t y, const CSize& client);
    void TrackRelease() { m_tracking = false; }
    bool IsTracking() const { return m_tracking; }
    // Arrow keys step by one, Page Up and Page Down by a fifth of the range (at least one), Home and
    // End go to the ends. Answers whether the position changed.
    bool DefaultKey(uint32_t key);
    int32_t GetPageSize() const { return std::max(1, (m_max - m_min) / 5); }

    void Draw(CDC& dc, const CRect& client, bool focused) const;

private:
    bool m_vertical = false;
    bool m_tracking = false;
    int32_t m_min = 0;
    int32_t m_max = 100;
    int32_t m_pos = 0;
    int32_t m_ticFrequency = 1;
};

// Entries of a list box or of a combo box's list: a text and a data word each, and one selection
// (-1: none).
class ListEntries
{
public:
    static constexpr int32_t kError = -1;

    // Appended at the end; answers its index.
    int32_t AddString(const std::wstring& text);
    void ResetContent();
    int32_t GetCount() const { return static_cast<int32_t>(m_entries.size()); }
    std::wstring GetText(int32_t index) const;
    int32_t SetItemData(int32_t index, intptr_t data);
    intptr_t GetItemData(int32_t index) const;
    int32_t GetCurSel() const { return m_selection; }
    // An index outside the list clears the selection and answers kError.
    int32_t SetCurSel(int32_t index);
    int32_t FindItemData(intptr_t data) const;

private:
    struct Entry
    {
        std::wstring text;
        intptr_t data = 0;
    };
    std::vector<Entry> m_entries;
    int32_t m_selection = kError;
};

// A list box: rows of one height, scrolled so that the selection stays in view.
class CListBox : public ListEntries
{
public:
    void SetFont(CFont* font) { m_font = font; }
    void SetItemHeight(int32_t height) { m_itemHeight = height > 0 ? height : 1; }
    int32_t GetItemHeight() const { return m_itemHeight; }
    int32_t GetTopIndex() const { return m_top; }
    void SetTopIndex(int32_t index);
    // Scrolls the least that shows the row in a client of that height.
    void EnsureVisible(int32_t index, int32_t clientHeight);
    // The row at a client y, or kError below the last.
    int32_t ItemFromPoint(int32_t y) const;

    // A press selects the row under it; the arrow keys, Page Up, Page Down (by one client height less a
    // row), Home and End move the selection. Each answers whether the selection changed.
    bool DefaultPress(int32_t x, int32_t y, const CSize& client);
    bool DefaultKey(uint32_t key, const CSize& client);
    void Draw(CDC& dc, const CRect& client, bool focused) const;

private:
    int32_t m_itemHeight = 14;
    int32_t m_top = 0;
    CFont* m_font = nullptr;
};

// A drop-down list combo box: a field that shows the selection and, while dropped, a list of the
// entries. The field is the top fieldHeight pixels of the client area. The list lies below the field
// unless its owner places it elsewhere (SetListTop: above, when there is no room below); either the
// owner makes the window tall enough to hold it, or it shows the list in a window of its own
// (DropDownList.h) and routes that window's input here in the field's coordinates.
class CComboBox : public ListEntries
{
public:
    void SetFont(CFont* font) { m_font = font; }
    void SetFieldHeight(int32_t height) { m_fieldHeight = height > 0 ? height : 1; }
    int32_t GetFieldHeight() const { return m_fieldHeight; }
    void SetItemHeight(int32_t height) { m_itemHeight = height > 0 ? height : 1; }
    int32_t GetItemHeight() const { return m_itemHeight; }
    // Rows shown while dropped: every entry, at most maxRows.
    void SetMaxDropRows(int32_t rows) { m_maxRows = rows > 0 ? rows : 1; }
    // Fewer rows, where the screen has no room for more (0: no limit); the selection stays in view.
    void SetRowLimit(int32_t rows);
    int32_t VisibleRows() const;
    // The list's frame and rows; the field and the list together.
    int32_t ListHeight() const { return VisibleRows() * m_itemHeight + 2; }
    int32_t DroppedHeight() const { return m_fieldHeight + ListHeight(); }
    // The list's top edge in the field's client coordinates; below the field unless set (a dropping
    // resets it).
    int32_t GetListTop() const { return m_listTop == kBelow ? m_fieldHeight : m_listTop; }
    void SetListTop(int32_t y) { m_listTop = y; }
    // The first row shown.
    int32_t GetTopIndex() const { return m_top; }
    bool GetDroppedState() const { return m_dropped; }
    void ShowDropDown(bool dropped);

    // What a press or a key did.
    enum class Outcome
    {
        nothing,
        toggled,          // dropped or closed without a choice
        selectionChanged, // a new entry was chosen
    };
    // A press on the field drops or closes the list; a press on a row chooses it and closes the list;
    // a press anywhere else closes the list.
    Outcome DefaultPress(int32_t x, int32_t y, const CSize& client);
    // Closed or dropped, the arrows move the selection by one entry, Page Up and Page Down by a list
    // less one row, Home and End to the first and the last; the list scrolls to show it. Enter and
    // Escape close the list, Enter choosing the lit row.
    Outcome DefaultKey(uint32_t key);
    // While dropped, the row under the pointer is lit (the selection stays); answers whether that
    // changed. Enter takes the lit row.
    bool TrackPointer(int32_t x, int32_t y, const CSize& client);
    int32_t GetHotIndex() const { return m_hot; }
    // The wheel moves the selection one entry per notch, up for a positive delta.
    Outcome DefaultWheel(int32_t delta);
    // The field, and the list when the client reaches down to it.
    void Draw(CDC& dc, const CRect& client, bool focused) const;
    // The list alone, filling `client`.
    void DrawList(CDC& dc, const CRect& client) const;

private:
    static constexpr int32_t kBelow = INT32_MIN;
    Outcome MoveSelectionTo(int32_t index);
    int32_t m_fieldHeight = 20;
    int32_t m_itemHeight = 14;
    int32_t m_maxRows = 8;
    int32_t m_rowLimit = 0;
    int32_t m_top = 0;
    int32_t m_listTop = kBelow;
    int32_t m_hot = kError;           // the lit row of the open list
    int32_t m_selBeforeDrop = kError; // what Escape goes back to
    bool m_dropped = false;
    CFont* m_font = nullptr;
};

// A push button; a bitmap button draws one of two pictures in place of the face and caption.
class CButton
{
public:
    const std::wstring& GetWindowText() const { return m_caption; }
    void SetWindowText(const std::wstring& caption) { m_caption = caption; }
    void SetFont(CFont* font) { m_font = font; }
    bool IsPushed() const { return m_pushed; }

    // The default mouse handling: pushed while the pointer is held inside; the release inside is a
    // click. Each answers whether the look changed; the release answers whether it was a click.
    bool TrackPress(int32_t x, int32_t y, const CSize& client);
    bool TrackMove(int32_t x, int32_t y, const CSize& client);
    bool TrackRelease(int32_t x, int32_t y, const CSize& client);
    bool IsTracking() const { return m_tracking; }
    // The space key pushes; its release clicks.
    bool DefaultKeyDown(uint32_t key);
    bool DefaultKeyUp(uint32_t key);

    void Draw(CDC& dc, const CRect& client, bool focused) const;

protected:
    bool m_pushed = false;
    bool m_tracking = false;
    std::wstring m_caption;
    CFont* m_font = nullptr;
};

class CBitmapButton : public CButton
{
public:
    // Two pictures of w x h pixels (0x00RRGGBB, rows from the top): released and pushed.
    void LoadBitmaps(const uint32_t* up, const uint32_t* down, int32_t width, int32_t height);
    int32_t BitmapWidth() const { return m_width; }
    int32_t BitmapHeight() const { return m_height; }
    void Draw(CDC& dc, const CRect& client, bool focused) const;

private:
    std::vector<uint32_t> m_up;
    std::vector<uint32_t> m_down;
    int32_t m_width = 0;
    int32_t m_height = 0;
};

// An up-down control: two arrows that step a position inside a range, written to a buddy edit box as
// a decimal number when there is one.
class CSpinButtonCtrl
{
public:
    // Either order; the position is held to it.
    void SetRange(int32_t lower, int32_t upper);
    int32_t GetRangeLower() const { return m_lower; }
    int32_t GetRangeUpper() const { return m_upper; }
    void SetBuddy(CEdit* buddy) { m_buddy = buddy; }
    CEdit* GetBuddy() const { return m_buddy; }
    // Held to the range; the buddy shows it.
    void SetPos(int32_t position);
    // The buddy's number when it holds one (held to the range), else the last position.
    int32_t GetPos() const;

    // A press on the upper half steps up, on the lower half down. Answers whether the position changed.
    bool DefaultPress(int32_t x, int32_t y, const CSize& client);
    bool DefaultKey(uint32_t key);
    void Draw(CDC& dc, const CRect& client) const;

private:
    bool Step(int32_t delta);
    int32_t m_lower = 0;
    int32_t m_upper = 100;
    int32_t m_pos = 0;
    CEdit* m_buddy = nullptr;
};

// A static text, left-aligned on the dialog's face.
class CStatic
{
public:
    const std::wstring& GetWindowText() const { return m_text; }
    void SetWindowText(const std::wstring& text) { m_text = text; }
    void SetFont(CFont* font) { m_font = font; }
    void Draw(CDC& dc, const CRect& client) const;

private:
    std::wstring m_text;
    CFont* m_font = nullptr;
};
