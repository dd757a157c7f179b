// One row per routine family of the small utility, logic and arithmetic modules: 16 copies of the module,
// each input driven by a streaming ramp (so no routine takes its static shortcut and logic inputs cross
// their thresholds every few samples), each first output taken by a sink. Host blocks of 64; items are
// module samples (copies x samples), so the rate reads as ns per sample of one module, the ramps and the
// engine's per-module cost included.

#include "catalogue/InterfaceObject.h"
#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info.h"
#include "core/Datatype.h"
#include "engine/ConnectPins.h"
#include "engine/IKvShellDsp.h"
#include "engine/KvAudioMaster.h"
#include "engine/UPlug.h"
#include "engine/queues/my_output_stream.h"
#include "engine/ug_adder2.h"
#include "engine/ug_container.h"
#include "engine/ug_default_setter.h"
#include "modules/midi_logic/ug_inverter.h"
#include "modules/midi_logic/ug_logic_complex.h"
#include "modules/midi_logic/ug_logic_gate.h"
#include "modules/midi_logic/ug_math_mult.h"
#include "modules/midi_logic/ug_pan.h"
#include "modules/midi_logic/ug_quantiser.h"
#include "modules/samples_io/ug_rectifier.h"
#include "modules/samples_io/ug_switch.h"
#include "modules/sources/ug_clipper.h"
#include "modules/sources/ug_comparator.h"
#include "modules/sources/ug_cross_fade.h"

#include "bench/SilentShell.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
constexpr float kRate = 48000.0f;
constexpr int32_t kHostBlock = 64;
constexpr int32_t kCopies = 16;

// A streaming ramp from -1 to 1 (-10 V ... 10 V) over period samples.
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
            out[offset + i] = -1.0f + 2.0f * static_cast<float>(phase) / static_cast<float>(period);
            phase = phase + 1 < period ? phase + 1 : 0;
        }
    }
    float* out = nullptr;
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

// A module type and which of its pins the ramps drive and the sink reads.
struct Family
{
    const LibraryModuleRecord* type;
    std::vector<int32_t> drivenInputs;
    int32_t output;
};

class Rig
{
public:
    explicit Rig(const Family& family)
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
        ModuleFrame::Register(registry, *family.type);
        engine.SetBlockSizeFromHost(kHostBlock);
        top = static_cast<ug_container*>(CreateDspModule(registry.Find(L"Container")));
        top->SetModuleRegistry(&registry);
        top->master = &engine;
        engine.AssignNewHandle(top);
        engine.SetTopContainer(top);
        for (int32_t c = 0; c < kCopies; ++c)
        {
            ug_base* module = Add(family.type->id);
            // The graph build makes one plain plug per wired copy of a duplicating pin.
            for (int32_t pin : family.drivenInputs)
            {
                if (pin >= static_cast<int32_t>(module->pins.size()))
                {
                    auto* plug = new UPlug(module, UPlug::kInput, DT_AUDIO);
                    plug->pinId = pin;
                    module->AddPlug(plug);
                }
            }
            module->UpdateAudioBuffers();
            int32_t period = 29 + c;
            for (int32_t pin : family.drivenInputs)
            {
                auto* ramp = static_cast<RampSource*>(Add(L"Ramp"));
                ramp->period = period;
                period += 7;
                ConnectPins(ramp->pins[0], module->pins[static_cast<size_t>(pin)]);
            }
            auto* sink = static_cast<Sink*>(Add(L"Sink"));
            ConnectPins(module->pins[static_cast<size_t>(family.output)], sink->pins[0]);
            sinks.push_back(sink);
        }
        top->FinishGraph();
        engine.Start();
        engine.SetActive(true);
    }

    ug_base* Add(const wchar_t* type)
    {
        Module_Info* info = registry.Find(type);
        ug_base* module = CreateDspModule(info);
        top->AddModule(module);
        module->SetupFromModuleInfo(info);
        return module;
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

void RunFamily(benchmark::State& state, const Family& family)
{
    auto* rig = new Rig(family);
    for (int32_t i = 0; i < 16; ++i)
    {
        rig->engine.ProcessBlock(kHostBlock); // past the start-up announcements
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
} // namespace

static void BM_OneInOneOut_Inverter(benchmark::State& state)
{
    RunFamily(state, {&ug_inverter::kRegistration, {ug_inverter::kSignalIn}, ug_inverter::kSignalOut});
}
static void BM_OneInOneOut_Rectifier(benchmark::State& state)
{
    RunFamily(state, {&ug_rectifier::kRegistration, {ug_rectifier::kSignalIn}, ug_rectifier::kSignalOut});
}
static void BM_TwoInputMath_Multiply(benchmark::State& state)
{
    RunFamily(state, {&ug_math_mult::kRegistration,
                      {ug_math_base::kInput1, ug_math_base::kInput2},
                      ug_math_base::kOutput});
}
static void BM_TwoInputMath_Quantiser(benchmark::State& state)
{
    RunFamily(state, {&ug_quantiser::kRegistration,
                      {ug_math_base::kInput1, ug_math_base::kInput2},
                      ug_math_base::kOutput});
}
static void BM_LogicGate_AND(benchmark::State& state)
{
    RunFamily(state, {&ug_logic_AND::kRegistration, {ug_logic_gate::kFirstInput}, ug_logic_gate::kOutput});
}
static void BM_Counter_Binary(benchmark::State& state)
{
    RunFamily(state,
              {&ug_logic_Bin_Count::kRegistration, {ug_logic_Bin_Count::kClock}, ug_logic_Bin_Count::kB0});
}
static void BM_Switch_ManyTo1(benchmark::State& state)
{
    RunFamily(state, {&ug_switch2::kRegistration, {ug_switch2::kSpareInput}, ug_switch2::kOutput});
}
static void BM_Pan(benchmark::State& state)
{
    RunFamily(state,
              {&ug_pan::kRegistration, {ug_pan::kInput, ug_pan::kPan, ug_pan::kVolume}, ug_pan::kLeftOut});
}
static void BM_CrossFade(benchmark::State& state)
{
    RunFamily(state, {&ug_cross_fade::kRegistration,
                      {ug_cross_fade::kInputA, ug_cross_fade::kInputB, ug_cross_fade::kMix},
                      ug_cross_fade::kSignalOut});
}
static void BM_Clipper(benchmark::State& state)
{
    RunFamily(state, {&ug_clipper::kRegistration,
                      {ug_clipper::kSignalIn, ug_clipper::kHiLimit, ug_clipper::kLoLimit},
                      ug_clipper::kSignalOut});
}
static void BM_Comparator(benchmark::State& state)
{
    RunFamily(state, {&ug_comparator::kRegistration,
                      {ug_comparator::kInputA, ug_comparator::kInputB},
                      ug_comparator::kOutput});
}
BENCHMARK(BM_OneInOneOut_Inverter);
BENCHMARK(BM_OneInOneOut_Rectifier);
BENCHMARK(BM_TwoInputMath_Multiply);
BENCHMARK(BM_TwoInputMath_Quantiser);
BENCHMARK(BM_LogicGate_AND);
BENCHMARK(BM_Counter_Binary);
BENCHMARK(BM_Switch_ManyTo1);
BENCHMARK(BM_Pan);
BENCHMARK(BM_CrossFade);
BENCHMARK(BM_Clipper);
BENCHMARK(BM_Comparator);
