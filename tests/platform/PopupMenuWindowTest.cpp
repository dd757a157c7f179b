/*
 * Drives popup menus without a user and checks what they choose, draw and scroll. Most tests queue
 * a function with MenuScript::DriveNext and then call TrackPopupMenu, which runs it on the open
 * menu and returns or posts the choice. With a presenter installed the call returns while the menu
 * is still open, and the choice follows through a callback or the owner's OnCommand. Input goes in
 * through the tracker, in screen coordinates, or through a level's window, in client coordinates.
 * Screen area, presenter and timer clock are global hooks, so whoever sets one must set it back to
 * null.
 */
#include "platform/windows/PopupMenuWindow.h"

#include "panel/ReferenceImage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The client of the window that owns the menus. It collects the commands that reach it, so a test
// can tell a posted choice from a returned one, which leaves the list empty.
struct Owner : WindowClient
{
    void OnCommand(Window&, int32_t id) override { commands.push_back(id); }
    // A plain grey editor under the menu, for its picture.
    void OnPaint(Window& window, WindowPaint& paint) override
    {
        if (grey)
            paint.FillRect(window.ClientRect(), 0x00606870u);
    }
    std::vector<int32_t> commands;
    bool grey = false;
};

// "&Open", "Re&do", a separator, "Checked" (checked), "More" -> {"Deep one", "Deep two"}.
PopupMenu Sample()
{
    // Entries are counted with the separator: "&Open" is 0, "Re&do" 1, the separator 2, "Checked"
    // 3 and "More" 4. "More" has no id of its own; only the two items under it can be chosen.
    PopupMenu menu;
    menu.AppendItem(MF_STRING, 11, L"&Open");
    menu.AppendItem(MF_STRING, 12, L"Re&do");
    menu.AppendSeparator();
    menu.AppendItem(MF_CHECKED, 13, L"Checked");
    auto sub = std::make_shared<PopupMenu>();
    sub->AppendItem(MF_STRING, 21, L"Deep one");
    sub->AppendItem(MF_STRING, 22, L"Deep two");
    menu.AppendSubmenu(sub, L"More");
    return menu;
}

KvPoint Centre(const KvRect& r)
{
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Gives each test an owner window and checks afterwards that its menus left no window behind.
struct PopupMenuFixture : ::testing::Test
{
    void SetUp() override
    {
        top = Window::CreateTopLevel({300, 200}, &owner);
        top->PaintPending();
        // Taken after the owner window is made, so the baseline includes it and whatever is above
        // this number belongs to a menu or to a window the test made itself.
        live = Window::LiveCount();
    }
    void TearDown() override
    {
        MenuScript::Clear();
        // Must run before the owner window is destroyed, since the baseline counts that window as
        // living.
        EXPECT_EQ(Window::LiveCount(), live) << "the menu's windows are gone";
        Window::Destroy(top);
    }
    // Tracks the sample menu at (40, 30), driven by `drive`; answers the returned command.
    int32_t Track(std::function<void(PopupMenuTracker&)> drive)
    {
        const PopupMenu menu = Sample();
        // The drive has to be queued before the call below, because TrackPopupMenu comes back only
        // when the menu has ended.
        MenuScript::DriveNext(std::move(drive));
        // TPM_RETURNCMD makes the call return the chosen id instead of posting it; 0 means the
        // menu was dismissed.
        return TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_RETURNCMD, 40, 30, top);
    }

    Owner owner;
    Window* top = nullptr;
    size_t live = 0;
};
} // namespace

TEST_F(PopupMenuFixture, MouseOpensTheSubmenuAndChoosesItsItem)
{
    // An ASSERT inside the drive leaves only the lambda, so this flag tells the test body that the
    // submenu really was reached.
    bool sawTwoLevels = false;
    const int32_t chosen = Track(
        [&](PopupMenuTracker& t)
        {
            ASSERT_EQ(t.LevelCount(), 1u);
            Window* level = t.Level(0).GetWindow();
            ASSERT_NE(level, nullptr);
            EXPECT_EQ(level->Rect().left, 40);
            EXPECT_EQ(level->Rect().top, 30);
            // The release of the click that opened the menu chooses nothing.
            t.MouseUp(Centre(t.Level(0).EntryScreenRect(0)));
            EXPECT_TRUE(t.IsOpen());
            // Hovering "More" opens its submenu beside it; moving through the level keeps it.
            const KvRect more = t.Level(0).EntryScreenRect(4);
            // The window takes client coordinates. The menu was opened at (40, 30), so taking
            // these off the screen point gives the point inside the window.
            WindowScript::MouseMove(level, Centre(more).x - 40, Centre(more).y - 30);
            ASSERT_EQ(t.LevelCount(), 2u);
            sawTwoLevels = true;
            const KvRect deep = t.Level(1).EntryScreenRect(1);
            // The submenu may overlap its parent, but by no more than two border widths.
            EXPECT_GE(deep.left, more.right - PopupMenuWindow::kBorder * 2);
            // The tracker takes screen coordinates, so here the centre goes in as it is.
            t.MouseMove(Centre(deep));
            EXPECT_EQ(t.Level(1).Hot(), 1);
            EXPECT_EQ(t.Level(0).Hot(), 4) << "the path to the open submenu stays lit";
            // Back on another item of the first level: the submenu closes.
            t.MouseMove(Centre(t.Level(0).EntryScreenRect(1)));
            EXPECT_EQ(t.LevelCount(), 1u);
            t.MouseMove(Centre(more));
            ASSERT_EQ(t.LevelCount(), 2u);
            Window* second = t.Level(1).GetWindow();
            const KvPoint p = Centre(t.Level(1).EntryScreenRect(1));
            // The click goes through the submenu's own window, with that window's corner taken off
            // the screen point. The press and the release both fall on entry 1, and it is the
            // release that ends the menu.
            WindowScript::MouseDown(second, p.x - second->Rect().left, p.y - second->Rect().top);
            WindowScript::MouseUp(second, p.x - second->Rect().left, p.y - second->Rect().top);
            EXPECT_FALSE(t.IsOpen());
        });
    EXPECT_TRUE(sawTwoLevels);
    // 22 is "Deep two", entry 1 of the submenu.
    EXPECT_EQ(chosen, 22);
}

TEST_F(PopupMenuFixture, KeysStepOverSeparatorsOpenSubmenusAndChoose)
{
    struct Case
    {
        const char* what;
        std::vector<uint32_t> keys;
        // Zero means no character is typed; otherwise it goes in before the keys.
        wchar_t character;
        int32_t expected;
    };
    // With nothing lit, Down starts at the first entry and Up at the last, "More". Right opens the
    // submenu with its first item lit, so one Down more reaches "Deep two", 22. After Left, Up
    // goes from "More" past the separator's neighbour to "Checked", 13; after Escape in the
    // submenu, Down wraps from "More" to "&Open", 11. A matching letter chooses an item at once,
    // with no Return, but on "More" it only opens the submenu, and Return then takes 21.
    const Case cases[] = {
        {"down twice", {VK_DOWN, VK_DOWN, VK_RETURN}, 0, 12},
        {"over the separator", {VK_DOWN, VK_DOWN, VK_DOWN, VK_SPACE}, 0, 13},
        {"up wraps to the last", {VK_UP, VK_RIGHT, VK_DOWN, VK_RETURN}, 0, 22},
        {"left closes the submenu", {VK_UP, VK_RIGHT, VK_LEFT, VK_UP, VK_RETURN}, 0, 13},
        {"escape in a submenu closes it only", {VK_UP, VK_RIGHT, VK_ESCAPE, VK_DOWN, VK_RETURN}, 0, 11},
        {"escape dismisses", {VK_DOWN, VK_ESCAPE}, 0, 0},
        {"mnemonic after the ampersand", {}, L'd', 12},
        {"first letter without an ampersand", {}, L'c', 13},
        {"mnemonic of a submenu opens it", {VK_RETURN}, L'm', 21},
    };
    for (const Case& c : cases)
    {
        const int32_t chosen = Track(
            [&c](PopupMenuTracker& t)
            {
                // Typed first because the last row needs it: the letter opens the submenu and
                // Return chooses in it.
                if (c.character != 0)
                    t.Char(c.character);
                for (uint32_t key : c.keys)
                    t.Key(key);
            });
        EXPECT_EQ(chosen, c.expected) << c.what;
    }
}

TEST_F(PopupMenuFixture, PressOutsideDismissesAndAPostedChoiceReachesTheOwner)
{
    const PopupMenu menu = Sample();
    // The menu opens at (40, 30), so (5, 5) lies outside it and the press dismisses it.
    MenuScript::DriveNext([](PopupMenuTracker& t) { t.MouseDown({5, 5}); });
    // Without TPM_RETURNCMD the result is not the choice: it is non-zero here although nothing was
    // chosen.
    EXPECT_NE(TrackPopupMenu(menu, TPM_RIGHTBUTTON, 40, 30, top), 0);
    // Delivers whatever was posted, so the empty list below means no command was sent at all, not
    // that one is still on its way.
    PumpMessages();
    EXPECT_TRUE(owner.commands.empty());

    MenuScript::DriveNext([](PopupMenuTracker& t) { EXPECT_TRUE(t.ClickItem(L"Checked")); });
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, 40, 30, top);
    EXPECT_TRUE(owner.commands.empty()) << "posted, not sent";
    PumpMessages();
    EXPECT_EQ(owner.commands, (std::vector<int32_t>{13}));

    // Nothing that could show it: dismissed at once, no window made.
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 40, 30, top), 0);
    // A queued scripted choice still answers without windows.
    WindowScript::ChooseNextMenuItem(L"Deep one");
    // The item is found by its text even inside a submenu, and its id comes back as if it had been
    // clicked.
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 40, 30, top), 21);
}

TEST_F(PopupMenuFixture, LevelsDrawItemsSeparatorChecksArrowsAndTheHotItem)
{
    Track(
        [](PopupMenuTracker& t)
        {
            // Lights the first entry before the picture is taken, so that entry 0 is the
            // highlighted one in the checks below.
            t.Key(VK_DOWN);
            Window* level = t.Level(0).GetWindow();
            const WindowScript::Image image = WindowScript::Capture(level);
            const auto& items = t.Level(0).Items();
            ASSERT_EQ(items.size(), 5u);
            // Counts the pixels of a rectangle that meet a condition. Right and bottom are
            // exclusive, and the rectangles are in the window's client coordinates, the same as
            // the image's.
            auto count = [&image](const KvRect& r, auto predicate)
            {
                int n = 0;
                for (int32_t y = r.top; y < r.bottom; ++y)
                    for (int32_t x = r.left; x < r.right; ++x)
                        n += predicate(image.At(x, y)) ? 1 : 0;
                return n;
            };
            // Both the lowest byte and the third must be below 0x60. The highlight 0x003399FF has
            // 0xFF as its lowest byte, so a lit row's background does not count as text.
            const auto dark = [](uint32_t p) { return (p & 0xFF) < 0x60 && ((p >> 16) & 0xFF) < 0x60; };
            const auto highlight = [](uint32_t p) { return p == 0x003399FFu; };
            // The hot item is highlighted, the others are not; every item shows text.
            EXPECT_GT(count(items[0].rect, highlight), items[0].rect.Width() * 10);
            EXPECT_EQ(count(items[1].rect, highlight), 0);
            // The text, check and arrow counts are low bounds, not exact numbers, so they show
            // that something was drawn without fixing its shape.
            EXPECT_GT(count(items[1].rect, dark), 10) << "text";
            // The separator is a line, with no text.
            EXPECT_EQ(count(items[2].rect, dark), 0);
            EXPECT_EQ(items[2].rect.Height(), PopupMenuWindow::kSeparatorHeight);
            // The check mark sits in the check column of the checked item only.
            auto checkColumn = [](const KvRect& r) {
                return KvRect{r.left, r.top, r.left + PopupMenuWindow::kCheckWidth, r.bottom};
            };
            EXPECT_GT(count(checkColumn(items[3].rect), dark), 5);
            // The same column of an unchecked item must stay empty, which shows the dark pixels
            // above to be the check and not text reaching into the column.
            EXPECT_EQ(count(checkColumn(items[1].rect), dark), 0);
            // The submenu item carries an arrow at its right end.
            auto arrowColumn = [](const KvRect& r) {
                return KvRect{r.right - PopupMenuWindow::kArrowWidth, r.top, r.right, r.bottom};
            };
            EXPECT_GT(count(arrowColumn(items[4].rect), dark), 8);
            EXPECT_EQ(count(arrowColumn(items[3].rect), dark), 0);
            // Ends the menu without a choice, so that its windows are gone when TearDown counts
            // them.
            t.Dismiss();
        });
}

// The open menu over a grey editor: a check, a separator, the submenu open beside its item with its
// first item hot.
TEST_F(PopupMenuFixture, PictureOfAnOpenMenuWithACheckASeparatorAndASubmenu)
{
    owner.grey = true;
    // SetUp has already painted the window without the grey, so it has to be marked for painting
    // again.
    top->Invalidate();
    // Kept outside the drive so the check after the menu has ended can tell that the submenu was
    // open for the picture.
    size_t levels = 0;
    Track(
        [&](PopupMenuTracker& t)
        {
            // Up from nothing lit goes to the last entry, "More", and Right opens its submenu with
            // the first item lit.
            t.Key(VK_UP);
            t.Key(VK_RIGHT);
            levels = t.LevelCount();
            // Each level is a window of its own over the editor, as on the screen.
            WindowScript::Image picture = WindowScript::Capture(top);
            const KvPoint topOrigin = top->ClientToScreen({0, 0});
            // Levels are laid on from the first outwards, so where the submenu overlaps its parent
            // the submenu's pixels win.
            for (size_t i = 0; i < t.LevelCount(); ++i)
            {
                Window* level = t.Level(i).GetWindow();
                const WindowScript::Image image = WindowScript::Capture(level);
                const KvPoint at = level->ClientToScreen({0, 0});
                for (int32_t y = 0; y < image.height; ++y)
                    for (int32_t x = 0; x < image.width; ++x)
                    {
                        // Moves a level's pixel to its place in the owner's picture. With the
                        // owner's corner at (0, 0), pixel (5, 6) of a level at (40, 30) lands at
                        // (45, 36).
                        const int32_t px = at.x - topOrigin.x + x;
                        const int32_t py = at.y - topOrigin.y + y;
                        // A level may reach past the owner window; those pixels have no place in
                        // the picture, and writing them would run outside its buffer or into
                        // another row.
                        if (px >= 0 && py >= 0 && px < picture.width && py < picture.height)
                            picture.pixels[size_t(py) * size_t(picture.width) + size_t(px)] = image.At(x, y);
                    }
            }
            EXPECT_TRUE(reference_image::Matches(picture, "popup_menu", 0.03));
            t.Dismiss();
        });
    EXPECT_EQ(levels, 2u);
}

TEST_F(PopupMenuFixture, ColumnBreakStartsANewColumnAndLevelsStayOnTheScreen)
{
    PopupMenu menu;
    // The break is on item 3 itself, so it heads the new column: items 0 to 2 stand in the first
    // column and 3 and 4 in the second, level with 0 and 1.
    for (int32_t i = 0; i < 5; ++i)
        menu.AppendItem(i == 3 ? MF_MENUBARBREAK : MF_STRING, 100 + i, L"Item " + std::to_wstring(i));
    MenuScript::DriveNext(
        [](PopupMenuTracker& t)
        {
            const auto& items = t.Level(0).Items();
            EXPECT_EQ(items[3].rect.top, items[0].rect.top);
            EXPECT_GT(items[3].rect.left, items[2].rect.right);
            EXPECT_EQ(items[4].rect.top, items[1].rect.top);
            const KvRect r = t.Level(0).GetWindow()->Rect();
            EXPECT_LE(r.right, 300);
            EXPECT_LE(r.bottom, 200);
            // Up from nothing lit lands on the last item even though it is in the second column,
            // so Return chooses 100 + 4.
            t.Key(VK_UP);
            t.Key(VK_RETURN);
        });
    // Opened near the corner of a 300 x 200 screen: pushed back inside.
    SetMenuScreenArea([](Window*) { return KvRect{0, 0, 300, 200}; });
    // The opening point is only 10 pixels from the right and bottom edges, so the menu cannot fit
    // there without being moved.
    const int32_t chosen = TrackPopupMenu(menu, TPM_RETURNCMD, 290, 190, top);
    // The area is a global hook and this fixture does not reset it, so the test does so before its
    // last check.
    SetMenuScreenArea(nullptr);
    EXPECT_EQ(chosen, 104);
}

namespace
{
// Menus shown for real, as under a presenter that shows every window: the tests drive their windows.
struct RealMenuFixture : PopupMenuFixture
{
    void SetUp() override
    {
        PopupMenuFixture::SetUp();
        // The presenter takes each window it is offered, so a menu stays open after the call that
        // showed it instead of being dismissed at once.
        SetMenuPresenter([](Window*) { return true; });
    }
    void TearDown() override
    {
        // A test may end with its menu still open. It must go before the base TearDown, which
        // counts the living windows and then destroys the owner.
        if (PopupMenuTracker* open = OpenPopupMenu())
        {
            open->Dismiss();
            PumpMessages();
        }
        SetMenuPresenter(nullptr);
        PopupMenuFixture::TearDown();
    }
    // Clicks an entry of the first level as the pointer would, through its window.
    static void ClickEntry(PopupMenuTracker& t, size_t entry)
    {
        Window* level = t.Level(0).GetWindow();
        // Worked out before any input is sent, because the release may end the menu and take the
        // level's window with it.
        const KvPoint p = level->ScreenToClient(Centre(t.Level(0).EntryScreenRect(entry)));
        WindowScript::MouseMove(level, p.x, p.y);
        WindowScript::MouseDown(level, p.x, p.y);
        WindowScript::MouseUp(level, p.x, p.y);
    }
    std::function<void(int32_t)> Record()
    {
        // The callback holds the fixture's address, so the menu must not outlive the fixture;
        // TearDown sees to that by dismissing an open one.
        return [this](int32_t id) { chosen.push_back(id); };
    }
    std::vector<int32_t> chosen;
};
} // namespace

TEST_F(RealMenuFixture, TheCallReturnsWithTheMenuOpenAndTheChoiceRunsWhenMade)
{
    const PopupMenu menu = Sample();
    // The result is not the choice but a non-zero value for the menu just shown, which a
    // PopupMenuOwner can hold.
    EXPECT_NE(ShowPopupMenu(menu, 40, 30, top, Record()), 0u);
    PopupMenuTracker* open = OpenPopupMenu();
    ASSERT_NE(open, nullptr) << "open after the call returned";
    EXPECT_EQ(open->Level(0).GetWindow()->Owner(), top) << "a popup of its owner, for the presenter";
    EXPECT_TRUE(chosen.empty());
    ClickEntry(*open, 1);
    // No messages are pumped between the click and this check: the callback has run by the time
    // the release returns.
    EXPECT_EQ(chosen, (std::vector<int32_t>{12}));
    EXPECT_EQ(OpenPopupMenu(), nullptr);
    EXPECT_EQ(Window::LiveCount(), live) << "its windows went before the choice ran";

    // The posting form: the command reaches the owner once chosen; Escape chooses nothing.
    EXPECT_NE(TrackPopupMenu(menu, TPM_RIGHTBUTTON, 40, 30, top), 0);
    ASSERT_NE(OpenPopupMenu(), nullptr);
    // The menu is asked for afresh, since the one fetched at the start of the test has already
    // ended.
    ClickEntry(*OpenPopupMenu(), 3);
    // Without TPM_RETURNCMD and without a callback the id goes to the owner's OnCommand, and the
    // fixture's own list is not involved.
    EXPECT_EQ(owner.commands, (std::vector<int32_t>{13}));
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, 40, 30, top);
    ASSERT_NE(OpenPopupMenu(), nullptr);
    OpenPopupMenu()->Key(VK_ESCAPE);
    PumpMessages();
    EXPECT_EQ(OpenPopupMenu(), nullptr);
    // Still only the 13 from before: Escape closed the menu without sending a second command.
    EXPECT_EQ(owner.commands.size(), 1u);
}

TEST_F(RealMenuFixture, AMenuEndsWithoutItsChoiceWhenItsOwnerGoesOrAnotherMenuOpens)
{
    const PopupMenu menu = Sample();
    // The owner window is destroyed while the menu is open, and once its choice is made but not yet
    // carried out.
    for (const bool choiceMade : {false, true})
    {
        // Declared before the window that uses it and still alive when that window is destroyed
        // below.
        Owner otherClient;
        Window* other = Window::CreateTopLevel({100, 100}, &otherClient);
        ShowPopupMenu(menu, 10, 10, other, Record());
        ASSERT_NE(OpenPopupMenu(), nullptr);
        if (choiceMade)
        {
            // Makes the choice but does not carry it out yet, which leaves a moment in which the
            // owner can go.
            EXPECT_TRUE(OpenPopupMenu()->ClickItem(L"Checked"));
        }
        Window::Destroy(other);
        // Gives a choice still queued the chance to run. Were it not dropped with its owner,
        // Record would add 13 and the comparison at the end of the test would fail.
        PumpMessages();
        EXPECT_EQ(OpenPopupMenu(), nullptr) << choiceMade;
        // The baseline does not include the extra window, so the count matches only when both it
        // and the menu's windows are gone.
        EXPECT_EQ(Window::LiveCount(), live) << choiceMade;
    }
    // The object that asked for it goes.
    {
        PopupMenuOwner asker;
        // Hold ties the menu to asker, so leaving this block ends the menu; no messages are pumped
        // before the check that it is gone.
        asker.Hold(ShowPopupMenu(menu, 40, 30, top, Record()));
        ASSERT_NE(OpenPopupMenu(), nullptr);
    }
    EXPECT_EQ(OpenPopupMenu(), nullptr);
    // Another menu opens: the first ends, the second runs its own choice.
    PopupMenuOwner first;
    // This callback must not run at all, so calling it is itself the failure.
    first.Hold(ShowPopupMenu(menu, 40, 30, top, [](int32_t) { ADD_FAILURE() << "the replaced menu chose"; }));
    ShowPopupMenu(menu, 50, 40, top, Record());
    ASSERT_NE(OpenPopupMenu(), nullptr);
    // The two menus open at different places, so x tells that the open one is the second.
    EXPECT_EQ(OpenPopupMenu()->Origin().x, 50);
    ClickEntry(*OpenPopupMenu(), 0);
    // Exactly one entry: nothing from the menus that ended earlier in this test, neither the 13
    // clicked before its owner went nor a late one, has got into the list.
    EXPECT_EQ(chosen, (std::vector<int32_t>{11}));
    EXPECT_EQ(Window::LiveCount(), live);
}

namespace
{
// A list as long as a General MIDI bank, "  1 - Program 1" to "128 - Program 128" (ids 1001..1128),
// the current choice checked, opened on an 800-pixel screen.
constexpr int32_t kLongCount = 128;
// Entry i has id 1001 + i, so entry 99, shown as number 100, has id 1100.
constexpr int32_t kFirstId = 1001;
constexpr KvRect kScreen{0, 0, 1280, 800};

// Builds the long list with one entry checked, counted from 0; -1 matches no entry and leaves all
// unchecked.
PopupMenu LongList(int32_t checked)
{
    PopupMenu menu;
    for (int32_t i = 0; i < kLongCount; ++i)
    {
        std::wstring number = std::to_wstring(i + 1);
        // Pads the number to three places: 7 becomes "  7" and 128 stays as it is. The list ends
        // at 128, so the pad length cannot fall below zero.
        number.insert(0, 3 - number.size(), L' ');
        menu.AppendItem(i == checked ? MF_CHECKED : MF_STRING, kFirstId + i,
                        number + L" - Program " + std::to_wstring(i + 1));
    }
    return menu;
}

// Gives menus a fixed screen, so that how many rows fit does not depend on the machine.
struct LongListFixture : PopupMenuFixture
{
    void SetUp() override
    {
        PopupMenuFixture::SetUp();
        SetMenuScreenArea([](Window*) { return kScreen; });
    }
    void TearDown() override
    {
        SetMenuScreenArea(nullptr);
        // Put back for all tests of the fixture, also those that never set the fake clock.
        SetTimerClock(nullptr);
        PopupMenuFixture::TearDown();
    }
    // Tracks the long list opened at (40, 300) with `checked` checked, driven by `drive`.
    int32_t TrackLong(int32_t checked, std::function<void(PopupMenuTracker&)> drive)
    {
        const PopupMenu menu = LongList(checked);
        MenuScript::DriveNext(std::move(drive));
        return TrackPopupMenu(menu, TPM_RETURNCMD, 40, 300, top);
    }
    // A point of the level's window in its own client coordinates, as a presenter delivers it.
    static KvPoint ClientOf(const PopupMenuWindow& level, KvPoint screen)
    {
        // Also correct after the menu was moved up to fit, when its corner is no longer the point
        // it was opened at.
        return level.GetWindow()->ScreenToClient(screen);
    }
};

// The fake clock stands still until a test moves it. After moving it a test calls PumpTimers with
// the same time, so held buttons repeat an exact number of times.
uint32_t FakeClockNow = 0;
uint32_t FakeClock()
{
    return FakeClockNow;
}
} // namespace

TEST_F(LongListFixture, ALongListFitsTheScreenOpensAtItsChoiceAndTheWheelKeysAndScrollBarMoveIt)
{
    TrackLong(
        99,
        [](PopupMenuTracker& t)
        {
            PopupMenuWindow& level = t.Level(0);
            Window* w = level.GetWindow();
            const KvRect r = w->Rect();
            EXPECT_GE(r.top, kScreen.top);
            EXPECT_LE(r.bottom, kScreen.bottom) << "no taller than the screen";
            // The menu may fall short of the screen's height by less than two rows, so it cannot
            // pass by simply being small.
            EXPECT_GT(r.Height(), kScreen.Height() - 2 * PopupMenuWindow::kItemHeight) << "using it";
            ASSERT_TRUE(level.Scrolls());
            EXPECT_TRUE(level.IsEntryVisible(99)) << "the choice shows when it opens";
            EXPECT_FALSE(level.IsEntryVisible(0));

            // What shows: the choice's row drawn with its tick and text, the scroll bar's thumb
            // where the offset says.
            const WindowScript::Image image = WindowScript::Capture(w);
            // EntryRect is in client coordinates and already follows the scrolling, so it can be
            // used on the captured image directly.
            const KvRect row = level.EntryRect(99);
            int dark = 0;
            for (int32_t y = row.top; y < row.bottom; ++y)
                for (int32_t x = row.left; x < row.left + PopupMenuWindow::kCheckWidth; ++x)
                    dark += (image.At(x, y) & 0xFF) < 0x60 ? 1 : 0;
            EXPECT_GT(dark, 5) << "the tick";
            const KvRect thumb = level.ThumbRect();
            const KvRect bar = level.ScrollBarRect();
            EXPECT_GT(thumb.top, bar.top + PopupMenuWindow::kScrollBarWidth) << "not at the top";
            EXPECT_EQ(image.At((thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2), 0x00F0F0F0u);
            // One pixel above the lower arrow button. With entry 99 of 128 in view the thumb does
            // not reach down that far, so this is bare track.
            EXPECT_EQ(image.At((bar.left + bar.right) / 2, bar.bottom - PopupMenuWindow::kScrollBarWidth - 1),
                      0x00D4D4D4u)
                << "the track below the thumb";

            // Nothing lit yet, a key starts from the entries in view, not from the top.
            const int32_t rows = level.ViewRect().Height() / PopupMenuWindow::kItemHeight;
            const int32_t first = level.FirstVisible();
            const int32_t opened = level.ScrollOffset();
            t.Key(VK_NEXT);
            // A page is one row less than the view. Counted from just before the first visible
            // entry it ends at first + rows - 2: with first 80 and 30 rows that is 108, still in
            // view, so the list need not scroll.
            EXPECT_EQ(level.Hot(), first + rows - 2);
            EXPECT_EQ(level.ScrollOffset(), opened);

            // The wheel: three rows a notch, to either end and no further.
            const KvPoint middle = ClientOf(level, Centre(level.EntryScreenRect(99)));
            const int32_t before = level.ScrollOffset();
            // A negative delta turns the wheel towards the end of the list.
            WindowScript::Wheel(w, middle.x, middle.y, -WHEEL_DELTA);
            EXPECT_EQ(level.ScrollOffset(), before + 3 * PopupMenuWindow::kItemHeight);
            EXPECT_EQ(level.Hot(), level.EntryAt(middle)) << "the entry under the pointer is lit";
            // At three rows a notch, 60 notches make 180 rows, more than the whole list, so the
            // offset must stop at 0 and not go below.
            for (int i = 0; i < 60; ++i)
                WindowScript::Wheel(w, middle.x, middle.y, WHEEL_DELTA);
            EXPECT_EQ(level.ScrollOffset(), 0);
            EXPECT_TRUE(level.IsEntryVisible(0));

            // Keys keep the lit entry in view.
            struct Step
            {
                uint32_t key;
                int32_t hot;
            };
            // One row of the old page stays in view after a page step, hence the minus one.
            const int32_t page = level.ViewRect().Height() / PopupMenuWindow::kItemHeight - 1;
            // Each step starts from where the last one ended. Up and Down wrap round, from 0 to
            // 127 and back, while the page keys stop at the ends: PRIOR at 0 stays at 0 and NEXT
            // at 127 stays there.
            const Step steps[] = {
                {VK_END, kLongCount - 1},
                {VK_HOME, 0},
                {VK_NEXT, page},
                {VK_NEXT, 2 * page},
                {VK_PRIOR, page},
                {VK_UP, page - 1},
                {VK_HOME, 0},
                {VK_UP, kLongCount - 1},
                {VK_DOWN, 0},
                {VK_PRIOR, 0},
                {VK_END, kLongCount - 1},
                {VK_NEXT, kLongCount - 1},
            };
            for (const Step& s : steps)
            {
                t.Key(s.key);
                EXPECT_EQ(level.Hot(), s.hot) << "key " << s.key;
                EXPECT_TRUE(level.IsEntryVisible(size_t(level.Hot()))) << "key " << s.key;
            }
            // The steps ended on the last entry, so the list is at its end, which is where the
            // thumb drag below has to begin.
            EXPECT_EQ(level.ScrollOffset(), level.ScrollLimit());

            // The scroll bar: the thumb dragged to the top, an arrow held (a row at once, more
            // after the delay), the track below the thumb a page.
            FakeClockNow = 1000;
            SetTimerClock(FakeClock);
            const KvPoint grab = Centre(level.ThumbRect());
            WindowScript::MouseDown(w, grab.x, grab.y);
            // Moves up by the whole window height, far past the top of the bar, so the drag has to
            // be held at offset 0.
            WindowScript::MouseMove(w, grab.x, grab.y - r.Height());
            EXPECT_EQ(level.ScrollOffset(), 0);
            // Back at the point of the press the offset is the old one again, so the overshoot
            // before it was not added up.
            WindowScript::MouseMove(w, grab.x, grab.y);
            EXPECT_EQ(level.ScrollOffset(), level.ScrollLimit()) << "the thumb follows the pointer";
            WindowScript::MouseUp(w, grab.x, grab.y);
            EXPECT_TRUE(t.IsOpen()) << "a release on the scroll bar chooses nothing";
            WindowScript::MouseMove(w, grab.x, grab.y - r.Height());
            EXPECT_EQ(level.ScrollOffset(), level.ScrollLimit()) << "released, the thumb stays";

            // A point four pixels into the bar, on the upper arrow.
            const KvPoint up{(bar.left + bar.right) / 2, bar.top + 4};
            WindowScript::MouseDown(w, up.x, up.y);
            EXPECT_EQ(level.ScrollOffset(), level.ScrollLimit() - PopupMenuWindow::kItemHeight);
            // One row went at the press. When the first delay is over a second follows, and from
            // then on one for each shorter repeat: 2 + 3 makes the 5 rows checked below.
            FakeClockNow += PopupMenuWindow::kRepeatDelayMs;
            PumpTimers(FakeClockNow);
            EXPECT_EQ(level.ScrollOffset(), level.ScrollLimit() - 2 * PopupMenuWindow::kItemHeight);
            for (int i = 0; i < 3; ++i)
            {
                FakeClockNow += PopupMenuWindow::kRepeatMs;
                PumpTimers(FakeClockNow);
            }
            EXPECT_EQ(level.ScrollOffset(), level.ScrollLimit() - 5 * PopupMenuWindow::kItemHeight);
            WindowScript::MouseUp(w, up.x, up.y);
            // Time for ten more rows, were the arrow still held.
            FakeClockNow += 10 * PopupMenuWindow::kRepeatMs;
            PumpTimers(FakeClockNow);
            EXPECT_EQ(level.ScrollOffset(), level.ScrollLimit() - 5 * PopupMenuWindow::kItemHeight)
                << "released, it stops";

            // A single event of 60 notches is limited like many small ones, and it brings the list
            // to 0, from where the page step below is measured.
            WindowScript::Wheel(w, middle.x, middle.y, 60 * WHEEL_DELTA);
            EXPECT_EQ(level.ScrollOffset(), 0);
            const KvPoint track{(bar.left + bar.right) / 2,
                                bar.bottom - PopupMenuWindow::kScrollBarWidth - 2};
            WindowScript::MouseDown(w, track.x, track.y);
            WindowScript::MouseUp(w, track.x, track.y);
            // A press on the track moves by the view's height less one row, the same overlap the
            // page keys leave.
            EXPECT_EQ(level.ScrollOffset(), level.ViewRect().Height() - PopupMenuWindow::kItemHeight);
            t.Dismiss();
        });
}

TEST_F(LongListFixture, APressDraggedPastAnEdgeScrollsAndTheReleaseChoosesTheEntryUnderIt)
{
    // The clock is set before the press, so the repeat delay is measured from a known time.
    FakeClockNow = 1000;
    SetTimerClock(FakeClock);
    int32_t expected = 0;
    const int32_t chosen =
        TrackLong(-1,
                  [&](PopupMenuTracker& t)
                  {
                      PopupMenuWindow& level = t.Level(0);
                      Window* w = level.GetWindow();
                      EXPECT_EQ(level.ScrollOffset(), 0) << "nothing checked: the top";
                      // The last entry in view before scrolling; the checks below count the lit
                      // entry from it.
                      const int32_t last = level.LastVisible();
                      const KvPoint on = ClientOf(level, Centre(level.EntryScreenRect(size_t(last))));
                      WindowScript::MouseMove(w, on.x, on.y);
                      WindowScript::MouseDown(w, on.x, on.y);
                      // Past the bottom edge: a row at once, the last row shown lit; moving on there adds
                      // none.
                      const KvPoint below{on.x, w->ClientRect().bottom + 10};
                      // The button stays down and the pointer is now outside the window, below it.
                      WindowScript::MouseMove(w, below.x, below.y);
                      EXPECT_EQ(level.ScrollOffset(), PopupMenuWindow::kItemHeight);
                      EXPECT_EQ(level.Hot(), last + 1);
                      WindowScript::MouseMove(w, below.x, below.y + 5);
                      EXPECT_EQ(level.ScrollOffset(), PopupMenuWindow::kItemHeight);
                      // Held there, it scrolls on after the delay, a row each repeat.
                      FakeClockNow += PopupMenuWindow::kRepeatDelayMs;
                      PumpTimers(FakeClockNow);
                      // One row on crossing the edge, one after the delay and four repeats make
                      // the six rows checked below.
                      for (int i = 0; i < 4; ++i)
                      {
                          FakeClockNow += PopupMenuWindow::kRepeatMs;
                          PumpTimers(FakeClockNow);
                      }
                      EXPECT_EQ(level.ScrollOffset(), 6 * PopupMenuWindow::kItemHeight);
                      EXPECT_EQ(level.Hot(), last + 6);
                      // Back inside it stops; above the top it scrolls back up.
                      WindowScript::MouseMove(w, on.x, on.y);
                      // Ten repeat times pass with the button still down, yet the offset holds,
                      // because the pointer is inside again.
                      FakeClockNow += 10 * PopupMenuWindow::kRepeatMs;
                      PumpTimers(FakeClockNow);
                      EXPECT_EQ(level.ScrollOffset(), 6 * PopupMenuWindow::kItemHeight);
                      WindowScript::MouseMove(w, on.x, -10);
                      // Crossing the top edge takes one row back at once, 6 - 1 = 5, and the lit
                      // entry is the one now at the top of the view, number 5.
                      EXPECT_EQ(level.ScrollOffset(), 5 * PopupMenuWindow::kItemHeight);
                      EXPECT_EQ(level.Hot(), 5);
                      // Released on an entry, that entry is chosen.
                      const KvPoint at = ClientOf(level, Centre(level.EntryScreenRect(20)));
                      WindowScript::MouseMove(w, at.x, at.y);
                      // 1001 + 20 = 1021, whatever entry the press began on.
                      expected = kFirstId + 20;
                      WindowScript::MouseUp(w, at.x, at.y);
                  });
    EXPECT_EQ(chosen, expected);
}

// Every entry of the long list can be chosen with the mouse alone: the wheel brings it into view and a
// click on it chooses it.
TEST_F(LongListFixture, EveryEntryCanBeChosenWithTheMouse)
{
    for (int32_t entry = 0; entry < kLongCount; ++entry)
    {
        const int32_t chosen =
            TrackLong(kLongCount / 2,
                      [entry](PopupMenuTracker& t)
                      {
                          PopupMenuWindow& level = t.Level(0);
                          Window* w = level.GetWindow();
                          // The wheel is turned with the pointer in the middle of the window,
                          // inside the menu however it was placed.
                          const KvPoint middle = Centre(w->ClientRect());
                          // 100 turns of three rows cover far more than 128 entries, so the bound
                          // only keeps an entry that never comes into view from hanging the test.
                          for (int turns = 0; turns < 100 && !level.IsEntryVisible(size_t(entry)); ++turns)
                          {
                              // The list opens at its middle entry, so early entries lie above the
                              // view and need the wheel turned up, late ones below it.
                              const bool up = level.EntryRect(size_t(entry)).top < level.ViewRect().top;
                              WindowScript::Wheel(w, middle.x, middle.y, up ? WHEEL_DELTA : -WHEEL_DELTA);
                          }
                          // Read only after the scrolling, since the entry's place on the screen
                          // moves with the offset.
                          const KvPoint centre = Centre(level.EntryScreenRect(size_t(entry)));
                          ASSERT_TRUE(kScreen.Contains(centre.x, centre.y))
                              << "entry " << entry << " on the screen";
                          const KvPoint p = ClientOf(level, centre);
                          WindowScript::MouseMove(w, p.x, p.y);
                          WindowScript::MouseDown(w, p.x, p.y);
                          WindowScript::MouseUp(w, p.x, p.y);
                      });
        EXPECT_EQ(chosen, kFirstId + entry) << "entry " << entry;
    }
}
