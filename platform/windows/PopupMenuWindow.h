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

    struct ItemBox
    {
        size_t entry = 0;
        KvRect rect; // client coordinates
    };

    PopupMenuWindow(PopupMenuTracker& tracker, const PopupMenu& menu, CFont& font);
    ~PopupMenuWindow() override;
    PopupMenuWindow(const PopupMenuWindow&) = delete;
    PopupMenuWindow& operator=(const PopupMenuWindow&) = delete;

    // Creates the window with its top-left corner at a screen point, a popup of `owner` (a top-level of
    // its own when there is none).
    void Open(KvPoint at, Window* owner);
    Window* GetWindow() const { return m_window; }
    KvSize Size() const { return m_size; }
    const PopupMenu& Menu() const { return m_menu; }
    // Item boxes in entry order, separators included; column breaks start a new column.
    const std::vector<ItemBox>& Items() const { return m_items; }
    // The entry under a client point, -1 when none (separators are none).
    int32_t EntryAt(KvPoint client) const;
    // The entry drawn highlighted, -1 when none.
    int32_t Hot() const { return m_hot; }
    void SetHot(int32_t entry);
    // The entry's box in screen coordinates.
    KvRect EntryScreenRect(size_t entry) const;

    // The text shown (mnemonic markers removed) and the mnemonic character (upper case, 0: none).
    static std::wstring ShownText(const std::wstring& text);
    static wchar_t Mnemonic(const std::wstring& text);

    void OnPaint(Window& window, WindowPaint& paint) override;
    // The menu's face over the client area `all`.
    void Draw(CDC& dc, const CRect& all);
    void OnLButtonDown(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    void OnLButtonUp(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    void OnMouseMove(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    void OnCommand(Window& window, int32_t id) override;
    void OnDestroy(Window& window) override;

    // Posted to the first level when a menu shown for real ends: its outcome is carried out after the
    // handler of the event that ended it has returned.
    static constexpr int32_t kEndedCommand = -1;

private:
    void Layout();

    PopupMenuTracker& m_tracker;
    const PopupMenu& m_menu;
    CFont& m_font;
    Window* m_window = nullptr;
    std::vector<ItemBox> m_items;
    std::vector<int32_t> m_columnLines; // x of the line before each new column
    KvSize m_size;
    int32_t m_hot = -1;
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
