/*
 * Shows pop-up menus and turns mouse, wheel and keyboard input into one chosen command. Each menu
 * level is a window object that lays out, scrolls and paints its entries and passes its events, in
 * screen coordinates, to a tracker holding the levels as a stack with the deepest submenu last. A
 * queued script choice or driver answers a menu before anything is shown; otherwise the menu is
 * copied into shared state and the call returns at once. When such a menu ends, the tracker hides
 * its windows and posts a command to the first level, whose handler destroys the tracker and then
 * runs the caller's callback.
 */
#include "platform/windows/PopupMenuWindow.h"

#include "platform/windows/CommonControls.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <deque>

namespace
{
constexpr COLORREF kFace = RGB(0xF0, 0xF0, 0xF0);
constexpr COLORREF kLight = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kShadow = RGB(0xA0, 0xA0, 0xA0);
constexpr COLORREF kDark = RGB(0x40, 0x40, 0x40);
constexpr COLORREF kText = RGB(0, 0, 0);
constexpr COLORREF kHighlight = RGB(0x33, 0x99, 0xFF);
constexpr COLORREF kHighlightText = RGB(0xFF, 0xFF, 0xFF);
// Between a text and the accelerator text after its tab.
constexpr int32_t kAcceleratorGap = 16;
// DT_NOPREFIX because ShownText has already resolved the ampersands; without it DrawText would
// read the "&" left from "&&" as a prefix again.
constexpr uint32_t kTextFormat = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;

// A menu shown for real, from the call that showed it until its outcome is carried out.
struct OpenMenu
{
    PopupMenu menu; // the caller's menu may be gone long before the choice
    // Built from the copy above. Members are destroyed in reverse order, so the tracker goes
    // before the menu it was given.
    std::unique_ptr<PopupMenuTracker> tracker;
    std::function<void(int32_t)> chosen;
    // Real tickets start at 1; 0 is what ShowPopupMenu returns when no menu stays open.
    PopupMenuTicket ticket = 0;
};

// Shared by the functions below without a lock, so they have to be called from one thread. At most
// one menu is open for real at a time.
struct MenuState
{
    // Oldest first; each driver answers one menu and leaves the queue before it runs.
    std::deque<std::function<void(PopupMenuTracker&)>> drivers;
    // Asked before each menu is shown for real; when it is unset or answers false the menu is not
    // shown.
    std::function<bool(Window*)> presenter;
    // When unset the area is an empty rectangle, which means no height limit and no moving of
    // levels.
    std::function<KvRect(Window*)> screenArea;
    std::unique_ptr<OpenMenu> open;
    PopupMenuTicket lastTicket = 0;
};

MenuState& State()
{
    // Built on first use, so a setter called while other static objects are still being built
    // finds it ready.
    static MenuState state;
    return state;
}

// Carries out the outcome of the menu shown for real once it has ended, and lets go of it.
void CompleteOpenMenu(PopupMenuTracker& tracker);

bool IsSeparator(const PopupMenu::Entry& e)
{
    return (e.flags & MF_SEPARATOR) != 0;
}

// The text before the tab, and the accelerator text after it.
std::pair<std::wstring, std::wstring> SplitAtTab(const std::wstring& text)
{
    // The first tab splits: "Open\tCtrl+O" gives "Open" and "Ctrl+O". Without a tab the second
    // part is empty.
    const size_t tab = text.find(L'\t');
    if (tab == std::wstring::npos)
        return {text, {}};
    return {text.substr(0, tab), text.substr(tab + 1)};
}

// The width of a text in the font selected into the measuring context.
int32_t TextWidth(CDC& dc, const std::wstring& text)
{
    return text.empty() ? 0 : dc.GetTextExtent(text).cx;
}
} // namespace

// ------------------------------------------------------------------------------------ one level

PopupMenuWindow::PopupMenuWindow(PopupMenuTracker& tracker, const PopupMenu& menu, CFont& font,
                                 int32_t maxHeight)
    : m_tracker(tracker), m_menu(menu), m_font(font)
{
    // Layout needs no window, so the level's size is known before Open and the tracker can choose
    // its place from it.
    Layout(maxHeight);
}

PopupMenuWindow::~PopupMenuWindow()
{
    if (m_window != nullptr)
    {
        Window* w = m_window;
        // Cleared before the window is destroyed, so that OnDestroy sees a close by the tracker.
        // Otherwise closing one submenu would reach LevelWindowGone and end the whole menu.
        m_window = nullptr;
        Window::Destroy(w);
    }
}

// Removes the mnemonic marks: "E&xit" shows "Exit" and "Cut && Paste" shows "Cut & Paste". An
// ampersand at the very end has nothing to mark and is kept.
std::wstring PopupMenuWindow::ShownText(const std::wstring& text)
{
    std::wstring shown;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == L'&' && i + 1 < text.size())
            ++i; // "&&" shows one ampersand, "&x" shows x
        shown += text[i];
    }
    return shown;
}

// The upper-case character that picks the entry from the keyboard: "E&xit" gives X. Without a mark
// it is the first character shown, and 0 for an empty text.
wchar_t PopupMenuWindow::Mnemonic(const std::wstring& text)
{
    for (size_t i = 0; i + 1 < text.size(); ++i)
    {
        if (text[i] == L'&')
        {
            if (text[i + 1] != L'&')
                return wchar_t(std::towupper(text[i + 1]));
            // Steps over the second half of "&&"; otherwise "&&x" would be read as marking x.
            ++i;
        }
    }
    const std::wstring shown = ShownText(text);
    return shown.empty() ? 0 : wchar_t(std::towupper(shown[0]));
}

// Works in two passes: the first stacks the entries of each column and measures its widest text,
// the second moves them to window coordinates once the widths to their left are known. Every
// entry, separators included, adds exactly one item, so m_items[i] belongs to entries[i];
// EntryRect and the visibility checks depend on that.
void PopupMenuWindow::Layout(int32_t maxHeight)
{
    m_items.clear();
    m_columnLines.clear();
    // Column by column: entries stack down, a column break starts the next column to the right.
    struct Column
    {
        // A column holds the entries from first up to, but not including, end.
        size_t first = 0;
        size_t end = 0;
        int32_t width = 0;
        int32_t height = 0;
    };
    // Starts with one column, so columns.back() is valid for an empty menu too.
    std::vector<Column> columns(1);
    // One measuring context for every text of the level (a memory DC holds a 1 x 1 bitmap of its own).
    CDC measure;
    measure.CreateCompatibleDC();
    measure.SelectObject(&m_font);
    for (size_t i = 0; i < m_menu.entries.size(); ++i)
    {
        const PopupMenu::Entry& e = m_menu.entries[i];
        // A break on a column's own first entry is ignored, so no empty column arises: a break on
        // entry 0 does nothing.
        if ((e.flags & MF_MENUBARBREAK) && i > columns.back().first)
        {
            columns.back().end = i;
            columns.push_back({i, i, 0, 0});
        }
        Column& c = columns.back();
        // A separator keeps width 0 and so never widens its column.
        int32_t width = 0;
        int32_t height = kSeparatorHeight;
        if (!IsSeparator(e))
        {
            const auto [label, accelerator] = SplitAtTab(e.text);
            // Room for the tick and the submenu arrow is counted for every entry, whether it has
            // them or not, so the labels of a column line up.
            width = kCheckWidth + TextWidth(measure, ShownText(label)) + kArrowWidth;
            if (!accelerator.empty())
                width += kAcceleratorGap + TextWidth(measure, ShownText(accelerator));
            height = kItemHeight;
        }
        // Top and bottom count from the column's top for now; left and right stay 0 until the
        // second pass.
        m_items.push_back({i, {0, c.height, 0, c.height + height}});
        c.width = std::max(c.width, width);
        c.height += height;
    }
    columns.back().end = m_menu.entries.size();
    int32_t x = kBorder;
    int32_t height = 0;
    for (size_t n = 0; n < columns.size(); ++n)
    {
        Column& c = columns[n];
        if (n > 0)
        {
            // The separating line is two pixels wide: Draw paints a dark one at x and a light one
            // at x + 1.
            m_columnLines.push_back(x);
            x += 2;
        }
        // Leaves at least 40 pixels for text, so a column of separators or very short labels keeps
        // a usable width.
        c.width = std::max(c.width, kCheckWidth + kArrowWidth + 40);
        for (size_t i = c.first; i < c.end; ++i)
        {
            KvRect& r = m_items[i].rect;
            r = {x, r.top + kBorder, x + c.width, r.bottom + kBorder};
        }
        x += c.width;
        height = std::max(height, c.height);
    }
    // A menu without entries still gets a view half a row high.
    height = std::max(height, kItemHeight / 2);
    m_viewHeight = height;
    m_scroll = 0;
    m_scrollLimit = 0;
    // A maxHeight of 0 means no known screen area, and the level then takes its full height.
    if (maxHeight > 0 && height + 2 * kBorder > maxHeight)
    {
        // Cut to whole rows, so that a list of plain entries shows no half row at either edge.
        m_viewHeight = std::max((maxHeight - 2 * kBorder) / kItemHeight, 1) * kItemHeight;
        // Were the border 2 and a row 20 high, a maxHeight of 105 would give (105 - 4) / 20 = 5
        // rows, a view of 100; entries 300 high then leave a limit of 200.
        m_scrollLimit = height - m_viewHeight;
        // The bar widens the window instead of covering the entries; ViewRect takes the same width
        // off again.
        x += kScrollBarWidth;
        // The checked entry (the current choice of a list) shows, in the middle where it can.
        for (const ItemBox& item : m_items)
        {
            if (m_menu.entries[item.entry].flags & MF_CHECKED)
            {
                const int32_t rowsAbove = m_viewHeight / kItemHeight / 2;
                // With 5 rows in view, 2 stay above the checked one. ScrollTo clamps the offset,
                // so an entry near either end sits off the middle. The limit has to be set before
                // this call, or the clamp would hold the offset at 0.
                ScrollTo(item.rect.top - kBorder - rowsAbove * kItemHeight);
                break;
            }
        }
    }
    m_size = {x + kBorder, m_viewHeight + 2 * kBorder};
}

void PopupMenuWindow::Open(KvPoint at, Window* owner)
{
    // A level opens one window; a further call while it exists does nothing.
    if (m_window != nullptr)
        return;
    const KvRect r{at.x, at.y, at.x + m_size.cx, at.y + m_size.cy};
    if (owner != nullptr)
    {
        m_window = Window::CreatePopup(owner, r, this);
        return;
    }
    // Without an owner the window is created by size alone and then moved to its place.
    m_window = Window::CreateTopLevel(m_size, this);
    if (m_window != nullptr)
        m_window->Move(r);
}

// Finds the entry under a point in client coordinates. The borders, the scroll bar and separators
// give -1.
int32_t PopupMenuWindow::EntryAt(KvPoint client) const
{
    // Checked first, because rows scrolled out of view would otherwise answer for points on the
    // border.
    if (!ViewRect().Contains(client.x, client.y))
        return -1;
    for (const ItemBox& item : m_items)
    {
        // The items keep their unscrolled positions, so the scroll offset is added to the point.
        if (item.rect.Contains(client.x, client.y + m_scroll))
            return IsSeparator(m_menu.entries[item.entry]) ? -1 : int32_t(item.entry);
    }
    return -1;
}

// Lights one entry, or none for -1, and repaints just the row that loses the light and the row
// that gains it.
void PopupMenuWindow::SetHot(int32_t entry)
{
    if (entry == m_hot)
        return;
    if (m_window != nullptr)
    {
        for (int32_t e : {m_hot, entry})
        {
            if (e >= 0 && size_t(e) < m_items.size())
                m_window->InvalidateRect(EntryRect(size_t(e)));
        }
    }
    m_hot = entry;
}

// Where the entry lies in the client area after scrolling, which may be outside the view. An index
// out of range gives an empty rectangle.
KvRect PopupMenuWindow::EntryRect(size_t entry) const
{
    if (entry >= m_items.size())
        return {};
    return m_items[entry].rect.Offset(0, -m_scroll);
}

KvRect PopupMenuWindow::EntryScreenRect(size_t entry) const
{
    if (entry >= m_items.size() || m_window == nullptr)
        return {};
    const KvPoint origin = m_window->ClientToScreen({0, 0});
    return EntryRect(entry).Offset(origin.x, origin.y);
}

// True only when the offset changed. The tracker closes deeper levels on true, since the row they
// opened from has moved away from them.
bool PopupMenuWindow::ScrollTo(int32_t offset)
{
    // On a level that does not scroll the limit is 0, so nothing ever moves.
    offset = std::clamp(offset, 0, m_scrollLimit);
    if (offset == m_scroll)
        return false;
    m_scroll = offset;
    if (m_window != nullptr)
        m_window->Invalidate();
    return true;
}

// Scrolls by the least that brings the whole row into view: with the view ending at 102 and the
// row at 110 to 130, it moves by 28. A row already in view moves nothing.
bool PopupMenuWindow::ScrollIntoView(size_t entry)
{
    if (entry >= m_items.size())
        return false;
    const KvRect view = ViewRect();
    const KvRect r = EntryRect(entry);
    if (r.top < view.top)
        return ScrollBy(r.top - view.top);
    if (r.bottom > view.bottom)
        return ScrollBy(r.bottom - view.bottom);
    return false;
}

// A row cut off at either edge does not count as visible.
bool PopupMenuWindow::IsEntryVisible(size_t entry) const
{
    const KvRect view = ViewRect();
    const KvRect r = EntryRect(entry);
    return entry < m_items.size() && r.top >= view.top && r.bottom <= view.bottom;
}

// The topmost entry that is wholly in view and no separator, or -1. Step and Jump start from here
// when nothing is lit.
int32_t PopupMenuWindow::FirstVisible() const
{
    for (size_t i = 0; i < m_items.size(); ++i)
    {
        if (!IsSeparator(m_menu.entries[i]) && IsEntryVisible(i))
            return int32_t(i);
    }
    return -1;
}

int32_t PopupMenuWindow::LastVisible() const
{
    // Counts down from the last index to 0 and does not run at all for an empty menu.
    for (size_t i = m_items.size(); i-- > 0;)
    {
        if (!IsSeparator(m_menu.entries[i]) && IsEntryVisible(i))
            return int32_t(i);
    }
    return -1;
}

// The part of the client area where entries show: without the borders and, when the level scrolls,
// without the bar.
KvRect PopupMenuWindow::ViewRect() const
{
    const int32_t right = m_size.cx - kBorder - (Scrolls() ? kScrollBarWidth : 0);
    return {kBorder, kBorder, right, kBorder + m_viewHeight};
}

KvRect PopupMenuWindow::ScrollBarRect() const
{
    if (!Scrolls())
        return {};
    return {m_size.cx - kBorder - kScrollBarWidth, kBorder, m_size.cx - kBorder, kBorder + m_viewHeight};
}

namespace
{
// The arrows' height on a scroll bar of that height: square, unless the bar is too short.
int32_t ArrowHeight(const KvRect& bar)
{
    // At most a third each, so the arrows leave some track between them: a bar 30 high gets arrows
    // of at most 10.
    return std::min(PopupMenuWindow::kScrollBarWidth, bar.Height() / 3);
}
} // namespace

// The thumb's length stands to the track as the view to the whole content, and its place follows
// the scroll offset. OffsetForThumbTop is the way back; the two have to change together.
KvRect PopupMenuWindow::ThumbRect() const
{
    const KvRect bar = ScrollBarRect();
    if (bar.IsEmpty())
        return {};
    const int32_t arrow = ArrowHeight(bar);
    const int32_t track = bar.Height() - 2 * arrow;
    const int32_t content = m_viewHeight + m_scrollLimit;
    // With a track of 100, a view of 100 and a limit of 200, the length is 100 * 100 / 300 = 33.
    // It does not fall below 8 unless the track itself is shorter, so a long list keeps a thumb to
    // grab.
    const int32_t length =
        std::clamp(int32_t(int64_t(track) * m_viewHeight / content), std::min(8, track), track);
    // Continuing those numbers, an offset of 100 puts the thumb (100 - 33) * 100 / 200 = 33 below
    // the upper arrow; at the limit it touches the lower one.
    const int32_t top = bar.top + arrow + int32_t(int64_t(track - length) * m_scroll / m_scrollLimit);
    return {bar.left, top, bar.right, top + length};
}

// The arrows are tested first, and the thumb then divides what lies between them into page up,
// thumb and page down.
PopupMenuWindow::ScrollPart PopupMenuWindow::ScrollPartAt(KvPoint client) const
{
    const KvRect bar = ScrollBarRect();
    if (bar.IsEmpty() || !bar.Contains(client.x, client.y))
        return ScrollPart::kNone;
    const int32_t arrow = ArrowHeight(bar);
    if (client.y < bar.top + arrow)
        return ScrollPart::kLineUp;
    if (client.y >= bar.bottom - arrow)
        return ScrollPart::kLineDown;
    const KvRect thumb = ThumbRect();
    if (client.y < thumb.top)
        return ScrollPart::kPageUp;
    if (client.y >= thumb.bottom)
        return ScrollPart::kPageDown;
    return ScrollPart::kThumb;
}

// Turns a wanted thumb position, in client coordinates, into a scroll offset.
int32_t PopupMenuWindow::OffsetForThumbTop(int32_t y) const
{
    const KvRect bar = ScrollBarRect();
    const KvRect thumb = ThumbRect();
    const int32_t travel = bar.Height() - 2 * ArrowHeight(bar) - thumb.Height();
    // A thumb that fills its track cannot move, and the division below would have nothing to
    // divide by.
    if (travel <= 0)
        return m_scroll;
    // A pointer dragged beyond the track counts as being at its end.
    const int64_t along = std::clamp(y - (bar.top + ArrowHeight(bar)), 0, travel);
    // Adding half the travel rounds to the nearest. With a travel of 67 and a limit of 200, 33
    // along gives (6600 + 33) / 67 = 99, which rows of 20 then round to 100.
    const auto offset = int32_t((along * m_scrollLimit + travel / 2) / travel);
    // Whole rows, as the other ways of scrolling move; the end stays reachable.
    return offset >= m_scrollLimit ? m_scrollLimit : (offset + kItemHeight / 2) / kItemHeight * kItemHeight;
}

void PopupMenuWindow::OnPaint(Window& window, WindowPaint& paint)
{
    const KvRect client = window.ClientRect();
    PaintThroughDc(paint, client.Width(), client.Height(),
                   [this, &client](CDC& dc) {
                       Draw(dc, CRect{0, 0, client.Width(), client.Height()});
                   });
}

// The face, the column lines and the bar are painted before clipping, the entries after it, so a
// row scrolled halfway out cannot paint over the border.
void PopupMenuWindow::Draw(CDC& dc, const CRect& all)
{
    dc.FillSolidRect(all, kFace);
    dc.Draw3dRect(all, kLight, kDark);
    for (int32_t x : m_columnLines)
    {
        dc.FillSolidRect(x, kBorder, 1, all.bottom - 2 * kBorder, kShadow);
        dc.FillSolidRect(x + 1, kBorder, 1, all.bottom - 2 * kBorder, kLight);
    }
    if (Scrolls())
        DrawScrollBar(dc);
    const KvRect view = ViewRect();
    // RestoreDC at the end undoes the clipping, the font and the text settings made from here on.
    const int saved = dc.SaveDC();
    dc.IntersectClipRect(view.left, view.top, view.right, view.bottom);
    dc.SelectObject(&m_font);
    dc.SetBkMode(TRANSPARENT);
    for (const ItemBox& item : m_items)
    {
        const PopupMenu::Entry& e = m_menu.entries[item.entry];
        const KvRect r = EntryRect(item.entry);
        // Rows wholly outside the view are skipped; those cut by its edge are painted and clipped.
        if (r.bottom <= view.top || r.top >= view.bottom)
            continue;
        if (IsSeparator(e))
        {
            const int32_t mid = (r.top + r.bottom) / 2 - 1;
            dc.FillSolidRect(r.left + 2, mid, r.Width() - 4, 1, kShadow);
            dc.FillSolidRect(r.left + 2, mid + 1, r.Width() - 4, 1, kLight);
            continue;
        }
        const bool hot = int32_t(item.entry) == m_hot;
        const COLORREF ink = hot ? kHighlightText : kText;
        // The fill comes before the tick, the text and the arrow, which are drawn on top of it in
        // the light ink.
        if (hot)
            dc.FillSolidRect(CRect{r.left, r.top, r.right, r.bottom}, kHighlight);
        if (e.flags & MF_CHECKED)
        {
            // A tick: a short stroke down to the right, then a long one up.
            const int32_t x = r.left + 6;
            const int32_t y = (r.top + r.bottom) / 2;
            // The tick is made of columns 3 pixels high: their tops go y - 1, y, y + 1, and then
            // from y + 1 up to y - 3.
            for (int32_t i = 0; i < 3; ++i)
                dc.FillSolidRect(x + i, y - 1 + i, 1, 3, ink);
            for (int32_t i = 0; i < 5; ++i)
                dc.FillSolidRect(x + 3 + i, y + 1 - i, 1, 3, ink);
        }
        dc.SetTextColor(ink);
        const auto [label, accelerator] = SplitAtTab(e.text);
        // The label and the accelerator share this box, one aligned left and one right, so the
        // accelerators of a column end at the same edge.
        CRect text{r.left + kCheckWidth, r.top, r.right - kArrowWidth, r.bottom};
        dc.DrawText(ShownText(label), &text, kTextFormat | DT_LEFT);
        if (!accelerator.empty())
            dc.DrawText(ShownText(accelerator), &text, kTextFormat | DT_RIGHT);
        if (e.submenu)
        {
            // A small triangle pointing right.
            const int32_t cx = r.right - kArrowWidth / 2 - 2;
            const int32_t cy = (r.top + r.bottom) / 2;
            // Four columns of height 7, 5, 3 and 1, each starting one pixel lower, so the triangle
            // narrows to the right.
            for (int32_t col = 0; col < 4; ++col)
                dc.FillSolidRect(cx + col, cy - 3 + col, 1, 7 - 2 * col, ink);
        }
    }
    dc.RestoreDC(saved);
}

void PopupMenuWindow::DrawScrollBar(CDC& dc) const
{
    const KvRect bar = ScrollBarRect();
    const int32_t arrow = ArrowHeight(bar);
    dc.FillSolidRect(CRect{bar.left, bar.top, bar.right, bar.bottom}, RGB(0xD4, 0xD4, 0xD4));
    auto face = [&dc](const KvRect& r)
    {
        dc.FillSolidRect(CRect{r.left, r.top, r.right, r.bottom}, kFace);
        dc.Draw3dRect(CRect{r.left, r.top, r.right, r.bottom}, kLight, kDark);
    };
    const KvRect up{bar.left, bar.top, bar.right, bar.top + arrow};
    const KvRect down{bar.left, bar.bottom - arrow, bar.right, bar.bottom};
    face(up);
    face(down);
    face(ThumbRect());
    // Small triangles, pointing up and down; grey at the end the list cannot move past.
    const int32_t cx = (bar.left + bar.right) / 2;
    // Each row is 2 * row + 1 wide: 1, 3, 5, 7. The upper triangle is built downwards from its
    // tip, the lower one upwards.
    for (int32_t row = 0; row < 4; ++row)
    {
        const int32_t upY = (up.top + up.bottom) / 2 - 2 + row;
        dc.FillSolidRect(cx - row, upY, 2 * row + 1, 1, m_scroll > 0 ? kText : kShadow);
        const int32_t downY = (down.top + down.bottom) / 2 + 1 - row;
        dc.FillSolidRect(cx - row, downY, 2 * row + 1, 1, m_scroll < m_scrollLimit ? kText : kShadow);
    }
}

void PopupMenuWindow::OnLButtonDown(Window& window, uint32_t /*flags*/, int32_t x, int32_t y)
{
    // Passed on in screen coordinates because the tracker tests the point against the windows of
    // all levels, not just the one that got the event.
    m_tracker.MouseDown(window.ClientToScreen({x, y}));
}

void PopupMenuWindow::OnLButtonUp(Window& window, uint32_t /*flags*/, int32_t x, int32_t y)
{
    m_tracker.MouseUp(window.ClientToScreen({x, y}));
}

void PopupMenuWindow::OnMouseMove(Window& window, uint32_t /*flags*/, int32_t x, int32_t y)
{
    m_tracker.MouseMove(window.ClientToScreen({x, y}));
}

bool PopupMenuWindow::OnMouseWheel(Window& window, int32_t delta, bool horizontal, int32_t x, int32_t y)
{
    // A horizontal turn is left unhandled; a vertical one is taken even when the list cannot move.
    if (horizontal)
        return false;
    m_tracker.Wheel(window.ClientToScreen({x, y}), delta);
    return true; // never the owner's: the panel under the menu must not move
}

void PopupMenuWindow::OnTimer(Window& /*window*/, uint32_t id)
{
    if (id == kScrollTimer)
        m_tracker.RepeatScroll(*this);
}

void PopupMenuWindow::OnCommand(Window& /*window*/, int32_t id)
{
    if (id == kEndedCommand)
        CompleteOpenMenu(m_tracker); // may destroy this level: nothing after it
}

void PopupMenuWindow::OnDestroy(Window& window)
{
    // The destructor clears m_window before it destroys the window, so a mismatch means a close
    // from this side.
    if (m_window != &window)
        return; // the tracker closed it
    // Dropped before the tracker is told: ending the menu hides every level that still has a
    // window, and this one is already going.
    m_window = nullptr;
    m_tracker.LevelWindowGone();
}

// ------------------------------------------------------------------------------------ the tracker

PopupMenuTracker::PopupMenuTracker(const PopupMenu& menu, KvPoint at, Window* owner)
    : m_menu(menu), m_at(at), m_owner(owner)
{
    m_font.CreateFont(-11, 400, false, false, L"MS Shell Dlg");
    // Looked up once, so all levels of the menu are placed and limited by the same area.
    m_screenArea = PopupScreenArea(owner);
}

PopupMenuTracker::~PopupMenuTracker()
{
    // The levels go first, while the font they draw with and the tracker they call are still
    // whole.
    m_levels.clear();
}

namespace
{
// The corner that keeps a box of that size inside the area, trying `at` and then `otherwise`.
KvPoint KeepInside(const KvRect& area, KvPoint at, int32_t otherwiseX, KvSize size)
{
    // With no known area the level stays where it was asked for.
    if (area.IsEmpty())
        return at;
    // In an area ending at 1000, a first level 100 wide asked for at 950 flips to 850, the left
    // side of the point.
    if (at.x + size.cx > area.right)
        at.x = otherwiseX;
    // Downwards there is no flip: the box moves up until its bottom edge fits.
    if (at.y + size.cy > area.bottom)
        at.y = area.bottom - size.cy;
    // The left edge is applied last, so a box wider than the area starts at its left side. The top
    // is treated the same way.
    at.x = std::max(area.left, std::min(at.x, area.right - size.cx));
    at.y = std::max(area.top, at.y);
    return at;
}
} // namespace

void PopupMenuTracker::Start()
{
    // A tracker shows its menu once: after the end the levels are still held, so another Start
    // does nothing.
    if (m_open || !m_levels.empty())
        return;
    m_open = true;
    // The area's height limits the level, which scrolls when its entries need more.
    auto level = std::make_unique<PopupMenuWindow>(*this, m_menu, m_font, m_screenArea.Height());
    const KvSize size = level->Size();
    level->Open(KeepInside(m_screenArea, m_at, m_at.x - size.cx, size), m_owner);
    m_levels.push_back(std::move(level));
}

// Returns the level under the point, or -1 outside all of them. A level of 0 or more with an entry
// of -1 means its border, scroll bar or a separator.
int32_t PopupMenuTracker::LevelAt(KvPoint screen, int32_t& entry) const
{
    entry = -1;
    // The deepest level is in front.
    for (size_t i = m_levels.size(); i-- > 0;)
    {
        Window* w = m_levels[i]->GetWindow();
        if (w != nullptr && w->IsVisible() && w->Rect().Contains(screen.x, screen.y))
        {
            entry = m_levels[i]->EntryAt(w->ScreenToClient(screen));
            return int32_t(i);
        }
    }
    return -1;
}

// Keeps the levels from 0 to the given one and closes the deeper ones, deepest first.
void PopupMenuTracker::CloseLevelsAbove(size_t level)
{
    // A press or scroll timer in a closing level has to end while that level still exists; its
    // index would otherwise point past the stack.
    if (m_levels.size() > level + 1 && (m_barLevel > int32_t(level) || m_pressLevel > int32_t(level)))
        StopScrolling();
    while (m_levels.size() > level + 1)
        m_levels.pop_back();
}

// Closes whatever was open below this level, lights the entry and, if it has a submenu, opens that
// beside it. An entry without one is just lit.
void PopupMenuTracker::OpenSubmenu(size_t level, int32_t entry, bool selectFirst)
{
    CloseLevelsAbove(level);
    PopupMenuWindow& parent = *m_levels[level];
    parent.SetHot(entry);
    const PopupMenu::Entry& e = parent.Menu().entries[size_t(entry)];
    if (!e.submenu)
        return;
    auto child = std::make_unique<PopupMenuWindow>(*this, *e.submenu, m_font, m_screenArea.Height());
    const KvRect row = parent.EntryScreenRect(size_t(entry));
    const KvSize size = child->Size();
    const KvRect parentRect = parent.GetWindow() ? parent.GetWindow()->Rect() : row;
    // The submenu overlaps its parent by one border, and its first row lines up with the row it
    // opens from.
    const KvPoint at{parentRect.right - PopupMenuWindow::kBorder, row.top - PopupMenuWindow::kBorder};
    // With a border of 2, a parent from 200 to 350 and a child 120 wide, the child starts at 348;
    // if the area ends at 400 it goes to 200 - 120 + 2 = 82 instead.
    child->Open(KeepInside(m_screenArea, at, parentRect.left - size.cx + PopupMenuWindow::kBorder, size),
                m_owner);
    m_levels.push_back(std::move(child));
    // Step works on the deepest level, which is now the one just added.
    if (selectFirst)
        Step(+1);
}

// What Enter, Space, a mnemonic or a released click does: a separator does nothing, a submenu
// opens with its first entry lit, and any other entry ends the menu with its id.
void PopupMenuTracker::Activate(size_t level, int32_t entry)
{
    const PopupMenu::Entry& e = m_levels[level]->Menu().entries[size_t(entry)];
    if (IsSeparator(e))
        return;
    if (e.submenu)
    {
        OpenSubmenu(level, entry, true);
        return;
    }
    Finish(e.id);
}

void PopupMenuTracker::Finish(int32_t chosen)
{
    // The first end counts; a later Dismiss cannot change a choice already made.
    if (!m_open)
        return;
    m_chosen = chosen;
    m_open = false;
    StopScrolling();
    // The windows go with the tracker: the handler of the last event may still run in one of them.
    for (const auto& level : m_levels)
    {
        if (level->GetWindow() != nullptr)
            level->GetWindow()->Show(false);
    }
    // Posted rather than called, so the running event handler has returned before CompleteOpenMenu
    // destroys the tracker. Trackers run by a script driver do not report; their caller reads
    // Chosen directly.
    if (m_reportsEnd && !m_levels.empty() && m_levels.front()->GetWindow() != nullptr)
        PostCommand(m_levels.front()->GetWindow(), PopupMenuWindow::kEndedCommand);
}

void PopupMenuTracker::LevelWindowGone()
{
    // Its owner went: whatever was chosen has nothing left to act on.
    m_reportsEnd = false;
    Finish(0);
    // Finish does nothing when the menu had already ended, so a choice made but not yet carried
    // out is cleared here.
    m_chosen = 0;
}

void PopupMenuTracker::Dismiss()
{
    Finish(0);
}

void PopupMenuTracker::MouseMove(KvPoint screen)
{
    if (!m_open || m_levels.empty())
        return;
    // Until the pointer leaves the point where the menu opened, or a press or key comes, a release
    // is ignored. So letting go of the click that opened the menu does not choose the entry under
    // it.
    if (screen.x != m_at.x || screen.y != m_at.y)
        m_armed = true;
    // ScrollByPart reads this when the timer repeats, to stop paging once the thumb reaches the
    // pointer.
    m_pointer = screen;
    if (m_barLevel >= 0)
    {
        // Only the thumb follows the pointer; the other parts repeat where they were pressed.
        PopupMenuWindow& bar = *m_levels[size_t(m_barLevel)];
        if (m_barPart == PopupMenuWindow::ScrollPart::kThumb && bar.GetWindow() != nullptr &&
            bar.ScrollTo(bar.OffsetForThumbTop(bar.GetWindow()->ScreenToClient(screen).y - m_thumbGrab)))
            CloseLevelsAbove(size_t(m_barLevel));
        return;
    }
    if (m_pressLevel >= 0)
    {
        // A press dragged past the top or bottom of its level's entries scrolls it at once, and on
        // while it stays there.
        PopupMenuWindow& pressed = *m_levels[size_t(m_pressLevel)];
        const KvRect view = pressed.GetWindow() ? pressed.ViewRect().Offset(pressed.GetWindow()->Rect().left,
                                                                            pressed.GetWindow()->Rect().top)
                                                : KvRect{};
        // Above the view is -1, below it 1, beside or inside it 0.
        const int32_t direction = screen.y < view.top ? -1 : screen.y >= view.bottom ? 1 : 0;
        const bool wasPast = m_dragDirection != 0;
        // A level that does not scroll stays at 0, and the move is handled as ordinary hovering
        // below.
        m_dragDirection = pressed.Scrolls() ? direction : 0;
        if (m_dragDirection != 0)
        {
            // The first step and the timer start only on leaving the view; further moves outside
            // add no steps, so the speed does not depend on shaking the mouse.
            if (!wasPast)
            {
                DragScrollStep(size_t(m_pressLevel));
                SetTimer(pressed.GetWindow(), PopupMenuWindow::kScrollTimer, PopupMenuWindow::kRepeatDelayMs);
            }
            return;
        }
        // Back inside, the repeat stops but the press goes on, so leaving again starts it anew.
        if (wasPast)
            KillTimer(pressed.GetWindow(), PopupMenuWindow::kScrollTimer);
    }
    int32_t entry = -1;
    const int32_t level = LevelAt(screen, entry);
    if (level < 0)
    {
        // Outside: the deepest level forgets its hot item; the levels below keep the open path.
        m_levels.back()->SetHot(-1);
        return;
    }
    PopupMenuWindow& at = *m_levels[size_t(level)];
    if (entry < 0)
    {
        // On a border or separator only the deepest level loses its light; a lower level keeps the
        // lit entry its open submenu belongs to.
        if (size_t(level) + 1 == m_levels.size())
            at.SetHot(-1);
        return;
    }
    if (entry == at.Hot() && size_t(level) + 1 < m_levels.size())
        return; // its submenu is open already
    at.SetHot(entry);
    CloseLevelsAbove(size_t(level));
    if (at.Menu().entries[size_t(entry)].submenu)
        OpenSubmenu(size_t(level), entry, false);
}

void PopupMenuTracker::MouseDown(KvPoint screen)
{
    if (!m_open)
        return;
    m_armed = true;
    m_pointer = screen;
    // Ends the timer and state of an earlier press before this one is recorded.
    StopScrolling();
    int32_t entry = -1;
    const int32_t level = LevelAt(screen, entry);
    if (level < 0)
    {
        // A press outside all levels closes the whole menu.
        Dismiss();
        return;
    }
    PopupMenuWindow& at = *m_levels[size_t(level)];
    const KvPoint client = at.GetWindow()->ScreenToClient(screen);
    const PopupMenuWindow::ScrollPart part = at.ScrollPartAt(client);
    if (part != PopupMenuWindow::ScrollPart::kNone)
    {
        m_barLevel = level;
        m_barPart = part;
        // Where on the thumb the press landed, so the thumb does not jump to the pointer: pressed
        // at 50 with its top at 40 it keeps 10, and a move to 65 asks for a top of 55.
        m_thumbGrab = client.y - at.ThumbRect().top;
        if (part != PopupMenuWindow::ScrollPart::kThumb)
        {
            // The first step comes with the press; the timer adds more after a longer-lived delay
            // of its own, kRepeatDelayMs, and then every kRepeatMs.
            ScrollByPart(size_t(level), part);
            SetTimer(at.GetWindow(), PopupMenuWindow::kScrollTimer, PopupMenuWindow::kRepeatDelayMs);
        }
        return;
    }
    // Remembered so that a drag past the edge of this level's view scrolls it.
    m_pressLevel = level;
    if (entry >= 0 && at.Menu().entries[size_t(entry)].submenu)
        OpenSubmenu(size_t(level), entry, false);
}

void PopupMenuTracker::MouseUp(KvPoint screen)
{
    // Read before StopScrolling resets it. A release that ends a press on the scroll bar must not
    // choose an entry the pointer has drifted onto.
    const bool onScrollBar = m_barLevel >= 0;
    StopScrolling();
    if (!m_open || !m_armed || onScrollBar)
        return;
    int32_t entry = -1;
    const int32_t level = LevelAt(screen, entry);
    // A release outside, or on a border or separator, leaves the menu open.
    if (level < 0 || entry < 0)
        return;
    const PopupMenu::Entry& e = m_levels[size_t(level)]->Menu().entries[size_t(entry)];
    if (e.submenu)
        return; // the press opened it
    Activate(size_t(level), entry);
}

// Moves the light in the deepest level by one entry, skipping separators and wrapping round at
// both ends.
void PopupMenuTracker::Step(int32_t direction)
{
    if (m_levels.empty())
        return;
    PopupMenuWindow& level = *m_levels.back();
    const auto count = int32_t(level.Menu().entries.size());
    if (count == 0)
        return;
    int32_t i = level.Hot();
    if (i < 0)
    {
        // From none lit, the first (or last) entry in view: the top of a list scrolled to its choice
        // is not what the user sees.
        const int32_t shown = direction > 0 ? level.FirstVisible() : level.LastVisible();
        // One place before the wanted entry, since the loop moves first: with entry 3 the first in
        // view, going down starts at 2 and lights 3. With none in view it starts just outside the
        // list.
        i = shown < 0 ? (direction > 0 ? -1 : count) : shown - direction;
    }
    // At most one round, so a menu made only of separators ends without lighting anything.
    for (int32_t n = 0; n < count; ++n)
    {
        // Adding count keeps the index from going negative: from 0 upwards in 5 entries, (-1 % 5 +
        // 5) % 5 = 4.
        i = ((i + direction) % count + count) % count;
        if (!IsSeparator(level.Menu().entries[size_t(i)]))
        {
            Light(i);
            return;
        }
    }
}

// Moves the light by count entries, up when negative, without wrapping. Separators are passed but
// not counted: from entry 2 by 3 with a separator at 4, it passes 3 and 5 and lights 6.
void PopupMenuTracker::Jump(int32_t count)
{
    if (m_levels.empty())
        return;
    PopupMenuWindow& level = *m_levels.back();
    const auto& entries = level.Menu().entries;
    const int32_t direction = count > 0 ? 1 : -1;
    int32_t i = level.Hot();
    if (i < 0)
    {
        // From none lit, as Step: from the entries in view.
        const int32_t shown = direction > 0 ? level.FirstVisible() : level.LastVisible();
        i = shown < 0 ? (direction > 0 ? -1 : int32_t(entries.size())) : shown - direction;
    }
    // Keeps the furthest entry reached, so a list that ends early lights its last one; -1 leaves
    // the light where it is.
    int32_t last = -1;
    for (int32_t j = i + direction, moved = 0;
         j >= 0 && j < int32_t(entries.size()) && moved < std::abs(count); j += direction)
    {
        if (!IsSeparator(entries[size_t(j)]))
        {
            last = j;
            ++moved;
        }
    }
    if (last >= 0)
        Light(last);
}

// The keyboard's way to light an entry, which also scrolls it into view. Hovering calls SetHot
// alone, so the list does not move under the pointer.
void PopupMenuTracker::Light(int32_t entry)
{
    PopupMenuWindow& level = *m_levels.back();
    level.SetHot(entry);
    if (entry >= 0)
        level.ScrollIntoView(size_t(entry));
}

// Returns the number of levels when this one is not among them; RepeatScroll checks for that.
size_t PopupMenuTracker::IndexOf(const PopupMenuWindow& level) const
{
    for (size_t i = 0; i < m_levels.size(); ++i)
    {
        if (m_levels[i].get() == &level)
            return i;
    }
    return m_levels.size();
}

void PopupMenuTracker::ScrollByPart(size_t level, PopupMenuWindow::ScrollPart part)
{
    PopupMenuWindow& at = *m_levels[level];
    // A page is the view less one row, so one row stays as a link between pages: a view of 100
    // with rows of 20 moves by 80. It is never less than a row.
    const int32_t page =
        std::max(at.ViewRect().Height() - PopupMenuWindow::kItemHeight, PopupMenuWindow::kItemHeight);
    int32_t by = 0;
    switch (part)
    {
        case PopupMenuWindow::ScrollPart::kLineUp:
            by = -PopupMenuWindow::kItemHeight;
            break;
        case PopupMenuWindow::ScrollPart::kLineDown:
            by = PopupMenuWindow::kItemHeight;
            break;
        case PopupMenuWindow::ScrollPart::kPageUp:
            // Only while the thumb has not reached the pointer.
            if (at.GetWindow() && at.GetWindow()->ScreenToClient(m_pointer).y < at.ThumbRect().top)
                by = -page;
            break;
        case PopupMenuWindow::ScrollPart::kPageDown:
            if (at.GetWindow() && at.GetWindow()->ScreenToClient(m_pointer).y >= at.ThumbRect().bottom)
                by = page;
            break;
        default:
            break;
    }
    // Deeper levels close only if the list really moved; at its end they stay open.
    if (by != 0 && at.ScrollBy(by))
        CloseLevelsAbove(level);
}

// Moves one row towards the side the pointer is past. At the end of the list nothing changes, not
// even the light.
void PopupMenuTracker::DragScrollStep(size_t level)
{
    PopupMenuWindow& at = *m_levels[level];
    if (!at.ScrollBy(m_dragDirection * PopupMenuWindow::kItemHeight))
        return;
    CloseLevelsAbove(level);
    // The entry at the edge the pointer is past is the one a release would choose.
    at.SetHot(m_dragDirection < 0 ? at.FirstVisible() : at.LastVisible());
}

// Forgets any press and stops its timer. Called before the levels are cut back, because the
// indexes refer to the stack as it stands.
void PopupMenuTracker::StopScrolling()
{
    for (int32_t level : {m_barLevel, m_pressLevel})
    {
        if (level >= 0 && size_t(level) < m_levels.size() && m_levels[size_t(level)]->GetWindow() != nullptr)
            KillTimer(m_levels[size_t(level)]->GetWindow(), PopupMenuWindow::kScrollTimer);
    }
    m_barLevel = -1;
    m_barPart = PopupMenuWindow::ScrollPart::kNone;
    m_pressLevel = -1;
    m_dragDirection = 0;
}

// Called when a level's timer fires: repeats the bar part held down or the drag past the edge,
// whichever belongs to this level.
void PopupMenuTracker::RepeatScroll(PopupMenuWindow& level)
{
    const size_t index = IndexOf(level);
    if (!m_open || index >= m_levels.size())
        return;
    if (int32_t(index) == m_barLevel && m_barPart != PopupMenuWindow::ScrollPart::kThumb)
        ScrollByPart(index, m_barPart);
    else if (int32_t(index) == m_pressLevel && m_dragDirection != 0)
        DragScrollStep(index);
    else
    {
        // Neither applies to this level any more, so the leftover timer is stopped.
        KillTimer(level.GetWindow(), PopupMenuWindow::kScrollTimer);
        return;
    }
    // Set again with kRepeatMs, so the initial delay applies just once per press.
    SetTimer(level.GetWindow(), PopupMenuWindow::kScrollTimer, PopupMenuWindow::kRepeatMs);
}

bool PopupMenuTracker::Wheel(KvPoint screen, int32_t delta)
{
    if (!m_open || m_levels.empty() || delta == 0)
        return false;
    int32_t entry = -1;
    int32_t level = LevelAt(screen, entry);
    // With the pointer outside every level the deepest one scrolls.
    if (level < 0)
        level = int32_t(m_levels.size()) - 1;
    PopupMenuWindow& at = *m_levels[size_t(level)];
    // A fine wheel's partial notch still moves a row.
    const int32_t rows = std::max(std::abs(delta) * PopupMenuWindow::kWheelRows / WHEEL_DELTA, 1);
    // A positive delta turns the wheel up and lowers the offset. If kWheelRows were 3, a delta of
    // -240 would move 240 * 3 / 120 = 6 rows down, and one of 30 would give 0, raised to 1.
    if (!at.ScrollBy((delta > 0 ? -rows : rows) * PopupMenuWindow::kItemHeight))
        return false;
    CloseLevelsAbove(size_t(level));
    // What is under the pointer now is lit, as a move there would.
    int32_t under = -1;
    // Another level may cover the pointer, and then its entry is not this level's to light.
    if (LevelAt(screen, under) == level)
        at.SetHot(under);
    return true;
}

void PopupMenuTracker::Key(uint32_t virtualKey)
{
    if (!m_open || m_levels.empty())
        return;
    // After a key, a release counts even where the menu opened.
    m_armed = true;
    // Keys work on the deepest open level; its parents keep their lit entries as the path to it.
    const size_t deepest = m_levels.size() - 1;
    const int32_t hot = m_levels[deepest]->Hot();
    switch (virtualKey)
    {
        case VK_UP:
            Step(-1);
            break;
        case VK_DOWN:
            Step(+1);
            break;
        case VK_PRIOR:
        case VK_NEXT:
        {
            // A page: the rows in view less one.
            const int32_t rows = m_levels[deepest]->ViewRect().Height() / PopupMenuWindow::kItemHeight - 1;
            // At least one entry, also where the view holds a single row.
            Jump(virtualKey == VK_NEXT ? std::max(rows, 1) : -std::max(rows, 1));
            break;
        }
        case VK_HOME:
        case VK_END:
        {
            // The first or last entry that is not a separator.
            const auto& entries = m_levels[deepest]->Menu().entries;
            const auto count = int32_t(entries.size());
            for (int32_t n = 0; n < count; ++n)
            {
                const int32_t i = virtualKey == VK_HOME ? n : count - 1 - n;
                if (!IsSeparator(entries[size_t(i)]))
                {
                    Light(i);
                    break;
                }
            }
            break;
        }
        case VK_RIGHT:
            if (hot >= 0 && m_levels[deepest]->Menu().entries[size_t(hot)].submenu)
                OpenSubmenu(deepest, hot, true);
            break;
        case VK_LEFT:
            // Closes the deepest submenu and returns to its parent, whose entry is still lit. In
            // the first level the key does nothing, while Escape there ends the menu.
            if (deepest > 0)
                CloseLevelsAbove(deepest - 1);
            break;
        case VK_ESCAPE:
            if (deepest > 0)
                CloseLevelsAbove(deepest - 1);
            else
                Dismiss();
            break;
        case VK_RETURN:
        case VK_SPACE:
            if (hot >= 0)
                Activate(deepest, hot);
            break;
        default:
            break;
    }
}

void PopupMenuTracker::Char(uint32_t character)
{
    // Control characters and the space are no mnemonics; Enter, Escape and Space are handled in
    // Key.
    if (!m_open || m_levels.empty() || character <= L' ')
        return;
    const size_t deepest = m_levels.size() - 1;
    const auto wanted = wchar_t(std::towupper(wint_t(character)));
    const PopupMenu& menu = m_levels[deepest]->Menu();
    for (size_t i = 0; i < menu.entries.size(); ++i)
    {
        const PopupMenu::Entry& e = menu.entries[i];
        // The first match in menu order wins, so of two entries with the same mnemonic the upper
        // one is taken.
        if (!IsSeparator(e) && PopupMenuWindow::Mnemonic(e.text) == wanted)
        {
            m_levels[deepest]->SetHot(int32_t(i));
            Activate(deepest, int32_t(i));
            return;
        }
    }
}

// Clicks an entry through the same mouse methods a user's click takes. The text is compared as the
// menu holds it, ampersands and tab included, from the deepest level down. True means the entry
// was found.
bool PopupMenuTracker::ClickItem(const std::wstring& text)
{
    for (size_t level = m_levels.size(); level-- > 0;)
    {
        const PopupMenu& menu = m_levels[level]->Menu();
        for (size_t i = 0; i < menu.entries.size(); ++i)
        {
            if (IsSeparator(menu.entries[i]) || menu.entries[i].text != text)
                continue;
            // The entry has to be in view first; a click on a row scrolled out would land on
            // another entry or outside the menu.
            m_levels[level]->ScrollIntoView(i);
            const KvRect r = m_levels[level]->EntryScreenRect(i);
            const KvPoint centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
            MouseMove(centre);
            MouseDown(centre);
            MouseUp(centre);
            return true;
        }
    }
    return false;
}

// ------------------------------------------------------------------------------------ tracking

namespace
{
// A queued choice or driver answers the menu: true with the chosen command (0: dismissed); false when
// neither was queued. Records the menu as shown either way.
bool AnswerFromScript(const PopupMenu& menu, KvPoint at, Window* owner, int32_t& chosen)
{
    // A queued choice goes before a queued driver, and then no tracker is built at all.
    if (WindowScript::TakeMenuChoice(menu, chosen))
        return true;
    MenuState& state = State();
    if (state.drivers.empty())
        return false;
    // Taken off the queue before it runs, so a menu opened from inside the driver meets the next
    // one.
    auto driver = std::move(state.drivers.front());
    state.drivers.pop_front();
    // A drag on the panel must not keep the input while the menu runs.
    ::ReleaseCapture();
    PopupMenuTracker tracker(menu, at, owner);
    tracker.Start();
    if (driver)
        driver(tracker);
    // A driver that leaves the menu open, or an empty driver, counts as dismissing it.
    if (tracker.IsOpen())
        tracker.Dismiss();
    chosen = tracker.Chosen();
    return true;
}

// Drops the menu shown for real, without carrying out its outcome.
void DropOpenMenu()
{
    // Taken out of the shared state first, so an end command that still arrives finds no open menu
    // in CompleteOpenMenu.
    std::unique_ptr<OpenMenu> open = std::move(State().open);
    if (open)
        open->tracker->Dismiss();
}

void CompleteOpenMenu(PopupMenuTracker& tracker)
{
    MenuState& state = State();
    // Ignores a command from a tracker that is no longer the current one or has not ended.
    if (!state.open || state.open->tracker.get() != &tracker || tracker.IsOpen())
        return;
    const std::unique_ptr<OpenMenu> done = std::move(state.open);
    // Read now, because the tracker referred to is destroyed a few lines below.
    const int32_t chosen = tracker.Chosen();
    // Moved out to a local; what it calls may show a new menu, which needs the shared slot to be
    // empty already.
    const std::function<void(int32_t)> carryOut = std::move(done->chosen);
    // The windows go first: what the choice does may open another menu.
    done->tracker.reset();
    if (chosen != 0 && carryOut)
        carryOut(chosen);
}
} // namespace

// Shows a menu and returns at once with its ticket. A scripted answer runs the callback before the
// return and gives 0, as does a menu that nothing could show. A dismissed menu never calls back.
PopupMenuTicket ShowPopupMenu(const PopupMenu& menu, int32_t x, int32_t y, Window* owner,
                              std::function<void(int32_t)> chosen)
{
    int32_t scripted = 0;
    if (AnswerFromScript(menu, {x, y}, owner, scripted))
    {
        if (scripted != 0 && chosen)
            chosen(scripted);
        return 0;
    }
    // A menu still open gives way to the new one, and its callback is not run.
    DropOpenMenu();
    MenuState& state = State();
    if (!state.presenter || !state.presenter(owner))
        return 0; // nothing could show it: dismissed rather than left open unseen
    ::ReleaseCapture();
    auto open = std::make_unique<OpenMenu>();
    // Copied before the tracker is made, since the tracker has to be built on the copy and not on
    // the caller's menu.
    open->menu = menu;
    open->chosen = std::move(chosen);
    open->ticket = ++state.lastTicket;
    open->tracker = std::make_unique<PopupMenuTracker>(open->menu, KvPoint{x, y}, owner);
    open->tracker->SetReportsEnd(true);
    PopupMenuTracker& tracker = *open->tracker;
    const PopupMenuTicket ticket = open->ticket;
    // Empties the local pointer, which is why the tracker and the ticket were taken from it above.
    state.open = std::move(open);
    tracker.Start();
    return ticket;
}

void EndPopupMenu(PopupMenuTicket ticket)
{
    const MenuState& state = State();
    // An old ticket does not match a newer menu, so a late call cannot close someone else's. 0 is
    // never a menu.
    if (ticket != 0 && state.open && state.open->ticket == ticket)
        DropOpenMenu();
}

// The menu that still takes input, or null. It also clears away a menu that ended without a window
// left to report it.
PopupMenuTracker* OpenPopupMenu()
{
    MenuState& state = State();
    if (!state.open)
        return nullptr;
    PopupMenuTracker& tracker = *state.open->tracker;
    if (tracker.IsOpen())
        return &tracker;
    // Ended with its windows gone (its owner was destroyed): nothing will report it any more.
    bool windows = false;
    for (size_t i = 0; i < tracker.LevelCount(); ++i)
        windows = windows || tracker.Level(i).GetWindow() != nullptr;
    // While a window remains, the posted command is still on its way and CompleteOpenMenu will let
    // go of the menu.
    if (!windows)
        state.open.reset();
    return nullptr;
}

void SetMenuPresenter(std::function<bool(Window* owner)> shows)
{
    State().presenter = std::move(shows);
}

// With TPM_RETURNCMD the result is the chosen command, or 0. Otherwise it is always 1 and says
// nothing about the choice, which reaches the owner later as a posted command.
int32_t TrackPopupMenu(const PopupMenu& menu, uint32_t flags, int32_t x, int32_t y, Window* owner)
{
    if (flags & TPM_RETURNCMD)
    {
        // Only a script answers before the call returns; a menu shown for real never holds its caller,
        // so one that must answer here is not shown.
        int32_t chosen = 0;
        if (!AnswerFromScript(menu, {x, y}, owner, chosen))
            std::fprintf(stderr, "korvane: a menu that must answer at once was not shown\n");
        return chosen;
    }
    ShowPopupMenu(menu, x, y, owner, [owner](int32_t id) { PostCommand(owner, id); });
    return 1;
}

void SetMenuScreenArea(std::function<KvRect(Window* owner)> area)
{
    State().screenArea = std::move(area);
}

KvRect PopupScreenArea(Window* owner)
{
    return State().screenArea ? State().screenArea(owner) : KvRect{};
}

namespace MenuScript
{
// Queues a driver for the next menu that no queued choice answers. It gets the started tracker and
// works it like a user.
void DriveNext(std::function<void(PopupMenuTracker&)> driver)
{
    State().drivers.push_back(std::move(driver));
}

size_t Pending()
{
    return State().drivers.size();
}

void Clear()
{
    // Drops the drivers not yet used; a menu already open is left as it is.
    State().drivers.clear();
}
} // namespace MenuScript
