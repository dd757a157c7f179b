/*
 * Subtracts Input 2 from Input 1 sample by sample, with one routine for each combination of
 * changing and steady inputs. The constructor registers the routines with ug_math_base in the
 * order SetVariants takes them: both streaming, Input 2 static, Input 1 static. Each works on the
 * buffers of the base, starting at offset.
 */
#include "modules/midi_logic/ug_math_sub.h"

#include "core/Datatype.h"
#include "core/StringIds.h"

#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"Input 1", kPinInput, DT_AUDIO, L"8", L"", kPinFlagNonLinear, L"Input 2 is Subtracted from Input 1"},
    {L"Input 2", kPinInput, DT_AUDIO, L"8", L"", kPinFlagNonLinear, L""},
    {L"Output", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
};
static_assert(std::size(kPins) == ug_math_base::kPinCount);
} // namespace

const LibraryModuleRecord ug_math_sub::kRegistration = {L"Subtract", 508, StringId::kGroupMath,
                                                        &ModuleFrame::Factory<ug_math_sub>,
                                                        kModuleFlagListsOwnPins | kModuleFlagStructureView};

ug_math_sub::ug_math_sub()
{
    SetVariants(&ug_math_sub::ProcessBothStreaming, &ug_math_sub::ProcessInput2Static,
                &ug_math_sub::ProcessInput1Static);
}

void ug_math_sub::ListInterface(std::vector<InterfaceObject*>& list)
{
    PushMathPins(list, kPins);
}

void ug_math_sub::ProcessBothStreaming(int32_t offset, int32_t count)
{
    const float* a = input1 + offset;
    const float* b = input2 + offset;
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        // No scaling is needed, unlike in a product: 7 V less 2 V is 0.7 - 0.2 = 0.5, which is 5
        // V.
        out[i] = a[i] - b[i];
    }
}

void ug_math_sub::ProcessInput2Static(int32_t offset, int32_t count)
{
    const float* a = input1 + offset;
    // One read stands for the whole call, so this routine is right only while Input 2 is steady.
    const float c2 = input2[offset];
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        out[i] = a[i] - c2;
    }
}

void ug_math_sub::ProcessInput1Static(int32_t offset, int32_t count)
{
    const float c1 = input1[offset];
    const float* b = input2 + offset;
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        // The operands may not be swapped to mirror the other static routine, as that would flip
        // the sign.
        out[i] = c1 - b[i];
    }
}
