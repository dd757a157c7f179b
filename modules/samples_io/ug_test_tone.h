#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <vector>

// "1 KHz Tone": a fixed 1 kHz sine of 5 V amplitude. The phase is accumulated in single precision, so
// the samples are exactly those of the float recurrence below, not of an ideal sine.
class ug_test_tone : public ug_base
{
public:
    enum Pin
    {
        kSignalOut,
        kPinCount,
    };

    static const LibraryModuleRecord kRegistration;

    ug_test_tone();

    ug_base* CreateInstance() override { return new ug_test_tone; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    // The tone ignores its (absent) inputs.
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;

    void ProcessTone(int32_t bufferOffset, int32_t sampleCount);

    float phase = 0.0f;
    float increment = 0.0f;
    float* output = nullptr;
};
