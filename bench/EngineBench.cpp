#include "engine/KvAudioMaster.h"
#include "engine/ug_base.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
// A module with no pins whose routine does almost nothing: what is measured is the engine's own cost
// per module and sub-block.
class TrivialModule : public ug_base
{
public:
    explicit TrivialModule(bool sleeps)
    {
        if (sleeps)
        {
            SetProcess(&ug_base::SleepProcess);
        }
        else
        {
            SetProcess(&TrivialModule::Count);
        }
    }
    ug_base* CreateInstance() override { return new TrivialModule(false); }
    void Count(int32_t /*offset*/, int32_t count) { samples += count; }
    int64_t samples = 0;
};

// Stands for the top container: owns the modules and opens them with the engine.
class Group : public ug_base
{
public:
    ~Group() override
    {
        for (ug_base* child : children)
        {
            delete child;
        }
    }
    ug_base* CreateInstance() override { return new Group; }
    void OpenModule() override
    {
        for (ug_base* child : children)
        {
            child->OpenModule();
        }
    }
    std::vector<ug_base*> children;
};

void RunEngine(benchmark::State& state, bool sleeping)
{
    const auto count = static_cast<int>(state.range(0));
    KvAudioMaster engine(44100.0f, nullptr);
    engine.SetBlockSizeFromHost(512); // internal blocks of 128: four sub-blocks per host block
    auto* group = new Group;
    for (int i = 0; i < count; ++i)
    {
        auto* module = new TrivialModule(sleeping);
        module->master = &engine;
        module->sortOrder = i % 7;
        group->children.push_back(module);
    }
    engine.SetTopContainer(group);
    engine.Start();
    engine.ProcessBlock(512); // the sleeping ones leave the run list here

    for (auto _ : state)
    {
        engine.ProcessBlock(512);
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["modules"] = count;
}

void BM_EngineBlockActiveModules(benchmark::State& state)
{
    RunEngine(state, false);
}

void BM_EngineBlockSleepingModules(benchmark::State& state)
{
    RunEngine(state, true);
}
} // namespace

BENCHMARK(BM_EngineBlockActiveModules)->Arg(1)->Arg(100)->Arg(1000);
BENCHMARK(BM_EngineBlockSleepingModules)->Arg(1)->Arg(100)->Arg(1000);
