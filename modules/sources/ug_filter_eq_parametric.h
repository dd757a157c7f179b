#pragma once

#include "modules/ModuleFrame.h"
#include "modules/sources/ug_filter_base.h"

#include <cstdint>
#include <vector>

// "Parametric EQ": one peaking band (second-order section) with centre from "Pitch", bandwidth
// from "Resonance" and gain from "Boost/Cut". Holds its input and sleeps once the input is static;
// as isStatic starts true, the periodic check begins with the first change of "Signal".
class ug_filter_eq_parametric : public ug_filter_base
{
public:
    enum Pin
    {
        kMode = kFirstOwnPin,
        kBoostCut,
        kFreqScale,
        kPinCount,
    };

    static const LibraryModuleRecord kRegistration;

    ug_filter_eq_parametric();

    ug_base* CreateInstance() override { return new ug_filter_eq_parametric; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;

    void CalcCoefficients(float pitch, float resonance, float boost);
    void CheckSettled();

    void ProcessEq(int32_t offset, int32_t count);
    void ProcessEqModulated(int32_t offset, int32_t count);
    void ProcessHold(int32_t offset, int32_t count);

    int16_t mode = 0;
    float x1 = 0.0f;
    float x2 = 0.0f;
    float y1 = 0.0f;
    float y2 = 0.0f;
    float coefB0 = 1.0f;
    float coefB1 = 0.0f;
    float coefB2 = 0.0f;
    float coefA1 = 0.0f;
    float coefA2 = 0.0f;
    float holdValue = 0.0f;
    float* boostCut = nullptr;

private:
    float Step(float x);
};
