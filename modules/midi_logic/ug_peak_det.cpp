/*
 * Tracks the absolute value of a signal with a one-pole smoother that has separate factors for
 * rising and falling. OnPlugStateChange turns static Attack and Decay values into stored factors
 * and chooses between two routines: one uses those factors, the other derives a factor for each
 * sample while either control streams. Both carry on from the same level member, so a switch
 * between them causes no jump in the output.
 */
#include "modules/midi_logic/ug_peak_det.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/UPlug.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"Signal in", kPinInput, DT_AUDIO, L"0", L"", kPinFlagNonLinear, L"Input signal"},
    {L"Attack", kPinInput, DT_AUDIO, L"8", L"", kPinFlagNonLinear,
     L"Rate at which current_level rises to track input level"},
    {L"Decay", kPinInput, DT_AUDIO, L"7", L"", kPinFlagNonLinear,
     L"Rate at which current_level falls to track input level"},
    {L"Signal Out", kPinOutput, DT_AUDIO, L"0", L"", 0, L"current_level Signal"},
};
static_assert(std::size(kPins) == ug_peak_det::kPinCount);
} // namespace

const LibraryModuleRecord ug_peak_det::kRegistration = {L"Peak Follower", 441, StringId::kGroupModifiers,
                                                        &ModuleFrame::Factory<ug_peak_det>,
                                                        kModuleFlagListsOwnPins | kModuleFlagStructureView};

void ug_peak_det::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins,
             {BufferMember(kSignalIn, &inBuffer), BufferMember(kAttack, &attackBuffer),
              BufferMember(kDecay, &decayBuffer), BufferMember(kSignalOut, &outBuffer)});
}

// Gives exp(-1 / (time constant in samples)). A rate of 0.8 (8 V) means 8 ms, which at 44100 Hz is
// 352.8 samples and a factor of about 0.9972. Larger values therefore follow more slowly. The
// lower limit keeps the divisor above zero.
float ug_peak_det::Coefficient(float rate, float sampleRate)
{
    const long double r = std::max(rate, 0.001f);
    return static_cast<float>(std::exp(-100.0L / (static_cast<long double>(sampleRate) * r)));
}

void ug_peak_det::OpenModule()
{
    SetProcess(&ug_peak_det::FixedRateProcess);
    ug_base::OpenModule();
    // Announced once, here: the level keeps moving towards a static input, so the state change
    // handler never marks the output static.
    pins[kSignalOut]->TransmitStreamingState(clock, UPlug::kStreaming);
}

void ug_peak_det::OnPlugStateChange(int64_t /*time*/, UPlug* pin, int32_t /*state*/)
{
    if (pin == pins[kAttack])
    {
        attackCoefficient = Coefficient(pin->GetValue(), SampleRate());
    }
    if (pin == pins[kDecay])
    {
        decayCoefficient = Coefficient(pin->GetValue(), SampleRate());
    }
    // A control that stops streaming brings its own state change, which refreshes its stored
    // factor above before the fixed routine takes over.
    if (pins[kAttack]->GetStreamingState() == UPlug::kStreaming ||
        pins[kDecay]->GetStreamingState() == UPlug::kStreaming)
    {
        SetProcess(&ug_peak_det::PerSampleRateProcess);
    }
    else
    {
        SetProcess(&ug_peak_det::FixedRateProcess);
        ResetSleepCountdown();
    }
}

void ug_peak_det::FixedRateProcess(int32_t offset, int32_t count)
{
    const float* in = inBuffer + offset;
    float* out = outBuffer + offset;
    const float attack = attackCoefficient;
    const float decay = decayCoefficient;
    float l = level;
    for (int32_t i = 0; i < count; ++i)
    {
        const float x = std::fabs(in[i]);
        const float k = l < x ? attack : decay;
        // Keeps the share k of the distance to x. From l = 0 with x = 1 and k = 0.9 the level goes
        // to 0.1, then 0.19. A factor of 0 would jump straight to x.
        l = (l - x) * k + x;
        out[i] = l;
    }
    level = l;
}

void ug_peak_det::PerSampleRateProcess(int32_t offset, int32_t count)
{
    const float* in = inBuffer + offset;
    const float* attack = attackBuffer + offset;
    const float* decay = decayBuffer + offset;
    float* out = outBuffer + offset;
    const float rate = SampleRate();
    float l = level;
    for (int32_t i = 0; i < count; ++i)
    {
        const float x = std::fabs(in[i]);
        // Costs one exponential per sample, for the direction in use only.
        const float k = l < x ? Coefficient(attack[i], rate) : Coefficient(decay[i], rate);
        l = (l - x) * k + x;
        out[i] = l;
    }
    level = l;
}
