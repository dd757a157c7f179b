#pragma once

#include "modules/ModuleFrame.h"
#include "modules/sources/ug_envelope.h"

#include <cstdint>
#include <vector>

// "8 Stage Env": eight voltage-controlled segments (a rate and a target level each), a selectable
// segment to hold at while the gate is high and a selectable final segment that returns to 0 V.
class ug_8_stage : public ug_envelope
{
public:
    enum Pin
    {
        kGate,
        kRate0,
        kLevel0,
        kRate1,
        kLevel1,
        kRate2,
        kLevel2,
        kRate3,
        kLevel3,
        kRate4,
        kLevel4,
        kRate5,
        kLevel5,
        kRate6,
        kLevel6,
        kRate7,
        kLevel7,
        kOverallLevel,
        kSignalOut,
        kSusSeg,
        kEndSeg,
        kPinCount,
    };
    // The "None" entry of "Sus Seg": no segment index reaches it.
    static constexpr int16_t kNoSustain = 10;

    static const LibraryModuleRecord kRegistration;

    ug_8_stage();

    ug_base* CreateInstance() override { return new ug_8_stage; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;

private:
    void KeepSegmentsInRange();
};
