#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <cstdint>
#include <vector>

class UPlug;

// "Trigger to MIDI": a gate above 0 V sends a note on, with the note number from "Pitch" and the
// velocity from "Velocity" read at that sample; the gate falling to 0 V or below sends the note off
// of the note it started. Every message leaves at the sample of the gate change.
class ug_cv_midi : public ug_base
{
public:
    enum Pin
    {
        kGate,
        kPitch,
        kVelocity,
        kChannel,
        kMidiOut,
        kFreqScale,
        kPinCount,
    };

    static constexpr int16_t kVoltPerOctave = 0;
    static constexpr int16_t kVoltPerKhz = 1;

    static const LibraryModuleRecord kRegistration;

    ug_base* CreateInstance() override { return new ug_cv_midi; }
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;
    void ListInterface(std::vector<InterfaceObject*>& list) override;

    void GateScanProcess(int32_t offset, int32_t count);
    // Acts on the gate sample at the module's clock when it is on the other side of gateOn.
    void CheckGate();

    // The note number of a pitch signal (1.0 = 10 V) under a "Freq Scale" setting, 0 to 127.
    static int32_t NoteNumber(float pitch, int16_t scale);
    // The velocity of a signal (1.0 = 10 V), 1 to 127: a note on never carries velocity 0.
    static int32_t Velocity(float level);

    float* gateSamples = nullptr;
    UPlug* midiOut = nullptr;
    bool gateOn = false;
    int16_t midiChannel = 0;
    int32_t lastNote = 0;
    int16_t freqScale = kVoltPerOctave;
};
