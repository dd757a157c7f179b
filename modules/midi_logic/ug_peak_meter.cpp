/*
 * Sets up a level meter on top of ug_led, which supplies the processing. What is added here is the
 * pin table, the library record, the mode chosen in the constructor and the binding of three pins
 * to members.
 */
#include "modules/midi_logic/ug_peak_meter.h"

#include "core/Datatype.h"
#include "core/StringIds.h"

#include <iterator>

namespace
{
// The MIDI and "Dummy" pins exist so that projects wired to them load; nothing reads them.
const LibraryPin kPins[] = {
    {L"Signal in", kPinInput, DT_AUDIO, L"0", L"", kPinFlagLinearInput, L"Input signal"},
    {L"Response", kPinInput, DT_ENUM, L"0", L"Decibel, Linear", 0, L""},
    {L"MIDI In", kPinInput, DT_MIDI, L"0", L"", kPinFlagPrivate, L""},
    {L"MIDI Out", kPinOutput, DT_MIDI, L"", L"", kPinFlagPrivate, L""},
    {L"Dummy", kPinInput, DT_BOOL, L"0", L"", kPinFlagPrivate, L""},
    {L"patchValue", kPinOutput, DT_FLOAT, L"0", L"",
     kPinFlagParameterPin | kPinFlagPrivate | kPinFlagIgnorePatchChange, L""},
    {L"patchValue", kPinOutput, DT_FLOAT, L"", L"",
     kPinFlagParameterPin | kPinFlagGuiPin | kPinFlagPrivate | kPinFlagIgnorePatchChange, L""},
    {L"Show Title On Panel", kPinInput, DT_BOOL, L"1", L"", kPinFlagGuiPin | kPinFlagPrivate, L""},
};
// Checks the row count; the order must still follow the Pin enum, since two rows share the name
// "patchValue" and only their position tells them apart.
static_assert(std::size(kPins) == ug_peak_meter::kPinCount);
// The shared routines address these two pins by the LED's numbers.
static_assert(static_cast<int>(ug_peak_meter::kSignalIn) == static_cast<int>(ug_led::kSignalIn) &&
              static_cast<int>(ug_peak_meter::kPatchValue) == static_cast<int>(ug_led::kPatchValue));
} // namespace

const LibraryModuleRecord ug_peak_meter::kRegistration = {
    L"Peak Meter", 460, StringId::kShared, &ModuleFrame::Factory<ug_peak_meter>,
    kModuleFlagListsOwnPins | kModuleFlagPanelView | kModuleFlagStructureView};

ug_peak_meter::ug_peak_meter()
{
    // An inherited member, set at construction so that the mode is in place before the module is
    // opened.
    meterMode = 1;
}

void ug_peak_meter::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    // Only the first "patchValue" pin is bound; its GUI twin and the title switch are listed
    // without a member.
    PushPins(list, kPins,
             {BufferMember(kSignalIn, &signalIn), ValueMember(kResponse, &response),
              ValueMember(kPatchValue, &patchValue)});
}
