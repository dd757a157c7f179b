#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <cstdint>
#include <vector>

// Base of the modules that turn one audio input into one audio output sample by sample. The output
// follows the input's streaming state; after a static change the block operation runs for one more
// block, so the whole output block holds the new constant, and then the module sleeps. A derived
// class supplies ProcessBlock alone.
class ug_generic_1_1 : public ug_base
{
public:
    enum Pin
    {
        kSignalIn,
        kSignalOut,
        kPinCount,
    };

    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;

    // Reads count input samples from the offset and writes count output samples at the same offset.
    virtual void ProcessBlock(int32_t offset, int32_t count) = 0;

    // ProcessBlock, then the sleep countdown.
    void ProcessCountdown(int32_t offset, int32_t count);

    float* input = nullptr;
    float* output = nullptr;
};
