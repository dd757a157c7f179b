#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <cstdint>
#include <vector>

// "Rectifier": full-wave, output = |input|.
class ug_rectifier : public ug_base
{
public:
    enum Pin
    {
        kSignalIn,
        kSignalOut,
        kPinCount,
    };

    static const LibraryModuleRecord kRegistration;

    ug_base* CreateInstance() override { return new ug_rectifier; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;

    void ProcessBlock(int32_t offset, int32_t count);
    void ProcessCountdown(int32_t offset, int32_t count);

    float* input = nullptr;
    float* output = nullptr;
};

// "Sample and Hold": "Output" takes the "Audio" sample where "Hold" rises above 0 V and keeps it.
class ug_sample_hold : public ug_base
{
public:
    enum Pin
    {
        kAudio,
        kHold,
        kOutput,
        kPinCount,
    };

    static const LibraryModuleRecord kRegistration;

    ug_base* CreateInstance() override { return new ug_sample_hold; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;

    void SampleHoldProcess(int32_t offset, int32_t count);
    void SampleHoldCountdownProcess(int32_t offset, int32_t count);

    float* audio = nullptr;
    float* hold = nullptr;
    float* output = nullptr;
    bool previousHoldHigh = true; // a "Hold" already high at start captures nothing
    float heldValue = 0.0f;
};
