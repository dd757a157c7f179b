#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <cstdint>
#include <vector>

// "Phase Dist Osc": reads a cosine table through a piecewise-linear phase transfer whose breakpoints
// move with the modulation depth; the resonant shapes read the cosine faster than the phase under a
// per-cycle envelope. Wave1 and Wave2 alternate cycle by cycle. The output always streams.
class ug_oscillator_pd : public ug_base
{
public:
    enum Pin
    {
        kPitch,
        kModulationDepth,
        kAudioOut,
        kWave1,
        kWave2,
        kFreqScale,
        kPinCount,
    };
    enum Wave
    {
        kNone = -1,
        kSaw,
        kSquare,
        kPulse,
        kDblSine,
        kSawPulse,
        kReso1,
        kReso2,
        kReso3,
        kWaveCount,
    };

    struct Breakpoint
    {
        float position;
        float value;
        float slope; // depth slope of a plain wave's position; a resonant wave's envelope
    };

    static constexpr int32_t kMaxBreakpoints = 6;
    static constexpr float kMaxDepth = 0.97f;

    static const LibraryModuleRecord kRegistration;

    ug_oscillator_pd();

    ug_base* CreateInstance() override { return new ug_oscillator_pd; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;

    void BuildBreakpoints();
    // Phase step of a Pitch signal value; also updates "too high" and the routine when it flips.
    uint32_t PdPitchToIncrement(float pitch);
    void ChooseRoutine();
    void StartCallback();
    int32_t ActiveWaveCount() const { return waveCount; }

    // Process routines.
    template<bool TPitch>
    void ProcessDistortion(int32_t offset, int32_t count);
    template<bool TPitch>
    void ProcessSilence(int32_t offset, int32_t count);

    uint32_t phase = 0;
    uint32_t increment = 0;
    const float* cosineSamples = nullptr;
    uint32_t upperLimit = 0;
    Breakpoint breakpoints[2 * kMaxBreakpoints] = {};
    int32_t waveStarts[3] = {};
    bool resonant[2] = {};
    int32_t waveCount = 0;
    int32_t breakpointCount = 0;
    int32_t currentWave = 0;
    int32_t searchIndex = 0;
    bool tooHigh = false;
    float dcState = 0.0f;
    float dcCoefficient = 0.0f;

    float* pitch = nullptr;
    float* modulationDepth = nullptr;
    float* output = nullptr;
    int16_t wave1 = kSaw;
    int16_t wave2 = kSaw;
    int16_t freqScale = 0;

private:
    float sampleRate = 44100.0f;
};
