#include "modules/midi_logic/ug_math_floor.h"

#include "core/StringIds.h"

const LibraryModuleRecord ug_math_floor::kRegistration = {L"Floor", 511, StringId::kGroupMath,
                                                          &ModuleFrame::Factory<ug_math_floor>,
                                                          kModuleFlagListsOwnPins | kModuleFlagStructureView};

int64_t ug_math_floor::TruncatedVolts(float x, bool& negative)
{
    float v = x * 10.0f + 6.0000002e-7f;
    // Saturated in floating point first: volts beyond the 32-bit range hold at its ends and NaN counts
    // as 0 V, so the conversion is always defined.
    if (!(v == v))
    {
        v = 0.0f;
    }
    v = v < -2147483648.0f ? -2147483648.0f : v;
    v = v > 2147483520.0f ? 2147483520.0f : v; // the largest float below 2^31
    negative = v < 0.0f;
    return static_cast<int32_t>(v);
}

float ug_math_floor::Round(float x)
{
    bool negative = false;
    const int64_t t = TruncatedVolts(x, negative);
    return static_cast<float>(negative ? t - 1 : t) * 0.1f;
}

void ug_math_floor::ProcessBlock(int32_t offset, int32_t count)
{
    const float* in = input + offset;
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        out[i] = Round(in[i]);
    }
}
