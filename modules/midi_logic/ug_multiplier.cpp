/*
 * Multiplies two signals sample by sample. The constructor hands ug_math_base three versions of
 * the loop, one for two streaming inputs and two for the cases where one input is static, and they
 * give the same product. A signal value of 1 stands for 10 V, so no division is needed: 5 V and 2
 * V are 0.5 and 0.2, giving 0.1, or 1 V.
 */
#include "modules/midi_logic/ug_multiplier.h"

#include "core/Datatype.h"
#include "core/StringIds.h"

#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"Input 1", kPinInput, DT_AUDIO, L"8", L"", kPinFlagLinearInput,
     L"The 2 inputs are Multiplied. Then 'normalised' eg 5V multiplied by 2 V = 1V, (5 * 2 ) / 10 "},
    {L"Input 2", kPinInput, DT_AUDIO, L"8", L"", kPinFlagLinearInput, L""},
    {L"Output", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
};
// The pin indices come from ug_math_base, so the table has to keep that class's number and order
// of pins.
static_assert(std::size(kPins) == ug_math_base::kPinCount);
} // namespace

// Two names for one module: both entries make the same object and behave identically.
const LibraryModuleRecord ug_multiplier::kRingModulatorRegistration = {
    L"Ring Modulator", 461, StringId::kGroupEffects, &ModuleFrame::Factory<ug_multiplier>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView};
const LibraryModuleRecord ug_multiplier::kLevelAdjRegistration = {
    L"Level Adj", 411, StringId::kGroupModifiers, &ModuleFrame::Factory<ug_multiplier>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView};

ug_multiplier::ug_multiplier()
{
    isProduct = true;
    // The order matters: both streaming, then input 2 static, then input 1 static.
    SetVariants(&ug_multiplier::ProcessBothStreaming, &ug_multiplier::ProcessInput2Static,
                &ug_multiplier::ProcessInput1Static);
}

void ug_multiplier::ListInterface(std::vector<InterfaceObject*>& list)
{
    PushMathPins(list, kPins);
}

void ug_multiplier::ProcessBothStreaming(int32_t offset, int32_t count)
{
    const float* a = input1 + offset;
    const float* b = input2 + offset;
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        out[i] = a[i] * b[i];
    }
}

void ug_multiplier::ProcessInput2Static(int32_t offset, int32_t count)
{
    const float* a = input1 + offset;
    // A static input holds one value over the whole span, so it is read once, at the span's first
    // sample.
    const float c2 = input2[offset];
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        out[i] = a[i] * c2;
    }
}

void ug_multiplier::ProcessInput1Static(int32_t offset, int32_t count)
{
    const float c1 = input1[offset];
    const float* b = input2 + offset;
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        out[i] = b[i] * c1;
    }
}
