#pragma once

#include "engine/ValueRamp.h"
#include "modules/midi_logic/ug_midi_device.h"

#include <cstdint>
#include <vector>

// "Controllers": four selectable MIDI controllers (14-bit, with their low-part controllers), channel
// pressure and pitch bend as voltages. Each output glides to a new value over 1/60 s; the module
// sleeps once all six have settled.
class ug_midi_controllers : public ug_midi_device
{
public:
    enum Pin
    {
        kMidiIn,
        kChannel,
        kType1,
        kType2,
        kType3,
        kType4,
        kAftertouch,
        kBender,
        kController1,
        kController2,
        kController3,
        kController4,
        kPinCount,
    };

    static constexpr int kControllerCount = 4;
    static constexpr int kRampCount = 6;
    static constexpr int kAftertouchRamp = 0;
    static constexpr int kBenderRamp = 1;
    static constexpr int kFirstControllerRamp = 2;

    static const LibraryModuleRecord kRegistration;

    ug_midi_controllers();

    ug_base* CreateInstance() override { return new ug_midi_controllers; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnMidiData(int32_t size, const unsigned char* bytes) override;
    void Resume() override;

    void RampProcess(int32_t offset, int32_t count);
    // Starts the ramp of an output towards the value at the module's clock.
    void SetOutput(int ramp, float value);

    // The controller an output follows takes a low part from controller number + 32 only when that
    // is itself a controller's low part (numbers 0 to 31); "<none>" (-1) and the others take none.
    static bool HasLowPart(int16_t number) { return number >= 0 && number < 32; }

    int16_t controllerNumber[kControllerCount] = {1, 2, 3, 4};
    int16_t controllerValue[kControllerCount] = {};
    ValueRamp outputRamps[kRampCount];
};
