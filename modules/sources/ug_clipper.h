#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <cstdint>
#include <vector>

// "Clipper": the signal held between two limits that may themselves stream. The upper limit is tested
// first, so crossed limits give the upper one above it and the lower one everywhere else below it.
class ug_clipper : public ug_base
{
public:
    enum Pin
    {
        kSignalIn,
        kHiLimit,
        kLoLimit,
        kSignalOut,
        kPinCount,
    };

    static const LibraryModuleRecord kRegistration;

    ug_base* CreateInstance() override { return new ug_clipper; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;

    static float Clip(float x, float hi, float lo)
    {
        if (x > hi)
        {
            return hi;
        }
        if (lo > x)
        {
            return lo;
        }
        return x; // NaN too
    }

    void ClipProcess(int32_t offset, int32_t count);
    // One value from the first samples, for the whole run, then sleep once a block is written.
    void ClipStaticProcess(int32_t offset, int32_t count);

    float* inBuffer = nullptr;
    float* outBuffer = nullptr;
    float* hiBuffer = nullptr;
    float* loBuffer = nullptr;
};
