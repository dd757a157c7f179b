/*
 * Blocks of known size are laid out in grid groups and compared with exact rectangles, and then
 * the titled box is shown in a window to check its clicks, size and pixels. A group works in two
 * steps: Measure settles the row heights and the wanted size, and SetRect hands out spare room and
 * places the children, so the tests call them in that order. The PanelBox fixture installs a skin
 * with a lines picture and a title font before a box is shown. Skins are shared by the whole
 * process, so it deletes them again afterwards.
 */
#include "panel/CPanelBoxWnd.h"

#include "PanelRoot.h"
#include "ReferenceImage.h"
#include "catalogue/InterfaceObject.h"
#include "catalogue/ModuleRegistry.h"
#include "gui/PanelView.h"
#include "gui/Skins.h"
#include "gui/VisualObject.h"
#include "shell/LoadTimeRegistrations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

// Grid layout of panel groups, and the titled "Panel Group2" box.

namespace
{
// A coloured block of a natural size. A shrinkable one measures as high as it is offered, down to its
// smallest height.
class Block : public CPaintObject
{
public:
    // A negative smallest marks a block of fixed height. From 0 upwards it is the lower limit for
    // a block that gives way when less height is offered.
    Block(CSize natural, uint32_t flags, COLORREF colour = RGB(0x40, 0x80, 0xC0), int32_t smallest = -1)
        : m_natural(natural), m_smallest(smallest), m_colour(colour)
    {
        SetFlags(flags, true);
    }
    CSize Measure(int32_t /*maxWidth*/, int32_t maxHeight) override
    {
        // For a natural height of 40 and a smallest of 12, an offer of 500 gives 40, an offer of
        // 30 gives 30 and an offer of 5 gives 12.
        const int32_t h = m_smallest >= 0 ? std::clamp(maxHeight, m_smallest, m_natural.cy) : m_natural.cy;
        return ClampMeasuredSize(m_natural.cx, h, m_natural.cx, h, m_natural.cx, h);
    }
    void OnPaint(CDC& dc) override { dc.FillSolidRect(GetClientRect(), m_colour); }
    // Changes only what the next Measure returns. A group around the block hears nothing of it
    // until the block's rectangle is set.
    void Grow(CSize natural) { m_natural = natural; }

private:
    CSize m_natural;
    int32_t m_smallest;
    COLORREF m_colour;
};

struct Cell
{
    int32_t row, column;
    CSize size;
    uint32_t flags;
    int32_t smallest = -1;
};

// A group of blocks as `cells` describe, owned by the caller.
std::unique_ptr<CGroup> MakeGroup(const std::vector<Cell>& cells, std::vector<Block*>& blocks)
{
    auto group = std::make_unique<CGroup>();
    for (const Cell& c : cells)
    {
        // Blocks are collected in the order of the cells, so blocks[i] always belongs to cells[i]
        // and can be compared with the expected list by index.
        blocks.push_back(new Block(c.size, c.flags, RGB(0x40, 0x80, 0xC0), c.smallest));
        group->AddItem(blocks.back(), c.row, c.column);
    }
    return group;
}
} // namespace

TEST(PanelGroup, MeasureAddsTheGapsAfterEveryRowAndColumnAndShrinksOnlyTheStretchRow)
{
    // Every column adds a gap of 2 and every row a gap of 4, the last ones included. One column of
    // 30 is thus 32 wide, and rows of 10 and 15 give 10 + 4 + 15 + 4 = 33. Two columns of 30 and
    // 20 give 54.
    const struct
    {
        const char* what;
        std::vector<Cell> cells;
        CSize offered;
        CSize measured;
        std::vector<int32_t> rows;
    } cases[] = {
        {"one column of two rows",
         {{0, 0, {30, 10}, 0}, {1, 0, {20, 15}, 0}},
         {500, 500},
         {32, 33},
         {10, 15}},
        {"two columns, the taller cell sets the row",
         {{0, 0, {30, 10}, 0}, {0, 1, {20, 25}, 0}},
         {500, 500},
         {54, 29},
         {25}},
        {"offered less: the stretch row gives way",
         {{0, 0, {30, 10}, 0}, {1, 0, {30, 40}, kVisFillHeight, 12}},
         {500, 30},
         {32, 30},
         {10, 12}},
        {"but never below what its items need at that height",
         {{0, 0, {30, 10}, 0}, {1, 0, {30, 40}, kVisFillHeight, 20}},
         {500, 30},
         {32, 38},
         {10, 20}},
        {"without a stretch row nothing gives way",
         {{0, 0, {30, 10}, 0}, {1, 0, {30, 40}, 0}},
         {500, 30},
         {32, 58},
         {10, 40}},
        {"an empty group", {}, {500, 500}, {0, 0}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<Block*> blocks;
        std::unique_ptr<CGroup> group = MakeGroup(c.cells, blocks);
        // With 30 offered, the fixed row and both gaps use 10 + 4 + 4 = 18, which leaves 12 for
        // the stretch row. A block that needs at least 20 keeps its 20, and the group comes out at
        // 38, higher than it was offered.
        EXPECT_EQ(group->Measure(c.offered.cx, c.offered.cy), c.measured);
        EXPECT_EQ(group->GetMeasuredSize(), c.measured);
        EXPECT_EQ(group->RowHeights(), c.rows);
    }
}

TEST(PanelGroup, SpareRoomGoesToTheOnlyColumnOrTheStretchColumnAndRow)
{
    // In a group 100 wide a single column gets 100 - 2 = 98, so a centred block of 30 starts at
    // (98 - 30) / 2 = 34. With two columns the second starts at 32 and, if it stretches, ends at
    // 98. In a group 68 high the stretch row gets 68 - 10 - 4 - 4 = 50, from 14 to 64.
    const struct
    {
        const char* what;
        std::vector<Cell> cells;
        CSize size;
        std::vector<CRect> placed;
    } cases[] = {
        {"one column takes all spare width though no child fills it, and a child stays at its left",
         {{0, 0, {30, 10}, 0}, {1, 0, {20, 10}, kVisFillWidth}},
         {100, 28},
         {{0, 0, 30, 10}, {0, 14, 98, 24}}},
        {"centred in the widened column", {{0, 0, {30, 10}, kVisCentred}}, {100, 14}, {{34, 0, 64, 10}}},
        {"two columns: the stretch column takes it",
         {{0, 0, {30, 10}, 0}, {0, 1, {20, 10}, kVisFillWidth}},
         {100, 14},
         {{0, 0, 30, 10}, {32, 0, 98, 10}}},
        {"two columns and no stretch column: nobody grows",
         {{0, 0, {30, 10}, 0}, {0, 1, {20, 10}, 0}},
         {100, 14},
         {{0, 0, 30, 10}, {32, 0, 52, 10}}},
        {"a shorter child is centred in its row unless it fills the row",
         {{0, 0, {30, 40}, 0}, {0, 1, {20, 10}, 0}, {0, 2, {20, 10}, kVisFillHeight}},
         {200, 44},
         {{0, 0, 30, 40}, {32, 15, 52, 25}, {54, 0, 74, 40}}},
        {"spare height goes to the stretch row",
         {{0, 0, {30, 10}, 0}, {1, 0, {30, 10}, kVisFillHeight}},
         {32, 68},
         {{0, 0, 30, 10}, {0, 14, 30, 64}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<Block*> blocks;
        std::unique_ptr<CGroup> group = MakeGroup(c.cells, blocks);
        // The generous offer lets each row take its natural height first; SetRect then spreads
        // only what exceeds that.
        group->Measure(20000, 20000);
        // The group sits at (5, 5) while the expected rectangles start at 0, which shows that
        // children are placed in the group's own coordinates.
        group->SetRect({5, 5, 5 + c.size.cx, 5 + c.size.cy});
        ASSERT_EQ(blocks.size(), c.placed.size());
        for (size_t i = 0; i < blocks.size(); ++i)
            EXPECT_EQ(blocks[i]->GetRect(), c.placed[i]) << "block " << i;
        EXPECT_EQ(group->GetRect(), (CRect{5, 5, 5 + c.size.cx, 5 + c.size.cy}));
    }
}

TEST(PanelGroup, InsertingAFirstRowMovesTheOthersDownAndStackingContinuesAfterThem)
{
    CGroupStack stack;
    std::vector<Block*> blocks;
    for (int i = 0; i < 3; ++i)
    {
        blocks.push_back(new Block({10, 10}, 0));
        stack.AddChild(blocks.back());
    }
    auto* first = new Block({10, 10}, 0);
    // The rows 0, 1 and 2 become 1, 2 and 3, so the next AddChild continues with row 4.
    stack.InsertItemFirst(first);
    auto* last = new Block({10, 10}, 0);
    stack.AddChild(last);
    std::vector<int32_t> rows;
    for (const CGroup::group_item& item : stack.Items())
        rows.push_back(item.row);
    EXPECT_EQ(rows, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(stack.Items().front().child, first);
    EXPECT_EQ(stack.RowCount(), 5);

    // A child that goes leaves its cell; the rows of the others stay.
    delete blocks[1];
    // The deleted block began in row 1 and was pushed to row 2 by the insertion, so 2 is the
    // number missing below. The pointer in blocks[1] is dead from here on.
    rows.clear();
    for (const CGroup::group_item& item : stack.Items())
        rows.push_back(item.row);
    EXPECT_EQ(rows, (std::vector<int32_t>{0, 1, 3, 4}));
    EXPECT_EQ(stack.Children().size(), 4u);

    CGroup empty;
    empty.InsertItemFirst(new Block({10, 10}, 0));
    EXPECT_EQ(empty.RowCount(), 1) << "a first row of an empty group is row 0";
}

TEST(PanelGroup, AChildThatChangesSizeLaysTheGroupOutAgain)
{
    std::vector<Block*> blocks;
    std::unique_ptr<CGroup> group = MakeGroup({{0, 0, {30, 10}, 0}, {1, 0, {30, 10}, 0}}, blocks);
    EXPECT_TRUE(group->HasFlags(kVisSizeFollowsChild | kVisRightClickToParent));
    const CSize size = group->Measure(20000, 20000);
    group->SetRect({0, 0, size.cx, size.cy});
    EXPECT_EQ(blocks[1]->GetRect(), (CRect{0, 14, 30, 24}));
    blocks[0]->Grow({30, 30});
    // Setting the child's rectangle is what makes the group lay itself out again. The height
    // becomes 30 + 4 + 10 + 4 = 48 and the second row starts at 34, while the width stays 30 + 2 =
    // 32.
    blocks[0]->SetRect({0, 0, 30, 30});
    EXPECT_EQ(group->GetRect(), (CRect{0, 0, 32, 48}));
    EXPECT_EQ(blocks[1]->GetRect(), (CRect{0, 34, 30, 44})) << "the second row moved below the grown first";
}

TEST(PanelGroup, FocusGoesToTheChildOfTheLowestTabOrderElseToTheGroup)
{
    // A tab order of -1 keeps a child out of the choice. Of -1, 3, 1 and 2 the lowest that remains
    // is 1, at index 2; if nothing remains, the group takes the focus itself.
    const struct
    {
        std::vector<int32_t> tabOrders;
        int32_t focused; // index of the child, -1 for the group itself
    } cases[] = {
        {{-1, 3, 1, 2}, 2},
        {{0, 0}, 0}, // the first of equals
        {{-1, -1}, -1},
        {{}, -1},
    };
    for (const auto& c : cases)
    {
        CGroup group;
        std::vector<Block*> blocks;
        for (int32_t order : c.tabOrders)
        {
            blocks.push_back(new Block({10, 10}, 0));
            blocks.back()->SetTabOrder(order);
            group.AddItem(blocks.back(), int32_t(blocks.size()) - 1, 0);
        }
        group.SetFocus();
        const CVisualOb* expected =
            c.focused < 0 ? static_cast<CVisualOb*>(&group) : blocks[size_t(c.focused)];
        EXPECT_EQ(CVisualOb::GetFocused(), expected) << c.tabOrders.size() << " children";
        // The focused object is shared state, while this group ends with the pass, so the focus is
        // given up before it could point to a destroyed object.
        CVisualOb::GetFocused()->KillFocus();
    }
    CGroup group;
    for (int32_t order : {2, 5, 1})
    {
        auto* block = new Block({10, 10}, 0);
        block->SetTabOrder(order);
        group.AddChild(block);
    }
    EXPECT_EQ(CGroup::ChildByTabOrder(group, true)->GetTabOrder(), 5) << "Shift looks for the highest";
}

namespace
{
// A 21 x 21 frame whose corners are drawn in four colours (one-pixel cross of white between them), a
// 3-pixel wide strip to its right and a 3-pixel high strip below it; line ends 4 pixels long.
CAnimBitmap* LinesImage()
{
    constexpr int32_t kFrame = 21;
    constexpr int32_t kThick = 3;
    const int32_t w = kFrame + kThick;
    const int32_t h = kFrame + kThick;
    std::vector<uint32_t> pixels(size_t(w) * size_t(h), 0xFF000000u);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            // The 3 x 3 corner where the two strips would meet belongs to neither and keeps this
            // starting value.
            uint32_t p = 0xFF000000u;
            if (x < kFrame && y < kFrame)
            {
                // Column and row 10 halve the 21-pixel frame, leaving four corner pictures of 10 x
                // 10.
                if (x == 10 || y == 10)
                    p = 0x00FFFFFF;
                else
                    p = x < 10 ? (y < 10 ? 0x00FF0000 : 0x0000FF00) : (y < 10 ? 0x000000FF : 0x00FFFF00);
            }
            else if (y >= kFrame && x < kFrame)
                p = x < 4 ? 0x00FF00FF : (x >= kFrame - 4 ? 0x0000FFFF : 0x00C0C0C0); // end, start, middle
            else if (x >= kFrame && y < kFrame)
                p = 0x00808080;
            pixels[size_t(y) * size_t(w) + size_t(x)] = p;
        }
    auto* image = new CAnimBitmap(L"lines", CSkinBitmap::kColour);
    image->SetPixels(w, h, std::move(pixels));
    // The frame covers only 21 of the 24 pixels each way; the strips for the lines lie outside it,
    // to the right and below.
    image->m_frameSize = {kFrame, kFrame};
    // Has to match the ends painted above, x < 4 and x >= 17 in the lower strip. Between them lies
    // the repeating grey 0x00C0C0C0 that the test of the empty title looks for.
    image->m_segmentCount = 4; // line_end_length
    image->m_lastFrame = 0;
    return image;
}

class PanelBox : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The skin is complete before any box is shown, since a box without the lines picture does
        // not become visible.
        auto skin = std::make_unique<SkinInfo>(&SkinManager::Instance());
        skin->SetName(L"default");
        if (withLines)
            skin->AddImage(LinesImage());
        skin->AddFont(std::make_unique<SkinFontInfo>(L"panel_group", L"sans", 12, RGB(0xFF, 0xFF, 0xFF)));
        SkinManager::Instance().AddSkin(std::move(skin));
        host = Window::CreateTopLevel({200, 120}, nullptr);
        root = std::make_unique<PanelRoot>(host);
        view = new CMyView;
        root->AddOwnedChild(view);
        root->SetRect({0, 0, 200, 120});
        view->SetRect({0, 0, 200, 120});
        root->Show();
    }
    void TearDown() override
    {
        // The root leaves before its host window, and the skins are deleted only when no box that
        // might use them is left.
        root->Hide();
        root.reset();
        Window::Destroy(host);
        SkinManager::Instance().DeleteAll();
        EXPECT_EQ(Window::LiveCount(), 0u);
    }

    CPanelBoxWnd* PlaceBox(const std::wstring& text, CRect r)
    {
        auto* box = new CPanelBoxWnd;
        // Text and rectangle are set before Show, and the pending paint is carried out at once, so
        // a capture after this call shows the finished box.
        box->TextPin().SetValueFromText(text);
        view->AddChild(box);
        box->SetRect(r);
        box->Show();
        host->PaintPending();
        return box;
    }

    // Read only by SetUp. A test that changes it has to tear the fixture down and call SetUp again
    // for it to take effect.
    bool withLines = true;
    Window* host = nullptr;
    std::unique_ptr<PanelRoot> root;
    CMyView* view = nullptr;
};
} // namespace

TEST_F(PanelBox, OnlyTheBorderBandTakesClicks)
{
    CPanelBoxWnd* box = PlaceBox(L"Filter", {10, 10, 110, 70});
    ASSERT_TRUE(box->IsVisible());
    // A quarter of the title font's height, read from the skin because it depends on the font that
    // was actually found.
    const int32_t d =
        SkinManager::Instance().FindSkin(L"default")->FindFont(L"panel_group")->GetAverageCharSize().cy / 4;
    // Inner area: the client shrunk by t + 4 = 7 across and 7 + d down, moved down by d.
    const struct
    {
        CPoint at;
        bool taken;
    } cases[] = {
        {{50, 30}, false},                          // the middle of the box
        {{1, 30}, true},                            // the left border
        {{98, 30}, true},                           // the right border
        {{50, 0}, true},                            // the title band
        {{50, 59}, true},                           // the bottom border
        {{7, 7 + 2 * d}, false},                    // the inner area's top-left corner
        {{6, 7 + 2 * d}, true},  {{50, 60}, false}, // outside the box
    };
    // For this box of 100 x 60 the inner area runs from 7 to 93 across and from 7 + 2d to 53 down.
    // So x = 7 at its top edge falls through and x = 6 is taken, while y = 59 is the last row of
    // the box.
    for (const auto& c : cases)
        EXPECT_EQ(box->ContainsPoint(c.at.x, c.at.y), c.taken) << c.at.x << ", " << c.at.y;
    // The box stands at (10, 10) in the view, so 10 is added to turn its own coordinates into the
    // view's.
    EXPECT_NE(view->HitTest(50 + 10, 30 + 10), box) << "a click in the middle reaches what lies beneath";
}

TEST_F(PanelBox, MeasureHoldsTheOfferedSizeBetweenSixteenAndItsLimits)
{
    CPanelBoxWnd box;
    // Width and height are limited separately: 500 x 500 is cut to 100 x 60, 5 x 5 is raised to 16
    // x 16, and 70 x 40 lies between and is kept.
    EXPECT_EQ(box.Measure(500, 500), (CSize{100, 60}));
    EXPECT_EQ(box.Measure(5, 5), (CSize{16, 16}));
    EXPECT_EQ(box.Measure(70, 40), (CSize{70, 40}));
    EXPECT_EQ(box.GetFlags() & 0xD32u, 0xD32u);
}

TEST_F(PanelBox, AnEmptyTitleDrawsAnUnbrokenTopLine)
{
    PlaceBox(L"", {10, 10, 110, 70});
    const WindowScript::Image picture = WindowScript::Capture(host);
    const int32_t d =
        SkinManager::Instance().FindSkin(L"default")->FindFont(L"panel_group")->GetAverageCharSize().cy / 4;
    // The box starts at the client's top shifted by t / 2 + d and d: y = 10 + 1 + 2d.
    const int32_t top = 10 + 1 + 2 * d;
    // Runs from x = 21 to 98, leaving out the 10-pixel corners at both ends. A title would
    // interrupt the line somewhere in this stretch.
    for (int32_t x = 10 + 1 + 10; x < 10 + 99 - 10; ++x)
        ASSERT_EQ(picture.At(x, top), 0x00C0C0C0u) << "the repeating part at x " << x;
}

TEST_F(PanelBox, WithoutTheLinesImageTheBoxStaysHidden)
{
    // SetUp has already run with the lines picture, so everything it made is taken down and built
    // again without it. TearDown later cleans up the second set.
    SkinManager::Instance().DeleteAll();
    withLines = false;
    root->Hide();
    root.reset();
    Window::Destroy(host);
    SetUp();
    CPanelBoxWnd* box = PlaceBox(L"Filter", {10, 10, 110, 70});
    EXPECT_FALSE(box->IsVisible());
}

TEST_F(PanelBox, PictureOfAGroupWithLinesAndTwoBoxes)
{
    auto* group = new CGroup;
    group->SetDrawLines(true, true);
    group->AddItem(new Block({30, 20}, 0, RGB(0xC0, 0x40, 0x40)), 0, 0);
    group->AddItem(new Block({20, 10}, kVisCentred, RGB(0x40, 0xC0, 0x40)), 0, 1);
    // Nothing goes into row 1, column 0, so the picture also covers a grid with an empty cell.
    group->AddItem(new Block({20, 10}, kVisFillWidth, RGB(0x40, 0x40, 0xC0)), 1, 1);
    view->AddChild(group);
    const CSize size = group->Measure(20000, 20000);
    // The group is made 10 pixels wider than measured, which gives the column with the
    // kVisFillWidth block spare room to take.
    group->SetRect({120, 10, 120 + size.cx + 10, 10 + size.cy});
    group->Show();
    PlaceBox(L"", {10, 70, 110, 110});
    PlaceBox(L"Filter", {10, 10, 110, 60});
    host->PaintPending();
    EXPECT_TRUE(reference_image::Matches(WindowScript::Capture(host), "panel_groups", 0.05));
}

TEST(PanelGroupRegistration, PanelGroup2HasOneTextPin)
{
    // Find would not know the type before the registrations have run, and the tests may run singly
    // or in a different order.
    RunLoadTimeRegistrations();
    Module_Info* type = ModuleRegistry::Instance().Find(L"Panel Group2");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->GetGroupName(), L"Controls");
    ASSERT_EQ(type->GuiPins().size(), 1u);
    const InterfaceObject* text = type->FindGuiPin(0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetName(), L"Text");
    EXPECT_EQ(text->GetDirection(), 0);
    EXPECT_EQ(text->GetDatatype(), 1);
    EXPECT_EQ(text->GetDefault(), L"Group");
    // The object is created without a parent, so the test owns it and the smart pointer deletes
    // it.
    std::unique_ptr<CVisualOb> made(type->CreateGuiObject());
    EXPECT_NE(dynamic_cast<CPanelBoxWnd*>(made.get()), nullptr);
}
