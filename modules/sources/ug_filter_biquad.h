/*
 * Declares a filter module on top of the shared filter base, which holds its coefficients and
 * running filter values as plain members, so they carry over from one process call to the next.
 */
#pragma once

#include "modules/ModuleFrame.h"
#include "modules/sources/ug_filter_base.h"

#include <cstdint>
#include <vector>

class ULookup;

// "Moog Filter": four-pole low-pass ladder with resonance feedback and a soft-clipped last stage.
// Settles and sleeps once its input is static and its output block is flat.
class ug_filter_biquad : public ug_filter_base
{
public:
    enum Pin
    {
        // Counts on from kFirstOwnPin, so the numbers below it stay with the base class and
        // kPinCount is a total that includes them.
        kMode = kFirstOwnPin,
        kBoostCut,
        kFreqScale,
        kPinCount,
    };

    static const LibraryModuleRecord kRegistration;

    ug_filter_biquad();

    // The new object is built by the default constructor; nothing of this one's running state is
    // handed to it.
    ug_base* CreateInstance() override { return new ug_filter_biquad; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;

    void CalcCoefficients(float pitch, float resonance);
    void CheckSettled();

    void ProcessLadder(int32_t offset, int32_t count);
    void ProcessLadderModulated(int32_t offset, int32_t count);

    int16_t mode = 0;
    float feedback = 0.0f;
    float oldX = 0.0f;
    float coefP = 0.0f;
    float coefK = 0.0f;
    float y1 = 0.0f;
    float y2 = 0.0f;
    float y3 = 0.0f;
    float y4 = 0.0f;
    float oldY1 = 0.0f;
    float oldY2 = 0.0f;
    float oldY3 = 0.0f;
    float resonanceScale = 0.0f;
    ULookup* scaleTable = nullptr;
    ULookup* kpTable = nullptr;
    const float* scaleData = nullptr;
    const float* kpData = nullptr;
    float* boostCut = nullptr;

private:
    void Step(float in);
    void ClearState();
};
