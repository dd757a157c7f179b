/*
 * Keeps the state of a set of dialog controls and paints them. Press, key and drag methods change
 * a control's fields and report the effect, so the caller can decide whether to repaint or notify;
 * the Draw methods are const and read those fields into the DC they are given. PaintThroughDc
 * supplies such a DC over an off-screen bitmap and copies the finished picture into the paint
 * message. The list box and the combo box share entries, selection and row drawing, but each keeps
 * its own scroll position. Drags must start with TrackPress, because TrackMove ignores moves until
 * the tracking flag is set.
 */
#include "platform/windows/CommonControls.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace
{
constexpr COLORREF kFace = RGB(0xF0, 0xF0, 0xF0);
constexpr COLORREF kWindow = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kShadow = RGB(0xA0, 0xA0, 0xA0);
constexpr COLORREF kDark = RGB(0x40, 0x40, 0x40);
constexpr COLORREF kText = RGB(0, 0, 0);
constexpr COLORREF kHighlight = RGB(0x33, 0x99, 0xFF);
constexpr COLORREF kHighlightText = RGB(0xFF, 0xFF, 0xFF);

constexpr uint32_t kArrowLeft = VK_LEFT;
constexpr uint32_t kArrowUp = VK_UP;
constexpr uint32_t kArrowRight = VK_RIGHT;
constexpr uint32_t kArrowDown = VK_DOWN;
constexpr uint32_t kEscape = VK_ESCAPE;
constexpr uint32_t kEnd = VK_END;
constexpr uint32_t kHome = VK_HOME;
} // namespace

// Draws the whole picture off screen first and hands it over in one Blit, so a half-drawn control
// is not shown. An empty area or a failed bitmap creation returns without calling `draw` or
// touching the paint message.
void PaintThroughDc(WindowPaint& paint, int32_t width, int32_t height, void (*draw)(CDC&, const void*),
                    const void* context)
{
    if (width <= 0 || height <= 0)
    {
        return;
    }
    CBitmap bitmap;
    if (!bitmap.CreateDIBSection(width, height))
    {
        return;
    }
    CDC dc;
    dc.CreateCompatibleDC();
    // The bitmap must outlive its selection: it is declared before the DC, and the previous one is
    // selected back before the pixels are read.
    CBitmap* before = dc.SelectObject(&bitmap);
    draw(dc, context);
    dc.SelectObject(before);
    paint.Blit(bitmap.Pixels(), width, 0, 0, width, height);
}

// ------------------------------------------------------------------------------------------- edit

void CEdit::SetWindowText(const std::wstring& text)
{
    m_text = text;
    // Anchor and caret are both indices into the text, so they must move whenever it is replaced.
    // Old values could point past the end of a shorter string.
    m_anchor = m_caret = static_cast<int32_t>(m_text.size());
}

// The anchor is held to the text and the caret is never left before it. With five characters, (2,
// -1) gives anchor 2 and caret 5, while (4, 1) gives an empty selection at 4.
void CEdit::SetSel(int32_t start, int32_t end)
{
    const int32_t length = static_cast<int32_t>(m_text.size());
    if (end < 0 || end > length)
    {
        end = length;
    }
    m_anchor = std::clamp(start, 0, length);
    m_caret = std::max(m_anchor, end);
}

// A font that was set but not yet created counts as none, so layout for caret movement falls back
// to the stock font.
const LayoutFont& CEdit::Font() const
{
    const CFont* font = m_font != nullptr && m_font->IsCreated() ? m_font : GetStockFont();
    return font->Font();
}

namespace
{
// Counts the text as UTF-16 would store it, for the limit set by SetLimitText. A character above
// 0xFFFF occupies one element of the string here but counts as two units, its surrogate pair.
size_t Utf16Units(const wchar_t* text, size_t count)
{
    size_t units = 0;
    for (size_t i = 0; i < count; ++i)
    {
        units += static_cast<uint32_t>(text[i]) > 0xFFFF ? 2 : 1;
    }
    return units;
}
} // namespace

bool CEdit::DefaultChar(uint32_t key)
{
    if (m_readOnly)
    {
        return false;
    }
    int32_t start = GetSelStart();
    const int32_t end = GetSelEnd();
    // Backspace has to be handled before the control-character test below, which would otherwise
    // reject it as a code under 0x20.
    if (key == kBackspace)
    {
        if (start == end)
        {
            if (start == 0)
            {
                return false;
            }
            // With no selection, the range grows back by one character, so the same erase serves
            // both cases.
            --start;
        }
        m_text.erase(size_t(start), size_t(end - start));
        m_anchor = m_caret = start;
        return true;
    }
    // Controls, and surrogate halves or codes past Unicode that no keyboard sends.
    if (key < 0x20 || (key >= 0x7F && key < 0xA0) || (key >= 0xD800 && key < 0xE000) || key > 0x10FFFF)
    {
        return false;
    }
    if (m_limit != 0)
    {
        // Units that remain once the selection is gone, since the typed character replaces it.
        // With a limit of 5, "abcde" and two characters selected, 3 are kept and a two-unit
        // character still fits.
        const size_t kept =
            Utf16Units(m_text.data(), m_text.size()) - Utf16Units(m_text.data() + start, size_t(end - start));
        if (kept + (key > 0xFFFF ? 2 : 1) > m_limit)
        {
            return false;
        }
    }
    m_text.replace(size_t(start), size_t(end - start), 1, static_cast<wchar_t>(key));
    m_anchor = m_caret = start + 1;
    return true;
}

CEdit::KeyOutcome CEdit::DefaultKey(uint32_t key)
{
    return DefaultKey(key, IsKeyDown(VK_SHIFT));
}

// Each caret key computes a target in `caret`, and the shared tail applies it to the anchor as
// well. The starting value -1 means that no caret key matched, so the key is reported as
// `nothing`.
CEdit::KeyOutcome CEdit::DefaultKey(uint32_t key, bool extend)
{
    const int32_t length = static_cast<int32_t>(m_text.size());
    const int32_t start = GetSelStart();
    const int32_t end = GetSelEnd();
    int32_t caret = -1;
    if (key == kArrowLeft || key == kArrowRight)
    {
        // Movement follows drawn order, so the text has to be laid out; index arithmetic alone
        // would go the wrong way in right-to-left runs.
        const TextLayout layout(Font(), m_text);
        const int direction = key == kArrowLeft ? -1 : 1;
        if (start != end && !extend)
        {
            // The selection's edge on the side of the arrow, as it is drawn.
            const bool startFurther =
                (layout.CaretX(size_t(start)) < layout.CaretX(size_t(end))) == (direction < 0);
            // For Left this picks whichever edge is drawn further left. In left-to-right text that
            // is `start`; in right-to-left text `start` is drawn on the right, so the comparison
            // fails and `end` is taken. Right mirrors this.
            caret = startFurther ? start : end;
        }
        else
        {
            caret = static_cast<int32_t>(layout.MoveCaretVisually(size_t(m_caret), direction));
        }
    }
    else if (key == kHome)
    {
        caret = 0;
    }
    else if (key == kEnd)
    {
        caret = length;
    }
    else if (key == VK_DELETE)
    {
        // Delete at the end of the text with nothing selected has no character to remove, and
        // erasing one more would run past the length.
        if (m_readOnly || (start == end && end == length))
        {
            return KeyOutcome::nothing;
        }
        // Without a selection, one character after the caret is removed; with one, exactly the
        // selected range. The caret lands on `start` in both cases.
        m_text.erase(size_t(start), size_t((start == end ? end + 1 : end) - start));
        m_anchor = m_caret = start;
        return KeyOutcome::textChanged;
    }
    if (caret < 0)
    {
        return KeyOutcome::nothing;
    }
    // Extending keeps the old anchor, so the selection stretches from where it began. Otherwise
    // anchor and caret coincide and the selection vanishes.
    const int32_t anchor = extend ? m_anchor : caret;
    // Both are compared, because Home with the caret already at 0 but text selected still has to
    // collapse the selection and report a move.
    if (caret == m_caret && anchor == m_anchor)
    {
        return KeyOutcome::nothing;
    }
    m_anchor = anchor;
    m_caret = caret;
    return KeyOutcome::caretMoved;
}

// Each shortcut demands that the other modifier be up, so Ctrl+Shift+V and Ctrl+Shift+Insert are
// not taken as paste.
bool CEdit::IsPasteKey(uint32_t key, bool shift, bool control)
{
    return (key == 'V' && control && !shift) || (key == VK_INSERT && shift && !control);
}

bool CEdit::IsTypingKey(uint32_t key, uint32_t character, bool control)
{
    // Keys are judged before characters, because caret and editing keys belong to the field
    // whether or not Ctrl is held: Ctrl+Left answers true, whereas Ctrl+Tab does not.
    switch (key)
    {
        // Ctrl+Tab and Ctrl+Insert (copy) are no field's: the host's.
        case VK_TAB:
        case VK_INSERT:
            return !control;
        case VK_BACK:
        case VK_RETURN:
        case VK_ESCAPE:
        case VK_LEFT:
        case VK_RIGHT:
        case VK_UP:
        case VK_DOWN:
        case VK_HOME:
        case VK_END:
        case VK_PRIOR:
        case VK_NEXT:
        case VK_DELETE:
            return true;
        default:
            break;
    }
    // Paste is the one Ctrl key a field has; Ctrl+Z, Ctrl+S and the others are the host's.
    if (control)
        return key == 'V';
    // Reached without Ctrl and with no special key, so the produced character decides. A function
    // key arrives with character 0 and fails the lower bound.
    return character >= 0x20 && character != 0x7F && character <= 0x10FFFF;
}

bool CEdit::Paste(const std::wstring& text)
{
    if (m_readOnly)
    {
        return false;
    }
    std::wstring line;
    // When there is no line break, find_first_of yields npos and substr takes the whole text. A
    // text that starts with a break gives an empty line and thus no change.
    for (wchar_t c : text.substr(0, text.find_first_of(L"\r\n")))
    {
        const auto code = static_cast<uint32_t>(c);
        // The same ranges that DefaultChar refuses are dropped here one by one, so a tab inside
        // the line disappears while its neighbours stay.
        if (code >= 0x20 && !(code >= 0x7F && code < 0xA0) && !(code >= 0xD800 && code < 0xE000) &&
            code <= 0x10FFFF)
        {
            line += c;
        }
    }
    // An empty clipboard leaves the selection, as it leaves the text.
    if (line.empty())
    {
        return false;
    }
    const int32_t start = GetSelStart();
    const int32_t end = GetSelEnd();
    if (m_limit != 0)
    {
        // What fits of it, as far as the limit leaves room.
        const size_t kept =
            Utf16Units(m_text.data(), m_text.size()) - Utf16Units(m_text.data() + start, size_t(end - start));
        // SetWindowText ignores the limit, so `kept` may already exceed it. The test stops the
        // unsigned subtraction from wrapping to a huge room.
        size_t room = kept < m_limit ? m_limit - kept : 0;
        size_t fits = 0;
        // Stops at the first character that does not fit, so one needing two units is not split.
        // With room for 3 units, a one-unit, a two-unit and another one-unit character give `fits`
        // 2.
        for (; fits < line.size(); ++fits)
        {
            const size_t units = static_cast<uint32_t>(line[fits]) > 0xFFFF ? 2 : 1;
            if (units > room)
            {
                break;
            }
            room -= units;
        }
        line.resize(fits);
        if (line.empty())
        {
            // No room at all leaves the selection in place, where replacing it with an empty
            // string would have deleted it.
            return false;
        }
    }
    m_text.replace(size_t(start), size_t(end - start), line);
    m_anchor = m_caret = start + static_cast<int32_t>(line.size());
    return true;
}

void CEdit::Draw(CDC& dc, const CRect& client, bool focused) const
{
    dc.FillSolidRect(client, m_readOnly ? kFace : kWindow);
    CPen border(PS_SOLID, 1, kShadow);
    CPen* oldPen = dc.SelectObject(&border);
    CBrush hollow;
    CBrush* oldBrush = dc.SelectObject(&hollow);
    dc.Rectangle(client);
    dc.SelectObject(oldBrush);
    dc.SelectObject(oldPen);

    // Font, clip region, background mode and text colour all change below; the single RestoreDC at
    // the end puts them back for the caller.
    const int saved = dc.SaveDC();
    if (m_font)
    {
        // The font is selected before SelectedFont is read, so measuring and drawing use the same
        // one.
        dc.SelectObject(m_font);
    }
    const LayoutFont& font = dc.SelectedFont();
    const LayoutFontMetrics& metrics = font.Metrics();
    const int32_t height = metrics.ascent + metrics.descent;
    const TextLayout layout(font, m_text);
    const CRect inner{client.left + 1 + m_leftMargin, client.top + 1, client.right - 1 - m_rightMargin,
                      client.bottom - 1};
    // Scrolled just enough to keep the caret inside the box.
    const int32_t caretX = layout.CaretX(size_t(m_caret));
    // Shifts the text left by just the overshoot. With the box's left at 2, width 50 and caretX
    // 60, x becomes 2 - (60 - 49) = -9, and the caret is drawn at 51, the last column inside.
    const int32_t x = inner.left - std::max(0, caretX - (inner.Width() - 1));
    // Centres the line vertically but keeps it at least one pixel down, below the border, when the
    // box is shorter than the font.
    const int32_t y = client.top + std::max(1, (client.Height() - height) / 2);
    const double baseline = y + metrics.ascent;
    dc.IntersectClipRect(inner);
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(kText);
    dc.DrawTextLine(layout, 0, x, baseline);
    // The selection is the same drawing in other colours inside the ranges Pango gives for it.
    for (const auto& [from, to] : layout.RangesOf(size_t(GetSelStart()), size_t(GetSelEnd())))
    {
        const int inside = dc.SaveDC();
        const CRect range{x + from, y, x + to, y + height};
        dc.FillSolidRect(range, kHighlight);
        dc.IntersectClipRect(range);
        dc.SetTextColor(kHighlightText);
        dc.DrawTextLine(layout, 0, x, baseline);
        dc.RestoreDC(inside);
    }
    if (focused)
    {
        dc.FillSolidRect(x + caretX, y, 1, height, kText);
    }
    dc.RestoreDC(saved);
}

// --------------------------------------------------------------------------------------- trackbar

void CSliderCtrl::SetRange(int32_t minimum, int32_t maximum)
{
    m_min = std::min(minimum, maximum);
    m_max = std::max(minimum, maximum);
    // Runs after both bounds are stored in order, because clamp needs its low bound not above its
    // high one; a position outside the new range moves to the nearer end.
    m_pos = std::clamp(m_pos, m_min, m_max);
}

void CSliderCtrl::SetPos(int32_t position)
{
    m_pos = std::clamp(position, m_min, m_max);
}

// Scales the position to channel pixels, rounding to nearest by adding half the span. For range 0
// to 100 and a client 216 long, the channel is 200, and position 25 gives (25 * 200 + 50) / 100 =
// 50, plus the inset 8 = 58.
int32_t CSliderCtrl::ThumbCentre(int32_t position, const CSize& client) const
{
    const int32_t length = (m_vertical ? client.cy : client.cx) - 2 * kChannelInset;
    // At least 1, so a range whose ends are equal does not divide by zero.
    const int32_t span = std::max(1, m_max - m_min);
    const int32_t offset = static_cast<int32_t>(
        (int64_t(std::clamp(position, m_min, m_max) - m_min) * length + span / 2) / span);
    return kChannelInset + offset;
}

// The inverse of ThumbCentre: with the same range and client, point 58 is pixel 50, and (50 * 100
// + 100) / 200 = 25. Points beyond either end of the channel are held to it, so a drag outside the
// control still gives a valid position.
int32_t CSliderCtrl::PositionAt(int32_t along, const CSize& client) const
{
    const int32_t length = std::max(1, (m_vertical ? client.cy : client.cx) - 2 * kChannelInset);
    const int64_t span = m_max - m_min;
    const int64_t pixel = std::clamp(along - kChannelInset, 0, length);
    return m_min + static_cast<int32_t>((pixel * span + length / 2) / length);
}

bool CSliderCtrl::TrackPress(int32_t x, int32_t y, const CSize& client)
{
    // Must be set before the call, since TrackMove returns at once while not tracking.
    m_tracking = true;
    return TrackMove(x, y, client);
}

bool CSliderCtrl::TrackMove(int32_t x, int32_t y, const CSize& client)
{
    if (!m_tracking)
    {
        return false;
    }
    const int32_t before = m_pos;
    SetPos(PositionAt(m_vertical ? y : x, client));
    return m_pos != before;
}

bool CSliderCtrl::DefaultKey(uint32_t key)
{
    const int32_t before = m_pos;
    if (key == kArrowDown || key == kArrowRight)
    {
        SetPos(m_pos + 1);
    }
    else if (key == kArrowUp || key == kArrowLeft)
    {
        SetPos(m_pos - 1);
    }
    else if (key == VK_NEXT)
    {
        SetPos(m_pos + GetPageSize());
    }
    else if (key == VK_PRIOR)
    {
        SetPos(m_pos - GetPageSize());
    }
    else if (key == kHome)
    {
        SetPos(m_min);
    }
    else if (key == kEnd)
    {
        SetPos(m_max);
    }
    // SetPos clamps, so a key pressed at the end of the range leaves the position alone and
    // answers false, as does a key not handled above.
    return m_pos != before;
}

void CSliderCtrl::Draw(CDC& dc, const CRect& client, bool focused) const
{
    dc.FillSolidRect(client, kFace);
    const CSize size{client.Width(), client.Height()};
    const int32_t across = m_vertical ? size.cx : size.cy;
    const int32_t channel = across / 2 - 6;
    const int32_t start = kChannelInset;
    const int32_t end = (m_vertical ? size.cy : size.cx) - kChannelInset;
    // Lets the drawing be written once in terms of along and across the channel. For a vertical
    // control the two axes swap, which turns the same box on its side.
    const auto box = [&](int32_t along0, int32_t across0, int32_t along1, int32_t across1) {
        return m_vertical ? CRect{across0, along0, across1, along1} : CRect{along0, across0, along1, across1};
    };
    // The channel, sunken.
    dc.FillSolidRect(box(start, channel - 2, end, channel + 2), kWindow);
    CPen shadow(PS_SOLID, 1, kShadow);
    CPen* oldPen = dc.SelectObject(&shadow);
    CBrush hollow;
    CBrush* oldBrush = dc.SelectObject(&hollow);
    dc.Rectangle(box(start, channel - 2, end, channel + 2));
    // Ticks on the far side, one per frequency step, and at both ends.
    CPen dark(PS_SOLID, 1, kDark);
    dc.SelectObject(&dark);
    // The loop advances because SetTicFreq turns any frequency below 1 into 1.
    for (int32_t p = m_min; p <= m_max; p += m_ticFrequency)
    {
        const int32_t at = ThumbCentre(p, size);
        const CRect tick = box(at, across - 6, at + 1, across - 3);
        dc.FillSolidRect(tick, kDark);
    }
    // The steps may miss the maximum: range 0 to 100 with frequency 30 ticks at 0, 30, 60 and 90,
    // so the tick at 100 is drawn separately.
    const int32_t lastAt = ThumbCentre(m_max, size);
    dc.FillSolidRect(box(lastAt, across - 6, lastAt + 1, across - 3), kDark);
    // The thumb.
    const int32_t at = ThumbCentre(m_pos, size);
    // Seven pixels along the channel, with `at` in the middle: three before it, three after, as
    // the right edge is exclusive. The outline uses the dark pen selected before the ticks.
    const CRect thumb = box(at - 3, channel - 7, at + 4, channel + 8);
    dc.FillSolidRect(thumb, focused ? kHighlight : kFace);
    dc.Rectangle(thumb);
    dc.SelectObject(oldBrush);
    dc.SelectObject(oldPen);
}

// ------------------------------------------------------------------------------------ shared drawing

namespace
{
// A one-pixel frame inside r: the top and left edges in one colour, the bottom and right in another.
void Edges(CDC& dc, const CRect& r, COLORREF topLeft, COLORREF bottomRight)
{
    const int32_t w = r.Width();
    const int32_t h = r.Height();
    if (w <= 0 || h <= 0)
    {
        return;
    }
    dc.FillSolidRect(r.left, r.top, w, 1, topLeft);
    dc.FillSolidRect(r.left, r.top, 1, h, topLeft);
    // Drawn after the light edges, so the top-right and bottom-left corner pixels take the
    // `bottomRight` colour.
    dc.FillSolidRect(r.left, r.bottom - 1, w, 1, bottomRight);
    dc.FillSolidRect(r.right - 1, r.top, 1, h, bottomRight);
}

// A raised (or, pushed, sunken) face with a one-pixel light and dark edge.
void DrawFace(CDC& dc, const CRect& r, bool pushed)
{
    dc.FillSolidRect(r, kFace);
    const COLORREF light = RGB(0xFF, 0xFF, 0xFF);
    if (pushed)
    {
        // Swapping the two edge colours is all that separates the pushed look from the raised one.
        Edges(dc, r, kDark, light);
    }
    else
    {
        Edges(dc, r, light, kDark);
    }
}

// Restores the font if it selected one, but leaves the background mode and text colour changed for
// the caller. The rectangle is a copy, so DrawText gets a pointer without exposing the caller's
// own.
void DrawTextLine(CDC& dc, CFont* font, const std::wstring& text, CRect r, uint32_t format, COLORREF colour)
{
    CFont* old = font ? dc.SelectObject(font) : nullptr;
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(colour);
    dc.DrawText(text, &r, format | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if (font)
    {
        dc.SelectObject(old);
    }
}

// A small filled triangle pointing down (or up) centred in the box.
void DrawArrow(CDC& dc, const CRect& box, bool down)
{
    const int32_t cx = (box.left + box.right) / 2;
    const int32_t cy = (box.top + box.bottom) / 2;
    // Three rows, 5, 3 and 1 pixels wide, each starting one pixel further right. Pointing down
    // they run from cy - 1 to cy + 1; pointing up the order is reversed, which puts the widest row
    // at the bottom.
    for (int32_t row = 0; row < 3; ++row)
    {
        const int32_t y = down ? cy - 1 + row : cy + 1 - row;
        dc.FillSolidRect(cx - 2 + row, y, 5 - 2 * row, 1, kText);
    }
}

// `highlighted`: the row drawn as chosen.
void DrawRows(CDC& dc, CFont* font, const ListEntries& list, const CRect& area, int32_t top,
              int32_t itemHeight, bool focused, int32_t highlighted)
{
    for (int32_t i = top; i < list.GetCount(); ++i)
    {
        const int32_t y = area.top + (i - top) * itemHeight;
        if (y >= area.bottom)
        {
            break;
        }
        // The last row is cut at the bottom of the area, so a partly visible entry does not paint
        // over the frame.
        const CRect row{area.left, y, area.right, std::min(y + itemHeight, area.bottom)};
        const bool selected = i == highlighted;
        if (selected)
        {
            // The chosen row stays marked without focus, but in grey.
            dc.FillSolidRect(row, focused ? kHighlight : kShadow);
        }
        CRect text = row;
        text.left += 2;
        DrawTextLine(dc, font, list.GetText(i), text, DT_LEFT, selected ? kHighlightText : kText);
    }
}
} // namespace

// ------------------------------------------------------------------------------------ list entries

int32_t ListEntries::AddString(const std::wstring& text)
{
    m_entries.push_back({text, 0});
    return GetCount() - 1;
}

void ListEntries::ResetContent()
{
    m_entries.clear();
    m_selection = kError;
}

std::wstring ListEntries::GetText(int32_t index) const
{
    return index >= 0 && index < GetCount() ? m_entries[size_t(index)].text : std::wstring();
}

int32_t ListEntries::SetItemData(int32_t index, intptr_t data)
{
    if (index < 0 || index >= GetCount())
    {
        return kError;
    }
    m_entries[size_t(index)].data = data;
    return 0;
}

intptr_t ListEntries::GetItemData(int32_t index) const
{
    // A bad index answers -1, which is the same value an entry would give if -1 had been stored as
    // its data.
    return index >= 0 && index < GetCount() ? m_entries[size_t(index)].data : kError;
}

// Doubles as the way to clear the selection: passing -1 leaves none and answers kError, so that
// result need not mean a failure.
int32_t ListEntries::SetCurSel(int32_t index)
{
    if (index < 0 || index >= GetCount())
    {
        m_selection = kError;
        return kError;
    }
    m_selection = index;
    return index;
}

// Searches from the top, so with duplicate data words the first entry wins.
int32_t ListEntries::FindItemData(intptr_t data) const
{
    for (int32_t i = 0; i < GetCount(); ++i)
    {
        if (m_entries[size_t(i)].data == data)
        {
            return i;
        }
    }
    return kError;
}

// ------------------------------------------------------------------------------------ list box

void CListBox::SetTopIndex(int32_t index)
{
    // The inner maximum keeps the upper bound at 0 for an empty list, where the count less one
    // would be -1 and below the lower bound.
    m_top = std::clamp(index, 0, std::max(0, GetCount() - 1));
}

void CListBox::EnsureVisible(int32_t index, int32_t clientHeight)
{
    if (index < 0)
    {
        return;
    }
    // The two pixels are the frame's top and bottom lines. A height of 72 with rows of 14 shows 5,
    // so with the top at 0, asking for row 7 scrolls to 7 - 5 + 1 = 3 and shows rows 3 to 7.
    const int32_t rows = std::max(1, (clientHeight - 2) / m_itemHeight);
    if (index < m_top)
    {
        m_top = index;
    }
    else if (index >= m_top + rows)
    {
        m_top = index - rows + 1;
    }
}

int32_t CListBox::ItemFromPoint(int32_t y) const
{
    // The frame's top line and anything above it must be refused first: integer division rounds
    // towards zero, so a y slightly above the rows would otherwise hit the top row.
    if (y < 1)
    {
        return kError;
    }
    const int32_t index = m_top + (y - 1) / m_itemHeight;
    return index < GetCount() ? index : kError;
}

bool CListBox::DefaultPress(int32_t /*x*/, int32_t y, const CSize& /*client*/)
{
    const int32_t index = ItemFromPoint(y);
    if (index == kError || index == GetCurSel())
    {
        return false;
    }
    SetCurSel(index);
    return true;
}

bool CListBox::DefaultKey(uint32_t key, const CSize& client)
{
    if (GetCount() == 0)
    {
        return false;
    }
    const int32_t before = GetCurSel();
    int32_t next = before;
    if (key == kArrowDown)
    {
        // With nothing selected, either arrow starts at the first entry.
        next = before < 0 ? 0 : std::min(before + 1, GetCount() - 1);
    }
    else if (key == kArrowUp)
    {
        next = before < 0 ? 0 : std::max(before - 1, 0);
    }
    else if (key == VK_NEXT || key == VK_PRIOR)
    {
        // A page is one row less than fits, so one row of the old view remains for orientation; it
        // is at least 1 so that the key still moves in a tiny client.
        const int32_t page = std::max(1, client.cy / m_itemHeight - 1);
        const int32_t from = before < 0 ? 0 : before;
        next = key == VK_NEXT ? std::min(from + page, GetCount() - 1) : std::max(from - page, 0);
    }
    else if (key == kHome)
    {
        next = 0;
    }
    else if (key == kEnd)
    {
        next = GetCount() - 1;
    }
    // Covers keys not handled above as well as moves stopped at either end of the list.
    if (next == before)
    {
        return false;
    }
    SetCurSel(next);
    EnsureVisible(next, client.cy);
    return true;
}

void CListBox::Draw(CDC& dc, const CRect& client, bool focused) const
{
    dc.FillSolidRect(client, kWindow);
    CRect inside = client;
    inside.DeflateRect(1, 1);
    DrawRows(dc, m_font, *this, inside, m_top, m_itemHeight, focused, GetCurSel());
    Edges(dc, client, kShadow, kShadow);
}

// ------------------------------------------------------------------------------------ combo box

int32_t CComboBox::VisibleRows() const
{
    // An empty list still has one blank row. With 12 entries, a maximum of 8 and a row limit of 5
    // it answers 5. Both setters keep the upper bound at 1 or more, as clamp requires.
    return std::clamp(GetCount(), 1, m_rowLimit > 0 ? std::min(m_maxRows, m_rowLimit) : m_maxRows);
}

void CComboBox::SetRowLimit(int32_t rows)
{
    m_rowLimit = std::max(rows, 0);
    const int32_t sel = std::max(GetCurSel(), 0);
    // VisibleRows already reflects the new limit here. With entry 6 selected and 3 rows, the top
    // is held between 4 and 6, each of which shows entry 6.
    m_top = std::clamp(m_top, std::max(sel - VisibleRows() + 1, 0), sel);
}

void CComboBox::ShowDropDown(bool dropped)
{
    // The selection is remembered on the closed-to-open change alone; repeating the call on an
    // open list would otherwise overwrite what Escape returns to.
    if (dropped && !m_dropped)
    {
        m_selBeforeDrop = GetCurSel();
    }
    m_dropped = dropped;
    if (dropped)
    {
        // Each opening puts the list back below the field, so an owner that wants it elsewhere
        // calls SetListTop after this.
        m_listTop = kBelow;
        m_hot = GetCurSel();
        // The list opens with the selection in view.
        const int32_t sel = std::max(GetCurSel(), 0);
        // Places the selection on the last visible row where possible: entry 10 with 8 rows gives
        // a top of 3, showing 3 to 10. Early entries leave the top at 0.
        m_top = std::clamp(sel - VisibleRows() + 1, 0, sel);
    }
}

CComboBox::Outcome CComboBox::DefaultPress(int32_t x, int32_t y, const CSize& client)
{
    if (!m_dropped)
    {
        if (x < 0 || x >= client.cx || y < 0 || y >= m_fieldHeight)
        {
            return Outcome::nothing;
        }
        ShowDropDown(true);
        return Outcome::toggled;
    }
    // The rows start inside the list's one-pixel frame.
    const int32_t firstRow = GetListTop() + 1;
    // Points above the first row need an explicit -1, because dividing a small negative distance
    // would round to row 0. The list top may itself be negative when the list lies above the
    // field.
    const int32_t row = y >= firstRow ? (y - firstRow) / m_itemHeight : -1;
    const bool inList = x >= 0 && x < client.cx && row >= 0 && row < VisibleRows();
    const int32_t index = inList ? m_top + row : kError;
    ShowDropDown(false);
    // The count is checked as well, since an empty list shows a blank row that can be pressed.
    // Choosing the entry already selected just closes the list and reports `toggled`.
    if (index != kError && index < GetCount() && index != GetCurSel())
    {
        SetCurSel(index);
        return Outcome::selectionChanged;
    }
    return Outcome::toggled;
}

// The shared path for arrow, page, Home, End and wheel moves. Any index is accepted and clamped,
// so callers can step past either end without checking.
CComboBox::Outcome CComboBox::MoveSelectionTo(int32_t index)
{
    if (GetCount() == 0)
    {
        return Outcome::nothing;
    }
    const int32_t before = GetCurSel();
    const int32_t next = std::clamp(index, 0, GetCount() - 1);
    if (next == before)
    {
        return Outcome::nothing;
    }
    SetCurSel(next);
    // The lit row follows the keys, so a later Enter finds it equal to the selection and does not
    // jump back to an older row under the pointer.
    m_hot = next;
    if (next < m_top)
    {
        m_top = next;
    }
    else if (next >= m_top + VisibleRows())
    {
        m_top = next - VisibleRows() + 1;
    }
    return Outcome::selectionChanged;
}

CComboBox::Outcome CComboBox::DefaultKey(uint32_t key)
{
    if (key == kEscape || key == VK_RETURN)
    {
        if (!m_dropped)
        {
            return Outcome::nothing;
        }
        ShowDropDown(false);
        // Enter takes the row the pointer lit.
        if (key == VK_RETURN && m_hot >= 0 && m_hot < GetCount() && m_hot != GetCurSel())
        {
            SetCurSel(m_hot);
            return Outcome::selectionChanged;
        }
        // Escape cancels what the keys chose while the list was open.
        if (key == kEscape && m_selBeforeDrop != GetCurSel() && m_selBeforeDrop < GetCount())
        {
            SetCurSel(m_selBeforeDrop);
            return Outcome::selectionChanged;
        }
        return Outcome::toggled;
    }
    const int32_t sel = GetCurSel();
    const int32_t page = std::max(VisibleRows() - 1, 1);
    switch (key)
    {
        case kArrowDown:
            return MoveSelectionTo(sel < 0 ? 0 : sel + 1);
        case kArrowUp:
            return MoveSelectionTo(sel < 0 ? 0 : sel - 1);
        case VK_NEXT:
            return MoveSelectionTo(sel < 0 ? 0 : sel + page);
        case VK_PRIOR:
            return MoveSelectionTo(sel < 0 ? 0 : sel - page);
        case VK_HOME:
            return MoveSelectionTo(0);
        case VK_END:
            return MoveSelectionTo(GetCount() - 1);
        default:
            return Outcome::nothing;
    }
}

bool CComboBox::TrackPointer(int32_t x, int32_t y, const CSize& client)
{
    if (!m_dropped)
    {
        return false;
    }
    const int32_t firstRow = GetListTop() + 1;
    const int32_t row = y >= firstRow ? (y - firstRow) / m_itemHeight : -1;
    // Leaving the rows changes nothing, so the row last lit stays lit and Enter still takes it.
    if (x < 0 || x >= client.cx || row < 0 || row >= VisibleRows() || m_top + row >= GetCount() ||
        m_top + row == m_hot)
    {
        return false;
    }
    m_hot = m_top + row;
    return true;
}

CComboBox::Outcome CComboBox::DefaultWheel(int32_t delta)
{
    if (delta == 0)
    {
        return Outcome::nothing;
    }
    // A fine wheel's partial notch still moves one entry.
    const int32_t notches = std::max(std::abs(delta) / WHEEL_DELTA, 1);
    const int32_t sel = GetCurSel();
    return MoveSelectionTo(sel < 0 ? 0 : sel + (delta > 0 ? -notches : notches));
}

void CComboBox::Draw(CDC& dc, const CRect& client, bool focused) const
{
    const CRect field{client.left, client.top, client.right, client.top + m_fieldHeight};
    dc.FillSolidRect(field, kWindow);
    Edges(dc, field, kShadow, kShadow);
    const int32_t buttonWidth = std::min(field.Width(), 16);
    CRect button{field.right - buttonWidth, field.top + 1, field.right - 1, field.bottom - 1};
    DrawFace(dc, button, m_dropped);
    DrawArrow(dc, button, true);
    CRect text{field.left + 1, field.top + 2, button.left - 1, field.bottom - 2};
    if (focused && !m_dropped)
    {
        // The field gives up its highlight while the list is open, where the lit row carries it
        // instead.
        dc.FillSolidRect(text, kHighlight);
    }
    text.left += 2;
    DrawTextLine(dc, m_font, GetText(GetCurSel()), text, DT_LEFT,
                 focused && !m_dropped ? kHighlightText : kText);
    // A client no taller than the field has no space for the list, as when the owner shows it in a
    // separate window through DrawList.
    if (!m_dropped || client.bottom <= field.bottom)
    {
        return;
    }
    DrawList(dc, CRect{client.left, field.bottom, client.right,
                       std::min(client.bottom, field.bottom + ListHeight())});
}

void CComboBox::DrawList(CDC& dc, const CRect& client) const
{
    dc.FillSolidRect(client, kWindow);
    CRect inside = client;
    inside.DeflateRect(1, 1);
    // Marks `m_hot`, not the selection, so the pointer can light a row without choosing it. The
    // rows are drawn as focused regardless of the field.
    DrawRows(dc, m_font, *this, inside, m_top, m_itemHeight, true, m_hot);
    Edges(dc, client, kDark, kDark);
}

// ------------------------------------------------------------------------------------ buttons

namespace
{
bool Inside(int32_t x, int32_t y, const CSize& client)
{
    // The right and bottom edges are outside, matching a client whose pixels run from 0 to the
    // size less one.
    return x >= 0 && y >= 0 && x < client.cx && y < client.cy;
}
} // namespace

bool CButton::TrackPress(int32_t x, int32_t y, const CSize& client)
{
    m_tracking = true;
    return TrackMove(x, y, client);
}

bool CButton::TrackMove(int32_t x, int32_t y, const CSize& client)
{
    if (!m_tracking)
    {
        return false;
    }
    const bool before = m_pushed;
    // Sliding off the button releases its look but keeps tracking, so sliding back pushes it
    // again.
    m_pushed = Inside(x, y, client);
    return m_pushed != before;
}

bool CButton::TrackRelease(int32_t x, int32_t y, const CSize& client)
{
    if (!m_tracking)
    {
        return false;
    }
    m_tracking = false;
    m_pushed = false;
    // The release point alone decides whether it was a click. Both flags are cleared first, so a
    // release outside also ends the drag.
    return Inside(x, y, client);
}

bool CButton::DefaultKeyDown(uint32_t key)
{
    // A held key repeats its key-down messages; testing `m_pushed` ignores the repeats, and also a
    // space pressed while the mouse holds the button down.
    if (key != VK_SPACE || m_pushed)
    {
        return false;
    }
    m_pushed = true;
    return true;
}

bool CButton::DefaultKeyUp(uint32_t key)
{
    // While the mouse is tracking, the pushed look belongs to the drag, so releasing the space key
    // must not end it or count as a click.
    if (key != VK_SPACE || !m_pushed || m_tracking)
    {
        return false;
    }
    m_pushed = false;
    return true;
}

void CButton::Draw(CDC& dc, const CRect& client, bool focused) const
{
    CRect face = client;
    if (focused)
    {
        Edges(dc, client, kText, kText);
        // The focus frame takes the outermost pixel, so the face shrinks by one to keep its own
        // edges visible.
        face.DeflateRect(1, 1);
    }
    DrawFace(dc, face, m_pushed);
    CRect text = face;
    if (m_pushed)
    {
        text.left += 1;
        text.top += 1;
    }
    DrawTextLine(dc, m_font, m_caption, text, DT_CENTER, kText);
}

void CBitmapButton::LoadBitmaps(const uint32_t* up, const uint32_t* down, int32_t width, int32_t height)
{
    m_width = std::max(width, 0);
    m_height = std::max(height, 0);
    const size_t count = size_t(m_width) * size_t(m_height);
    // The pixels are copied, so the caller's arrays may go away afterwards. Each must hold at
    // least width times height values; a negative size is treated as 0 and copies none.
    m_up.assign(up, up + count);
    m_down.assign(down, down + count);
}

// Not virtual: a call through a CButton reference draws the plain face instead. The picture is
// cropped to the client, not scaled, and rows are stepped by `m_width`, even when the client is
// narrower.
void CBitmapButton::Draw(CDC& dc, const CRect& client, bool /*focused*/) const
{
    dc.FillSolidRect(client, kFace);
    const std::vector<uint32_t>& picture = m_pushed ? m_down : m_up;
    for (int32_t y = 0; y < std::min(m_height, client.Height()); ++y)
    {
        for (int32_t x = 0; x < std::min(m_width, client.Width()); ++x)
        {
            dc.SetPixel(client.left + x, client.top + y, PixelToColorRef(picture[size_t(y * m_width + x)]));
        }
    }
}

// ------------------------------------------------------------------------------------ up-down

void CSpinButtonCtrl::SetRange(int32_t lower, int32_t upper)
{
    m_lower = std::min(lower, upper);
    m_upper = std::max(lower, upper);
    // The buddy's text is not rewritten here; GetPos holds whatever number it shows to the new
    // range.
    m_pos = std::clamp(m_pos, m_lower, m_upper);
}

void CSpinButtonCtrl::SetPos(int32_t position)
{
    m_pos = std::clamp(position, m_lower, m_upper);
    if (m_buddy != nullptr)
    {
        m_buddy->SetWindowText(std::to_wstring(m_pos));
    }
}

// Reads what the user may have typed since the last SetPos. The whole text has to be one number:
// "12a", an empty box, a leading space or a value too large for 32 bits falls back to `m_pos`, and
// "250" in a range of 0 to 100 gives 100.
int32_t CSpinButtonCtrl::GetPos() const
{
    if (m_buddy == nullptr)
    {
        return m_pos;
    }
    const std::wstring& text = m_buddy->GetWindowText();
    std::string narrow;
    for (wchar_t c : text)
    {
        // Characters outside ASCII cannot belong to the number, and rejecting them first keeps the
        // narrowing to char exact.
        if (c > 0x7F)
        {
            return m_pos;
        }
        narrow += char(c);
    }
    int32_t value = 0;
    const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
    if (error != std::errc() || end != narrow.data() + narrow.size())
    {
        return m_pos;
    }
    return std::clamp(value, m_lower, m_upper);
}

bool CSpinButtonCtrl::Step(int32_t delta)
{
    const int32_t from = GetPos();
    const int32_t to = std::clamp(from + delta, m_lower, m_upper);
    // The stored position matters too. If `m_pos` is 50 and the user typed 100 in a range ending
    // at 100, stepping up goes on to SetPos to store the 100, yet answers false because the
    // visible number did not move.
    if (to == from && to == m_pos)
    {
        return false;
    }
    SetPos(to);
    return to != from;
}

bool CSpinButtonCtrl::DefaultPress(int32_t x, int32_t y, const CSize& client)
{
    if (!Inside(x, y, client))
    {
        return false;
    }
    // Halved the same way as in Draw: at height 21, y from 0 to 9 steps up and the rest steps
    // down, so the press matches the arrow seen there.
    return Step(y < client.cy / 2 ? 1 : -1);
}

bool CSpinButtonCtrl::DefaultKey(uint32_t key)
{
    if (key == kArrowUp)
    {
        return Step(1);
    }
    if (key == kArrowDown)
    {
        return Step(-1);
    }
    return false;
}

void CSpinButtonCtrl::Draw(CDC& dc, const CRect& client) const
{
    const int32_t half = client.Height() / 2;
    const CRect up{client.left, client.top, client.right, client.top + half};
    const CRect down{client.left, client.top + half, client.right, client.bottom};
    DrawFace(dc, up, false);
    DrawFace(dc, down, false);
    DrawArrow(dc, up, false);
    DrawArrow(dc, down, true);
}

// ------------------------------------------------------------------------------------ static

void CStatic::Draw(CDC& dc, const CRect& client) const
{
    // Filled first because the text is drawn with a transparent background; without the fill,
    // earlier text would show through.
    dc.FillSolidRect(client, kFace);
    DrawTextLine(dc, m_font, m_text, client, DT_LEFT, kText);
}
