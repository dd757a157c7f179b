/*
 * Checks the two-way links between a Notifier and its Notifiable watchers: each side lists the
 * other, and destroying either must clear both lists. The Watcher used here logs its tag and the
 * code of every call, so the tests can compare who was told and in what order. Code 8 is what a
 * source sends while it is being destroyed.
 */
#include "gui/Notifier.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

namespace
{
struct Log
{
    std::vector<std::pair<int, int32_t>> calls; // watcher tag, code
};

class Watcher : public Notifiable
{
public:
    Watcher(int tag, Log& log) : m_tag(tag), m_log(log) {}
    void OnNotify(Notifier* source, int32_t code, intptr_t arg) override
    {
        m_log.calls.emplace_back(m_tag, code);
        if (onNotify)
        {
            onNotify(source, code);
        }
        // The hook runs before the base class gets the call, so a test can change the links in the
        // middle of a notification.
        Notifiable::OnNotify(source, code, arg);
    }
    std::function<void(Notifier*, int32_t)> onNotify;

private:
    int m_tag;
    Log& m_log;
};
} // namespace

TEST(Notifier, DestroyingTheSourceTellsEachWatcherCode8LastFirstAndUnlinksThem)
{
    Log log;
    Watcher a(1, log), b(2, log), c(3, log);
    {
        Notifier source;
        source.AddWatcher(&a);
        source.AddWatcher(&b);
        source.AddWatcher(&c);
    }
    const std::vector<std::pair<int, int32_t>> expected = {{3, 8}, {2, 8}, {1, 8}};
    EXPECT_EQ(log.calls, expected);
    EXPECT_TRUE(a.Sources().empty());
    EXPECT_TRUE(b.Sources().empty());
    EXPECT_TRUE(c.Sources().empty());
}

TEST(Notifier, DestroyingAWatcherFirstLeavesNoEntryInAnySource)
{
    Log log;
    Notifier s1, s2;
    {
        // Dies before both sources. It is listed twice in s2, so removing just one entry would
        // leave a dangling one.
        Watcher w(1, log);
        s1.AddWatcher(&w);
        s2.AddWatcher(&w);
        s2.AddWatcher(&w);
    }
    EXPECT_TRUE(s1.Watchers().empty());
    EXPECT_TRUE(s2.Watchers().empty());
    s1.NotifyAll(9, 1);
    EXPECT_TRUE(log.calls.empty());
}

TEST(Notifier, AWatcherAddedTwiceHearsTwiceAndNeedsTwoRemovals)
{
    Log log;
    Watcher w(1, log);
    Notifier source;
    source.AddWatcher(&w);
    source.AddWatcher(&w);
    source.NotifyAll(9, 1);
    EXPECT_EQ(log.calls.size(), 2u);
    source.RemoveWatcher(&w);
    EXPECT_EQ(source.Watchers().size(), 1u);
    source.RemoveWatcher(&w);
    EXPECT_TRUE(source.Watchers().empty());
    EXPECT_TRUE(w.Sources().empty());
    source.RemoveWatcher(&w); // absent: nothing happens
}

TEST(Notifier, NotifySafeSkipsAWatcherRemovedByAnEarlierOne)
{
    Log log;
    Notifier source;
    Watcher a(1, log), b(2, log);
    source.AddWatcher(&a);
    source.AddWatcher(&b);
    // Watchers are called here in the order they were added, so a removes b before its turn, and b
    // must not be called from an outdated list.
    a.onNotify = [&](Notifier* s, int32_t code)
    {
        if (code == 10)
        {
            s->RemoveWatcher(&b);
        }
    };
    source.NotifySafe(10, 0);
    const std::vector<std::pair<int, int32_t>> expected = {{1, 10}};
    EXPECT_EQ(log.calls, expected);
}

TEST(Notifier, AWatcherThatIgnoresCode8IsStillDetached)
{
    class Stubborn : public Notifiable
    {
    public:
        // Leaves out the base class call on purpose, so the unlinking must come from the source.
        void OnNotify(Notifier*, int32_t, intptr_t) override { ++calls; }
        int calls = 0;
    };
    Stubborn w;
    {
        Notifier source;
        source.AddWatcher(&w);
    }
    EXPECT_EQ(w.calls, 1);
    EXPECT_TRUE(w.Sources().empty());
}
