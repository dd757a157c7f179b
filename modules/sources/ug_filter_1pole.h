#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <cstdint>
#include <vector>

class ULookup;

// "1 Pole LP": one-pole low-pass, y = (y - x) a + x. Settles and sleeps once its input is static.
class ug_filter_1pole : public ug_base
{
public:
    enum Pin
    {
        kSignal,
        kPitch,
        kOutput,
        kFreqScale,
        kPinCount,
    };

    // The smallest cutoff, as 2 pi f / sample rate, the pole is computed for.
    static constexpr float kMinimumCutoff = 0.00001f;

    static const LibraryModuleRecord kRegistration;

    ug_filter_1pole();

    ug_base* CreateInstance() override { return new ug_filter_1pole; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;

    // The pole for a pitch value.
    float CalcCutoff(float pitch) const;

    void StartFromInput();
    void CheckSettled();

    // Process routines.
    void ProcessLowPass(int32_t offset, int32_t count);
    void ProcessHighPass(int32_t offset, int32_t count);
    void ProcessLowPassModulated(int32_t offset, int32_t count);
    void ProcessHighPassModulated(int32_t offset, int32_t count);
    void ProcessHold(int32_t offset, int32_t count);

    int16_t freqScale = 0;
    bool isLowPass = true;
    float lowPassState = 0.0f;
    float cutoffCoef = 0.0f;
    // The fixed-pole low-pass carries its state in long double from sample to sample and rounds it to
    // lowPassState at internal block boundaries only: a call the host's cuts add goes on from the
    // carried state. carriedUntil is the clock the carried state belongs to, carriedRounded what it
    // left in lowPassState (another routine or a check that changes that takes over).
    long double carriedState = 0.0L;
    int64_t carriedUntil = -1;
    float carriedRounded = 0.0f;
    ULookup* poleTable = nullptr;
    const float* poleTableData = nullptr;
    float* signal = nullptr;
    float* pitch = nullptr;
    float* output = nullptr;
    bool isStatic = true;

private:
    float sampleRate = 44100.0f;
};
