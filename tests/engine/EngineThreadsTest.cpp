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
struct SequencedParameter : IPostedHostParameter
{
    void ApplyOnDsp(KvAudioMaster& /*engine*/) override
    {
        log->push_back({thread, sequence});
        applied->fetch_add(1, std::memory_order_relaxed);
    }
    int thread = 0;
    int sequence = 0;
    std::vector<std::pair<int, int>>* log = nullptr;
    std::atomic<int>* applied = nullptr;
};

// Two host threads post 1000 changes each while the audio thread runs blocks. A post that finds the
// ring full is refused and made again, as a host adapter does on its next change.
TEST(ParameterRingThreads, EveryChangeIsAppliedExactlyOnceInEachThreadsOrder)
{
    constexpr int kThreads = 2;
    constexpr int kChanges = 1000;
    ModuleTestBench bench(44100.0f, 64);
    bench.Run(64);

    std::vector<std::pair<int, int>> log; // written by the audio thread only
    std::atomic<int> applied{0};
    std::vector<std::vector<SequencedParameter>> parameters(kThreads,
                                                            std::vector<SequencedParameter>(kChanges));
    for (int t = 0; t < kThreads; ++t)
    {
        for (int i = 0; i < kChanges; ++i)
        {
            parameters[t][i] = SequencedParameter{};
            parameters[t][i].thread = t;
            parameters[t][i].sequence = i;
            parameters[t][i].log = &log;
            parameters[t][i].applied = &applied;
        }
    }

    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    KvAudioMaster& engine = bench.Engine();
    std::thread audio(
        [&]
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (applied.load(std::memory_order_relaxed) < kThreads * kChanges && !stop.load() &&
                   std::chrono::steady_clock::now() < deadline)
            {
                engine.ProcessBlock(64);
                std::this_thread::yield();
            }
        });
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
    {
        posters.emplace_back(
            [&, t]
            {
                while (!go.load())
                {
                    std::this_thread::yield();
                }
                for (int i = 0; i < kChanges; ++i)
                {
                    while (!engine.PostParameter(&parameters[t][i]) && !stop.load())
                    {
                        std::this_thread::yield();
                    }
                }
            });
    }
    go.store(true);
    for (auto& poster : posters)
    {
        poster.join();
    }
    audio.join();
    stop.store(true);

    // The audio thread's deadline only keeps a lost change from hanging the test.
    ASSERT_EQ(applied.load(), kThreads * kChanges) << "changes were lost: the audio thread gave up waiting";
    std::vector<int> next(kThreads, 0);
    for (const auto& [thread, sequence] : log)
    {
        ASSERT_EQ(sequence, next[thread]) << "thread " << thread;
        ++next[thread];
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kChanges));
}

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
                table->SetValue(i, static_cast<float>(i) * 0.5f);
                if (i % 1024 == 0)
                {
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
                while (ready.load() < 2)
                {
                    std::this_thread::yield();
                }
                bench.Run(64);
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
