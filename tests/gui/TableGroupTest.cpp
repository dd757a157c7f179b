/*
 * Checks how a CTableGroup keeps its column widths and its cells. Widths live in a list that grows
 * on demand, and cells follow the children that the group inserts itself.
 */
#include "gui/VisualObject.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

TEST(TableGroup, IsATableLayoutGroupWithoutColumnsYet)
{
    CTableGroup table;
    EXPECT_TRUE(table.IsTableLayout());
    EXPECT_TRUE(table.ColumnWidths().empty());
    EXPECT_FALSE(CGroup().IsTableLayout());
}

TEST(TableGroup, SetColumnWidthGrowsTheListToTheColumnAndKeepsEarlierWidths)
{
    struct Step
    {
        int32_t column;
        int32_t width;
        std::vector<int32_t> widths;
    };
    // The steps run on one table, so each expected list builds on the one before. Column 7 on a
    // list of six adds two entries: column 6 as filler 0 and column 7 with 3.
    const Step steps[] = {
        {5, 40, {0, 0, 0, 0, 0, 40}},  // on an empty group: six entries, the first five 0
        {2, 17, {0, 0, 17, 0, 0, 40}}, // inside the list: no growth
        {5, 41, {0, 0, 17, 0, 0, 41}},        {7, 3, {0, 0, 17, 0, 0, 41, 0, 3}},
        {0, -1, {-1, 0, 17, 0, 0, 41, 0, 3}},
    };
    CTableGroup table;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.column);
        table.SetColumnWidth(step.column, step.width);
        EXPECT_EQ(table.ColumnWidths(), step.widths);
    }
}

TEST(TableGroup, NegativeColumnIsRefusedAndChangesNothing)
{
    CTableGroup table;
    table.SetColumnWidth(1, 9);
    // The refusal has to come before the list is touched, so {0, 9} is still there afterwards.
    EXPECT_THROW(table.SetColumnWidth(-1, 5), std::out_of_range);
    EXPECT_EQ(table.ColumnWidths(), (std::vector<int32_t>{0, 9}));
}

TEST(TableGroup, ChildrenInsertedByTheGroupAreCellsAndLeaveWhenDestroyed)
{
    CTableGroup table;
    auto* a = new CVisualOb;
    auto* b = new CVisualOb;
    table.InsertChild(a);
    // Inserting the same child again adds neither a child nor a cell. AddChild then links b
    // without a cell, which makes two children but one cell.
    table.InsertChild(a);
    table.AddChild(b);
    EXPECT_EQ(table.Children().size(), 2u);
    EXPECT_EQ(table.CellCount(), 1u) << "one cell per child, and only for the group's own insertion";
    EXPECT_EQ(a->GetParent(), &table);
    delete a;
    EXPECT_EQ(table.Children().size(), 1u);
    EXPECT_EQ(table.CellCount(), 0u);

    // A child moved to another parent leaves the first.
    CGroup other;
    other.InsertChild(b);
    EXPECT_TRUE(table.Children().empty());
    EXPECT_EQ(b->GetParent(), &other);
}
