#pragma once

#include "engine/ug_base.h"

#include <cstdint>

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
protected:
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
