/*
 * Limits a signal sample by sample between two voltage inputs, and stops working once nothing
 * moves any more. A state change on a pin picks the routine: a full loop while at least one input
 * streams, otherwise a constant fill that counts down to sleep. Both routines take their result
 * from the same Clip function.
 */
#include "modules/sources/ug_clipper.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/UPlug.h"

#include <algorithm>
#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"Signal In", kPinInput, DT_AUDIO, L"0", L"", kPinFlagNonLinear, L""},
    {L"Hi Limit", kPinInput, DT_AUDIO, L"5", L"", kPinFlagNonLinear,
     L"Clips any input signal above this voltage"},
    {L"Lo Limit", kPinInput, DT_AUDIO, L"-2", L"-100, 0, 0, -10", kPinFlagNonLinear,
     L"Clips any input signal below this voltage"},
    {L"Signal Out", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
};
static_assert(std::size(kPins) == ug_clipper::kPinCount);
} // namespace

const LibraryModuleRecord ug_clipper::kRegistration = {L"Clipper", 419, StringId::kGroupEffects,
                                                       &ModuleFrame::Factory<ug_clipper>,
                                                       kModuleFlagListsOwnPins | kModuleFlagStructureView};

void ug_clipper::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins,
             {BufferMember(kSignalIn, &inBuffer), BufferMember(kHiLimit, &hiBuffer),
              BufferMember(kLoLimit, &loBuffer), BufferMember(kSignalOut, &outBuffer)});
}

void ug_clipper::OpenModule()
{
    SetProcess(&ug_clipper::ClipProcess);
    ug_base::OpenModule();
}

void ug_clipper::OnPlugStateChange(int64_t time, UPlug* /*pin*/, int32_t /*state*/)
{
    // The most active of the three inputs decides, so a streaming limit keeps the full loop
    // running even under a still signal.
    const int32_t state = std::max({pins[kSignalIn]->GetStreamingState(), pins[kHiLimit]->GetStreamingState(),
                                    pins[kLoLimit]->GetStreamingState()});
    if (state == UPlug::kStreaming)
    {
        SetProcess(&ug_clipper::ClipProcess);
    }
    else
    {
        SetProcess(&ug_clipper::ClipStaticProcess);
        // Restarted at each change, so a new constant is written for a full countdown before the
        // module sleeps again.
        ResetSleepCountdown();
    }
    pins[kSignalOut]->TransmitStreamingState(time, state);
}

void ug_clipper::ClipProcess(int32_t offset, int32_t count)
{
    const float* in = inBuffer + offset;
    const float* hi = hiBuffer + offset;
    const float* lo = loBuffer + offset;
    float* out = outBuffer + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        // With crossed limits, say hi 0.2 and lo 0.5, an input of 0.3 gives 0.2 and an input of
        // 0.1 gives 0.5.
        out[i] = Clip(in[i], hi[i], lo[i]);
    }
}

void ug_clipper::ClipStaticProcess(int32_t offset, int32_t count)
{
    // One sample of each input stands for the whole run, which holds only because this routine is
    // chosen when none of them streams.
    std::fill(outBuffer + offset, outBuffer + offset + count,
              Clip(inBuffer[offset], hiBuffer[offset], loBuffer[offset]));
    sleepCountdown -= count;
    if (sleepCountdown <= 0)
    {
        SetProcess(&ug_base::SleepProcess);
    }
}
