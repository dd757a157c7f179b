/*
 * Sets up an envelope of eight segments, each with its own rate and level pin, and leaves the
 * running of it to the base classes. One pin table describes the interface, and ListInterface ties
 * its last two entries to the members for the sustain and end segments. OpenModule then sorts the
 * pins into per-segment arrays. Those two segment numbers are brought into range before the base
 * class opens and again whenever either pin changes.
 */
#include "modules/sources/ug_8_stage.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/UPlug.h"

#include <algorithm>
#include <iterator>

namespace
{
constexpr const wchar_t* kRateHelp = L"Segment rate ( 0 - fastest, 10 - slowest )";
constexpr const wchar_t* kLevelHelp = L"End level    (0 - 10V)";

// Rate and level pins alternate, rate first, one pair per segment.
const LibraryPin kPins[] = {
    {L"Gate", kPinInput, DT_AUDIO, L"1", L"", kPinFlagNonLinear,
     L"Triggers the Attack phase when greater then 0 V "},
    {L"Rate 0", kPinInput, DT_AUDIO, L"2", L"", kPinFlagNonLinear, kRateHelp},
    {L"Level 0", kPinInput, DT_AUDIO, L"10", L"", kPinFlagNonLinear, kLevelHelp},
    {L"Rate 1", kPinInput, DT_AUDIO, L"5", L"", kPinFlagNonLinear, kRateHelp},
    {L"Level 1", kPinInput, DT_AUDIO, L"6", L"", kPinFlagNonLinear, kLevelHelp},
    {L"Rate 2", kPinInput, DT_AUDIO, L"6", L"", kPinFlagNonLinear, kRateHelp},
    {L"Level 2", kPinInput, DT_AUDIO, L"8", L"", kPinFlagNonLinear, kLevelHelp},
    {L"Rate 3", kPinInput, DT_AUDIO, L"3", L"", kPinFlagNonLinear, kRateHelp},
    {L"Level 3", kPinInput, DT_AUDIO, L"2", L"", kPinFlagNonLinear, kLevelHelp},
    {L"Rate 4", kPinInput, DT_AUDIO, L"6", L"", kPinFlagNonLinear, kRateHelp},
    {L"Level 4", kPinInput, DT_AUDIO, L"0", L"", kPinFlagNonLinear, kLevelHelp},
    {L"Rate 5", kPinInput, DT_AUDIO, L"6", L"", kPinFlagNonLinear, kRateHelp},
    {L"Level 5", kPinInput, DT_AUDIO, L"0", L"", kPinFlagNonLinear, kLevelHelp},
    {L"Rate 6", kPinInput, DT_AUDIO, L"6", L"", kPinFlagNonLinear, kRateHelp},
    {L"Level 6", kPinInput, DT_AUDIO, L"0", L"", kPinFlagNonLinear, kLevelHelp},
    {L"Rate 7", kPinInput, DT_AUDIO, L"6", L"", kPinFlagNonLinear, kRateHelp},
    {L"Level 7", kPinInput, DT_AUDIO, L"0", L"", kPinFlagNonLinear, kLevelHelp},
    {L"Overall Level", kPinInput, DT_AUDIO, L"10", L"", kPinFlagNonLinear,
     L"Controls the overall output level.  Handy for adding Velocity sensitivity"},
    {L"Signal Out", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Sus Seg", kPinInput, DT_ENUM, L"2", L"None=10,0=0,1,2,3,4,5,6,7", 0,
     L"Which segment to 'hold' at until key is released"},
    {L"End Seg", kPinInput, DT_ENUM, L"4", L"range 0,7", 0,
     L"Which segment to stop at, subsequent segments are ignored."},
};
// Checks only the number of entries. Their order matters too, because OpenModule finds the rate
// and level pins by position.
static_assert(std::size(kPins) == ug_8_stage::kPinCount);
} // namespace

const LibraryModuleRecord ug_8_stage::kRegistration = {L"8 Stage Env", 450, StringId::kShared,
                                                       &ModuleFrame::Factory<ug_8_stage>,
                                                       kModuleFlagListsOwnPins | kModuleFlagStructureView};

ug_8_stage::ug_8_stage()
{
    // These match the defaults of the Sus Seg and End Seg pins: hold at segment 2, then finish
    // with segment 4, whose default level is 0.
    sustainSegment = 2;
    endSegment = 4;
    segmentCount = kMaxSegments;
}

void ug_8_stage::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins, {ValueMember(kSusSeg, &sustainSegment), ValueMember(kEndSeg, &endSegment)});
}

void ug_8_stage::OpenModule()
{
    segmentCount = kMaxSegments;
    for (int i = 0; i < kMaxSegments; ++i)
    {
        // Gate is pin 0, so segment 0 takes pins 1 and 2, and segment 7 takes pins 15 and 16.
        ratePins[i] = pins[static_cast<size_t>(2 * i + 1)];
        levelPins[i] = pins[static_cast<size_t>(2 * i + 2)];
    }
    // Runs before the base class opens, so it starts with segment numbers already in range.
    KeepSegmentsInRange();
    ug_envelope_base::OpenModule();
}

void ug_8_stage::OnPlugStateChange(int64_t time, UPlug* pin, int32_t state)
{
    if (pin == pins[kEndSeg] || pin == pins[kSusSeg])
    {
        // Corrects the members before the base class handles the change.
        KeepSegmentsInRange();
    }
    ug_envelope::OnPlugStateChange(time, pin, state);
}

// An end segment of 9 becomes 7 and one of -3 becomes 0.
void ug_8_stage::KeepSegmentsInRange()
{
    // Values from outside the lists (a damaged project) would run segments that have no pins, or hold
    // before the first segment has started.
    endSegment = std::clamp<int16_t>(endSegment, 0, kMaxSegments - 1);
    // Only negative values are replaced. Large ones must pass, since the pin's list uses 10 for
    // None.
    if (sustainSegment < 0)
    {
        sustainSegment = kNoSustain;
    }
}
