#pragma once

// A popup menu shown for real: one window per open level (the menu and the submenus opened from it),
// each a popup of the owner window placed at screen coordinates. Showing a menu never holds the caller:
// the menu stays open while the host's GUI calls come and go, a presenter of the owner's window shows
// its levels and feeds them input (X11: override-redirect windows over the editor, which grabs pointer
// and keyboard meanwhile), and the choice is carried out when it is made. Headless, tests drive the
// menu through MenuScript; with neither a presenter nor a script the menu is dismissed at once.
//
// Mouse: moving over an item makes it hot and opens its submenu; releasing a button on a command item
// chooses it (a release before the pointer moved or a button went down, the one of the click that
// opened the menu, does nothing); a press outside every level dismisses the menu. Keys: Up and Down
// step over separators and wrap, Right opens the hot submenu, Left and Escape close a level (Escape on
// the first level dismisses), Enter and Space choose, a letter chooses the item whose mnemonic
// (the character after '&', else the first character) it is.
//
// A level taller than the screen area is cut to it and scrolls, with a scroll bar at its right edge:
// the wheel, the scroll bar (arrows, track, thumb), Page Up, Page Down, Home and End, and a press on
// the entries dragged past the top or bottom edge (one row at once, more while the button stays there)
// move it; keys keep the lit entry in view. It opens with its first checked entry in view.

#include "platform/gfx/Gdi.h"
#include "platform/windows/Window.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class PopupMenuTracker;

// One open level: draws its menu and hands mouse messages (client coordinates) to the tracker in
// screen coordinates.
class PopupMenuWindow : public WindowClient
{
public:
    static constexpr int32_t kItemHeight = 20;
    static constexpr int32_t kSeparatorHeight = 8;
    static constexpr int32_t kBorder = 3;
    // The check-mark column left of the text and the arrow column right of it.
    static constexpr int32_t kCheckWidth = 20;
    static constexpr int32_t kArrowWidth = 20;
    // The scroll bar of a level that scrolls, and its arrow buttons' height.
    static constexpr int32_t kScrollBarWidth = 16;
    // Rows one wheel notch scrolls.
    static constexpr int32_t kWheelRows = 3;
    // The scroll bar's arrows and a drag past an edge repeat after the first delay at the second.
    static constexpr uint32_t kRepeatDelayMs = 300;
    static constexpr uint32_t kRepeatMs = 50;
    static constexpr uint32_t kScrollTimer = 1;

    // The parts of the scroll bar.
    enum class ScrollPart
    {
        kNone,
        kLineUp,
        kLineDown,
        kPageUp,
        kPageDown,
        kThumb,
    };

    struct ItemBox
    {
        size_t entry = 0;
        KvRect rect; // client coordinates
    };

    // `maxHeight`: the tallest the level may be (0: no limit); a taller menu scrolls.
    PopupMenuWindow(PopupMenuTracker& tracker, const PopupMenu& menu, CFont& font, int32_t maxHeight = 0);
    ~PopupMenuWindow() override;
    PopupMenuWindow(const PopupMenuWindow&) = delete;
    PopupMenuWindow& operator=(const PopupMenuWindow&) = delete;

    // Creates the window with its top-left corner at a screen point, a popup of `owner` (a top-level of
    // its own when there is none).
    void Open(KvPoint at, Window* owner);
    Window* GetWindow() const { return m_window; }
    KvSize Size() const { return m_size; }
    const PopupMenu& Menu() const { return m_menu; }
    // Item boxes in entry order, separators included, where they are while not scrolled; column breaks
    // start a new column.
    const std::vector<ItemBox>& Items() const { return m_items; }
    // The entry under a client point, -1 when none (separators and the scroll bar are none).
    int32_t EntryAt(KvPoint client) const;
    // The entry drawn highlighted, -1 when none.
    int32_t Hot() const { return m_hot; }
    void SetHot(int32_t entry);
    // The entry's box where it is now (scrolled), in client and in screen coordinates.
    KvRect EntryRect(size_t entry) const;
    KvRect EntryScreenRect(size_t entry) const;

    // Scrolling, in pixels the entries have moved up (0 .. ScrollLimit()); a level that fits does not
    // scroll (the limit is 0).
    bool Scrolls() const { return m_scrollLimit > 0; }
    int32_t ScrollOffset() const { return m_scroll; }
    int32_t ScrollLimit() const { return m_scrollLimit; }
    // Clamped to the limit; answers whether the entries moved.
    bool ScrollTo(int32_t offset);
    bool ScrollBy(int32_t pixels) { return ScrollTo(m_scroll + pixels); }
    // Scrolls the least that shows the whole entry; answers whether the entries moved.
    bool ScrollIntoView(size_t entry);
    // Whether the whole entry shows.
    bool IsEntryVisible(size_t entry) const;
    // The first and the last entry (not a separator) that show whole; -1 when none.
    int32_t FirstVisible() const;
    int32_t LastVisible() const;
    // The client area the entries show in; the scroll bar and its thumb (empty when it does not scroll).
    KvRect ViewRect() const;
    KvRect ScrollBarRect() const;
    KvRect ThumbRect() const;
    ScrollPart ScrollPartAt(KvPoint client) const;
    // The scroll offset that puts the thumb's top at a client y.
    int32_t OffsetForThumbTop(int32_t y) const;

    // The text shown (mnemonic markers removed) and the mnemonic character (upper case, 0: none).
    static std::wstring ShownText(const std::wstring& text);
    static wchar_t Mnemonic(const std::wstring& text);

    void OnPaint(Window& window, WindowPaint& paint) override;
    // The menu's face over the client area `all`.
    void Draw(CDC& dc, const CRect& all);
    void OnLButtonDown(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    void OnLButtonUp(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    void OnMouseMove(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    bool OnMouseWheel(Window& window, int32_t delta, bool horizontal, int32_t x, int32_t y) override;
    void OnCommand(Window& window, int32_t id) override;
    void OnTimer(Window& window, uint32_t id) override;
    void OnDestroy(Window& window) override;

    // Posted to the first level when a menu shown for real ends: its outcome is carried out after the
    // handler of the event that ended it has returned.
    static constexpr int32_t kEndedCommand = -1;

private:
    void Layout(int32_t maxHeight);
    void DrawScrollBar(CDC& dc) const;

    PopupMenuTracker& m_tracker;
    const PopupMenu& m_menu;
    CFont& m_font;
    Window* m_window = nullptr;
    std::vector<ItemBox> m_items;
    std::vector<int32_t> m_columnLines; // x of the line before each new column
    KvSize m_size;
    int32_t m_hot = -1;
    int32_t m_viewHeight = 0; // the entries' part of the client area
    int32_t m_scroll = 0;
    int32_t m_scrollLimit = 0;
};

// Runs one popup menu: its open levels, the hot items and the outcome.
class PopupMenuTracker
{
public:
    PopupMenuTracker(const PopupMenu& menu, KvPoint at, Window* owner);
    ~PopupMenuTracker();
    PopupMenuTracker(const PopupMenuTracker&) = delete;
    PopupMenuTracker& operator=(const PopupMenuTracker&) = delete;

    // The screen area levels are kept inside (empty: no limit).
    const KvRect& ScreenArea() const { return m_screenArea; }

    // Opens the first level; Run answers the chosen command, 0 when dismissed.
    void Start();
    bool IsOpen() const { return m_open; }
    int32_t Chosen() const { return m_chosen; }
    Window* Owner() const { return m_owner; }
    KvPoint Origin() const { return m_at; }

    // Levels open now, the first menu first.
    size_t LevelCount() const { return m_levels.size(); }
    PopupMenuWindow& Level(size_t index) const { return *m_levels[index]; }

    // Input in screen coordinates (what a presenter or a test sends).
    void MouseMove(KvPoint screen);
    void MouseDown(KvPoint screen);
    void MouseUp(KvPoint screen);
    void Key(uint32_t virtualKey);
    void Char(uint32_t character);
    // A wheel turn at a screen point scrolls the level there (else the deepest); answers whether one
    // scrolled.
    bool Wheel(KvPoint screen, int32_t delta);
    // The repeat timer of a level's scroll bar arrow, track or edge drag.
    void RepeatScroll(PopupMenuWindow& level);
    // Ends the menu without a choice.
    void Dismiss();
    // A menu shown for real (not driven by a script) tells its first level when it ends.
    void SetReportsEnd(bool reports) { m_reportsEnd = reports; }
    // A level's window went without the tracker closing it (its owner was destroyed): the menu ends
    // without a choice, even one already made.
    void LevelWindowGone();
    // The command of the first item with this text, hot and chosen as a click would (tests).
    bool ClickItem(const std::wstring& text);

private:
    // The level holding a screen point, and the entry there (-1 none); -1 when in no level.
    int32_t LevelAt(KvPoint screen, int32_t& entry) const;
    void CloseLevelsAbove(size_t level);
    void OpenSubmenu(size_t level, int32_t entry, bool selectFirst);
    void Activate(size_t level, int32_t entry);
    void Finish(int32_t chosen);
    void Step(int32_t direction);
    // Moves the lit entry of the deepest level by `count` entries (separators skipped), stopping at
    // either end.
    void Jump(int32_t count);
    // Lights an entry of the deepest level and scrolls it into view.
    void Light(int32_t entry);
    size_t IndexOf(const PopupMenuWindow& level) const;
    // What the scroll bar's part does once (a line or a page).
    void ScrollByPart(size_t level, PopupMenuWindow::ScrollPart part);
    // A press dragged past the top or bottom edge of its level scrolls a row that way.
    void DragScrollStep(size_t level);
    void StopScrolling();

    const PopupMenu& m_menu;
    KvPoint m_at;
    Window* m_owner;
    KvRect m_screenArea;
    CFont m_font;
    std::vector<std::unique_ptr<PopupMenuWindow>> m_levels;
    bool m_open = false;
    bool m_armed = false;
    bool m_reportsEnd = false;
    int32_t m_chosen = 0;
    // A press on a level's scroll bar being tracked: the level (-1 none), the part, and where in the
    // thumb the pointer holds it.
    int32_t m_barLevel = -1;
    PopupMenuWindow::ScrollPart m_barPart = PopupMenuWindow::ScrollPart::kNone;
    int32_t m_thumbGrab = 0;
    // A press on a level's entries (-1 none), and which way the pointer is past its edges (-1 above,
    // +1 below, 0 neither).
    int32_t m_pressLevel = -1;
    int32_t m_dragDirection = 0;
    KvPoint m_pointer;
};

// Which menu shown for real an owner object asked for (0: none).
using PopupMenuTicket = uint64_t;

// Shows the menu at a screen point and returns at once. A queued WindowScript choice or MenuScript
// driver answers first, before this returns; else the menu shows for real when a presenter shows the
// owner's window (SetMenuPresenter), else it is dismissed. `chosen` runs with the chosen command once
// the menu has closed, never when it was dismissed. A menu still open when another is shown is
// dismissed, as is one whose owner window is destroyed. Answers the ticket of a menu left open, 0 when
// none is.
PopupMenuTicket ShowPopupMenu(const PopupMenu& menu, int32_t x, int32_t y, Window* owner,
                              std::function<void(int32_t)> chosen);
// Dismisses that menu while it is open; its choice, even one already made, is not carried out.
void EndPopupMenu(PopupMenuTicket ticket);

// Held by an object whose `chosen` callback uses it: the menu it asked for ends with it. A copy holds
// nothing.
class PopupMenuOwner
{
public:
    PopupMenuOwner() = default;
    PopupMenuOwner(const PopupMenuOwner&) {}
    PopupMenuOwner& operator=(const PopupMenuOwner&) { return *this; }
    ~PopupMenuOwner() { EndPopupMenu(m_ticket); }

    void Hold(PopupMenuTicket ticket) { m_ticket = ticket; }

private:
    PopupMenuTicket m_ticket = 0;
};

// The menu shown for real that is open now; null when none.
PopupMenuTracker* OpenPopupMenu();
// Whether a presenter shows the popups of an owner window, so that a menu of that window can show;
// null removes it (menus are then dismissed at once).
void SetMenuPresenter(std::function<bool(Window* owner)> shows);

// The screen area (in the layer's screen coordinates) that menus for an owner window stay inside; null
// or an empty answer: no limit.
void SetMenuScreenArea(std::function<KvRect(Window* owner)> area);
// That area for popups of an owner window (menus, drop-down lists); empty: no limit.
KvRect PopupScreenArea(Window* owner);

// The scripted surface of real menus.
namespace MenuScript
{
// The next menu shown (when no WindowScript choice is queued) opens its windows and calls the driver,
// which drives it (tracker input or WindowScript input on its level windows) and usually ends it; a
// menu the driver left open is dismissed. Drivers queue up.
void DriveNext(std::function<void(PopupMenuTracker&)> driver);
size_t Pending();
void Clear();
} // namespace MenuScript
