#include "gui/PaintObject.h"
#include "gui/VisualObject.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

// Editors of instances that hosts make and close on several threads each keep their own focus and key
// listener: a tree's keys reach its own listener only, and building, focusing, typing into and
// destroying trees on two threads at once shares nothing unguarded (the thread checker watches).

namespace
{
class KeyRecorder : public CVisualOb
{
public:
    void HandleKeyDown(uint32_t key, uint32_t /*repeat*/, uint32_t /*flags*/) override
    {
        keys.push_back(key);
    }
    bool WantsKey(uint32_t key, uint32_t /*character*/) const override { return key != 0; }
    std::vector<uint32_t> keys;
};
} // namespace

TEST(VisualKeyRoutingThreads, EachTreesKeysReachItsOwnListenerWhileOthersComeAndGo)
{
    constexpr int kRounds = 200;
    auto run = [](uint32_t base, int& misrouted)
    {
        for (int round = 0; round < kRounds; ++round)
        {
            auto root = std::make_unique<CPaintObject>();
            auto* listener = new KeyRecorder;
            auto* focusable = new CPaintObject;
            root->AddOwnedChild(listener);
            root->AddOwnedChild(focusable);
            CVisualOb::SetKeyListener(listener);
            focusable->SetFocus();
            if (root->FocusedInTree() != focusable || root->KeyListenerInTree() != listener)
                ++misrouted;
            // The focused object keeps no keys: they go on to the tree's listener.
            const uint32_t key = base + uint32_t(round);
            if (!focusable->WantsKey(key, 0))
                ++misrouted;
            focusable->HandleKeyDown(key, 1, 0);
            if (listener->keys != std::vector<uint32_t>{key})
                ++misrouted;
            if (round % 2 == 0)
                root->RemoveChild(focusable);
            if (root->FocusedInTree() != (round % 2 == 0 ? nullptr : focusable))
                ++misrouted;
            if (round % 2 == 0)
                delete focusable;
        }
    };
    int misroutedA = 0;
    int misroutedB = 0;
    std::thread a(run, 0x1000u, std::ref(misroutedA));
    std::thread b(run, 0x2000u, std::ref(misroutedB));
    a.join();
    b.join();
    EXPECT_EQ(misroutedA, 0);
    EXPECT_EQ(misroutedB, 0);
}
