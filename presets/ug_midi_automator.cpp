/*
 * Describes a MIDI module to the host program: the constructor adds a sorting flag, two factory
 * functions each return a new instance, and ListInterface ties the pins to the members that hold
 * their values.
 */
#include "presets/ug_midi_automator.h"

#include "core/Datatype.h"
#include "catalogue/InterfaceObject.h"

ug_midi_automator::ug_midi_automator()
{
    // Added with an or, so flags already set by the base class stay.
    flags |= kFlagSortAhead;
}

// The module info is ignored; the result is the same as from CreateInstance.
IDspObject* ug_midi_automator::Create(Module_Info* /*info*/)
{
    return new ug_midi_automator;
}

ug_base* ug_midi_automator::CreateInstance()
{
    return new ug_midi_automator;
}

void ug_midi_automator::ListInterface(std::vector<InterfaceObject*>& list)
{
    // The default of -1 selects the entry "All" of the list.
    list.push_back(new InterfaceObject(&midiChannel, DT_ENUM, L"Channel", 0, DT_ENUM, L"-1",
                                       L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", 3,
                                       L"MIDI Channel selection", nullptr));
    // No member is bound to this pin, hence the null address.
    list.push_back(new InterfaceObject(nullptr, DT_MIDI, L"MIDI In", 0, DT_MIDI, L"0", L"", 0,
                                       L"Use this to automate the controls from a MIDI sequence", nullptr));
    list.push_back(new InterfaceObject(&midiOut, DT_MIDI, L"MIDI Out", 1, DT_MIDI, L"", L"", 0,
                                       L"Sends MIDI controller messages when control is changed", nullptr));
    list.push_back(new InterfaceObject(&hiddenOut, DT_MIDI, L"Hidden Output", 1, DT_MIDI, L"0", L"", 0x100,
                                       L"Allows routing setup to position this ug correctly in sortorder",
                                       nullptr));
    // Off by default.
    list.push_back(
        new InterfaceObject(&sendAll, DT_BOOL, L"Send All On Patch Change", 0, DT_BOOL, L"0", L"", 0x40000,
                            L"Sends all MIDI Controllers when patch changes, usefull when using KV as a "
                            L"front-end for imbedded VSTs",
                            nullptr));
}
