#pragma once

#include "catalogue/Module_Info.h"
#include "engine/ValueRamp.h"
#include "engine/ug_base.h"

#include <cstdint>
#include <vector>

// "FloatToVolts": a float value as an audio signal (value / 10), stepping or gliding to each new value.
// The output streams only while it glides; the module sleeps once the signal has settled. Its pins come
// from a static description, so it names their storage when the engine asks.
class ug_float_to_volts : public ug_base
{
public:
    enum Pin
    {
        kSmoothing,
        kFloatIn,
        kVoltsOut,
        kPinCount,
    };
    enum Smoothing
    {
        kNone = 0,
        kFast = 1,   // 4 samples
        kSmooth = 2, // a 32nd of a second
    };

    static const ModuleDescriptionDsp kDescription;

    ug_float_to_volts();

    ug_base* CreateInstance() override { return new ug_float_to_volts; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void GetPinStorage(int32_t pinIndex, UPlug* pin) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;
    void Resume() override;

    // Samples of the glide to a value arriving at the time.
    int32_t GlideDuration(int64_t time) const;
    void RampProcess(int32_t offset, int32_t count);

    int16_t smoothing = 0;
    float floatIn = 0.0f;
    ValueRamp ramp;
};
