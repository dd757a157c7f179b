// ns per sample of each filter's process routines. 16 copies of the filter, "Signal" driven by a
// streaming ramp; in the "Static" rows pitch and resonance keep their defaults, so the coefficients
// are computed once, and in the "Modulated" rows they are driven by slow ramps, so the coefficients
// are computed per sample. The output a sink takes picks the SV filter's arrangement. Host blocks of
// 64; items are module samples (copies x samples), the ramps and the engine's per-module cost included.

#include "modules/sources/ug_filter_1pole.h"
#include "modules/sources/ug_filter_1pole_hp.h"
#include "modules/sources/ug_filter_allpass.h"
#include "modules/sources/ug_filter_biquad.h"
#include "modules/sources/ug_filter_eq_parametric.h"
#include "modules/sources/ug_filter_sv.h"

#include "bench/ModuleRig.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
using namespace bench_rig;

// An input driven by a ramp over [low, high] with a slow period.
struct Drive
{
    int32_t pin;
    float low;
    float high;
};

struct Setup
{
    const LibraryModuleRecord* type;
    int32_t signal;
    std::vector<Drive> controls; // empty: pitch and resonance stay static
    int32_t output;
};

// Pitch 3..7 V (about 110 Hz .. 1.8 kHz at 1 V/octave), resonance 1..5 V.
std::vector<Drive> Modulate(int32_t pitchPin, int32_t resonancePin = -1)
{
    std::vector<Drive> drives{{pitchPin, 0.3f, 0.7f}};
    if (resonancePin >= 0)
    {
        drives.push_back({resonancePin, 0.1f, 0.5f});
    }
    return drives;
}

void RunFilter(benchmark::State& state, const Setup& setup)
{
    auto* rig = new ModuleRig(*setup.type);
    for (int32_t c = 0; c < kCopies; ++c)
    {
        ug_base* filter = rig->Add(setup.type->id);
        rig->Drive(filter, setup.signal, 29 + c);
        int32_t period = 4001 + 13 * c;
        for (const Drive& drive : setup.controls)
        {
            rig->Drive(filter, drive.pin, period, drive.low, drive.high);
            period += 101;
        }
        rig->Take(filter, setup.output);
        // Inputs left unwired read their defaults from the container's setter, as in a loaded patch.
        filter->ApplyPinDefaults(nullptr);
    }
    rig->Start();
    RunRig(state, rig);
}

using Sv = ug_filter_sv;
using Moog = ug_filter_biquad;
using Eq = ug_filter_eq_parametric;
using AllPass = ug_filter_allpass;
using OnePole = ug_filter_1pole;
} // namespace

// SV filter: only "Low Pass" taken picks the low-pass routines, only "Hi Pass" the high-pass one,
// "Band Pass" (or a streaming resonance) the routine that computes all four outputs.
static void BM_SvFilter_LowPass_Static(benchmark::State& state)
{
    RunFilter(state, {&Sv::kRegistration, Sv::kSignal, {}, Sv::kLowPass});
}
static void BM_SvFilter_LowPass_ModulatedPitch(benchmark::State& state)
{
    RunFilter(state, {&Sv::kRegistration, Sv::kSignal, Modulate(Sv::kPitch), Sv::kLowPass});
}
static void BM_SvFilter_HighPass_Static(benchmark::State& state)
{
    RunFilter(state, {&Sv::kRegistration, Sv::kSignal, {}, Sv::kHiPass});
}
static void BM_SvFilter_AllOutputs_Static(benchmark::State& state)
{
    RunFilter(state, {&Sv::kRegistration, Sv::kSignal, {}, Sv::kBandPass});
}
static void BM_SvFilter_AllOutputs_Modulated(benchmark::State& state)
{
    RunFilter(state, {&Sv::kRegistration, Sv::kSignal, Modulate(Sv::kPitch, Sv::kResonance), Sv::kBandPass});
}
static void BM_MoogFilter_Static(benchmark::State& state)
{
    RunFilter(state, {&Moog::kRegistration, Moog::kSignal, {}, Moog::kOutput});
}
static void BM_MoogFilter_Modulated(benchmark::State& state)
{
    RunFilter(state,
              {&Moog::kRegistration, Moog::kSignal, Modulate(Moog::kPitch, Moog::kResonance), Moog::kOutput});
}
static void BM_ParametricEq_Static(benchmark::State& state)
{
    RunFilter(state, {&Eq::kRegistration, Eq::kSignal, {}, Eq::kOutput});
}
static void BM_ParametricEq_Modulated(benchmark::State& state)
{
    RunFilter(state, {&Eq::kRegistration, Eq::kSignal, Modulate(Eq::kPitch, Eq::kResonance), Eq::kOutput});
}
static void BM_AllPass_Static(benchmark::State& state)
{
    RunFilter(state, {&AllPass::kRegistration, AllPass::kSignal, {}, AllPass::kOutput});
}
static void BM_AllPass_Modulated(benchmark::State& state)
{
    RunFilter(state, {&AllPass::kRegistration, AllPass::kSignal,
                      Modulate(AllPass::kPitch, AllPass::kResonance), AllPass::kOutput});
}
static void BM_OnePoleLowPass_Static(benchmark::State& state)
{
    RunFilter(state, {&OnePole::kRegistration, OnePole::kSignal, {}, OnePole::kOutput});
}
static void BM_OnePoleLowPass_ModulatedPitch(benchmark::State& state)
{
    RunFilter(state,
              {&OnePole::kRegistration, OnePole::kSignal, Modulate(OnePole::kPitch), OnePole::kOutput});
}
static void BM_OnePoleHighPass_Static(benchmark::State& state)
{
    RunFilter(state, {&ug_filter_1pole_hp::kRegistration, OnePole::kSignal, {}, OnePole::kOutput});
}
static void BM_OnePoleHighPass_ModulatedPitch(benchmark::State& state)
{
    RunFilter(state, {&ug_filter_1pole_hp::kRegistration, OnePole::kSignal, Modulate(OnePole::kPitch),
                      OnePole::kOutput});
}
BENCHMARK(BM_SvFilter_LowPass_Static);
BENCHMARK(BM_SvFilter_LowPass_ModulatedPitch);
BENCHMARK(BM_SvFilter_HighPass_Static);
BENCHMARK(BM_SvFilter_AllOutputs_Static);
BENCHMARK(BM_SvFilter_AllOutputs_Modulated);
BENCHMARK(BM_MoogFilter_Static);
BENCHMARK(BM_MoogFilter_Modulated);
BENCHMARK(BM_ParametricEq_Static);
BENCHMARK(BM_ParametricEq_Modulated);
BENCHMARK(BM_AllPass_Static);
BENCHMARK(BM_AllPass_Modulated);
BENCHMARK(BM_OnePoleLowPass_Static);
BENCHMARK(BM_OnePoleLowPass_ModulatedPitch);
BENCHMARK(BM_OnePoleHighPass_Static);
BENCHMARK(BM_OnePoleHighPass_ModulatedPitch);
