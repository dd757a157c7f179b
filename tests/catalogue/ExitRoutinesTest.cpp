/*
 * Tests the list of routines run at exit and the two process-wide critical sections. Routines run
 * last registered first, leave the list as they run, and whatever is left runs when the list is
 * destroyed. The section test first has four threads compete for one section, then holds that
 * section while another thread enters the other.
 */
#include "catalogue/ExitRoutines.h"
#include "catalogue/ProcessCriticalSections.h"
#include "platform/win32/CCriticalSection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

TEST(ExitRoutines, RunInReverseOrderOfRegistration)
{
    std::vector<std::string> ran;
    ExitRoutines routines;
    routines.Register(L"first", [&] { ran.push_back("first"); });
    routines.Register(L"second", [&] { ran.push_back("second"); });
    routines.Register(L"third", [&] { ran.push_back("third"); });
    EXPECT_EQ(routines.Count(), 3u);
    EXPECT_EQ(routines.Names(), (std::vector<std::wstring>{L"first", L"second", L"third"}));
    routines.RunAll();
    EXPECT_EQ(ran, (std::vector<std::string>{"third", "second", "first"}));
    EXPECT_EQ(routines.Count(), 0u);
    routines.RunAll();
    EXPECT_EQ(ran.size(), 3u) << "each routine runs once";
}

TEST(ExitRoutines, RoutineRegisteredWhileRunningRunsInTheSamePass)
{
    std::vector<std::string> ran;
    ExitRoutines routines;
    routines.Register(L"outer",
                      [&]
                      {
                          ran.push_back("outer");
                          // This registers while RunAll is still inside the outer routine, so
                          // RunAll has to notice entries added during its own pass.
                          routines.Register(L"inner", [&] { ran.push_back("inner"); });
                      });
    routines.RunAll();
    EXPECT_EQ(ran, (std::vector<std::string>{"outer", "inner"}));
}

TEST(ExitRoutines, DestructionRunsWhatIsLeft)
{
    // The counter lives outside the inner block because the routine writes to it while the list is
    // being destroyed at the closing brace.
    int ran = 0;
    {
        ExitRoutines routines;
        routines.Register(L"left", [&] { ++ran; });
    }
    EXPECT_EQ(ran, 1);
}

TEST(ProcessCriticalSectionsThreads, EachSectionSerialisesItsCallers)
{
    ConstructProcessCriticalSections();
    CCriticalSection& modules = ModuleDllCriticalSection();
    CCriticalSection& plugins = HostedPluginCriticalSection();
    EXPECT_NE(&modules, &plugins);
    EXPECT_EQ(&modules, &ModuleDllCriticalSection());

    int inside = 0;
    int most = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 500; ++i)
                {
                    CSingleLock lock(&ModuleDllCriticalSection(), true);
                    // Both counters are plain ints guarded by the section alone. Two threads
                    // inside together could raise inside to 2, and most would keep that value.
                    ++inside;
                    most = std::max(most, inside);
                    --inside;
                }
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(most, 1);
    // The other section is free while this thread holds the first.
    CSingleLock hold(&modules, true);
    std::atomic<bool> entered{false};
    std::thread other(
        [&]
        {
            CSingleLock lock(&HostedPluginCriticalSection(), true);
            entered = true;
        });
    // If both accessors gave the same section, this join would not return, since hold is released
    // only at the end of the test.
    other.join();
    EXPECT_TRUE(entered);
}
