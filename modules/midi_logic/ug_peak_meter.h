#pragma once

#include "modules/midi_logic/ug_led.h"

#include <vector>

// "Peak Meter": the peak of its input on a decibel or linear scale, rising at once and falling by at
// most 0.5 display units per tick (six ticks a second). Reports on "patchValue" as the LED does.
class ug_peak_meter : public ug_led
{
public:
    enum Pin
    {
        kSignalIn,
        kResponse,
        kMidiIn,
        kMidiOut,
        kDummy,
        kPatchValue,
        kPatchValueGui,
        kShowTitleOnPanel,
        kPinCount,
    };

    static const LibraryModuleRecord kRegistration;

    ug_peak_meter();

    ug_base* CreateInstance() override { return new ug_peak_meter; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
};
