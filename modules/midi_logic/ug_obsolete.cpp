/*
 * Keeps three discontinued modules loadable. Each has a constant pin table, a library record whose
 * factory builds it, and a ListInterface that hands the table to PushPins. The shared base
 * supplies the only run-time behaviour: its OpenModule picks no process routine and shows a
 * message. Members are bound to pins by enum value, so the rows of each table must stand in the
 * order of the matching Pin enum.
 */
#include "modules/midi_logic/ug_obsolete.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/MidiHelpers.h"

#include <algorithm>
#include <iterator>

namespace
{
// Pan registers with the first two flags alone; kModuleFlagSystem is what the retired types add.
constexpr uint32_t kRetiredFlags = kModuleFlagListsOwnPins | kModuleFlagStructureView | kModuleFlagSystem;

// The row position is the pin number: kMidiControllerId is 3, so the controller list must stay the
// fourth row, where ListInterface fills in its text.
const LibraryPin kButtonPins[] = {
    {L"Channel", kPinInput, DT_ENUM, L"-1", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
     kPinFlagNonLinear | kPinFlagIgnorePatchChange, L"MIDI Channel"},
    {L"MIDI In", kPinInput, DT_MIDI, L"0", L"", 0, L"Use this to automate the control from a MIDI sequence"},
    {L"MIDI Out", kPinOutput, DT_MIDI, L"", L"", 0,
     L"Sends MIDI controller messages when control is changed"},
    {L"MIDI Controller ID", kPinInput, DT_ENUM, L"11", L"", kPinFlagNonLinear,
     L"Sets which MIDI controller this sends/responds to"},
    {L"Ignore Program Change", kPinInput, DT_BOOL, L"0", L"", 0,
     L"Prevents this control responding to patch changes from 'Patch Select' module"},
    {L"MIDI NRPN", kPinInput, DT_ENUM, L"0", L"range 0,16255", 0,
     L"Used with Controller 99 and 101 to provide user definable controllers"},
    {L"Signal Out", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
    {L"Inverse Out", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
    {L"Lo Value", kPinInput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Hi Value", kPinInput, DT_AUDIO, L"10", L"", 0, L""},
    {L"Toggle", kPinInput, DT_BOOL, L"0", L"", 0, L"One click for ON one for OFF"},
};
// Compares counts only. Two swapped rows would still compile, but would bind values to the wrong
// pins.
static_assert(std::size(kButtonPins) == ug_obs_UPushButton::kPinCount);

const LibraryPin kSwitchPins[] = {
    {L"Choice", kPinInput, DT_ENUM, L"0", L"1,2,3,4", kPinFlagNonLinear, L""},
    {L"Input", kPinInput, DT_AUDIO, L"", L"", kPinFlagLinearInput, L""},
    {L"Output 1", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
    {L"Output 2", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
    {L"Output 3", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
    {L"Output 4", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
};
static_assert(std::size(kSwitchPins) == ug_obs_USwitch_v1::kPinCount);

const LibraryPin kSwitch2Pins[] = {
    {L"Choice", kPinInput, DT_ENUM, L"0", L"1,2,3,4", kPinFlagNonLinear, L""},
    {L"Input 1", kPinInput, DT_AUDIO, L"", L"", kPinFlagLinearInput, L""},
    {L"Input 2", kPinInput, DT_AUDIO, L"", L"", kPinFlagLinearInput, L""},
    {L"Input 3", kPinInput, DT_AUDIO, L"", L"", kPinFlagLinearInput, L""},
    {L"Input 4", kPinInput, DT_AUDIO, L"", L"", kPinFlagLinearInput, L""},
    {L"Output", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
};
static_assert(std::size(kSwitch2Pins) == ug_obs_USwitch2_v1::kPinCount);
} // namespace

const LibraryModuleRecord ug_obs_UPushButton::kRegistration = {
    L"Button", 0, StringId::kShared, &ModuleFrame::Factory<ug_obs_UPushButton>, kRetiredFlags};
const LibraryModuleRecord ug_obs_USwitch_v1::kRegistration = {
    L"Switch_obs", 0, StringId::kShared, &ModuleFrame::Factory<ug_obs_USwitch_v1>, kRetiredFlags};
const LibraryModuleRecord ug_obs_USwitch2_v1::kRegistration = {
    L"Switch2_obs", 0, StringId::kShared, &ModuleFrame::Factory<ug_obs_USwitch2_v1>, kRetiredFlags};

// The three retired types inherit this unchanged, so a patch holding several of them asks for the
// message once per opened module.
void ug_obsolete::OpenModule()
{
    // The routine stays the empty one: no output sample is ever written.
    ug_base::OpenModule();
    ShowMessage(L" This patch contains an obsolete module, it will be disabled", 0);
}

void ug_obs_UPushButton::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    // The table is const and the controller list comes from a function call, so the rows are
    // copied and the one metadata entry is replaced in the copy.
    LibraryPin rows[std::size(kButtonPins)];
    std::copy(std::begin(kButtonPins), std::end(kButtonPins), rows);
    rows[kMidiControllerId].metadata = MidiControllerListText();
    // Channel, controller ID and NRPN all land in valueA, and both bool pins in valueB, so the
    // last write wins. Each pin would need its own member before any code could read these values.
    PushPins(list, rows,
             {ValueMember(kChannel, &valueA), ValueMember(kMidiOut, &midiOut),
              ValueMember(kMidiControllerId, &valueA), ValueMember(kIgnoreProgramChange, &valueB),
              ValueMember(kMidiNrpn, &valueA), ValueMember(kToggle, &valueB)});
}

void ug_obs_USwitch_v1::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    // Only Choice gets a member; the audio pins are listed without buffers because no routine
    // touches them.
    PushPins(list, kSwitchPins, {ValueMember(kChoice, &valueA)});
}

void ug_obs_USwitch2_v1::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kSwitch2Pins, {ValueMember(kChoice, &valueA)});
}
