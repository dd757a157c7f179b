#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <cstdint>
#include <vector>

class ULookup;

// "VCA": Output = Signal x gain(Volume), the gain through one of four response curves.
class ug_vca : public ug_base
{
public:
    enum Pin
    {
        kSignal,
        kVolume,
        kOutput,
        kResponseCurve,
        kPinCount,
    };
    enum Curve
    {
        kDecibelOld = 0,
        kExponential = 1,
        kLinear = 2,
        kDecibel = 3,
    };

    static const LibraryModuleRecord kRegistration;

    ug_vca();

    ug_base* CreateInstance() override { return new ug_vca; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;
    bool OutputIsWriteOnly(const UPlug& pin) const override;
    bool HasLivePolyphonicInput() override;

    // The gain of a static volume on a curve.
    static float StaticGain(int32_t curve, float volume);
    // Table choice alone (without the gain).
    void SelectTable();

    // Process routines.
    void ProcessTable(int32_t offset, int32_t count);
    void ProcessLinear(int32_t offset, int32_t count);
    void ProcessStaticGain(int32_t offset, int32_t count);
    void ProcessConstant(int32_t offset, int32_t count);

    // The static-gain and linear routines' clones across voices, run as one bank.
    static const LaneBank kGainBank;
    static bool GainBankQualifies(const ug_base& clone, int32_t sampleCount);
    static void StepGainBank(ug_base* const* clones, int32_t count, int32_t offset, int32_t sampleCount,
                             int32_t voiceLanes);

    // The shared curve tables: 514 entries over volumes 0 to 513/512, entry 0 is 0.
    static ULookup* AcquireExponentialTable(ug_base& module);
    static ULookup* AcquireDecibelTable(ug_base& module);
    static ULookup* AcquireOldDecibelTable(ug_base& module);

    float gain = 0.0f;
    int16_t curve = kExponential;
    ULookup* exponentialTable = nullptr;
    ULookup* oldDecibelTable = nullptr;
    ULookup* decibelTable = nullptr;
    const float* currentTable = nullptr;
    float* signal = nullptr;
    float* volume = nullptr;
    float* output = nullptr;
};
