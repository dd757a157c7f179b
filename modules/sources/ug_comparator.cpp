/*
 * Compares two signals and puts out one of two constant voltages. A state change on a pin selects
 * one of four routines, according to which inputs stream, so that a still input is read once per
 * run instead of once per sample. When both are still, the result is written as a constant until
 * the countdown ends and the module sleeps. The two output voltages are converted to signal units
 * at the start of each run.
 */
#include "modules/sources/ug_comparator.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/UPlug.h"

#include <algorithm>
#include <iterator>

namespace
{
// The output sits third, between the inputs and the two value pins, as in the Pin enum; the size
// check below would not notice a changed order.
const LibraryPin kPins[] = {
    {L"Input A", kPinInput, DT_AUDIO, L"8", L"", kPinFlagNonLinear,
     L"The 2 inputs are compared.  The output goes either high or low depending"},
    {L"Input B", kPinInput, DT_AUDIO, L"8", L"", kPinFlagNonLinear, L""},
    {L"Output", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Hi Out Val", kPinInput, DT_FLOAT, L"5", L"", 0, L""},
    {L"Lo Out Val", kPinInput, DT_FLOAT, L"-5", L"", 0, L""},
};
static_assert(std::size(kPins) == ug_comparator::kPinCount);
} // namespace

const LibraryModuleRecord ug_comparator::kRegistration = {L"Comparator", 498, StringId::kGroupModifiers,
                                                          &ModuleFrame::Factory<ug_comparator>,
                                                          kModuleFlagListsOwnPins | kModuleFlagStructureView};

void ug_comparator::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins,
             {BufferMember(kInputA, &aBuffer), BufferMember(kInputB, &bBuffer),
              BufferMember(kOutput, &outBuffer), ValueMember(kHiOutVal, &hiValue),
              ValueMember(kLoOutVal, &loValue)});
}

// The changed pin is ignored and the choice made afresh each time. A new Hi Out Val or Lo Out Val
// therefore also restarts the static routine, and the new voltage reaches the output even if the
// module was asleep.
void ug_comparator::OnPlugStateChange(int64_t time, UPlug* /*pin*/, int32_t /*state*/)
{
    const bool aStreams = pins[kInputA]->GetStreamingState() == UPlug::kStreaming;
    const bool bStreams = pins[kInputB]->GetStreamingState() == UPlug::kStreaming;
    const int32_t state = std::max(pins[kInputA]->GetStreamingState(), pins[kInputB]->GetStreamingState());
    if (state < UPlug::kStreaming)
    {
        SetProcess(&ug_comparator::CompareStaticProcess);
        ResetSleepCountdown();
    }
    else if (!aStreams)
    {
        // At least one input streams from here on, so a still A means that B is the streaming one.
        SetProcess(&ug_comparator::CompareStaticAProcess);
    }
    else if (!bStreams)
    {
        SetProcess(&ug_comparator::CompareStaticBProcess);
    }
    else
    {
        SetProcess(&ug_comparator::CompareProcess);
    }
    // The output counts as streaming as soon as one input does, even if the comparison never
    // flips.
    pins[kOutput]->TransmitStreamingState(time, state);
}

void ug_comparator::CompareProcess(int32_t offset, int32_t count)
{
    const float* a = aBuffer + offset;
    const float* b = bBuffer + offset;
    float* out = outBuffer + offset;
    // Volts become signal units, where 1.0 is 10 V: the default 5 V gives 0.5.
    const float hi = hiValue * 0.1f;
    const float lo = loValue * 0.1f;
    for (int32_t i = 0; i < count; ++i)
    {
        out[i] = a[i] > b[i] ? hi : lo;
    }
}

void ug_comparator::CompareStaticAProcess(int32_t offset, int32_t count)
{
    const float a = aBuffer[offset];
    const float* b = bBuffer + offset;
    float* out = outBuffer + offset;
    const float hi = hiValue * 0.1f;
    const float lo = loValue * 0.1f;
    for (int32_t i = 0; i < count; ++i)
    {
        out[i] = a > b[i] ? hi : lo;
    }
}

void ug_comparator::CompareStaticBProcess(int32_t offset, int32_t count)
{
    const float* a = aBuffer + offset;
    const float b = bBuffer[offset];
    float* out = outBuffer + offset;
    const float hi = hiValue * 0.1f;
    const float lo = loValue * 0.1f;
    for (int32_t i = 0; i < count; ++i)
    {
        out[i] = a[i] > b ? hi : lo;
    }
}

void ug_comparator::CompareStaticProcess(int32_t offset, int32_t count)
{
    // Equal inputs fall to the low side: with both at their default of 8 V and Lo Out Val at -5 V,
    // the output is -0.5.
    const float value = aBuffer[offset] > bBuffer[offset] ? hiValue * 0.1f : loValue * 0.1f;
    std::fill(outBuffer + offset, outBuffer + offset + count, value);
    sleepCountdown -= count;
    if (sleepCountdown <= 0)
    {
        SetProcess(&ug_base::SleepProcess);
    }
}
