/*
 * Configures the shared envelope as three segments: attack, decay and release. The constructor
 * fixes what no pin controls, namely the outer target levels and the hold and end segments, and
 * OpenModule then hands the base the plugs that drive each segment. The envelope's processing
 * itself is inherited.
 */
#include "modules/sources/ug_adsr.h"

#include "core/Datatype.h"
#include "core/StringIds.h"

#include <iterator>

namespace
{
// None of the pins is bound to a member: the envelope reads them through their plugs.
const LibraryPin kPins[] = {
    {L"Gate", kPinInput, DT_AUDIO, L"1", L"", kPinFlagNonLinear,
     L"Triggers the Attack phase when greater then 0 V "},
    {L"Attack", kPinInput, DT_AUDIO, L"0", L"", kPinFlagNonLinear,
     L"Controls the rate of the attack, 0 V is quickest, 10 V slowest"},
    {L"Decay", kPinInput, DT_AUDIO, L"5", L"", kPinFlagNonLinear, L"The Decay rate"},
    {L"Sustain", kPinInput, DT_AUDIO, L"7", L"", kPinFlagNonLinear,
     L"The 'hold' level, while the gate is high (key is down)"},
    {L"Release", kPinInput, DT_AUDIO, L"4", L"", kPinFlagNonLinear, L"The Release rate"},
    {L"Overall Level", kPinInput, DT_AUDIO, L"10", L"", kPinFlagNonLinear,
     L"Controls the overall output level.  Handy for adding Velocity sensitivity"},
    {L"Signal Out", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
};
static_assert(std::size(kPins) == ug_adsr::kPinCount);
} // namespace

const LibraryModuleRecord ug_adsr::kRegistration = {L"ADSR", 402, StringId::kGroupAssorted,
                                                    &ModuleFrame::Factory<ug_adsr>,
                                                    kModuleFlagListsOwnPins | kModuleFlagStructureView};

ug_adsr::ug_adsr()
{
    // Segment 1 gets no level here because its target comes from the Sustain pin.
    levels[0] = 1.0f;
    levels[2] = 0.0f;
    sustainSegment = 1;
    endSegment = 2;
    segmentCount = 3;
    laneBank = &kRampBank;
}

void ug_adsr::ListInterface(std::vector<InterfaceObject*>& list)
{
    ModuleFrame::PushPins(list, kPins);
}

void ug_adsr::OpenModule()
{
    // These arrays go by segment, not by pin number: segment 2 takes its rate from Release, which
    // is pin 4.
    ratePins[0] = pins[kAttack];
    ratePins[1] = pins[kDecay];
    ratePins[2] = pins[kRelease];
    // Attack and release have no level pin; their targets are the constructor's 1.0 (10 V) and 0.
    levelPins[0] = nullptr;
    levelPins[1] = pins[kSustain];
    levelPins[2] = nullptr;
    // Called last, so the base opens with both arrays filled.
    ug_envelope_base::OpenModule();
}
