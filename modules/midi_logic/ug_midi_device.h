#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <cstdint>
#include <vector>

// Base of the modules whose whole work is reacting to MIDI on their MIDI input: filters by channel
// and hands each message that passes to OnMidiData. Sleeps between events.
class ug_midi_device : public ug_base
{
public:
    enum Pin
    {
        kChannel,
        kMidiIn,
        kPinCount,
    };

    static constexpr int32_t kAllChannels = -1;

    ug_midi_device() = default;

    ug_base* CreateInstance() override;
    // "Channel" (bound to midiChannel) and "MIDI In".
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    // The sleep routine, then the base's open.
    void OpenModule() override;
    // MIDI events pass the channel filter into OnMidiData; other events go to the base.
    void HandleEvent(DspEvent* event) override;

    // One message that passed the filter; the bytes are valid only during the call.
    virtual void OnMidiData(int32_t size, const unsigned char* bytes);

    // Channel messages of other channels are dropped unless the channel is -1; system messages and
    // messages longer than four bytes always pass.
    bool PassesChannelFilter(int32_t size, const unsigned char* bytes) const;

    int16_t midiChannel = kAllChannels;
};
