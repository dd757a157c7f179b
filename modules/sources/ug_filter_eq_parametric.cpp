#include "modules/sources/ug_filter_eq_parametric.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/IKvAudioMaster.h"
#include "engine/UPlug.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
constexpr auto kPins = ug_filter_base::BandPins(0, kPinFlagNonLinear);
static_assert(std::size(kPins) == ug_filter_eq_parametric::kPinCount);

constexpr long double kTwoPi = 6.2831855f;
constexpr long double kHalfLn2 = 0.34657359027997264L;
} // namespace

const LibraryModuleRecord ug_filter_eq_parametric::kRegistration = {
    L"Parametric EQ", 509, StringId::kShared, &ModuleFrame::Factory<ug_filter_eq_parametric>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView};

ug_filter_eq_parametric::ug_filter_eq_parametric() = default;

void ug_filter_eq_parametric::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    ListFilterPins(
        list, kPins.data(), kPinCount,
        {ValueMember(kMode, &mode), BufferMember(kBoostCut, &boostCut), ValueMember(kFreqScale, &freqScale)});
}

void ug_filter_eq_parametric::OpenModule()
{
    sampleRate = SampleRate();
    ug_base::OpenModule();
    SetProcess(&ug_filter_eq_parametric::ProcessEqModulated);
    x1 = x2 = y1 = y2 = holdValue = 0.0f;
    CheckSettled();
}

// Computed in long double; each of the six section terms and 1/a0 is rounded to float once, and the
// stored coefficients are float products of those.
void ug_filter_eq_parametric::CalcCoefficients(float v, float res, float boost)
{
    long double f = freqScale == 1 ? 10000.0L * v : 440.0L * std::exp2(10.0L * v - 5.0L);
    // Keep the centre inside (0, Nyquist): a negative kilohertz pitch is held at the smallest
    // coefficient on every path, and sin(w) never reaches zero.
    long double w = f * kTwoPi / sampleRate;
    const long double top = 0.495L * kTwoPi;
    if (!(w < top))
    {
        w = top;
    }
    w = std::max(w, static_cast<long double>(kMinimumCutoff));
    // The pin's range is +-10 V (+-100 dB); beyond it the gain overflows a float.
    const long double g = std::clamp(static_cast<long double>(boost), -1.0L, 1.0L);
    const long double A = std::pow(10.0L, g * 100.0L * 0.025L);
    const long double s = std::sin(w);
    const long double c = std::cos(w);
    const long double bw = 10.0L * res;
    const long double alpha = s * std::sinh(kHalfLn2 * bw * w / s);

    const float b0 = static_cast<float>(1.0L + alpha * A);
    const float b1 = static_cast<float>(-2.0L * c);
    const float b2 = static_cast<float>(1.0L - alpha * A);
    const float a0 = static_cast<float>(1.0L + alpha / A);
    const float a1 = static_cast<float>(-2.0L * c);
    const float a2 = static_cast<float>(1.0L - alpha / A);
    const float k = 1.0f / a0;
    const float nb0 = k * b0;
    const float nb1 = k * b1;
    const float nb2 = k * b2;
    const float na1 = k * a1;
    const float na2 = k * a2;
    // Outside the working range (no bandwidth, a bandwidth wider than a float holds, a lost input)
    // the section would sit on or outside the unit circle; it passes the signal through instead,
    // which is also the limit of a vanishing bandwidth.
    const bool stable = std::isfinite(nb0) && std::isfinite(nb1) && std::isfinite(nb2) &&
                        std::fabs(na2) < 1.0f && std::fabs(na1) < 1.0f + na2;
    if (!stable)
    {
        coefB0 = 1.0f;
        coefB1 = coefB2 = coefA1 = coefA2 = 0.0f;
        return;
    }
    coefB0 = nb0;
    coefB1 = nb1;
    coefB2 = nb2;
    coefA1 = na1;
    coefA2 = na2;
}

void ug_filter_eq_parametric::OnPlugStateChange(int64_t time, UPlug* pin, int32_t /*state*/)
{
    if (pin == pins[kBoostCut] || pin == pins[kResonance] || pin == pins[kPitch] || pin == pins[kFreqScale])
    {
        CalcCoefficients(pins[kPitch]->GetValue(), pins[kResonance]->GetValue(), pins[kBoostCut]->GetValue());
    }
    FollowSignal(pin);
    if (pin == pins[kSignal])
    {
        if (isStatic)
        {
            isStatic = false;
            ScheduleCallback(clock + static_cast<int64_t>(sampleRate),
                             &ug_filter_eq_parametric::CheckSettled);
        }
    }
    ChooseProcess(Streams(kPitch), &ug_filter_eq_parametric::ProcessEq,
                  &ug_filter_eq_parametric::ProcessEqModulated);
    (void)time;
}

void ug_filter_eq_parametric::CheckSettled()
{
    if (!std::isfinite(y1))
    {
        x1 = x2 = y1 = y2 = holdValue = 0.0f;
    }
    if (SettleCheckWaits(&ug_filter_eq_parametric::CheckSettled))
    {
        return;
    }
    // The section has unity gain at 0 Hz, so a static input is held exactly.
    holdValue = pins[kSignal]->GetValue();
    isStatic = true;
    ResetSleepCountdown();
    SetProcess(&ug_filter_eq_parametric::ProcessHold);
}

inline float ug_filter_eq_parametric::Step(float x)
{
    const float y = coefB0 * x + coefB1 * x1 + coefB2 * x2 - coefA1 * y1 - coefA2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
}

void ug_filter_eq_parametric::ProcessEq(int32_t offset, int32_t count)
{
    const float* in = signal + offset;
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        out[i] = Step(in[i]);
    }
}

void ug_filter_eq_parametric::ProcessEqModulated(int32_t offset, int32_t count)
{
    const float* in = signal + offset;
    const float* pitchIn = pitch + offset;
    const float* resIn = resonance + offset;
    const float* boostIn = boostCut + offset;
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        CalcCoefficients(pitchIn[i], resIn[i], boostIn[i]);
        out[i] = Step(in[i]);
    }
}

void ug_filter_eq_parametric::ProcessHold(int32_t offset, int32_t count)
{
    // The static output is announced at the block's start, not after the held samples.
    HoldThenSleep(offset, count, holdValue, clock);
}
