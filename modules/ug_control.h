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
