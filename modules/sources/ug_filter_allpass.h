#pragma once

#include "modules/ModuleFrame.h"
#include "modules/sources/ug_filter_base.h"

#include <cstdint>
#include <vector>

class ULookup;

// "All Pass": second-order all-pass section; unity gain, the phase turns through 360 degrees around
// the pitch. Settles and sleeps once its input is static.
class ug_filter_allpass : public ug_filter_base
{
public:
    enum Pin
    {
        kFreqScale = kFirstOwnPin,
        kPinCount,
    };

    static const LibraryModuleRecord kRegistration;

    ug_filter_allpass();

    ug_base* CreateInstance() override { return new ug_filter_allpass; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;

    // Sets coefC1 and coefC2 for a pitch and resonance value.
    void CalcCoefficients(float pitch, float resonance);

    void CheckSettled();

    // Process routines.
    void ProcessAllPass(int32_t offset, int32_t count);
    void ProcessAllPassModulated(int32_t offset, int32_t count);
    void ProcessHold(int32_t offset, int32_t count);

    float w1 = 0.0f;
    float w2 = 0.0f;
    float coefC1 = 0.0f;
    float coefC2 = 0.0f;
    ULookup* expTable = nullptr;
    ULookup* cosTable = nullptr;
    const float* expTableData = nullptr;
    const float* cosTableData = nullptr;
};
