/*
 * Rounds a signal to multiples of a step size. The constructor hands the base three routines, for
 * both inputs streaming, a static step and a static signal, and the last two read their static
 * input once per block. The pin layout and the buffers input1, input2 and output come from the
 * shared maths base.
 */
#include "modules/midi_logic/ug_quantiser.h"

#include "core/Datatype.h"
#include "core/StringIds.h"

#include <cmath>
#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"Signal In", kPinInput, DT_AUDIO, L"0", L"", kPinFlagNonLinear, L""},
    {L"Step Size", kPinInput, DT_AUDIO, L"1", L"", kPinFlagNonLinear, L"Quantisation step size in Volts"},
    {L"Signal Out", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
};
static_assert(std::size(kPins) == ug_math_base::kPinCount);

// Zero, negative and NaN steps act as the smallest step, which passes the signal practically unchanged.
inline float ClampStep(float s)
{
    return s > 1e-9f ? s : 1e-9f;
}

// The nearest multiple of s, half-way values moved up.
inline float Quantise(float x, float s)
{
    const double step = ClampStep(s);
    // Half a step is added before rounding down: x = 0.26 with s = 0.1 gives floor(3.1) = 3, so
    // 0.3. With s = 0.5, 0.25 goes to 0.5 and -0.25 to 0. Double precision keeps the half step
    // from vanishing beside x when s is tiny.
    return static_cast<float>(step * std::floor((static_cast<double>(x) + step * 0.5) / step));
}
} // namespace

const LibraryModuleRecord ug_quantiser::kRegistration = {L"Quantiser", 503, StringId::kGroupModifiers,
                                                         &ModuleFrame::Factory<ug_quantiser>,
                                                         kModuleFlagListsOwnPins | kModuleFlagStructureView};

ug_quantiser::ug_quantiser()
{
    // The argument order matters: both streaming, then input 2 static, then input 1 static.
    SetVariants(&ug_quantiser::ProcessBothStreaming, &ug_quantiser::ProcessInput2Static,
                &ug_quantiser::ProcessInput1Static);
}

void ug_quantiser::ListInterface(std::vector<InterfaceObject*>& list)
{
    PushMathPins(list, kPins);
}

void ug_quantiser::ProcessBothStreaming(int32_t offset, int32_t count)
{
    const float* x = input1 + offset;
    const float* s = input2 + offset;
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        out[i] = Quantise(x[i], s[i]);
    }
}

void ug_quantiser::ProcessInput2Static(int32_t offset, int32_t count)
{
    const float* x = input1 + offset;
    const float s = ClampStep(input2[offset]);
    const float half = s * 0.5f;
    // ClampStep keeps s above zero, so this division is finite; it replaces one division per
    // sample.
    const float inverse = 1.0f / s;
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        out[i] = std::floor((x[i] + half) * inverse) * s;
    }
}

void ug_quantiser::ProcessInput1Static(int32_t offset, int32_t count)
{
    const float x = input1[offset];
    const float* s = input2 + offset;
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        // The step can differ at each sample, so nothing but x can be taken out of the loop.
        out[i] = Quantise(x, s[i]);
    }
}
