#pragma once

#include "modules/midi_logic/ug_pan.h"

// "X-Mix": +5 V on "Mix" gives Input A alone, -5 V Input B alone, the voltages between mix them by one of
// the pan's laws. leftGain is Input B's gain and rightGain Input A's.
class ug_cross_fade : public ug_pan
{
public:
    enum Pin
    {
        kInputA,
        kInputB,
        kMix,
        kSignalOut,
        kFadeLaw,
        kPinCount,
    };

    static const LibraryModuleRecord kRegistration;

    ug_base* CreateInstance() override { return new ug_cross_fade; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;

    void MixProcess(int32_t offset, int32_t count);
    void MixStaticProcess(int32_t offset, int32_t count);
    void MixCurveProcess(int32_t offset, int32_t count);
    void MixLinearProcess(int32_t offset, int32_t count);

    float* inputBBuffer = nullptr;
};
