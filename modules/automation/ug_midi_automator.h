#pragma once

#include "catalogue/ModuleRegistration.h"
#include "catalogue/PinTable.h"
#include "modules/midi_logic/ug_midi_device.h"

#include <vector>

// "MIDI Automator": carries the patch automator's pins on the panel's own MIDI automator module; its
// MIDI input is filtered by channel and then ignored, and its outputs are never written.
class ug_midi_automator : public ug_midi_device
{
public:
    enum Pin
    {
        kChannel,
        kMidiIn,
        kMidiOut,
        kHiddenOutput,
        kSendAllOnPatchChange,
        kPinCount,
    };

    ug_midi_automator();

    static const LibraryModuleRecord kRegistration;
    static IDspObject* Create(Module_Info* info);
    ug_base* CreateInstance() override;
    void ListInterface(std::vector<InterfaceObject*>& list) override;

    UPlug* midiOut = nullptr;
    UPlug* hiddenOut = nullptr;
    bool sendAll = false;
};
