/*
 * Checks the interlocked operations, the re-entrant critical section with its scoped lock, thread
 * ids and the clocks. Single-threaded cases pin down return values and lock states; threaded ones
 * then show that no update is lost and no value handed out twice. Results written by a worker
 * thread are read after join, which makes them visible to the test's thread without further
 * locking.
 */
#include "platform/win32/Threads.h"
#include "platform/win32/CCriticalSection.h"
#include "platform/win32/Clocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

TEST(Interlocked, CompareExchangeStoresOnlyOnMatchAndReturnsThePreviousValue)
{
    std::atomic<int32_t> value{5};
    // The arguments are target, new value, expected value. The old value comes back either way, so
    // a caller detects success by comparing it with what it expected.
    EXPECT_EQ(InterlockedCompareExchange(value, 9, 4), 5); // no match: unchanged
    EXPECT_EQ(value.load(), 5);
    EXPECT_EQ(InterlockedCompareExchange(value, 9, 5), 5); // match: stored
    EXPECT_EQ(value.load(), 9);

    int a = 0;
    int b = 0;
    std::atomic<int*> pointer{&a};
    EXPECT_EQ(InterlockedCompareExchange(pointer, &b, &a), &a);
    EXPECT_EQ(pointer.load(), &b);

    EXPECT_EQ(InterlockedExchange(value, 3), 9);
    // Unlike the exchange, which returned the old 9, these return the new value: 3 goes to 4 and
    // back to 3.
    EXPECT_EQ(InterlockedIncrement(value), 4);
    EXPECT_EQ(InterlockedDecrement(value), 3);
}

TEST(CriticalSectionThreads, OwnerMayEnterAgainAndSingleLockReleasesOnScopeExit)
{
    CCriticalSection section;
    {
        // Outer keeps its hold through all of inner's calls and gives it up in its destructor, so
        // the check after the block covers the scope exit.
        CSingleLock outer(&section, true);
        EXPECT_TRUE(outer.IsLocked());
        CSingleLock inner(&section);
        EXPECT_FALSE(inner.IsLocked());
        EXPECT_TRUE(inner.Lock()); // re-entry by the owning thread
        EXPECT_TRUE(inner.Lock()); // a second Lock through one CSingleLock holds once
        // One Unlock has to undo both Lock calls. Had the second one counted, a hold would remain
        // and the other thread's TryLock below would fail.
        inner.Unlock();
        EXPECT_FALSE(inner.IsLocked());
        EXPECT_TRUE(inner.Unlock()); // unlocking again does nothing
    }
    // Released: another thread can take it now.
    bool taken = false;
    // The check needs a second thread: this one could enter again even if it still held the
    // section.
    std::thread other(
        [&]
        {
            taken = section.TryLock();
            if (taken)
            {
                section.Unlock();
            }
        });
    other.join();
    EXPECT_TRUE(taken);

    CSingleLock none(nullptr, true);
    EXPECT_FALSE(none.IsLocked());
}

TEST(CriticalSectionThreads, HeldSectionExcludesOtherThreads)
{
    CCriticalSection section;
    section.Lock();
    // Starts as true so that the test passes only if the thread really ran and was turned away.
    bool takenWhileHeld = true;
    std::thread other([&] { takenWhileHeld = section.TryLock(); });
    other.join();
    section.Unlock();
    EXPECT_FALSE(takenWhileHeld);
}

TEST(CriticalSectionThreads, SingleLocksSerialiseAPlainCounter)
{
    CCriticalSection section;
    long counter = 0;
    constexpr int kThreads = 4;
    constexpr int kEach = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < kEach; ++i)
                {
                    CSingleLock lock(&section, true);
                    // A plain increment reads, adds and writes; without the lock two threads could
                    // read the same value and the total would fall short of 80000.
                    ++counter;
                }
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(counter, long{kThreads} * kEach);
}

TEST(InterlockedThreads, CompareExchangeHandsOutEachTicketOnce)
{
    std::atomic<int32_t> next{0};
    constexpr int kThreads = 4;
    constexpr int kEach = 5000;
    // Sized before the threads start and not resized later, so each thread appends to its own list
    // without a lock.
    std::vector<std::vector<int32_t>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < kEach; ++i)
                {
                    for (;;)
                    {
                        const int32_t seen = next.load();
                        // Succeeds only if no other thread moved next since the load. Otherwise
                        // nothing was stored, and the loop loads the newer value and tries again.
                        if (InterlockedCompareExchange(next, seen + 1, seen) == seen)
                        {
                            taken[t].push_back(seen);
                            break;
                        }
                        SwitchToThread();
                    }
                }
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    std::set<int32_t> all;
    for (const auto& list : taken)
    {
        all.insert(list.begin(), list.end());
    }
    // A ticket handed out twice would collapse in the set and leave fewer than 20000; the final
    // value of next shows that no increment was lost.
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(next.load(), kThreads * kEach);
}

TEST(ThreadIdThreads, StableWithinAThreadAndDistinctBetweenLiveThreads)
{
    const uint32_t mine = GetCurrentThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(GetCurrentThreadId(), mine);
    uint32_t theirs = 0;
    std::thread other([&] { theirs = GetCurrentThreadId(); });
    other.join();
    EXPECT_NE(theirs, 0u);
    // This thread is still running while the other has its id, so the two can't share one.
    EXPECT_NE(theirs, mine);
}

TEST(Clocks, CountersAreMonotonicAndSleepWaitsAtLeastItsTime)
{
    int64_t frequency = 0;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency, 1000000000);
    int64_t before = 0;
    int64_t after = 0;
    ASSERT_TRUE(QueryPerformanceCounter(&before));
    // Both clocks are read before the sleep and again after it, so each interval contains the
    // whole wait.
    const uint32_t msBefore = timeGetTime();
    Sleep(20);
    Sleep(0);
    EXPECT_TRUE(SwitchToThread());
    ASSERT_TRUE(QueryPerformanceCounter(&after));
    const uint32_t msAfter = timeGetTime();
    // Lower bounds only: a sleep never returns early, and the clocks never go back.
    EXPECT_GE(after - before, frequency / 50);
    // Unsigned subtraction stays right across a wrap of the counter: 5 − 0xFFFFFFF0 is 21. The
    // bound of 19 leaves a millisecond for rounding.
    EXPECT_GE(static_cast<uint32_t>(msAfter - msBefore), 19u);
    EXPECT_GE(static_cast<uint32_t>(GetTickCount() - msBefore), 19u);
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
}
