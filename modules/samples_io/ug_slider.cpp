/*
 * Turns a panel control's value, received in volts, into a control signal that moves in a straight
 * line to each new value. A change on patchValue sets the ramp's target and installs GlideProcess,
 * which fills Signal Out through the ramp and puts the module back to sleep once the value has
 * settled. Between changes the module rests in SleepProcess.
 */
#include "modules/samples_io/ug_slider.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/UPlug.h"

#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"Channel", kPinInput, DT_ENUM, L"-1", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
     kPinFlagPrivate | kPinFlagIgnorePatchChange | kPinFlagNonLinear, L"MIDI Channel"},
    {L"MIDI In", kPinInput, DT_MIDI, L"0", L"", kPinFlagPrivate, L""},
    {L"MIDI Out", kPinOutput, DT_MIDI, L"", L"", kPinFlagPrivate, L""},
    {L"MIDI Controller ID", kPinInput, DT_ENUM, L"-1", L"", kPinFlagPrivate | kPinFlagNonLinear, L""},
    {L"Ignore Program Change", kPinInput, DT_BOOL, L"0", L"", kPinFlagPrivate, L""},
    {L"MIDI NRPN", kPinInput, DT_ENUM, L"0", L"range 0,16255", kPinFlagPrivate, L""},
    {L"Signal Out", kPinOutput, DT_AUDIO, L"", L"", kPinFlagAutoConfigureParameter, L""},
    {L"Lo Value", kPinInput, DT_FLOAT, L"0", L"", kPinFlagPrivate, L""},
    {L"Hi Value", kPinInput, DT_FLOAT, L"10", L"", kPinFlagPrivate, L""},
    {L"Appearance", kPinInput, DT_ENUM, L"1",
     L"None=-1,Plain Slider, Vert Slider, Horiz Slider, Knob, Button, Button (toggle),Plain Button, Small "
     L"Knob, "
     L"Small Button, Small Button (Toggle)",
     kPinFlagIsMinimised, L"Sets the appearance of the control"},
    {L"Show Readout", kPinInput, DT_BOOL, L"1", L"", kPinFlagIsMinimised, L"Adds text readout of value"},
    {L"Show Title On Panel", kPinInput, DT_BOOL, L"1", L"", kPinFlagIsMinimised,
     L"Leaves control's title blank on Control Panel"},
    {L"patchValue", kPinInput, DT_FLOAT, L"0", L"", kPinFlagParameterPin | kPinFlagPrivate, L""},
    {L"patchValue", kPinOutput, DT_FLOAT, L"", L"", kPinFlagParameterPin | kPinFlagPrivate | kPinFlagGuiPin,
     L""},
    {L"Hint", kPinOutput, DT_TEXT, L"", L"", kPinFlagIsMinimised | kPinFlagGuiPin, L""},
};
// The Pin enum indexes this table, so a pin added to one must be added to the other at the same
// place; the assertion catches a wrong count but not a wrong order.
static_assert(std::size(kPins) == ug_slider::kPinCount);
static_assert(ug_slider::kMidiNrpn + 1 == ug_slider::kPanelPinCount);
} // namespace

const LibraryModuleRecord ug_slider::kRegistration = {
    L"Slider", 405, StringId::kGroupControls, &ModuleFrame::Factory<ug_slider>,
    kModuleFlagListsOwnPins | kModuleFlagPanelView | kModuleFlagStructureView};

ug_slider::ug_slider()
{
    ramp.Init(ValueRamp::kLinear, 4);
    flags |= kFlagNeverSuspend;
    // Asleep until the first patchValue arrives, when OnPlugStateChange swaps in GlideProcess.
    SetProcess(&ug_base::SleepProcess);
}

void ug_slider::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPanelPins(list, kPins,
                  {ValueMember(kLoValue, &loValue), ValueMember(kHiValue, &hiValue),
                   ValueMember(kAppearance, &appearance), ValueMember(kShowReadout, &unusedShowReadout),
                   ValueMember(kShowTitleOnPanel, &unusedShowTitle), ValueMember(kPatchValueIn, &value)});
}

void ug_slider::OpenModule()
{
    ug_base::OpenModule();
    ramp.Attach(pins[kSignalOut]);
}

void ug_slider::Resume()
{
    ug_base::Resume();
    ramp.ExtendHold();
}

// The default branch also covers the small knob and a control with no appearance. At 44100 Hz it
// gives 44100 / 32 = 1378 samples, as integer division drops the fraction.
int32_t ug_slider::GlideLength(int64_t time) const
{
    if (time <= 0)
    {
        return 0; // the value at the start of the engine is taken at once
    }
    switch (appearance)
    {
        case kButton:
        case kButtonToggle:
        case kPlainButton:
        case kSmallButton:
        case kSmallButtonToggle:
            return 4;
        default:
            return static_cast<int32_t>(SampleRate()) / 32;
    }
}

void ug_slider::OnPlugStateChange(int64_t time, UPlug* pin, int32_t /*state*/)
{
    if (pin != pins[kPatchValueIn])
    {
        return;
    }
    // Volts become signal units here: 10 volts give 1.0, 5 volts give 0.5.
    target = value * 0.1f;
    // The glide starts at the current clock; the time argument only decides between a jump and a
    // glide.
    ramp.SetTargetWithDuration(clock, target, GlideLength(time));
    SetProcess(&ug_slider::GlideProcess);
}

void ug_slider::GlideProcess(int32_t offset, int32_t count)
{
    ramp.Process(offset, count);
    // Reaching the target is not enough to sleep: the hold count must run out as well. The next
    // patchValue change installs this routine again.
    if (ramp.holding && ramp.holdCount <= 0)
    {
        SetProcess(&ug_base::SleepProcess);
    }
}
