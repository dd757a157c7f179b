#pragma once

#include "modules/midi_logic/ug_generic_1_1.h"

// "NOT Gate": 5 V while the input is low, 0 V while it is high, with hysteresis (high above 1/3, low
// below 1/6, in signal units). The output never streams: each flip is announced as a one-shot at
// its sample, and the module sleeps while the input is static.
class ug_logic_not : public ug_generic_1_1
{
public:
    static const LibraryModuleRecord kRegistration;

    static constexpr float kHighThreshold = 1.0f / 3.0f;
    static constexpr float kLowThreshold = 1.0f / 6.0f;

    ug_base* CreateInstance() override { return new ug_logic_not; }
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;
    void ProcessBlock(int32_t offset, int32_t count) override;

    // Re-reads the input at the module clock and flips the output when it has crossed a threshold.
    void Evaluate();
    void AnnounceOutput();

    bool inputHigh = false;
    float outputLevel = 0.5f;
    int32_t inputState = 0;
};
