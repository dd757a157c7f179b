/*
 * Blends two inputs into one output by a mix voltage, on top of the pan module's gain laws, curve
 * tables and buffers. While Mix is still, the gains are worked out once per change and the mixing
 * loop only applies them; while Mix streams, they are derived anew for each sample, from a table
 * or directly for the linear law. With all three signals still, the same mixing loop runs until
 * the countdown ends and the module sleeps.
 */
#include "modules/sources/ug_cross_fade.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/UPlug.h"

#include <algorithm>
#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"Input A", kPinInput, DT_AUDIO, L"0", L"", kPinFlagLinearInput, L""},
    {L"Input B", kPinInput, DT_AUDIO, L"0", L"", kPinFlagLinearInput, L""},
    {L"Mix", kPinInput, DT_AUDIO, L"0", L"5,-5,5,-5", kPinFlagNonLinear,
     L"Varies the mix from +5V - Input A, to -5V - Input B"},
    {L"Signal Out", kPinOutput, DT_AUDIO, L"5", L"", 0, L""},
    {L"Fade Law", kPinInput, DT_ENUM, L"1", L"Equal Intensity (0dB), Equal Power(+3dB), Sqr Root",
     kPinFlagIsMinimised, L"Chooses different cross fade laws"},
};
static_assert(std::size(kPins) == ug_cross_fade::kPinCount);
} // namespace

const LibraryModuleRecord ug_cross_fade::kRegistration = {L"X-Mix", 442, StringId::kGroupModifiers,
                                                          &ModuleFrame::Factory<ug_cross_fade>,
                                                          kModuleFlagListsOwnPins | kModuleFlagStructureView};

void ug_cross_fade::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    // The pan's members serve other roles here: inBuffer is Input A, panBuffer is Mix and
    // leftBuffer is the single output.
    PushPins(list, kPins,
             {BufferMember(kInputA, &inBuffer), BufferMember(kInputB, &inputBBuffer),
              BufferMember(kMix, &panBuffer), BufferMember(kSignalOut, &leftBuffer),
              ValueMember(kFadeLaw, &fadeLaw)});
}

void ug_cross_fade::OnPlugStateChange(int64_t time, UPlug* pin, int32_t state)
{
    UPlug* mixPin = pins[kMix];
    if (pin == pins[kFadeLaw])
    {
        // Done before the gains are recomputed below, so the new law's table is already in place
        // by then.
        SelectCurveTable();
    }
    // A change of law needs new gains too, even though the Mix voltage has not moved.
    if ((pin == mixPin || pin == pins[kFadeLaw]) && state < UPlug::kStreaming)
    {
        CalcGains(mixPin->GetValue());
    }
    int32_t outState = std::max(pins[kInputA]->GetStreamingState(), pins[kInputB]->GetStreamingState());
    if (mixPin->GetStreamingState() == UPlug::kStreaming)
    {
        // The linear law needs no table, so it has a loop of its own.
        if (fadeLaw != kEqualIntensity)
            SetProcess(&ug_cross_fade::MixCurveProcess);
        else
            SetProcess(&ug_cross_fade::MixLinearProcess);
        // A moving mix makes the output move even between two still inputs.
        outState = UPlug::kStreaming;
    }
    else if (outState == UPlug::kStreaming)
    {
        SetProcess(&ug_cross_fade::MixProcess);
    }
    else
    {
        SetProcess(&ug_cross_fade::MixStaticProcess);
        ResetSleepCountdown();
    }
    pins[kSignalOut]->TransmitStreamingState(time, outState);
}

void ug_cross_fade::MixProcess(int32_t offset, int32_t count)
{
    const float* a = inBuffer + offset;
    const float* b = inputBBuffer + offset;
    float* out = leftBuffer + offset;
    // Input B takes the left gain and Input A the right one; swapping them would reverse the
    // direction of Mix.
    const float gainB = leftGain;
    const float gainA = rightGain;
    for (int32_t i = 0; i < count; ++i)
    {
        out[i] = b[i] * gainB + a[i] * gainA;
    }
}

void ug_cross_fade::MixStaticProcess(int32_t offset, int32_t count)
{
    MixProcess(offset, count);
    sleepCountdown -= count;
    if (sleepCountdown <= 0)
    {
        SetProcess(&ug_base::SleepProcess);
    }
}

void ug_cross_fade::MixCurveProcess(int32_t offset, int32_t count)
{
    const float* a = inBuffer + offset;
    const float* b = inputBBuffer + offset;
    const float* mix = panBuffer + offset;
    float* out = leftBuffer + offset;
    const float* table = curve;
    for (int32_t i = 0; i < count; ++i)
    {
        const float c = PanPosition(mix[i]);
        leftGain = CurveLookup(table, c);
        // The same table read from the other end gives Input A's gain, so the two curves mirror
        // each other around the middle.
        rightGain = CurveLookup(table, 1.0f - c);
        out[i] = b[i] * leftGain + a[i] * rightGain;
    }
}

void ug_cross_fade::MixLinearProcess(int32_t offset, int32_t count)
{
    const float* a = inBuffer + offset;
    const float* b = inputBBuffer + offset;
    const float* mix = panBuffer + offset;
    float* out = leftBuffer + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        const float c = PanPosition(mix[i]);
        // c is Input B's share: with c = 0.25, a = 0.8 and b = 0.4 the result is 0.6 + 0.1 = 0.7.
        out[i] = (1.0f - c) * a[i] + b[i] * c;
    }
}
