/*
 * Moves each sample up to a whole volt, 0.1 in signal units, using the truncation in
 * ug_math_floor.
 */
#include "modules/midi_logic/ug_math_ceil.h"

#include "core/StringIds.h"
#include "modules/midi_logic/ug_math_floor.h"

const LibraryModuleRecord ug_math_ceil::kRegistration = {L"Ceil", 512, StringId::kGroupMath,
                                                         &ModuleFrame::Factory<ug_math_ceil>,
                                                         kModuleFlagListsOwnPins | kModuleFlagStructureView};

float ug_math_ceil::Round(float x)
{
    bool negative = false;
    const int64_t t = ug_math_floor::TruncatedVolts(x, negative);
    // Truncation already rounds negatives up: -0.25 gives -2 and then -0.2, while 0.25 gives 2,
    // then 3, then 0.3.
    return static_cast<float>(negative ? t : t + 1) * 0.1f;
}

void ug_math_ceil::ProcessBlock(int32_t offset, int32_t count)
{
    const float* in = input + offset;
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        out[i] = Round(in[i]);
    }
}
