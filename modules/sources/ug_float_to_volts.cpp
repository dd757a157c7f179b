/*
 * Turns a control value into an audio-rate level. A new Float In value sets the ramp's target and
 * swaps the sleep routine for RampProcess, which runs the ramp until it has settled and then goes
 * back to sleep. OpenModule attaches the ramp to the output pin, so it has to run before the first
 * value is handled.
 */
#include "modules/sources/ug_float_to_volts.h"

#include "catalogue/PinDescription.h"
#include "core/Datatype.h"
#include "core/PinFlags.h"
#include "core/StringIds.h"
#include "engine/UPlug.h"
#include "modules/ModuleFrame.h"

#include <iterator>

namespace
{
const PinDescription kPins[] = {
    {L"Smoothing", kPinInput, DT_ENUM, L"2", L"None,Fast (4 samp),Smooth (30ms)", 0, L""},
    {L"Float In", kPinInput, DT_FLOAT, L"", L"", 0, L""},
    {L"Volts Out", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
};
static_assert(std::size(kPins) == ug_float_to_volts::kPinCount);
} // namespace

const ModuleDescriptionDsp ug_float_to_volts::kDescription = {
    "FloatToVolts",
    141,
    StringId::kGroupConversion,
    &ModuleFrame::Factory<ug_float_to_volts>,
    0,
    kPins,
    static_cast<int32_t>(std::size(kPins)),
};

ug_float_to_volts::ug_float_to_volts()
{
    ramp.Init(ValueRamp::kLinear, 4);
}

void ug_float_to_volts::ListInterface(std::vector<InterfaceObject*>& /*list*/) {}

void ug_float_to_volts::GetPinStorage(int32_t pinIndex, UPlug* pin)
{
    switch (pinIndex)
    {
        case kSmoothing:
            pin->SetValuePtr(&smoothing);
            break;
        case kFloatIn:
            pin->SetValuePtr(&floatIn);
            break;
        default:
            break; // the ramp writes the output's block
    }
}

void ug_float_to_volts::OpenModule()
{
    ug_base::OpenModule();
    ramp.Attach(pins[kVoltsOut]);
    SetProcess(&ug_base::SleepProcess);
}

int32_t ug_float_to_volts::GlideDuration(int64_t time) const
{
    if (time == 0)
    {
        return 0; // the first value is taken at once
    }
    switch (smoothing)
    {
        case kFast:
            return 4;
        case kSmooth:
            // At 44100 Hz this is 44100 / 32 = 1378 samples, about 31 ms.
            return static_cast<int32_t>(SampleRate()) / 32;
        default:
            return 0; // None, and settings outside the list, step
    }
}

void ug_float_to_volts::OnPlugStateChange(int64_t time, UPlug* pin, int32_t /*state*/)
{
    // A change of Smoothing alone starts nothing; GlideDuration reads it when the next float
    // arrives.
    if (pin != pins[kFloatIn])
    {
        return;
    }
    // A float of 5 becomes 0.5, the signal level of 5 volts.
    ramp.SetTargetWithDuration(time, floatIn * 0.1f, GlideDuration(time));
    SetProcess(&ug_float_to_volts::RampProcess);
}

void ug_float_to_volts::RampProcess(int32_t offset, int32_t count)
{
    ramp.Process(offset, count);
    // Reaching the target is not enough: the module stays awake until the hold count has run out
    // too.
    if (ramp.holding && ramp.holdCount <= 0)
    {
        SetProcess(&ug_base::SleepProcess);
    }
}

void ug_float_to_volts::Resume()
{
    ug_base::Resume();
    if (ramp.holding)
    {
        ramp.ExtendHold();
    }
}
