/*
 * Runs one audio input through the derived class's ProcessBlock and stops once the output is
 * constant. OnPlugStateChange forwards the input's state to the output, then picks continuous
 * processing for a streaming input or ProcessCountdown for a static one.
 */
#include "modules/midi_logic/ug_generic_1_1.h"

#include "core/Datatype.h"
#include "engine/UPlug.h"

#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"Signal in", kPinInput, DT_AUDIO, L"0", L"", kPinFlagNonLinear, L""},
    {L"Signal Out", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
};
static_assert(std::size(kPins) == ug_generic_1_1::kPinCount);
} // namespace

void ug_generic_1_1::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins, {BufferMember(kSignalIn, &input), BufferMember(kSignalOut, &output)});
}

void ug_generic_1_1::OpenModule()
{
    SetProcess(&ug_generic_1_1::ProcessBlock);
    ug_base::OpenModule();
}

void ug_generic_1_1::OnPlugStateChange(int64_t time, UPlug* /*pin*/, int32_t state)
{
    pins[kSignalOut]->TransmitStreamingState(time, state);
    if (state == UPlug::kStreaming)
    {
        SetProcess(&ug_generic_1_1::ProcessBlock);
    }
    else
    {
        ResetSleepCountdown();
        SetProcess(&ug_generic_1_1::ProcessCountdown);
    }
}

void ug_generic_1_1::ProcessCountdown(int32_t offset, int32_t count)
{
    ProcessBlock(offset, count);
    sleepCountdown -= count;
    // Counted in samples, not calls, so short calls do not end it early; this call's output is
    // already written when sleep is chosen.
    if (sleepCountdown <= 0)
    {
        SetProcess(&ug_base::SleepProcess);
    }
}
