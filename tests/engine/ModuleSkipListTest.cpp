#include "engine/ModuleSkipList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace
{
struct Node : EventProcessor
{
    Node(int32_t order, int id) : tag(id) { sortOrder = order; }
    int tag;
};

std::vector<int> VisitOrder(ModuleSkipList& list)
{
    std::vector<int> tags;
    for (EventProcessor* p = list.First(); !list.IsEnd(p); p = p->nextInRun[0])
    {
        tags.push_back(static_cast<Node*>(p)->tag);
    }
    return tags;
}

// Level 0 is linked both ways and closed by the head; every level above it links, in level 0's order,
// exactly the objects that stand that high.
void ExpectLevelsConsistent(ModuleSkipList& list)
{
    EventProcessor* previous = &list;
    int32_t lastOrder = INT32_MAX;
    for (EventProcessor* p = list.nextInRun[0]; p != &list; p = p->nextInRun[0])
    {
        ASSERT_EQ(p->prevInRun, previous);
        ASSERT_LE(p->sortOrder, lastOrder);
        ASSERT_GE(p->runHeight, 1);
        ASSERT_LE(p->runHeight, EventProcessor::kRunLevels);
        lastOrder = p->sortOrder;
        previous = p;
    }
    ASSERT_EQ(list.prevInRun, previous);
    for (int level = 1; level < EventProcessor::kRunLevels; ++level)
    {
        EventProcessor* expected = list.nextInRun[0];
        for (EventProcessor* p = list.nextInRun[level];; p = p->nextInRun[level])
        {
            while (expected != &list && expected->runHeight <= level)
            {
                expected = expected->nextInRun[0];
            }
            ASSERT_EQ(p, expected) << "level " << level;
            if (p == &list)
            {
                break;
            }
            expected = expected->nextInRun[0];
        }
    }
}

TEST(ModuleSkipList, VisitsDescendingSortOrderAndEqualOrdersInOrderOfJoining)
{
    ModuleSkipList list;
    const int32_t orders[] = {5, 5, 3, 9, 3, 0};
    std::vector<std::unique_ptr<Node>> nodes;
    for (int i = 0; i < 6; ++i)
    {
        nodes.push_back(std::make_unique<Node>(orders[i], i));
        list.Insert(nodes.back().get());
    }
    // 9, then the two 5s and the two 3s in the order they joined, then 0.
    EXPECT_EQ(VisitOrder(list), (std::vector<int>{3, 0, 1, 2, 4, 5}));
    ExpectLevelsConsistent(list);
}

TEST(ModuleSkipList, InsertAnswersThePredecessorOrNullForTheFirst)
{
    ModuleSkipList list;
    Node a(5, 1);
    Node b(7, 2);
    Node c(5, 3);
    EXPECT_EQ(list.Insert(&a), nullptr);
    EXPECT_EQ(list.Insert(&b), nullptr);
    EXPECT_EQ(list.Insert(&c), &a);
}

TEST(ModuleSkipList, RemovingAnObjectNotInTheListChangesNothing)
{
    ModuleSkipList list;
    Node a(5, 1);
    Node b(3, 2);
    Node outside(4, 3);
    list.Insert(&a);
    list.Insert(&b);
    list.Remove(&outside);
    EXPECT_EQ(VisitOrder(list), (std::vector<int>{1, 2}));
    list.Remove(&a);
    EXPECT_FALSE(a.IsInRunList());
    list.Remove(&a);
    EXPECT_EQ(VisitOrder(list), (std::vector<int>{2}));
    ExpectLevelsConsistent(list);
}

// Random joins and leaves, compared with a plain list kept in the same order (the search finger must
// never place an object out of order, whatever the last insertion was).
TEST(ModuleSkipList, RandomInsertionsAndRemovalsKeepTheOrderOfAPlainList)
{
    std::mt19937 random(1234);
    ModuleSkipList list;
    std::vector<std::unique_ptr<Node>> nodes;
    for (int i = 0; i < 400; ++i)
    {
        nodes.push_back(std::make_unique<Node>(static_cast<int32_t>(random() % 20), i));
    }
    std::vector<Node*> reference; // descending order, ties by joining order
    for (int step = 0; step < 4400; ++step)
    {
        // The first 400 steps only join, so the finger is reused many times in a row.
        Node* node = step < 400 ? nodes[step].get() : nodes[random() % nodes.size()].get();
        if (node->IsInRunList())
        {
            list.Remove(node);
            reference.erase(std::find(reference.begin(), reference.end(), node));
        }
        else
        {
            list.Insert(node);
            auto at = std::find_if(reference.begin(), reference.end(),
                                   [&](Node* other) { return other->sortOrder < node->sortOrder; });
            reference.insert(at, node);
        }
        if (step % 97 == 0)
        {
            ExpectLevelsConsistent(list);
        }
    }
    std::vector<int> expected;
    for (Node* node : reference)
    {
        expected.push_back(node->tag);
    }
    EXPECT_EQ(VisitOrder(list), expected);
    ExpectLevelsConsistent(list);
}
} // namespace
