#include "engine/PlugConnectionList.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace
{
// Stand-ins: the list only keeps the pointers.
UPlugConnection* Wire(int n)
{
    return reinterpret_cast<UPlugConnection*>(static_cast<uintptr_t>(0x1000 + 0x10 * n));
}

std::vector<UPlugConnection*> Contents(const PlugConnectionList& list)
{
    return {list.begin(), list.end()};
}

// Pushes wires 0 .. n-1; returns them in order, to compare with.
std::vector<UPlugConnection*> Fill(PlugConnectionList& list, int n)
{
    std::vector<UPlugConnection*> wires;
    for (int i = 0; i < n; ++i)
    {
        list.push_back(Wire(i));
        wires.push_back(Wire(i));
    }
    return wires;
}
} // namespace

// Filling past the first wire moves the list to the heap with its order intact, and erasing from the
// front, middle or back keeps the others in order, through the inline and the heap form alike.
TEST(PlugConnectionList, KeepsOrderThroughGrowthAndErase)
{
    struct Row
    {
        int filled;
        int erased; // position erased
    };
    const Row rows[] = {{1, 0}, {2, 0}, {2, 1}, {3, 1}, {5, 0}, {5, 2}, {5, 4}, {9, 8}};
    for (const Row& row : rows)
    {
        PlugConnectionList list;
        std::vector<UPlugConnection*> expected = Fill(list, row.filled);
        EXPECT_EQ(Contents(list), expected) << row.filled;
        EXPECT_EQ(list.front(), expected.front());
        EXPECT_EQ(list.back(), expected.back());
        list.erase(list.begin() + row.erased);
        expected.erase(expected.begin() + row.erased);
        EXPECT_EQ(Contents(list), expected) << row.filled << " less " << row.erased;
        EXPECT_EQ(list.size(), expected.size());
        list.push_back(Wire(50));
        expected.push_back(Wire(50));
        EXPECT_EQ(Contents(list), expected) << row.filled << " refilled";
    }
}

TEST(PlugConnectionList, EmptiedListReadsEmptyAndAtRefusesPastTheEnd)
{
    PlugConnectionList list;
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.begin(), list.end());
    EXPECT_THROW(list.at(0), std::out_of_range);
    list.push_back(Wire(1));
    list.push_back(Wire(2));
    EXPECT_EQ(list.at(1), Wire(2));
    EXPECT_THROW(list.at(2), std::out_of_range);
    while (!list.empty())
        list.erase(list.end() - 1);
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(list.begin(), list.end());
}

// Reserving keeps what is listed and in order, whether the list is inline, on the heap, or already
// roomy enough (then nothing moves); filling up to the reserved size and past it still keeps the order.
TEST(PlugConnectionList, ReserveKeepsContentsAndOrderFromEitherForm)
{
    struct Row
    {
        int filled;
        size_t reserved;
    };
    const Row rows[] = {{0, 0}, {0, 1}, {0, 5}, {1, 1}, {1, 7}, {3, 2}, {3, 130}, {4, 4}};
    for (const Row& row : rows)
    {
        PlugConnectionList list;
        std::vector<UPlugConnection*> expected = Fill(list, row.filled);
        const auto* before = list.begin();
        list.reserve(row.reserved);
        EXPECT_EQ(Contents(list), expected) << row.filled << " reserved " << row.reserved;
        if (row.reserved <= static_cast<size_t>(row.filled))
        {
            EXPECT_EQ(list.begin(), before) << "nothing to grow for " << row.reserved;
        }
        for (int n = row.filled; n < static_cast<int>(row.reserved) + 3; ++n)
        {
            list.push_back(Wire(n));
            expected.push_back(Wire(n));
        }
        EXPECT_EQ(Contents(list), expected) << row.filled << " reserved " << row.reserved << " then filled";
    }
}
