/*
 * Compares the cost of a saw oscillator running at the engine's rate with that of the same
 * oscillator inside a container that runs two or four times as fast. Patch builds either
 * arrangement, starts the engine and plays one block, so that start-up work stays out of the
 * timing. RunPatch then times host blocks of 512 samples and reports the time per host sample,
 * which makes the rows directly comparable.
 */
#include "SilentShell.h"

#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info.h"
#include "core/Datatype.h"
#include "engine/ConnectPins.h"
#include "engine/KvAudioMaster.h"
#include "engine/UPlug.h"
#include "engine/ug_container.h"
#include "engine/ug_oversampler.h"
#include "shell/LoadTimeRegistrations.h"

#include <benchmark/benchmark.h>

#include <mutex>

namespace
{
constexpr int32_t kHostBlock = 512;

// Stands inside the container for its pins, as the IO module does.
class IoStandIn : public ug_base
{
public:
    ug_base* CreateInstance() override { return new IoStandIn; }
    void OpenModule() override
    {
        ug_base::OpenModule();
        SetProcess(&ug_base::SleepProcess);
    }
};

// Returns null when no module could be made, before the container is touched; Patch then skips the
// oscillator's setup and wiring.
ug_base* AddOscillator(ug_container* container)
{
    Module_Info* info = ModuleRegistry::Instance().Find(L"Oscillator");
    ug_base* oscillator = CreateDspModule(info);
    if (oscillator == nullptr)
    {
        return nullptr;
    }
    container->AddModule(oscillator);
    oscillator->SetupFromModuleInfo(info);
    return oscillator;
}

// A saw oscillator at 440 Hz: alone in the top container (factor 1) or inside a container that runs
// at factor times the rate, whose output is the oversampler's.
struct Patch
{
    explicit Patch(int32_t factor)
    {
        static std::once_flag once;
        // The registrations fill a process-wide registry, while a Patch is built each time a
        // benchmark function runs, so they are made just once.
        std::call_once(once, [] { RunLoadTimeRegistrations(); });
        engine.SetBlockSizeFromHost(kHostBlock);
        auto* top = new ug_container;
        top->master = &engine;
        engine.SetTopContainer(top);
        ug_container* home = top;
        ug_oversampler* oversampler = nullptr;
        UPlug* inside = nullptr;
        if (factor > 1)
        {
            auto* inner = new ug_container;
            inner->master = &engine;
            auto* io = new IoStandIn;
            inner->AddModule(io);
            // Pins 0 to 2 are enum inputs and pin 3 is the audio output. The output needs a
            // counterpart inside the container: an input on the IO module that the oscillator can
            // feed, with the two pins set as each other's partner.
            for (int i = 0; i < 4; ++i)
            {
                const bool output = i == 3;
                auto* pin =
                    new UPlug(inner, output ? UPlug::kOutput : UPlug::kInput, output ? DT_AUDIO : DT_ENUM);
                inner->AddPlug(pin);
                pin->CreateBuffer();
                if (output)
                {
                    inside = new UPlug(io, UPlug::kInput, DT_AUDIO);
                    io->AddPlug(inside);
                    inside->CreateBuffer();
                    pin->SetPartner(inside);
                    inside->SetPartner(pin);
                }
            }
            oversampler = new ug_oversampler;
            top->AddModule(oversampler);
            oversampler->Setup(inner, factor, 5, true);
            oversampler->InstallPatchManagerProxy();
            home = inner;
        }
        ug_base* oscillator = AddOscillator(home);
        if (oscillator != nullptr)
        {
            oscillator->pins[2]->SetDefaultFromText(L"1"); // saw
            // With factor 1 there is no inside pin, and the oscillator's output stays unconnected.
            if (inside != nullptr)
            {
                ConnectPins(oscillator->FindPlugByName(L"Audio Out"), inside);
            }
            oscillator->ApplyPinDefaults();
        }
        if (oversampler != nullptr)
        {
            // Comes after the oscillator is wired to the inside pin and before the graph is
            // finished.
            oversampler->ReconnectIoPins(true);
        }
        top->FinishGraph();
        engine.Start();
        engine.SetActive(true);
        engine.ProcessBlock(kHostBlock); // start-up events are past
    }

    SilentShell shell;
    KvAudioMaster engine{44100.0f, &shell};
};

void RunPatch(benchmark::State& state, int32_t factor)
{
    Patch patch(factor);
    for (auto _ : state)
    {
        patch.engine.ProcessBlock(kHostBlock);
    }
    state.SetItemsProcessed(state.iterations() * kHostBlock);
    // The library multiplies the 512 samples by the iterations, divides by the time and inverts
    // the result, giving seconds per sample: a block taking 5.12 µs reads as 10 ns. Samples are
    // counted at the host rate whatever the factor.
    state.counters["s/sample"] =
        benchmark::Counter(static_cast<double>(kHostBlock),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The same oscillator at the engine's rate, for comparison.
void BM_OscillatorAtBaseRate(benchmark::State& state)
{
    RunPatch(state, 1);
}

void BM_OversampledContainerOscillator(benchmark::State& state)
{
    // At factor 4 the inner oscillator makes four samples for each host sample counted.
    RunPatch(state, static_cast<int32_t>(state.range(0)));
}
} // namespace

BENCHMARK(BM_OscillatorAtBaseRate);
BENCHMARK(BM_OversampledContainerOscillator)->Arg(2)->Arg(4)->ArgName("factor");
