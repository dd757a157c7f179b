/*
 * Implements two audio modules, one giving the absolute value of its input and one holding a
 * sample taken at a rising edge. Pin state changes choose the process routine: the plain one while
 * an input streams, otherwise a countdown variant that keeps writing output until the sleep
 * countdown runs out and then switches to SleepProcess. Both pass state changes on to their output
 * pin.
 */
#include "modules/samples_io/ug_rectifier.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/UPlug.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
// The rows must stand in the order of the Pin enum, whose values index the pins; the assertion
// below checks only their number.
const LibraryPin kRectifierPins[] = {
    {L"Signal in", kPinInput, DT_AUDIO, L"0", L"", kPinFlagNonLinear, L""},
    {L"Signal Out", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
};
static_assert(std::size(kRectifierPins) == ug_rectifier::kPinCount);

const LibraryPin kSampleHoldPins[] = {
    {L"Audio", kPinInput, DT_AUDIO, L"8", L"", kPinFlagLinearInput, L""},
    {L"Hold", kPinInput, DT_AUDIO, L"8", L"", kPinFlagNonLinear, L"Freezes input signal on leading edge"},
    {L"Output", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
};
static_assert(std::size(kSampleHoldPins) == ug_sample_hold::kPinCount);
} // namespace

const LibraryModuleRecord ug_rectifier::kRegistration = {L"Rectifier", 451, StringId::kGroupModifiers,
                                                         &ModuleFrame::Factory<ug_rectifier>,
                                                         kModuleFlagListsOwnPins | kModuleFlagStructureView};
const LibraryModuleRecord ug_sample_hold::kRegistration = {
    L"Sample and Hold", 465, StringId::kGroupModifiers, &ModuleFrame::Factory<ug_sample_hold>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView};

void ug_rectifier::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kRectifierPins, {BufferMember(kSignalIn, &input), BufferMember(kSignalOut, &output)});
}

void ug_rectifier::OnPlugStateChange(int64_t time, UPlug* pin, int32_t state)
{
    if (pin->index != kSignalIn)
    {
        return;
    }
    if (state == UPlug::kStreaming)
    {
        SetProcess(&ug_rectifier::ProcessBlock);
    }
    else
    {
        // The countdown starts afresh on each change to a non-streaming state, so the new steady
        // value is written for the full countdown before the module sleeps.
        ResetSleepCountdown();
        SetProcess(&ug_rectifier::ProcessCountdown);
    }
    pins[kSignalOut]->TransmitStreamingState(time, state);
}

void ug_rectifier::ProcessBlock(int32_t offset, int32_t count)
{
    const float* in = input + offset;
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        out[i] = std::fabs(in[i]);
    }
}

void ug_rectifier::ProcessCountdown(int32_t offset, int32_t count)
{
    // The block is rendered before the count is checked, so the last one is complete too. With 100
    // samples left and blocks of 64, the count goes to 36, then -28, and sleep follows the second
    // block.
    ProcessBlock(offset, count);
    sleepCountdown -= count;
    if (sleepCountdown <= 0)
    {
        SetProcess(&ug_base::SleepProcess);
    }
}

void ug_sample_hold::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kSampleHoldPins,
             {BufferMember(kAudio, &audio), BufferMember(kHold, &hold), BufferMember(kOutput, &output)});
}

void ug_sample_hold::OnPlugStateChange(int64_t time, UPlug* pin, int32_t state)
{
    if (pin->index == kHold)
    {
        // The output only moves when "Hold" does.
        pins[kOutput]->TransmitStreamingState(time, state);
    }
    // Both pins are asked, because the change reported here concerns one of them and the other may
    // still be streaming.
    if (pins[kAudio]->GetStreamingState() == UPlug::kStreaming ||
        pins[kHold]->GetStreamingState() == UPlug::kStreaming)
    {
        SetProcess(&ug_sample_hold::SampleHoldProcess);
    }
    else
    {
        ResetSleepCountdown();
        SetProcess(&ug_sample_hold::SampleHoldCountdownProcess);
    }
}

// The last level and the held value outlive the block, so an edge on a block's first sample is
// caught. From a low start holding 0, Hold 0, 5, 5, 0, 5 with Audio 1, 2, 3, 4, 5 gives 0, 2, 2,
// 2, 5.
void ug_sample_hold::SampleHoldProcess(int32_t offset, int32_t count)
{
    const float* a = audio + offset;
    const float* h = hold + offset;
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        const bool high = h[i] > 0.0f;
        if (high != previousHoldHigh)
        {
            previousHoldHigh = high;
            // A fall only rearms the edge detection; the held value stays.
            if (high)
            {
                heldValue = a[i];
            }
        }
        out[i] = heldValue;
    }
}

void ug_sample_hold::SampleHoldCountdownProcess(int32_t offset, int32_t count)
{
    // Still looks for edges, so a Hold that steps up to a steady level captures its sample before
    // the module sleeps.
    SampleHoldProcess(offset, count);
    sleepCountdown -= count;
    if (sleepCountdown <= 0)
    {
        SetProcess(&ug_base::SleepProcess);
    }
}
