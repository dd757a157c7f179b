/*
 * Divides one signal by another, with a routine for each combination of streaming inputs so that a
 * static input's share of the arithmetic is done once per call. The base class picks the routine,
 * and uses ProcessInput2Static for a single sample when the output does not stream.
 */
#include "modules/midi_logic/ug_math_div.h"

#include "core/Datatype.h"
#include "core/StringIds.h"

#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"Input 1", kPinInput, DT_AUDIO, L"8", L"", kPinFlagLinearInput, L"Input 1 is Divided by Input 2"},
    {L"Input 2", kPinInput, DT_AUDIO, L"8", L"", kPinFlagNonLinear, L""},
    {L"Output", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
};
static_assert(std::size(kPins) == ug_math_base::kPinCount);
} // namespace

const LibraryModuleRecord ug_math_div::kRegistration = {L"Divide", 507, StringId::kGroupMath,
                                                        &ModuleFrame::Factory<ug_math_div>,
                                                        kModuleFlagListsOwnPins | kModuleFlagStructureView};

ug_math_div::ug_math_div()
{
    // The three share one signature, so a swapped pair would still compile and run for the wrong
    // inputs.
    SetVariants(&ug_math_div::ProcessBothStreaming, &ug_math_div::ProcessInput2Static,
                &ug_math_div::ProcessInput1Static);
}

void ug_math_div::ListInterface(std::vector<InterfaceObject*>& list)
{
    PushMathPins(list, kPins);
}

void ug_math_div::ProcessBothStreaming(int32_t offset, int32_t count)
{
    const float* a = input1 + offset;
    const float* b = input2 + offset;
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        // 6 V over 2 V: 0.6 * 0.1 / 0.2 = 0.3, which is 3 V.
        out[i] = a[i] * 0.1f / b[i];
    }
}

void ug_math_div::ProcessInput2Static(int32_t offset, int32_t count)
{
    const float* a = input1 + offset;
    // A divisor of 0 makes k infinite, and an input of 0 times that is still NaN.
    const float k = 0.1f / input2[offset];
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        out[i] = a[i] * k;
    }
}

void ug_math_div::ProcessInput1Static(int32_t offset, int32_t count)
{
    const float k = input1[offset] * 0.1f;
    const float* b = input2 + offset;
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        out[i] = k / b[i];
    }
}
