/*
 * Checks where a combo box's list opens, how keys, wheel and pointer move through its rows, and
 * how the popup window shows it. DropDownList::Place works on rectangles alone, while CComboBox
 * keeps the selection, the first visible row, the lit row and the list's top relative to the
 * field. Show joins the two: it places the popup by the screen area and writes the list's top and
 * the number of rows that fit back into the box. Input on the popup goes to the field's window in
 * the field's coordinates, so the box has to know where its list lies.
 */
#include "platform/windows/DropDownList.h"

#include "platform/windows/PopupMenuWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// When neither side has room, the side with more wins and the list is cut to it: a field at 400 to
// 420 has 400 pixels above and 60 below, so a list of 450 becomes 0 to 400. Sideways the list is
// moved and never cut: 100 wide at 600 on a 640 screen, it starts at 540. One wider than the area
// keeps the area's left edge and runs past the right one. An empty area sets no bounds.
TEST(DropDownListPlace, BelowTheFieldUnlessOnlyAboveHasRoomAndAlwaysInsideSideways)
{
    const KvRect screen{0, 0, 640, 480};
    const struct
    {
        const char* what;
        KvRect field;
        KvSize size;
        KvRect area;
        KvRect placed;
    } cases[] = {
        {"room below", {100, 100, 200, 120}, {100, 80}, screen, {100, 120, 200, 200}},
        {"exactly room below", {100, 380, 200, 400}, {100, 80}, screen, {100, 400, 200, 480}},
        {"no room below: above", {100, 420, 200, 440}, {100, 80}, screen, {100, 340, 200, 420}},
        {"neither: below with more room, cut", {100, 60, 200, 80}, {100, 450}, screen, {100, 80, 200, 480}},
        {"neither: above with more room, cut", {100, 400, 200, 420}, {100, 450}, screen, {100, 0, 200, 400}},
        {"past the right edge", {600, 100, 700, 120}, {100, 80}, screen, {540, 120, 640, 200}},
        {"past the left edge", {-30, 100, 70, 120}, {100, 80}, screen, {0, 120, 100, 200}},
        {"wider than the area: its left edge", {10, 100, 110, 120}, {700, 80}, screen, {0, 120, 700, 200}},
        {"a screen not at the origin",
         {100, -20, 200, 0},
         {100, 80},
         {-50, -100, 590, 30},
         {100, -100, 200, -20}},
        {"no area: below", {100, 420, 200, 440}, {100, 80}, {}, {100, 440, 200, 520}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DropDownList::Place(c.field, c.size, c.area), c.placed) << c.what;
}

namespace
{
// Rows are 10 high and at most four show, so a list of three is 32 high with its one-pixel frame
// at top and bottom, and a list of ten can scroll no further than top row 6.
CComboBox Colours(int32_t count, int32_t selected)
{
    CComboBox box;
    box.SetFieldHeight(20);
    box.SetItemHeight(10);
    box.SetMaxDropRows(4);
    for (int32_t i = 0; i < count; ++i)
        box.AddString(L"entry " + std::to_wstring(i));
    box.SetCurSel(selected);
    return box;
}
} // namespace

TEST(ComboBoxKeys, ArrowsPagesHomeEndAndTheWheelMoveTheSelectionAndKeepItInView)
{
    using O = CComboBox::Outcome;
    CComboBox box = Colours(10, 0);
    box.ShowDropDown(true);
    // Each step starts from the state the one before it left, so their order matters. The view
    // scrolls only as far as it must: a page down goes from row 1 to 4, and top row 1 is the first
    // that shows row 4. Three notches up from row 8 reach row 5, which lies above top row 6, so
    // the top follows to 5. The quarter notch still moves a whole row.
    const struct
    {
        uint32_t key; // 0: a wheel turn of `delta`
        int32_t delta;
        int32_t selected;
        int32_t top;
        O outcome;
    } steps[] = {
        {VK_DOWN, 0, 1, 0, O::selectionChanged},
        {VK_NEXT, 0, 4, 1, O::selectionChanged}, // a list less one row
        {VK_END, 0, 9, 6, O::selectionChanged},
        {VK_DOWN, 0, 9, 6, O::nothing}, // held at the last
        {VK_NEXT, 0, 9, 6, O::nothing},
        {0, WHEEL_DELTA, 8, 6, O::selectionChanged},      // up a notch
        {0, 3 * WHEEL_DELTA, 5, 5, O::selectionChanged},  // three notches
        {0, -WHEEL_DELTA, 6, 5, O::selectionChanged},     // down
        {0, -WHEEL_DELTA / 4, 7, 5, O::selectionChanged}, // a fine wheel's part of a notch
        {VK_PRIOR, 0, 4, 4, O::selectionChanged},
        {VK_HOME, 0, 0, 0, O::selectionChanged},
        {VK_UP, 0, 0, 0, O::nothing},
        {0, WHEEL_DELTA, 0, 0, O::nothing},
        {VK_LEFT, 0, 0, 0, O::nothing},
    };
    for (const auto& s : steps)
    {
        const O outcome = s.key != 0 ? box.DefaultKey(s.key) : box.DefaultWheel(s.delta);
        EXPECT_EQ(outcome, s.outcome) << s.key << " " << s.delta;
        EXPECT_EQ(box.GetCurSel(), s.selected) << s.key << " " << s.delta;
        EXPECT_EQ(box.GetTopIndex(), s.top) << s.key << " " << s.delta;
        EXPECT_TRUE(box.GetDroppedState()) << "moving never closes the list";
    }
    // The pointer has lit no other row, so Return has nothing new to choose and only closes the
    // list.
    EXPECT_EQ(box.DefaultKey(VK_RETURN), O::toggled);
    EXPECT_FALSE(box.GetDroppedState());
    EXPECT_EQ(box.DefaultKey(VK_END), O::selectionChanged) << "closed, the keys move the selection too";
    EXPECT_EQ(box.GetCurSel(), 9);

    // With no entries there is no row to move to, so even Home and End must report nothing.
    CComboBox empty = Colours(0, -1);
    for (uint32_t key : {VK_DOWN, VK_END, VK_HOME, VK_NEXT})
        EXPECT_EQ(empty.DefaultKey(key), O::nothing) << key;
    EXPECT_EQ(empty.DefaultWheel(-WHEEL_DELTA), O::nothing);
}

TEST(ComboBoxKeys, RowsOfAListAboveTheFieldAreFoundThere)
{
    using O = CComboBox::Outcome;
    CComboBox box = Colours(3, 0);
    const CSize client{60, 20};
    ASSERT_EQ(box.DefaultPress(5, 5, client), O::toggled);
    EXPECT_EQ(box.GetListTop(), 20) << "below the field unless placed";
    // The list's top is measured from the field's top edge, so minus its own height of 32 puts its
    // lower edge right on the field.
    box.SetListTop(-box.ListHeight());
    // Rows start inside the frame: row 2 covers -32 + 1 + 20 ... 29.
    EXPECT_EQ(box.DefaultPress(5, -32 + 1 + 25, client), O::selectionChanged);
    // The press was at -6 and the rows begin at -31, which is 25 pixels into them, so it falls in
    // row 2.
    EXPECT_EQ(box.GetCurSel(), 2);
    // Choosing the row closed the list, so this press on the field opens it again, and the earlier
    // place above must not carry over.
    box.DefaultPress(5, 5, client);
    EXPECT_EQ(box.GetListTop(), 20) << "dropping again starts below";
    box.SetListTop(-box.ListHeight());
    // In a list below the field, 25 would fall in row 0, which covers 21 to 30. With the list
    // above, the press hits no row, so it closes the list and the selection stays.
    EXPECT_EQ(box.DefaultPress(5, 25, client), O::toggled) << "where the list would lie below: outside";
    EXPECT_EQ(box.GetCurSel(), 2);
}

TEST(ComboBoxKeys, ThePointerLightsARowThatEnterTakesAndEscapeLeaves)
{
    using O = CComboBox::Outcome;
    const CSize client{60, 20};
    for (const uint32_t key : {uint32_t(VK_RETURN), uint32_t(VK_ESCAPE)})
    {
        CComboBox box = Colours(3, 0);
        box.DefaultPress(5, 5, client);
        EXPECT_EQ(box.GetHotIndex(), 0) << "the selection is lit when the list opens";
        // The list's top at 20 and its frame put row 0 at 21, so 25 pixels further is row 2. The
        // answer is true only when another row becomes lit, not whenever the pointer is over one.
        EXPECT_TRUE(box.TrackPointer(5, 21 + 25, client)) << "over row 2";
        EXPECT_FALSE(box.TrackPointer(5, 21 + 22, client)) << "the same row";
        EXPECT_FALSE(box.TrackPointer(5, 5, client)) << "over the field: the row stays lit";
        // The client is 60 wide, so 70 is beside the list although its height matches row 0.
        EXPECT_FALSE(box.TrackPointer(70, 21 + 5, client)) << "beside the list";
        EXPECT_EQ(box.GetHotIndex(), 2);
        EXPECT_EQ(box.GetCurSel(), 0) << "lighting chooses nothing";
        // Return takes lit row 2 in place of selected row 0 and so reports a changed selection;
        // Escape drops the lit row and reports only the closing.
        EXPECT_EQ(box.DefaultKey(key), key == VK_RETURN ? O::selectionChanged : O::toggled) << key;
        EXPECT_EQ(box.GetCurSel(), key == VK_RETURN ? 2 : 0) << key;
        EXPECT_FALSE(box.TrackPointer(5, 21 + 5, client)) << "closed: nothing is lit";
    }
}

namespace
{
// The field's window: logs what reaches it, in its own coordinates.
struct FieldLog : WindowClient
{
    void OnLButtonDown(Window&, uint32_t, int32_t x, int32_t y) override
    {
        log.push_back("down " + std::to_string(x) + "," + std::to_string(y));
    }
    bool OnMouseWheel(Window&, int32_t delta, bool, int32_t, int32_t) override
    {
        log.push_back("wheel " + std::to_string(delta));
        return true;
    }
    std::vector<std::string> log;
};
} // namespace

TEST(DropDownListWindow, OpensInTheScreenAreaAboveWhenNeededAndHandsItsInputToTheField)
{
    // A 200 x 100 screen; the field sits 10 pixels above its bottom.
    SetMenuScreenArea([](Window*) { return KvRect{0, 0, 200, 100}; });
    FieldLog fieldLog;
    Window* top = Window::CreateTopLevel({200, 100}, nullptr);
    // Only 10 pixels lie below the field and the list needs 32, so it has to open above, from 38
    // to 70.
    Window* field = Window::Create(top, {20, 70, 80, 90}, &fieldLog, 1);
    CComboBox box = Colours(3, 1);
    box.ShowDropDown(true);
    {
        // The inner block ends the list's life before the windows are counted below.
        DropDownList list(box);
        list.Show(field, box);
        Window* popup = list.GetWindow();
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(popup->Rect(), (KvRect{20, 70 - box.ListHeight(), 80, 70})) << "above the field";
        EXPECT_EQ(box.GetListTop(), -box.ListHeight());

        // The list's picture: its frame, and the selected row highlighted.
        const WindowScript::Image screen = WindowScript::CaptureScreen({20, 38, 80, 70});
        EXPECT_EQ(screen.At(30, 0), 0x00404040u) << "the frame";
        // Past the frame's one pixel and the 10 of row 0, five more reach the middle of row 1; 58
        // is the last column inside the frame.
        EXPECT_EQ(screen.At(58, 1 + 10 + 5), 0x003399FFu) << "row 1 selected";
        EXPECT_EQ(screen.At(58, 1 + 5), 0x00FFFFFFu);

        WindowScript::MouseDown(popup, 10, 15);
        WindowScript::Wheel(popup, 10, 15, WHEEL_DELTA);
        // The popup's top is at 38 and the field's at 70, so 15 in the popup is 15 + 38 - 70 = -17
        // for the field. Both left edges are at 20, so 10 stays 10.
        EXPECT_EQ(fieldLog.log, (std::vector<std::string>{"down 10,-17", "wheel 120"}));
        list.Close();
        EXPECT_EQ(list.GetWindow(), nullptr);

        // A screen with room for one row above the field and less below: one row, the selection's.
        SetMenuScreenArea([](Window*) { return KvRect{0, 50, 200, 100}; });
        list.Show(field, box);
        ASSERT_NE(list.GetWindow(), nullptr);
        // There are now 20 pixels above the field and 10 below, so above wins. Without the frame
        // 18 are left, enough for one whole row, and the popup shrinks to 12 pixels instead of
        // showing part of a second.
        EXPECT_EQ(list.GetWindow()->Rect(), (KvRect{20, 58, 80, 70}));
        EXPECT_EQ(box.VisibleRows(), 1);
        // With a single visible row, the list must scroll to the selected row 1 or the selection
        // would be out of sight.
        EXPECT_EQ(box.GetTopIndex(), 1);
    }
    EXPECT_EQ(Window::LiveCount(), 2u) << "the list's window goes with it";
    // The screen area function is shared state, so it is reset or later tests would place their
    // popups on this small screen.
    SetMenuScreenArea(nullptr);
    Window::Destroy(top);
}
