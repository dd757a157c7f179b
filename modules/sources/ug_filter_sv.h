#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <cstdint>
#include <vector>

class ULookup;

// "SV Filter": two-integrator state-variable filter with low-pass, high-pass, band-pass and
// band-reject outputs. Settles and sleeps once its input is static.
class ug_filter_sv : public ug_base
{
public:
    enum Pin
    {
        kSignal,
        kPitch,
        kResonance,
        kLowPass,
        kHiPass,
        kBandPass,
        kBandReject,
        kFreqScale,
        kPinCount,
    };

    // The smallest cutoff coefficient the filter is driven with.
    static constexpr float kMinimumCutoff = 0.00001f;
    static constexpr float kMaximumResonance = 0.9992f;

    static const LibraryModuleRecord kRegistration;

    ug_filter_sv();

    ug_base* CreateInstance() override { return new ug_filter_sv; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;

    // The static cutoff coefficient of a pitch, before the resonance limit.
    float CalcCutoff(float pitch) const;
    // Per-sample coefficient of a pitch, before the resonance limit.
    float CutoffCoefficient(float pitch) const;
    static float ClampResonance(float resonance);
    float ResonanceLimit(float clampedResonance) const;

    void StartFromInput();
    void CheckSettled();

    // Process routines.
    void ProcessAll(int32_t offset, int32_t count);
    void ProcessLowPass(int32_t offset, int32_t count);
    void ProcessLowPassModulated(int32_t offset, int32_t count);
    void ProcessHighPass(int32_t offset, int32_t count);
    void ProcessHold(int32_t offset, int32_t count);

    float bandPassState = 0.0f;
    float lowPassState = 0.0f;
    ULookup* cutoffTable = nullptr;
    ULookup* resonanceLimitTable = nullptr;
    float cutoffLimit = 1234567.875f;
    int16_t freqScale = 0;
    bool lowPassOnly = false;
    bool highPassOnly = false;
    const float* cutoffTableData = nullptr;
    const float* resonanceLimitData = nullptr;
    float cutoffCoef = 1234567.875f;
    float damping = 1234567.875f;
    float* signal = nullptr;
    float* pitch = nullptr;
    float* resonance = nullptr;
    float* lowPass = nullptr;
    float* hiPass = nullptr;
    float* bandPass = nullptr;
    float* bandReject = nullptr;
    bool isStatic = true;

private:
    float sampleRate = 44100.0f;
};
