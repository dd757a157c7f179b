#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <cstdint>
#include <vector>

// "Comparator": the high value while Input A is strictly above Input B, the low value otherwise
// (equal and NaN inputs give the low value). Each static input is read once per run.
class ug_comparator : public ug_base
{
public:
    enum Pin
    {
        kInputA,
        kInputB,
        kOutput,
        kHiOutVal,
        kLoOutVal,
        kPinCount,
    };

    static const LibraryModuleRecord kRegistration;

    ug_base* CreateInstance() override { return new ug_comparator; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;

    void CompareProcess(int32_t offset, int32_t count);
    void CompareStaticAProcess(int32_t offset, int32_t count);
    void CompareStaticBProcess(int32_t offset, int32_t count);
    void CompareStaticProcess(int32_t offset, int32_t count);

    float* aBuffer = nullptr;
    float* bBuffer = nullptr;
    float* outBuffer = nullptr;
    float hiValue = 0.0f; // volts
    float loValue = 0.0f; // volts
};
