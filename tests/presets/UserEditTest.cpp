#include "presets/UserEdit.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
struct CountingWatcher : UserEdit::IHoldWatcher
{
    void OnControlLetGo() override { ++letGo; }
    int letGo = 0;
};
} // namespace

// Who is told when the user lets go, and when a hold cannot be joined, so that every gesture a hold
// began ends once.
TEST(UserEditHoldThreads, EachWatcherOfAHoldIsToldOnceWhenItsControlIsLetGo)
{
    int knob = 0;
    int fader = 0;
    CountingWatcher a;
    CountingWatcher b;
    EXPECT_FALSE(UserEdit::JoinHold(&a)) << "nothing held: an edit of its own";

    UserEdit::Take(&knob);
    EXPECT_TRUE(UserEdit::JoinHold(&a));
    EXPECT_TRUE(UserEdit::JoinHold(&a)) << "joined once, however often it writes";
    EXPECT_TRUE(UserEdit::JoinHold(&b));
    bool joinedElsewhere = true;
    std::thread([&] { joinedElsewhere = UserEdit::JoinHold(&a); }).join();
    EXPECT_FALSE(joinedElsewhere) << "a write on another thread is no part of the drag";
    UserEdit::LetGo(&fader);
    EXPECT_EQ(a.letGo, 0) << "another control let go: this hold goes on";
    UserEdit::LetGo(&knob);
    EXPECT_EQ(a.letGo, 1);
    EXPECT_EQ(b.letGo, 1);
    UserEdit::LetGo(&knob);
    EXPECT_EQ(a.letGo, 1) << "let go twice, told once";

    // A button up that never reached the knob: the next control taken ends the knob's hold.
    UserEdit::Take(&knob);
    EXPECT_TRUE(UserEdit::JoinHold(&a));
    UserEdit::Take(&fader);
    EXPECT_EQ(a.letGo, 2);
    // A watcher that went away is not told.
    EXPECT_TRUE(UserEdit::JoinHold(&b));
    UserEdit::Leave(&b);
    UserEdit::LetGo(&fader);
    EXPECT_EQ(b.letGo, 1);
}
