#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <cstdint>
#include <vector>

class ULookup;

// "Pan": a mono signal between "Left Out" and "Right Out" under voltage control, with a volume on
// the "db Curve" and three pan laws. The cross-fader derives from it and shares its laws and tables.
class ug_pan : public ug_base
{
public:
    enum Pin
    {
        kInput,
        kPan,
        kLeftOut,
        kRightOut,
        kVolume,
        kFadeLaw,
        kPinCount,
    };
    enum Law
    {
        kEqualIntensity = 0,
        kEqualPower = 1,
        kSqrRoot = 2,
    };
    static constexpr int32_t kCurveEntries = 514;

    static const LibraryModuleRecord kRegistration;

    ug_base* CreateInstance() override { return new ug_pan; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;
    bool HasLivePolyphonicInput() override;

    // Linear interpolation in a 514-entry curve over 0 ... 1; v above 1 must not reach it.
    static float CurveLookup(const float* table, float v);
    // 0.5 - x held to 0 ... 1 (NaN gives 0): the share of the left side (the pan's) for x in -0.5 ... 0.5.
    static float PanPosition(float x);
    // Gains of a static pan position under the present law.
    void CalcGains(float x);
    // Gain of a volume signal: the "db Curve" up to 10 V, its continuation above.
    float VolumeToGain(float v) const;
    void SelectCurveTable();

    void PanProcess(int32_t offset, int32_t count);
    void PanStaticProcess(int32_t offset, int32_t count);
    void PanCurveProcess(int32_t offset, int32_t count);
    void PanLinearProcess(int32_t offset, int32_t count);

    int16_t fadeLaw = 0;
    const float* curve = nullptr;
    const float* sinCurve = nullptr;
    const float* sqrtCurve = nullptr;
    const float* dbCurve = nullptr;
    float leftGain = 0.0f;
    float rightGain = 0.0f;
    float* inBuffer = nullptr;
    float* panBuffer = nullptr;
    float* leftBuffer = nullptr;
    float* rightBuffer = nullptr;
    float* volumeBuffer = nullptr;
};
