#pragma once

// A rig for per-module benchmarks: copies of one module type in a top container, inputs driven by
// streaming ramps, outputs taken by sinks, on an engine that talks to a silent shell. Host blocks of
// 64; RunRig reports items as module samples (copies x samples), so the rate reads as ns per sample
// of one module, the ramps and the engine's per-module cost included.

#include "catalogue/InterfaceObject.h"
#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info.h"
#include "core/Datatype.h"
#include "engine/ConnectPins.h"
#include "engine/KvAudioMaster.h"
#include "engine/UPlug.h"
#include "engine/ug_adder2.h"
#include "engine/ug_container.h"
#include "engine/ug_default_setter.h"
#include "modules/ModuleFrame.h"

#include "bench/SilentShell.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace bench_rig
{
constexpr float kRate = 48000.0f;
constexpr int32_t kHostBlock = 64;
constexpr int32_t kCopies = 16;

// A streaming ramp from low to high (default -10 V ... 10 V) over period samples.
class RampSource : public ug_base
{
public:
    ug_base* CreateInstance() override { return new RampSource; }
    void ListInterface(std::vector<InterfaceObject*>& list) override
    {
        list.push_back(new InterfaceObject(nullptr, 0, L"Ramp", 1, DT_AUDIO, L"0", L"", 0, L"", &out));
    }
    void OpenModule() override
    {
        ug_base::OpenModule();
        SetProcess(&RampSource::Run);
        pins[0]->TransmitStreamingState(clock, UPlug::kStreaming);
    }
    void Run(int32_t offset, int32_t count)
    {
        for (int32_t i = 0; i < count; ++i)
        {
            out[offset + i] = low + (high - low) * static_cast<float>(phase) / static_cast<float>(period);
            phase = phase + 1 < period ? phase + 1 : 0;
        }
    }
    float* out = nullptr;
    float low = -1.0f;
    float high = 1.0f;
    int32_t period = 37;
    int32_t phase = 0;
};

// Takes one output so the module upstream is work with a listener.
class Sink : public ug_base
{
public:
    ug_base* CreateInstance() override { return new Sink; }
    void ListInterface(std::vector<InterfaceObject*>& list) override
    {
        list.push_back(new InterfaceObject(nullptr, 0, L"In", 0, DT_AUDIO, L"0", L"", 0x200, L"", &in));
    }
    void OpenModule() override
    {
        ug_base::OpenModule();
        flags |= kFlagNeverSuspend;
        SetProcess(&Sink::Take);
    }
    void OnPlugStateChange(int64_t, UPlug*, int32_t) override {}
    void Take(int32_t offset, int32_t count) { sum += in[offset + count - 1]; }
    float* in = nullptr;
    double sum = 0.0;
};

template<class T>
IDspObject* Make(Module_Info*)
{
    return new T;
}

class ModuleRig
{
public:
    explicit ModuleRig(const LibraryModuleRecord& type)
    {
        for (const auto& [id, factory] :
             {std::pair<const wchar_t*, DspFactory>{L"Container", &ug_container::CreateObject},
              {ug_container::kAdderType, &ug_adder2::Create},
              {ug_container::kDefaultSetterType, &ug_default_setter::Create},
              {L"Ramp", &Make<RampSource>},
              {L"Sink", &Make<Sink>}})
        {
            registry.RegisterModule(new Module_Info(id, -1, 0, nullptr, factory, 0));
        }
        registry.Register({.module = type});
        engine.SetBlockSizeFromHost(kHostBlock);
        top = static_cast<ug_container*>(CreateDspModule(registry.Find(L"Container")));
        top->SetModuleRegistry(&registry);
        top->master = &engine;
        engine.AssignNewHandle(top);
        engine.SetTopContainer(top);
    }

    ug_base* Add(const wchar_t* type)
    {
        Module_Info* info = registry.Find(type);
        ug_base* module = CreateDspModule(info);
        top->AddModule(module);
        module->SetupFromModuleInfo(info);
        return module;
    }

    RampSource* Drive(ug_base* module, int32_t pin, int32_t period, float low = -1.0f, float high = 1.0f)
    {
        auto* ramp = static_cast<RampSource*>(Add(L"Ramp"));
        ramp->period = period;
        ramp->low = low;
        ramp->high = high;
        ConnectPins(ramp->pins[0], module->pins[static_cast<size_t>(pin)]);
        return ramp;
    }

    void Take(ug_base* module, int32_t pin)
    {
        auto* sink = static_cast<Sink*>(Add(L"Sink"));
        ConnectPins(module->pins[static_cast<size_t>(pin)], sink->pins[0]);
        sinks.push_back(sink);
    }

    void Start()
    {
        top->FinishGraph();
        engine.Start();
        engine.SetActive(true);
    }

    double Sum() const
    {
        double s = 0.0;
        for (const Sink* sink : sinks)
        {
            s += sink->sum;
        }
        return s;
    }

    SilentShell shell;
    ModuleRegistry registry;
    KvAudioMaster engine{kRate, &shell};
    ug_container* top = nullptr;
    std::vector<Sink*> sinks;
};

// Plays the started rig past its start-up announcements, then times one host block per iteration.
inline void RunRig(benchmark::State& state, ModuleRig* rig)
{
    for (int32_t i = 0; i < 16; ++i)
    {
        rig->engine.ProcessBlock(kHostBlock);
    }
    for (auto _ : state)
    {
        rig->engine.ProcessBlock(kHostBlock);
    }
    benchmark::DoNotOptimize(rig->Sum());
    state.SetItemsProcessed(state.iterations() * kHostBlock * kCopies);
    state.counters["ns_per_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kHostBlock * kCopies,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    delete rig;
}
} // namespace bench_rig
