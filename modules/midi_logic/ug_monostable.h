#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <cstdint>
#include <limits>
#include <vector>

// "Monostable": a 5 V pulse of "Pulse Length" (10 V = 1 s, read when triggered) each time "Signal in"
// rises above 3.33 V, re-armed only once it has fallen below 1.67 V. Triggers during a pulse are
// ignored. The output steps are one-shots at their samples; the module sleeps whenever it can.
class ug_monostable : public ug_base
{
public:
    enum Pin
    {
        kSignalIn,
        kPulseLength,
        kSignalOut,
        kPinCount,
    };
    static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

    static const LibraryModuleRecord kRegistration;

    ug_base* CreateInstance() override { return new ug_monostable; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;

    void PulseProcess(int32_t offset, int32_t count);
    int32_t ScanRun(const float* in, float* out, int32_t n);
    void CheckTrigger();
    void AnnounceOutput();
    void EndPulse();

    float* inputSamples = nullptr;
    float* outputSamples = nullptr;
    int64_t pulseEnd = kNever;
    bool triggerHigh = false;
    float outputLevel = 0.0f;
    int32_t inputState = 0;
};
