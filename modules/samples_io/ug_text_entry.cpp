/*
 * Passes a panel's text from the patch parameter to the text output when a pin changes, with no
 * work per sample.
 */
#include "modules/samples_io/ug_text_entry.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "core/WireText.h"
#include "engine/UPlug.h"

#include <iterator>

namespace
{
// Rows follow the Pin enum. Two pins are both named "patchValue" and differ in direction, so code
// has to tell them apart by index and not by name.
const LibraryPin kPins[] = {
    {L"Channel", kPinInput, DT_ENUM, L"-1", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
     kPinFlagPrivate | kPinFlagIgnorePatchChange | kPinFlagNonLinear, L"MIDI Channel"},
    {L"MIDI In", kPinInput, DT_MIDI, L"0", L"", kPinFlagPrivate, L""},
    {L"MIDI Out", kPinOutput, DT_MIDI, L"", L"", kPinFlagPrivate, L""},
    {L"MIDI Controller ID", kPinInput, DT_ENUM, L"-1", L"", kPinFlagPrivate | kPinFlagNonLinear, L""},
    {L"Ignore Program Change", kPinInput, DT_BOOL, L"0", L"", kPinFlagPrivate, L""},
    {L"MIDI NRPN", kPinInput, DT_ENUM, L"0", L"range 0,16255", kPinFlagPrivate, L""},
    {L"Text Out", kPinOutput, DT_TEXT, L"0", L"", kPinFlagAutoConfigureParameter, L""},
    {L"Show Title On Panel", kPinInput, DT_BOOL, L"1", L"", kPinFlagIsMinimised,
     L"Leaves control's title blank on Control Panel"},
    {L"patchValue", kPinInput, DT_TEXT, L"0", L"", kPinFlagParameterPin | kPinFlagPrivate, L""},
    {L"patchValue", kPinOutput, DT_TEXT, L"", L"", kPinFlagParameterPin | kPinFlagPrivate | kPinFlagGuiPin,
     L""},
    {L"Hint", kPinOutput, DT_TEXT, L"", L"", kPinFlagIsMinimised | kPinFlagGuiPin, L""},
};
static_assert(std::size(kPins) == ug_text_entry::kPinCount);
// The six pins from Channel to MIDI NRPN must match the panel block's size in ug_panel_value. A
// pin added or removed before Text Out stops the build here.
static_assert(ug_text_entry::kMidiNrpn + 1 == ug_text_entry::kPanelPinCount);
} // namespace

const LibraryModuleRecord ug_text_entry::kRegistration = {
    L"Text Entry", 406, StringId::kGroupControls, &ModuleFrame::Factory<ug_text_entry>,
    kModuleFlagListsOwnPins | kModuleFlagPanelView | kModuleFlagStructureView};

ug_text_entry::ug_text_entry()
{
    // There is no audio to compute, so the module starts out asleep and acts only in
    // OnPlugStateChange.
    SetProcess(&ug_base::SleepProcess);
    // The text arrives on the audio thread and is read and copied into these in place: any text a wire
    // carries finds its room ready.
    valueText.reserve(kMaxWireTextLength);
    outputText.reserve(kMaxWireTextLength);
}

void ug_text_entry::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    // Only these three pins are bound to members here. The title flag goes to a member that merely
    // gives the pin somewhere to store its value.
    PushPanelPins(list, kPins,
                  {ValueMember(kTextOut, &outputText), ValueMember(kShowTitleOnPanel, &unusedShowTitle),
                   ValueMember(kPatchValueIn, &valueText)});
}

void ug_text_entry::OnPlugStateChange(int64_t /*time*/, UPlug* pin, int32_t /*state*/)
{
    // valueText is the bound input side and outputText the bound output side, so the order of
    // these two arguments sets the direction of the copy.
    ForwardPatchValue(pin, kPatchValueIn, valueText, outputText, kTextOut);
}
