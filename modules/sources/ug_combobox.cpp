/*
 * Passes a list choice from the parameter system to the audio side purely through events.
 * ListInterface binds the pins to members, and a state change is handed to the inherited
 * ForwardPatchValue along with the incoming value, the outgoing one and the output pin. There is
 * nothing to compute per sample, so the sleep routine is the only one set here.
 */
#include "modules/sources/ug_combobox.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/UPlug.h"

#include <iterator>

namespace
{
// Entries stand in the order of the Pin enum, because members are bound by index. The two
// "patchValue" entries share a name and differ in direction and flags.
const LibraryPin kPins[] = {
    {L"Channel", kPinInput, DT_ENUM, L"-1", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
     kPinFlagPrivate | kPinFlagIgnorePatchChange | kPinFlagNonLinear, L"MIDI Channel"},
    {L"MIDI In", kPinInput, DT_MIDI, L"0", L"", kPinFlagPrivate, L""},
    {L"MIDI Out", kPinOutput, DT_MIDI, L"", L"", kPinFlagPrivate, L""},
    {L"MIDI Controller ID", kPinInput, DT_ENUM, L"-1", L"", kPinFlagPrivate | kPinFlagNonLinear, L""},
    {L"Ignore Program Change", kPinInput, DT_BOOL, L"0", L"", kPinFlagPrivate, L""},
    {L"MIDI NRPN", kPinInput, DT_ENUM, L"0", L"range 0,16255", kPinFlagPrivate, L""},
    {L"Choice", kPinOutput, DT_ENUM, L"", L"", kPinFlagAutoConfigureParameter,
     L"Connect this to any input needing a list of values"},
    {L"Appearance", kPinInput, DT_ENUM, L"0",
     L"Combo Box=0, LED Stack, Labeled LED Stack, Selector, Button Stack, Rotary Switch, Rotary (No Text), "
     L"Up/Down Select",
     kPinFlagIsMinimised, L"Sets the appearance of the control"},
    {L"Show Title On Panel", kPinInput, DT_BOOL, L"1", L"", kPinFlagIsMinimised,
     L"Leaves control's title blank on Control Panel"},
    {L"patchValue", kPinInput, DT_ENUM, L"0", L"", kPinFlagParameterPin | kPinFlagPrivate, L""},
    {L"patchValue", kPinOutput, DT_ENUM, L"", L"", kPinFlagParameterPin | kPinFlagPrivate | kPinFlagGuiPin,
     L""},
    {L"Hint", kPinOutput, DT_TEXT, L"", L"", kPinFlagIsMinimised | kPinFlagGuiPin, L""},
};
// Catches a missing or extra entry, but not two entries swapped.
static_assert(std::size(kPins) == ug_combobox::kPinCount);
// The six pins from Channel to MIDI NRPN must stay in front: their number has to equal the
// inherited panel pin count.
static_assert(ug_combobox::kMidiNrpn + 1 == ug_combobox::kPanelPinCount);
} // namespace

const LibraryModuleRecord ug_combobox::kRegistration = {
    L"List Entry", 407, StringId::kGroupControls, &ModuleFrame::Factory<ug_combobox>,
    kModuleFlagListsOwnPins | kModuleFlagPanelView | kModuleFlagStructureView};

ug_combobox::ug_combobox()
{
    // Added to the flags the base has already set, not put in their place.
    flags |= kFlagNeverSuspend;
    SetProcess(&ug_base::SleepProcess);
}

void ug_combobox::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPanelPins(list, kPins,
                  {ValueMember(kChoice, &choice), ValueMember(kAppearance, &unusedAppearance),
                   ValueMember(kShowTitleOnPanel, &unusedShowTitle),
                   ValueMember(kPatchValueIn, &patchValue)});
}

void ug_combobox::OpenModule()
{
    ug_base::OpenModule();
    // Set again after the base has opened, so that sleep is the routine in force from then on.
    SetProcess(&ug_base::SleepProcess);
}

void ug_combobox::OnPlugStateChange(int64_t /*time*/, UPlug* pin, int32_t /*state*/)
{
    ForwardPatchValue(pin, kPatchValueIn, patchValue, choice, kChoice);
}
