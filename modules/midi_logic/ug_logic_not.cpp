/*
 * Inverts a signal into two levels, switching only where the input crosses a threshold.
 * ProcessBlock finds crossings in the buffer and calls Evaluate for each, which flips the state,
 * renews the sleep countdown and announces the new level. A non-streaming event calls Evaluate
 * directly, and that restarts processing only if the input has crossed.
 */
#include "modules/midi_logic/ug_logic_not.h"

#include "core/StringIds.h"
#include "engine/UPlug.h"

const LibraryModuleRecord ug_logic_not::kRegistration = {L"NOT Gate", 456, StringId::kGroupLogic,
                                                         &ModuleFrame::Factory<ug_logic_not>,
                                                         kModuleFlagListsOwnPins | kModuleFlagStructureView};

void ug_logic_not::OpenModule()
{
    // Receivers take the initial 5 V once the first sample is due.
    ScheduleCallback(clock, &ug_logic_not::AnnounceOutput);
    ug_generic_1_1::OpenModule();
}

void ug_logic_not::AnnounceOutput()
{
    pins[kSignalOut]->TransmitStreamingState(clock, UPlug::kOneShot);
}

void ug_logic_not::Evaluate()
{
    const float x = pins[kSignalIn]->GetValue();
    if (inputHigh && x < kLowThreshold)
    {
        inputHigh = false;
    }
    else if (!inputHigh && x > kHighThreshold)
    {
        inputHigh = true;
    }
    else
    {
        return; // no crossing (a NaN never crosses)
    }
    outputLevel = inputHigh ? 0.0f : 0.5f;
    SetProcess(&ug_logic_not::ProcessBlock);
    ResetSleepCountdown();
    AnnounceOutput();
}

void ug_logic_not::OnPlugStateChange(int64_t /*time*/, UPlug* /*pin*/, int32_t state)
{
    inputState = state;
    // No evaluation is needed here, as ProcessBlock tests each sample, the first included.
    if (state == UPlug::kStreaming)
    {
        SetProcess(&ug_logic_not::ProcessBlock);
        ResetSleepCountdown();
    }
    else
    {
        Evaluate();
    }
}

void ug_logic_not::ProcessBlock(int32_t offset, int32_t count)
{
    const float* in = input;
    float* out = output;
    const int64_t start = clock;
    const int32_t end = offset + count;
    int32_t lastCrossing = offset;
    for (int32_t i = offset; i < end; ++i)
    {
        const float x = in[i];
        const bool crosses = inputHigh ? x < kLowThreshold : x > kHighThreshold;
        if (crosses)
        {
            // Evaluate reads the input and announces at clock, so clock moves to the crossing:
            // start 1000, offset 16 and i 20 give 1004. It is put back after the loop.
            clock = start + (i - offset);
            Evaluate();
            lastCrossing = i;
        }
        out[i] = outputLevel;
    }
    clock = start;
    if (inputState != UPlug::kStreaming)
    {
        // Counts from the last crossing, where Evaluate reset the countdown, or from offset if
        // there was none.
        sleepCountdown -= end - lastCrossing;
        if (sleepCountdown <= 0)
        {
            SetProcess(&ug_base::SleepProcess);
        }
    }
}
