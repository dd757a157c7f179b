/*
 * Makes two engines on separate threads open a module that fills one shared lookup table, and
 * checks that the table is filled once and read complete by both. The module fills the table only
 * if it finds it uninitialised, then reads every entry back before it sets its complete flag. The
 * fill count is global to the process, so it covers both threads and the engine built afterwards.
 */
#include "engine/KvAudioMaster.h"

#include "core/LookupTable.h"

#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace
{
std::atomic<int> tableFills{0};
constexpr int kTableSize = 4096;

// Fills a shared table at open the way library modules do, slowly, and checks what it reads back.
class TableFillerModule : public ug_base
{
public:
    ug_base* CreateInstance() override { return new TableFillerModule; }
    void OpenModule() override
    {
        GetSharedLookup(L"threads test table", &table, 44100, true);
        if (table && !table->IsInitialised())
        {
            tableFills.fetch_add(1);
            table->SetSize(kTableSize);
            for (int i = 0; i < kTableSize; ++i)
            {
                // Entry 3 holds 1.5. Halves of integers this small are exact in a float, so the
                // read-back below can compare with ==.
                table->SetValue(i, static_cast<float>(i) * 0.5f);
                if (i % 1024 == 0)
                {
                    // Sleeps at entries 0, 1024, 2048 and 3072, so a fill lasts at least 20 ms.
                    std::this_thread::sleep_for(std::chrono::milliseconds(5)); // widen the window
                }
            }
            table->MarkInitialised();
        }
        complete = table && table->IsInitialised() && table->size == kTableSize;
        for (int i = 0; complete && i < kTableSize; ++i)
        {
            complete = table->GetValue(i) == static_cast<float>(i) * 0.5f;
        }
        ug_base::OpenModule();
    }
    ULookup* table = nullptr;
    bool complete = false;
};

TEST(SharedLookupThreads, TwoEnginesOpeningAtOnceShareOneTableFilledOnce)
{
    std::atomic<int> ready{0};
    ULookup* seen[2] = {};
    bool complete[2] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                ModuleTestBench bench(44100.0f, 64);
                auto& module = bench.Add<TableFillerModule>();
                ready.fetch_add(1);
                // Each thread waits here until both benches are built, so that neither engine
                // finishes its run before the other starts.
                while (ready.load() < 2)
                {
                    std::this_thread::yield();
                }
                bench.Run(64);
                // The bench and its module die with this lambda, so the results are copied out;
                // the table pointer is later only compared, not followed.
                seen[t] = module.table;
                complete[t] = module.complete;
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(tableFills.load(), 1);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_TRUE(complete[0]);
    EXPECT_TRUE(complete[1]);

    // A rebuilt engine finds the table filled.
    ModuleTestBench rebuilt(44100.0f, 64);
    auto& module = rebuilt.Add<TableFillerModule>();
    rebuilt.Run(64);
    EXPECT_EQ(module.table, seen[0]);
    EXPECT_TRUE(module.complete);
    EXPECT_EQ(tableFills.load(), 1);
}
} // namespace
