/*
 * Describes a module to the catalogue and binds its pins, without any processing code of its own.
 * The registration record points at Create, and ListInterface hands out the pin table together
 * with the members behind four of the five pins.
 */
#include "modules/automation/ug_midi_automator.h"

#include "core/Datatype.h"
#include "core/PinFlags.h"
#include "core/StringIds.h"

ug_midi_automator::ug_midi_automator()
{
    // Added with OR so that flags set by the base constructor survive.
    flags |= kFlagSortAhead;
}

const LibraryModuleRecord ug_midi_automator::kRegistration = {
    L"MIDI Automator", 490, StringId::kShared, &ug_midi_automator::Create,
    kModuleFlagListsOwnPins | kModuleFlagStructureView | kModuleFlagNeverExpand};

IDspObject* ug_midi_automator::Create(Module_Info* /*info*/)
{
    return new ug_midi_automator;
}

ug_base* ug_midi_automator::CreateInstance()
{
    return new ug_midi_automator;
}

#include <iterator>

namespace
{
// Rows must stay in the order of the Pin enum, whose values index them.
const LibraryPin kPins[] = {
    {L"Channel", kPinInput, DT_ENUM, L"-1", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
     kPinFlagNonLinear | kPinFlagIgnorePatchChange, L"MIDI Channel selection"},
    {L"MIDI In", kPinInput, DT_MIDI, L"0", L"", 0, L"Use this to automate the controls from a MIDI sequence"},
    {L"MIDI Out", kPinOutput, DT_MIDI, L"", L"", 0,
     L"Sends MIDI controller messages when control is changed"},
    {L"Hidden Output", kPinOutput, DT_MIDI, L"0", L"", kPinFlagPrivate,
     L"Allows routing setup to position this ug correctly in sortorder"},
    {L"Send All On Patch Change", kPinInput, DT_BOOL, L"0", L"", kPinFlagIsMinimised,
     L"Sends all MIDI Controllers when patch changes, usefull when using KV as a "
     L"front-end for imbedded VSTs"},
};
// Catches a row without an enumerator or the reverse, but not two swapped rows.
static_assert(std::size(kPins) == ug_midi_automator::kPinCount);
} // namespace

void ug_midi_automator::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace PinTable;
    PushPins(list, kPins,
             {ValueMember(kChannel, &midiChannel), ValueMember(kMidiOut, &midiOut),
              ValueMember(kHiddenOutput, &hiddenOut), ValueMember(kSendAllOnPatchChange, &sendAll)});
}
