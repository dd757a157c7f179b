#pragma once

#include "core/MidiRingBuffer.h"
#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <cstdint>
#include <vector>

// "MIDI In": a MIDI source that emits the time-stamped messages of its ring on "MIDI Data" once they
// fall due. The host's MIDI reaches a patch through "VST Input", so only a producer calling QueueMidi
// makes this module send anything.
class ug_midi_in : public ug_base
{
public:
    enum Pin
    {
        kMidiData,
        kPinCount,
    };

    static constexpr int32_t kRingBytes = 1024;

    static const LibraryModuleRecord kRegistration;

    ug_midi_in();
    ~ug_midi_in() override;

    ug_base* CreateInstance() override { return new ug_midi_in; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void ProcessWithEvents(int32_t bufferOffset, int32_t sampleCount) override;

    // Appends one message stamped on the engine's sample clock; one that does not fit is dropped whole
    // (false). The ring has one writer: whoever calls this.
    bool QueueMidi(int64_t time, const void* bytes, int32_t count);

    UPlug* midiOut = nullptr;
    MidiRingBuffer pendingMidi;
};
