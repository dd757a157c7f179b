/*
 * Turns each true on the trigger pin into one new random output level. OnPlugStateChange draws a
 * number, hands it to the ramp as a target and switches to RampProcess, which writes the output
 * until the ramp's hold has run down and then puts the module to sleep. The next trigger, or
 * Resume extending the hold, gives the ramp work again.
 */
#include "modules/midi_logic/ug_random.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/UPlug.h"

#include <algorithm>
#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"Trigger in", kPinInput, DT_BOOL, L"1", L"", kPinFlagNonLinear, L""},
    {L"Output", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
};
// The table's order and length must match enum Pin, because the enum values are used as indexes
// into pins.
static_assert(std::size(kPins) == ug_random::kPinCount);
} // namespace

const LibraryModuleRecord ug_random::kRegistration = {L"random", 148, StringId::kGroupSpecial,
                                                      &ModuleFrame::Factory<ug_random>,
                                                      kModuleFlagListsOwnPins | kModuleFlagStructureView};

ug_random::ug_random()
{
    outputRamp.Init(ValueRamp::kLinear, 4);
}

void ug_random::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins, {ValueMember(kTriggerIn, &trigger)});
}

void ug_random::OpenModule()
{
    ug_base::OpenModule();
    outputRamp.Attach(pins[kOutput]);
    SetProcess(&ug_random::RampProcess);
}

int32_t ug_random::NextRandom()
{
    // Linear congruential generator (the common C library constants); bits 16 to 30 are the
    // well-mixed ones.
    generatorState = generatorState * 1103515245u + 12345u;
    return static_cast<int32_t>((generatorState >> 16) & 0x7fffu);
}

void ug_random::OnPlugStateChange(int64_t /*time*/, UPlug* pin, int32_t /*state*/)
{
    // A trigger going false changes nothing, so the last level stays held.
    if (pin->index != kTriggerIn || !trigger)
    {
        return;
    }
    // Held to 10 V: the product could round a hair above 1.
    const float level = std::min(static_cast<float>(NextRandom()) * (1.0f / 32767.0f), 1.0f);
    // From seed 1 the first draw is 16838, which gives 16838 / 32767, about 0.514 or 5.14 V.
    outputRamp.SetTargetWithDuration(clock, level, 1);
    // The module may be asleep here, and without this switch the new target would never be
    // written.
    SetProcess(&ug_random::RampProcess);
}

void ug_random::RampProcess(int32_t offset, int32_t count)
{
    outputRamp.Process(offset, count);
    if (outputRamp.holding && outputRamp.holdCount <= 0)
    {
        SetProcess(&ug_base::SleepProcess);
    }
}

void ug_random::Resume()
{
    ug_base::Resume();
    outputRamp.ExtendHold();
}
