#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <cstdint>
#include <vector>

// "Peak Follower": follows the magnitude of its input, rising at the Attack rate and falling at the
// Decay rate (1 ms of time constant per volt). Its output always streams.
class ug_peak_det : public ug_base
{
public:
    enum Pin
    {
        kSignalIn,
        kAttack,
        kDecay,
        kSignalOut,
        kPinCount,
    };

    static const LibraryModuleRecord kRegistration;

    ug_base* CreateInstance() override { return new ug_peak_det; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;

    // The per-sample factor of a rate (signal units); rates below 0.01 V count as 0.01 V.
    static float Coefficient(float rate, float sampleRate);

    void FixedRateProcess(int32_t offset, int32_t count);
    void PerSampleRateProcess(int32_t offset, int32_t count);

    float level = 0.0f;
    float attackCoefficient = 0.0f;
    float decayCoefficient = 0.0f;
    float* inBuffer = nullptr;
    float* attackBuffer = nullptr;
    float* decayBuffer = nullptr;
    float* outBuffer = nullptr;
};
