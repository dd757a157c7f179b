/*
 * Chooses how a two-input calculation runs from the streaming states of both inputs, and passes
 * the resulting state to the output. While the output streams, one of the subclass's three
 * routines runs; otherwise one sample is computed and held until the countdown ends, and the
 * module sleeps.
 */
#include "modules/midi_logic/ug_math_base.h"

#include "engine/UPlug.h"

#include <algorithm>

void ug_math_base::PushMathPins(std::vector<InterfaceObject*>& list, const LibraryPin (&rows)[kPinCount])
{
    using namespace ModuleFrame;
    PushPins(
        list, rows,
        {BufferMember(kInput1, &input1), BufferMember(kInput2, &input2), BufferMember(kOutput, &output)});
}

bool ug_math_base::HasLivePolyphonicInput()
{
    return (pins[kInput1]->flags & UPlug::kPolyphonicFeed) && (pins[kInput2]->flags & UPlug::kPolyphonicFeed);
}

void ug_math_base::OnPlugStateChange(int64_t time, UPlug* /*pin*/, int32_t /*state*/)
{
    const int32_t s1 = pins[kInput1]->GetStreamingState();
    const int32_t s2 = pins[kInput2]->GetStreamingState();
    int32_t outState = std::max(s1, s2);
    if (isProduct)
    {
        if ((s1 < UPlug::kStreaming && pins[kInput1]->GetValue() == 0.0f) ||
            (s2 < UPlug::kStreaming && pins[kInput2]->GetValue() == 0.0f))
        {
            outState = UPlug::kOneShot;
        }
    }
    if (outState == UPlug::kStreaming)
    {
        // At least one input streams here, so a static input 1 means that input 2 streams.
        if (s1 < UPlug::kStreaming)
        {
            SetProcess(processInput1Static);
        }
        else if (s2 < UPlug::kStreaming)
        {
            SetProcess(processInput2Static);
        }
        else
        {
            SetProcess(processBothStreaming);
        }
    }
    else
    {
        SetProcess(&ug_math_base::ProcessOnceThenHold);
        ResetSleepCountdown();
    }
    pins[kOutput]->TransmitStreamingState(time, outState);
}

// Only the sample at offset is wanted, so the routine for a static input 2 serves for any
// combination of input states.
void ug_math_base::ProcessOnceThenHold(int32_t offset, int32_t count)
{
    (this->*processInput2Static)(offset, 1);
    heldValue = output[offset];
    // Set before HoldProcess runs, since that may switch to SleepProcess, which a later call here
    // would overwrite.
    SetProcess(&ug_math_base::HoldProcess);
    if (count > 1)
    {
        HoldProcess(offset + 1, count - 1);
    }
}

void ug_math_base::HoldProcess(int32_t offset, int32_t count)
{
    std::fill(output + offset, output + offset + count, heldValue);
    sleepCountdown -= count;
    if (sleepCountdown <= 0)
    {
        SetProcess(&ug_base::SleepProcess);
    }
}
