// 64 voices, each a band-limited saw -> resonant low-pass (2 kHz, Q 4) -> VCA shaped by an ADSR
// (A 10 ms, D 100 ms, S 0.6, R 200 ms), voices at 55 x 2^(i/16) Hz, gates at 1 Hz with 80 % duty,
// 60 s at 48 kHz in host blocks of 64, on one thread. Reports the real-time factor (seconds of audio
// per second of CPU) and the process's peak memory.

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
#include "modules/samples_io/ug_vca.h"
#include "modules/sources/ug_adsr.h"
#include "modules/sources/ug_filter_sv.h"
#include "modules/sources/ug_oscillator2.h"

#include "bench/SilentShell.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <ctime>
#include <string>
#include <vector>

namespace
{
constexpr float kRate = 48000.0f;
constexpr int32_t kHostBlock = 64;
constexpr int32_t kVoices = 64;
constexpr double kSeconds = 60.0;

// A gate of 10 V for the first 80 % of every second, 0 V for the rest; static between its edges.
class GateSource : public ug_base
{
public:
    // The offset is read once, in OpenModule, so Instrument can still set it after Add as long as
    // the engine has not started.
    explicit GateSource(int64_t startOffset = 0) : offset(startOffset) {}
    ug_base* CreateInstance() override { return new GateSource; }
    void ListInterface(std::vector<InterfaceObject*>& list) override
    {
        list.push_back(new InterfaceObject(nullptr, 0, L"Gate", 1, DT_AUDIO, L"0", L"", 0, L"", &out));
    }
    void OpenModule() override
    {
        ug_base::OpenModule();
        ScheduleCallback(clock + offset, static_cast<CallbackRoutine>(&GateSource::Edge));
        SetProcess(&GateSource::Hold);
    }
    // Flips the level and books its own next call, so one callback from OpenModule keeps the gate
    // running. At 48 kHz it stays high for 38400 samples and low for 9600, which adds up to one
    // second.
    void Edge()
    {
        high = !high;
        const auto period = static_cast<int64_t>(kRate);
        const int64_t next = clock + (high ? period * 8 / 10 : period * 2 / 10);
        pins[0]->TransmitStreamingState(clock, UPlug::kOneShot);
        // Hold may have gone to sleep since the last edge, so both the countdown and the routine
        // are set again; otherwise the new level would not be written.
        ResetSleepCountdown();
        SetProcess(&GateSource::Hold);
        ScheduleCallback(next, static_cast<CallbackRoutine>(&GateSource::Edge));
    }
    // Writes the constant level until the countdown is used up, then hands over to SleepProcess
    // until the next Edge. The value 1.0 stands for 10 V.
    void Hold(int32_t bufferOffset, int32_t count)
    {
        std::fill(out + bufferOffset, out + bufferOffset + count, high ? 1.0f : 0.0f);
        sleepCountdown -= count;
        if (sleepCountdown <= 0)
            SetProcess(&ug_base::SleepProcess);
    }
    float* out = nullptr;
    int64_t offset = 0;
    bool high = false;
};

// Takes the mix so nothing upstream is work without a listener.
class MixSink : public ug_base
{
public:
    ug_base* CreateInstance() override { return new MixSink; }
    void ListInterface(std::vector<InterfaceObject*>& list) override
    {
        list.push_back(new InterfaceObject(nullptr, 0, L"In", 0, DT_AUDIO, L"0", L"", 0x200, L"", &in));
    }
    void OpenModule() override
    {
        ug_base::OpenModule();
        flags |= kFlagNeverSuspend;
        SetProcess(&MixSink::Take);
    }
    // State changes on the input are ignored: Take reads whatever the buffer holds and stays the
    // routine throughout.
    void OnPlugStateChange(int64_t, UPlug*, int32_t) override {}
    void Take(int32_t bufferOffset, int32_t count)
    {
        // Sums the squares of the mix; the benchmark turns the total into an RMS level once the
        // render is over.
        for (int32_t i = 0; i < count; ++i)
            energy += in[bufferOffset + i] * in[bufferOffset + i];
    }
    float* in = nullptr;
    double energy = 0.0;
};

template<class T>
IDspObject* Make(Module_Info*)
{
    return new T;
}

// Pitch as a pin value at 1 V per octave, where 440 Hz is 5 V and 10 V is 1.0. For 55 Hz,
// log2(1/8) = -3 gives 2 V, so 0.2. The frequency must be above zero.
float PitchOf(double hz)
{
    return static_cast<float>((std::log2(hz / 440.0) + 5.0) / 10.0);
}

// Volts of an envelope rate whose full 0 ... 10 V span takes the given seconds.
std::wstring RateVolts(double seconds)
{
    // Each volt doubles the time: 0.1 s gives -3.32 + 6.67 = 3.34 V and 0.2 s gives 4.34 V. 10 ms
    // lands just above 0 V, and times below about 9.8 ms would come out negative.
    return std::to_wstring(std::log2(seconds) + 20.0 / 3.0);
}

// CPU time of the whole process over all its threads, so time spent waiting or preempted does not
// count.
double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// The whole patch, ready to play once constructed. The constructor registers the types, makes the
// top container, adds and wires the voices, and only then finishes the graph and starts the
// engine.
struct Instrument
{
    Instrument()
    {
        for (const auto& [id, factory] :
             {std::pair<const wchar_t*, DspFactory>{L"Container", &ug_container::CreateObject},
              {ug_container::kAdderType, &ug_adder2::Create},
              {ug_container::kDefaultSetterType, &ug_default_setter::Create},
              {L"Gate", &Make<GateSource>},
              {L"Sink", &Make<MixSink>}})
        {
            // This registry belongs to the instrument, so a type has to be entered here before Add
            // or the container creation below can find it.
            registry.RegisterModule(new Module_Info(id, -1, 0, nullptr, factory, 0));
        }
        for (const LibraryModuleRecord* r : {&ug_oscillator2::kRegistration, &ug_filter_sv::kRegistration,
                                             &ug_adsr::kRegistration, &ug_vca::kRegistration})
        {
            registry.Register({.module = *r});
        }
        engine.SetBlockSizeFromHost(kHostBlock);
        top = static_cast<ug_container*>(CreateDspModule(registry.Find(L"Container")));
        top->SetModuleRegistry(&registry);
        top->master = &engine;
        engine.AssignNewHandle(top);
        engine.SetTopContainer(top);

        auto* sink = Add(L"Sink");
        for (int32_t i = 0; i < kVoices; ++i)
        {
            auto* gate = static_cast<GateSource*>(Add(L"Gate"));
            // Spreads the gates over one second in steps of 750 samples: voice 1 starts at 750,
            // voice 63 at 47250. No two voices therefore rise in the same 64-sample block.
            gate->offset = static_cast<int64_t>(kRate) * i / kVoices;
            auto* osc = Add(L"Oscillator");
            auto* filter = Add(L"SV Filter");
            auto* adsr = Add(L"ADSR");
            auto* vca = Add(L"VCA");
            // The pin text is in volts, hence the factor of 10. Voice 0 gets 2 V, voice 16 gets 3
            // V (110 Hz) and voice 63 gets 5.9375 V.
            osc->pins[ug_oscillator2::kPitch]->SetDefaultFromText(
                std::to_wstring(10.0f * PitchOf(55.0 * std::exp2(i / 16.0))));
            osc->pins[ug_oscillator2::kWaveform]->SetDefaultFromText(L"1");
            filter->pins[ug_filter_sv::kPitch]->SetDefaultFromText(std::to_wstring(10.0f * PitchOf(2000.0)));
            filter->pins[ug_filter_sv::kResonance]->SetDefaultFromText(L"8.75"); // q = 2 - 2r = 1/4
            adsr->pins[ug_adsr::kAttack]->SetDefaultFromText(RateVolts(0.010));
            adsr->pins[ug_adsr::kDecay]->SetDefaultFromText(RateVolts(0.100));
            adsr->pins[ug_adsr::kSustain]->SetDefaultFromText(L"6");
            adsr->pins[ug_adsr::kRelease]->SetDefaultFromText(RateVolts(0.200));
            adsr->pins[ug_adsr::kOverallLevel]->SetDefaultFromText(L"10");
            vca->pins[ug_vca::kResponseCurve]->SetDefaultFromText(L"2");
            ConnectPins(gate->pins[0], adsr->pins[ug_adsr::kGate]);
            ConnectPins(osc->pins[ug_oscillator2::kAudioOut], filter->pins[ug_filter_sv::kSignal]);
            ConnectPins(filter->pins[ug_filter_sv::kLowPass], vca->pins[ug_vca::kSignal]);
            ConnectPins(adsr->pins[ug_adsr::kSignalOut], vca->pins[ug_vca::kVolume]);
            // All 64 voices end at this one input, so the sink receives their mix.
            ConnectPins(vca->pins[ug_vca::kOutput], sink->pins[0]);
        }
        // Runs after the last module and connection are in place and before the engine starts.
        top->FinishGraph();
        engine.Start();
        engine.SetActive(true);
        // The local variable hides the member of the same name, hence this->. The cast holds
        // because the type "Sink" is registered with Make<MixSink>.
        this->sink = static_cast<MixSink*>(sink);
    }

    // Creates a module of a registered type in the top container. Its pins can be configured and
    // connected as soon as this returns.
    ug_base* Add(const wchar_t* type)
    {
        Module_Info* info = registry.Find(type);
        ug_base* module = CreateDspModule(info);
        top->AddModule(module);
        module->SetupFromModuleInfo(info);
        return module;
    }

    // The engine is given the shell's address, so the shell is declared first; members are
    // destroyed in reverse, which lets the engine go before the registry and the shell.
    SilentShell shell;
    ModuleRegistry registry;
    KvAudioMaster engine{kRate, &shell};
    ug_container* top = nullptr;
    MixSink* sink = nullptr;
};
} // namespace

static void BM_Instrument64Voices60Seconds(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto* instrument = new Instrument;
        state.ResumeTiming();
        const double cpuStart = CpuSeconds();
        // 60 s x 48000 / 64 is exactly 45000 blocks, so no audio is cut off by the conversion.
        const auto blocks = static_cast<int64_t>(kSeconds * kRate / kHostBlock);
        for (int64_t b = 0; b < blocks; ++b)
        {
            instrument->engine.ProcessBlock(kHostBlock);
        }
        const double cpu = CpuSeconds() - cpuStart;
        benchmark::DoNotOptimize(instrument->sink->energy);
        // Seconds of audio per second of CPU: 60 s rendered in 1.5 s would read 40.
        state.counters["realtime_factor"] = kSeconds / cpu;
        state.counters["mix_rms"] = std::sqrt(instrument->sink->energy / (kSeconds * kRate));
        state.PauseTiming();
        delete instrument;
        state.ResumeTiming();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB. It is the peak since the process began, so benchmarks run
    // earlier in the same process count too.
    state.counters["peak_rss_MiB"] = usage.ru_maxrss / 1024.0;
}
// One iteration already renders the full minute, so the library is kept from repeating it.
BENCHMARK(BM_Instrument64Voices60Seconds)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
