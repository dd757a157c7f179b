#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <cstdint>
#include <vector>

// "MIDI Out": a MIDI sink. The host's MIDI leaves a patch through "VST Output", so whatever reaches
// this module is discarded.
class ug_midi_out : public ug_base
{
public:
    enum Pin
    {
        kMidiIn,
        kPinCount,
    };

    static const LibraryModuleRecord kRegistration;

    ug_midi_out();

    ug_base* CreateInstance() override { return new ug_midi_out; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;

    // Called for every sub-block; a derived sink would hand its MIDI on here.
    virtual void ProcessMidiOut(int32_t bufferOffset, int32_t sampleCount);

    void CallProcessMidiOut(int32_t bufferOffset, int32_t sampleCount);
};
