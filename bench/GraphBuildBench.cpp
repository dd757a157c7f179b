/*
 * Times the building and the sorting of a random module graph at 10, 100 and 1000 modules. Graph
 * makes an engine, a top container and its modules from a registry shared by the whole process,
 * then wires each module to earlier ones. One benchmark builds, sorts and destroys a fresh Graph
 * per iteration; the other keeps a single Graph and clears its sort order with the timer paused,
 * so that SortAll alone is on the clock.
 */
#include "catalogue/InterfaceObject.h"
#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info.h"
#include "core/Datatype.h"
#include "engine/ConnectPins.h"
#include "engine/KvAudioMaster.h"
#include "engine/UPlug.h"
#include "engine/ug_container.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace
{
// Two audio inputs and two audio outputs, nothing else.
class BenchModule : public ug_base
{
public:
    ug_base* CreateInstance() override { return new BenchModule; }
    void ListInterface(std::vector<InterfaceObject*>& list) override
    {
        // The list order gives the pin numbers: inputs are 0 and 1, outputs 2 and 3. Graph counts
        // on this when it connects pins[2 + input].
        list.push_back(new InterfaceObject(nullptr, 0, L"In", 0, DT_AUDIO, L"0", L"", 0, L"", &in[0]));
        list.push_back(new InterfaceObject(nullptr, 0, L"In2", 0, DT_AUDIO, L"0", L"", 0, L"", &in[1]));
        list.push_back(new InterfaceObject(nullptr, 0, L"Out", 1, DT_AUDIO, L"0", L"", 0, L"", &out[0]));
        list.push_back(new InterfaceObject(nullptr, 0, L"Out2", 1, DT_AUDIO, L"0", L"", 0, L"", &out[1]));
    }
    float* in[2] = {};
    float* out[2] = {};
};

IDspObject* MakeBenchModule(Module_Info*)
{
    return new BenchModule;
}

struct Catalogue
{
    Catalogue()
    {
        registry.RegisterModule(new Module_Info(L"Bench Module", -1, 0, nullptr, &MakeBenchModule, 0));
        registry.RegisterModule(
            new Module_Info(L"Container", -1, 0, nullptr, &ug_container::CreateObject, 0));
    }
    ModuleRegistry registry;
};

Catalogue& BenchCatalogue()
{
    // Made on the first call and kept until exit, so the graphs share one set of type records.
    static Catalogue catalogue;
    return catalogue;
}

// A random acyclic graph of n modules: each feeds up to two later ones, like a patch whose signal
// flows from sources to outputs. Modules are added in a shuffled order.
class Graph
{
public:
    explicit Graph(int n)
    {
        engine.SetBlockSizeFromHost(128);
        auto* top = new ug_container;
        top->master = &engine;
        top->SetModuleRegistry(&BenchCatalogue().registry);
        engine.SetTopContainer(top);
        container = top;

        Module_Info* info = BenchCatalogue().registry.Find(L"Bench Module");
        std::vector<ug_base*> modules(n);
        std::vector<int> order(n);
        for (int i = 0; i < n; ++i)
            order[i] = i;
        // The fixed seed repeats the same graph for a given n, which keeps runs comparable.
        std::mt19937 random(12345);
        std::shuffle(order.begin(), order.end(), random);
        for (int i : order)
        {
            // Index i is the module's place in the signal flow, while the container receives the
            // modules in shuffled order, so insertion order does not give the sort its answer.
            modules[i] = CreateDspModule(info);
            top->AddModule(modules[i]);
            modules[i]->SetupFromModuleInfo(info);
        }
        for (int i = 1; i < n; ++i)
        {
            for (int input = 0; input < 2; ++input)
            {
                // The source index is below i, which rules out cycles. For i = 3 the range is 0 to
                // 2, for i = 20 it is 12 to 19; both inputs may draw the same module.
                const int from = std::uniform_int_distribution<int>(std::max(0, i - 8), i - 1)(random);
                ConnectPins(modules[from]->pins[2 + input], modules[i]->pins[input]);
            }
        }
    }

    // Puts sortOrder back to -1 so that the next SortAll does not start from the numbers left by
    // the pass before.
    void ResetOrder()
    {
        std::vector<ug_base*> modules;
        container->CollectModules(modules);
        for (ug_base* module : modules)
            module->sortOrder = -1;
    }

    KvAudioMaster engine{44100.0f, nullptr};
    ug_container* container = nullptr; // owned by the engine
};
} // namespace

// Making the modules, wiring them and sorting: the work of a graph build.
static void BM_GraphBuildAndSort(benchmark::State& state)
{
    const auto n = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        Graph graph(n);
        graph.container->SortAll();
        benchmark::DoNotOptimize(graph.container);
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_GraphBuildAndSort)->Arg(10)->Arg(100)->Arg(1000)->Complexity(benchmark::oNLogN);

// The sort alone.
static void BM_SortAll(benchmark::State& state)
{
    const auto n = static_cast<int>(state.range(0));
    Graph graph(n);
    for (auto _ : state)
    {
        state.PauseTiming();
        graph.ResetOrder();
        state.ResumeTiming();
        graph.container->SortAll();
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_SortAll)->Arg(10)->Arg(100)->Arg(1000)->Complexity(benchmark::oNLogN);
