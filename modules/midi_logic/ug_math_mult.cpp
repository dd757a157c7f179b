/*
 * Multiplies two signals sample by sample, with one routine for each combination of changing and
 * steady inputs. The constructor hands the three routines to ug_math_base through SetVariants, in
 * the order both streaming, Input 2 static, Input 1 static. They share the input and output
 * buffers of the base and write the same product; the static ones only save a multiplication per
 * sample.
 */
#include "modules/midi_logic/ug_math_mult.h"

#include "core/Datatype.h"
#include "core/StringIds.h"

#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"Input 1", kPinInput, DT_AUDIO, L"8", L"", kPinFlagLinearInput, L"The 2 inputs are Multiplied"},
    {L"Input 2", kPinInput, DT_AUDIO, L"8", L"", kPinFlagNonLinear, L""},
    {L"Output", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
};
static_assert(std::size(kPins) == ug_math_base::kPinCount);
} // namespace

const LibraryModuleRecord ug_math_mult::kRegistration = {L"Multiply", 506, StringId::kGroupMath,
                                                         &ModuleFrame::Factory<ug_math_mult>,
                                                         kModuleFlagListsOwnPins | kModuleFlagStructureView};

ug_math_mult::ug_math_mult()
{
    isProduct = true;
    SetVariants(&ug_math_mult::ProcessBothStreaming, &ug_math_mult::ProcessInput2Static,
                &ug_math_mult::ProcessInput1Static);
}

void ug_math_mult::ListInterface(std::vector<InterfaceObject*>& list)
{
    PushMathPins(list, kPins);
}

void ug_math_mult::ProcessBothStreaming(int32_t offset, int32_t count)
{
    const float* a = input1 + offset;
    const float* b = input2 + offset;
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        // With 4 V and 3 V the signals are 0.4 and 0.3, and 0.4 x 0.3 x 10 gives 1.2, which is 12
        // V.
        out[i] = a[i] * b[i] * 10.0f;
    }
}

void ug_math_mult::ProcessInput2Static(int32_t offset, int32_t count)
{
    const float* a = input1 + offset;
    // Read once per call, so Input 2 must hold one value over all count samples.
    const float k = input2[offset] * 10.0f;
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        out[i] = a[i] * k;
    }
}

void ug_math_mult::ProcessInput1Static(int32_t offset, int32_t count)
{
    const float k = input1[offset] * 10.0f;
    const float* b = input2 + offset;
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        out[i] = b[i] * k;
    }
}
