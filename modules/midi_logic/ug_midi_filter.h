#pragma once

#include "modules/midi_logic/ug_midi_device.h"

#include <cstdint>
#include <vector>

// "MIDI Filter": passes the messages whose channel, note and velocity lie in the ranges of its pins,
// unchanged and at their arrival time. System messages always pass.
class ug_midi_filter : public ug_midi_device
{
public:
    // Its own list: it has no "Channel" pin of the base, so the base lets every channel through.
    enum Pin
    {
        kMidiIn,
        kMidiOut,
        kChannelLo,
        kChannelHi,
        kNoteLo,
        kNoteHi,
        kVelocityLo,
        kVelocityHi,
        kPinCount,
    };

    static const LibraryModuleRecord kRegistration;

    ug_base* CreateInstance() override { return new ug_midi_filter; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OnMidiData(int32_t size, const unsigned char* bytes) override;

    // Whether a message passes the ranges (bounds inclusive; channels 1 to 16 as shown).
    bool Passes(int32_t size, const unsigned char* bytes) const;

    UPlug* midiOut = nullptr;
    int16_t channelHi = 16;
    int16_t channelLo = 1;
    int16_t velocityHi = 127;
    int16_t velocityLo = 0;
    int16_t noteHi = 127;
    int16_t noteLo = 0;
};
