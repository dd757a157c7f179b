// One row per routine family of the small utility, logic and arithmetic modules: 16 copies of the module,
// each input driven by a streaming ramp (so no routine takes its static shortcut and logic inputs cross
// their thresholds every few samples), each first output taken by a sink. Host blocks of 64; items are
// module samples (copies x samples), so the rate reads as ns per sample of one module, the ramps and the
// engine's per-module cost included.

#include "core/Datatype.h"
#include "engine/UPlug.h"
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

#include "bench/ModuleRig.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
using namespace bench_rig;

// A module type and which of its pins the ramps drive and the sink reads.
struct Family
{
    const LibraryModuleRecord* type;
    std::vector<int32_t> drivenInputs;
    int32_t output;
};

void RunFamily(benchmark::State& state, const Family& family)
{
    auto* rig = new ModuleRig(*family.type);
    for (int32_t c = 0; c < kCopies; ++c)
    {
        ug_base* module = rig->Add(family.type->id);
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
            rig->Drive(module, pin, period);
            period += 7;
        }
        rig->Take(module, family.output);
    }
    rig->Start();
    RunRig(state, rig);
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
