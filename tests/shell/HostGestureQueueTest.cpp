#include "shell/HostGestureQueue.h"

#include "platform/vst/VstAbi.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace
{
using Call = HostGestureQueue::Call;

std::vector<Call> DeliverAll(HostGestureQueue& queue)
{
    std::vector<Call> heard;
    while (!queue.IsEmpty())
    {
        EXPECT_TRUE(queue.Deliver([&](const Call& call) { heard.push_back(call); }));
        queue.Feed();
    }
    return heard;
}
} // namespace

// A host that takes no calls for a long time (its blocks stopped): far more gestures than the ring holds
// wait, and reach it in order once it takes them again, every begin and end with them and each gesture's
// last move; moves that waited are merged into their parameter's latest.
TEST(HostGestureQueue, WhatDoesNotFitWaitsWithEveryBeginAndEndAndEachGesturesLastMove)
{
    HostGestureQueue queue;
    constexpr int32_t kGestures = 100;
    constexpr int32_t kMoves = 5;
    std::map<int32_t, uint32_t> lastMoveStamp;
    for (int32_t g = 0; g < kGestures; ++g)
    {
        for (int32_t index : {0, 1, 2})
        {
            queue.Push({audioMasterBeginEdit, index, 0.0f});
            for (int32_t k = 0; k < kMoves; ++k)
                lastMoveStamp[index] = queue.Push({audioMasterAutomate, index, float(g * 10 + k)});
            queue.Push({audioMasterEndEdit, index, 0.0f});
        }
    }
    const std::vector<Call> heard = DeliverAll(queue);
    ASSERT_LT(heard.size(), size_t(kGestures * 3 * (kMoves + 2))) << "waiting moves were merged";

    std::map<int32_t, std::vector<std::vector<float>>> gestures; // per parameter, each gesture's moves
    std::map<int32_t, bool> open;
    std::map<int32_t, uint32_t> madeStamp;
    for (const Call& call : heard)
    {
        // A merged move carries the stamp of the latest it stands for: the plug-in knows it as made.
        if (call.opcode == audioMasterAutomate)
        {
            EXPECT_GT(call.stamp, madeStamp[call.index]);
            madeStamp[call.index] = call.stamp;
        }
        switch (call.opcode)
        {
            case audioMasterBeginEdit:
                ASSERT_FALSE(open[call.index]);
                open[call.index] = true;
                gestures[call.index].emplace_back();
                break;
            case audioMasterEndEdit:
                ASSERT_TRUE(open[call.index]);
                open[call.index] = false;
                break;
            default:
                ASSERT_TRUE(open[call.index]) << "a move outside its gesture";
                gestures[call.index].back().push_back(call.value);
                break;
        }
    }
    for (int32_t index : {0, 1, 2})
    {
        SCOPED_TRACE(index);
        EXPECT_FALSE(open[index]);
        ASSERT_EQ(gestures[index].size(), size_t(kGestures));
        for (int32_t g = 0; g < kGestures; ++g)
        {
            ASSERT_FALSE(gestures[index][size_t(g)].empty());
            EXPECT_EQ(gestures[index][size_t(g)].back(), float(g * 10 + kMoves - 1));
        }
    }
    for (int32_t index : {0, 1, 2})
        EXPECT_EQ(madeStamp[index], lastMoveStamp[index]);
    // The first ones fitted the ring: every move of them came.
    EXPECT_EQ(gestures[0][0].size(), size_t(kMoves));
}

// One side delivers at a time: the other, finding it at work, leaves the calls to it.
TEST(HostGestureQueue, OneSideDeliversAtATime)
{
    HostGestureQueue queue;
    queue.Push({audioMasterBeginEdit, 4, 0.0f});
    queue.Push({audioMasterEndEdit, 4, 0.0f});
    std::vector<Call> heard;
    bool otherSideDelivered = true;
    EXPECT_TRUE(queue.Deliver(
        [&](const Call& call)
        {
            otherSideDelivered = otherSideDelivered && queue.Deliver([&](const Call&) {});
            heard.push_back(call);
        }));
    EXPECT_FALSE(otherSideDelivered);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].opcode, audioMasterBeginEdit);
    EXPECT_EQ(heard[1].opcode, audioMasterEndEdit);
    EXPECT_TRUE(queue.IsEmpty());
}

// The side that delivers is the host's processing thread: it takes no memory and waits for no lock, also
// with calls waiting on the GUI side.
TEST(HostGestureQueue, DeliveringTakesNoMemoryAndNoLock)
{
    ASSERT_TRUE(AllocationScope::IsCounting());
    HostGestureQueue queue;
    for (int32_t i = 0; i < HostGestureQueue::kCapacity + 40; ++i)
        queue.Push({audioMasterAutomate, i % 3, float(i)});
    int32_t heard = 0;
    {
        AllocationScope scope;
        EXPECT_TRUE(queue.Deliver([&](const Call&) { ++heard; }));
        EXPECT_EQ(scope.Count(), 0);
        EXPECT_EQ(scope.Frees(), 0);
        EXPECT_EQ(scope.Locks(), 0);
    }
    EXPECT_EQ(heard, HostGestureQueue::kCapacity);
    EXPECT_FALSE(queue.IsEmpty()) << "the rest waits on the GUI side";
}
