#include "modules/sources/ug_adsr.h"

#include "core/Datatype.h"
#include "document/InterfaceObject.h"

namespace
{
using namespace ModuleFrame;

// None of the pins is bound to a member: the envelope reads them through their plugs.
const LibraryPin kPins[] = {
    {L"Gate", 0, DT_AUDIO, L"1", L"", kNonLinear, L"Triggers the Attack phase when greater then 0 V "},
    {L"Attack", 0, DT_AUDIO, L"0", L"", kNonLinear,
     L"Controls the rate of the attack, 0 V is quickest, 10 V slowest"},
    {L"Decay", 0, DT_AUDIO, L"5", L"", kNonLinear, L"The Decay rate"},
    {L"Sustain", 0, DT_AUDIO, L"7", L"", kNonLinear,
     L"The 'hold' level, while the gate is high (key is down)"},
    {L"Release", 0, DT_AUDIO, L"4", L"", kNonLinear, L"The Release rate"},
    {L"Overall Level", 0, DT_AUDIO, L"10", L"", kNonLinear,
     L"Controls the overall output level.  Handy for adding Velocity sensitivity"},
    {L"Signal Out", 1, DT_AUDIO, L"0", L"", 0, L""},
};
} // namespace

const LibraryModuleRecord ug_adsr::kRegistration = {L"ADSR", 402, 144, &ModuleFrame::Factory<ug_adsr>,
                                                    0x1100};

ug_adsr::ug_adsr()
{
    levels[0] = 1.0f;
    levels[2] = 0.0f;
    sustainSegment = 1;
    endSegment = 2;
    segmentCount = 3;
}

void ug_adsr::ListInterface(std::vector<InterfaceObject*>& list)
{
    for (const LibraryPin& row : kPins)
    {
        Push(list, row, nullptr);
    }
}

void ug_adsr::OpenModule()
{
    ratePins[0] = pins[kAttack];
    ratePins[1] = pins[kDecay];
    ratePins[2] = pins[kRelease];
    levelPins[0] = nullptr;
    levelPins[1] = pins[kSustain];
    levelPins[2] = nullptr;
    ug_envelope_base::OpenModule();
}
