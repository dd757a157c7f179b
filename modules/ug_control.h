#pragma once

#include "catalogue/PinTable.h"
#include "engine/ug_base.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

// Base of the modules whose value comes from a panel control, and of the envelopes: storage for the
// three MIDI-automation settings those modules bind to pins. Nothing in the modules reads them.
class ug_control : public ug_base
{
public:
    int16_t midiControllerId = -1;
    int16_t midiNrpn = 0;
    bool ignoreProgramChange = false;
};

// Base of the audio-side halves of panel controls (slider, text field, list choice): the value arrives
// as a patch parameter on a "patchValue" input. "Channel" and "Show Title On Panel" serve the panel
// only; they are bound to storage here that nothing reads.
class ug_panel_value : public ug_control
{
public:
    // Every panel control's table starts with these pins, in this order.
    enum PanelPin
    {
        kPanelChannel,
        kPanelMidiIn,
        kPanelMidiOut,
        kPanelMidiControllerId,
        kPanelIgnoreProgramChange,
        kPanelMidiNrpn,
        kPanelPinCount,
    };

protected:
    // Lists the table's pins: the leading MIDI-automation pins bound to this base's storage, then the
    // module's own pins bound to the members named.
    template<size_t N>
    void PushPanelPins(std::vector<InterfaceObject*>& list, const LibraryPin (&rows)[N],
                       std::initializer_list<PinTable::PinMember> ownMembers)
    {
        using namespace PinTable;
        PushPins(list, rows, kPanelPinCount,
                 {ValueMember(kPanelChannel, &unusedChannel),
                  ValueMember(kPanelMidiControllerId, &midiControllerId),
                  ValueMember(kPanelIgnoreProgramChange, &ignoreProgramChange),
                  ValueMember(kPanelMidiNrpn, &midiNrpn)},
                 0);
        PushPins(list, rows, static_cast<int32_t>(N), ownMembers, kPanelPinCount);
    }

    // When the pin is the patch-value input: the value is copied to the output member and sent on as an
    // event. Every arrival is passed on, a repeated value too.
    template<class T>
    void ForwardPatchValue(UPlug* pin, int32_t patchValuePin, const T& value, T& output, int32_t outputPin)
    {
        if (pin != pins[patchValuePin])
        {
            return;
        }
        output = value;
        SendPinValue(clock, pins[outputPin]);
    }

    int16_t unusedChannel = -1;
    bool unusedShowTitle = true;
};
