/*
 * Gives filters with one output their common pins, signal tracking and ending. A derived filter
 * lists its pins, passes pin changes to FollowSignal and, once settled, can call HoldThenSleep
 * from its process routine until the sleep countdown runs out.
 */
#include "modules/sources/ug_filter_base.h"

#include "engine/UPlug.h"

#include <algorithm>

void ug_filter_base::ListFilterPins(std::vector<InterfaceObject*>& list, const LibraryPin* rows,
                                    int32_t rowCount, std::initializer_list<PinTable::PinMember> own)
{
    using namespace PinTable;
    PushPins(list, rows, kFirstOwnPin,
             {BufferMember(kSignal, &signal), BufferMember(kPitch, &pitch),
              BufferMember(kResonance, &resonance), BufferMember(kOutput, &output)},
             0);
    PushPins(list, rows, rowCount, own, kFirstOwnPin);
}

bool ug_filter_base::Streams(int32_t pin) const
{
    return pins[static_cast<size_t>(pin)]->GetStreamingState() == UPlug::kStreaming;
}

void ug_filter_base::FollowSignal(UPlug* changed)
{
    if (changed == pins[kSignal])
    {
        pins[kOutput]->TransmitStreamingState(clock, UPlug::kStreaming);
    }
}

void ug_filter_base::HoldThenSleep(int32_t offset, int32_t count, float value, int64_t announceAt)
{
    std::fill(output + offset, output + offset + count, value);
    sleepCountdown -= count;
    if (sleepCountdown <= 0)
    {
        // SleepProcess replaces the calling routine, so the static output is announced once per
        // settling.
        SetProcess(&ug_base::SleepProcess);
        pins[kOutput]->TransmitStreamingState(announceAt, UPlug::kStatic);
    }
}
