/*
 * Filters through a two-pole section whose numerator mirrors its denominator, so it turns the
 * phase and leaves the level alone. CalcCoefficients runs once per pin change, or for each sample
 * while Pitch or Resonance streams, and both filter routines share the states w1 and w2.
 * OnPlugStateChange computes the coefficients, picks the routine and then wakes the settle check,
 * in that order, because CheckSettled uses the coefficients and may replace the routine with
 * ProcessHold. OpenModule has to fetch the tables before any coefficients are computed.
 */
#include "modules/sources/ug_filter_allpass.h"

#include "core/Datatype.h"
#include "core/LookupTable.h"
#include "core/StringIds.h"
#include "engine/IKvAudioMaster.h"
#include "engine/UPlug.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"Signal", kPinInput, DT_AUDIO, L"0", L"", kPinFlagLinearInput, L""},
    {L"Pitch", kPinInput, DT_AUDIO, L"5", L"", kPinFlagNonLinear,
     L"Controls the Filter's 'Cutoff'. 1 Volt per Octave"},
    {L"Resonance", kPinInput, DT_AUDIO, L"5", L"", kPinFlagNonLinear,
     L"Controls the rollover frequency band width"},
    {L"Output", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Freq Scale", kPinInput, DT_ENUM, L"0", L"1 Volt/Octave, 1 Volt/kHz ",
     kPinFlagIsMinimised | kPinFlagNonLinear,
     L"Switches between 1 Volt per Octave or 1 Volt per kHz response."},
};
static_assert(std::size(kPins) == ug_filter_allpass::kPinCount);

constexpr int32_t kEntries = 514;
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// Linear interpolation at position 512 x (0 when x <= 0).
float Interpolate(const float* t, float x)
{
    // A NaN also gives position 0. There is no upper limit here: callers keep x at or below 1,
    // where entries 512 and 513 are read.
    const float position = x > 0.0f ? 512.0f * x : 0.0f;
    const int32_t i = static_cast<int32_t>(position);
    return t[i] + (t[i + 1] - t[i]) * (position - static_cast<float>(i));
}
} // namespace

const LibraryModuleRecord ug_filter_allpass::kRegistration = {
    L"All Pass", 467, StringId::kGroupFilters, &ModuleFrame::Factory<ug_filter_allpass>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView};

ug_filter_allpass::ug_filter_allpass() = default;

void ug_filter_allpass::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    ListFilterPins(list, kPins, kPinCount, {ValueMember(kFreqScale, &freqScale)});
}

void ug_filter_allpass::OpenModule()
{
    sampleRate = SampleRate();
    // Entry i depends on i / 512 alone and not on the sample rate, so the one key -1 serves every
    // rate.
    GetSharedLookup(L"ug_filter_allpass A", &expTable, -1, true);
    GetSharedLookup(L"ug_filter_allpass B", &cosTable, -1, true);
    // Both tables are filled in the same loop, so the flag of expTable answers for both.
    if (!expTable->IsInitialised())
    {
        expTable->SetSize(kEntries + 3);
        cosTable->SetSize(kEntries + 3);
        for (int32_t i = 0; i < kEntries + 3; ++i)
        {
            // Computed in long double, rounded to the nearest float when stored.
            const long double phase = static_cast<long double>(kTwoPi) * i * 0.001953125L;
            expTable->SetValue(i, static_cast<float>(std::exp(-phase)));
            cosTable->SetValue(i, static_cast<float>(2.0L * std::cos(phase)));
        }
        expTable->MarkInitialised();
        cosTable->MarkInitialised();
    }
    expTableData = expTable->GetValues();
    cosTableData = cosTable->GetValues();

    ug_base::OpenModule();
    SetProcess(&ug_filter_allpass::ProcessAllPassModulated);
    w1 = 0.0f;
    w2 = 0.0f;
}

// Places a pole pair at radius r = exp(-pi d b) and angle 2 pi d, with d the frequency over the
// sample rate: c1 = 2 r cos(2 pi d), c2 = r * r. At 44100 Hz, pitch 0.5 and resonance 0.5 give b =
// 1.25, f = 440 Hz and d = 0.00998, so r is about 0.962, c1 about 1.919 and c2 about 0.925.
void ug_filter_allpass::CalcCoefficients(float v, float res)
{
    // A larger b pulls the poles inwards and widens the band. Resonance 0 gives 0.5 and 1 gives 2;
    // a NaN ends at 0.5.
    float b = 1.5f * res + 0.5f;
    if (!(b > 0.5f))
    {
        b = 0.5f;
    }
    else if (!(4.0f > b))
    {
        b = 4.0f;
    }
    float f;
    if (freqScale == 1)
    {
        f = 10000.0f * v;
    }
    else
    {
        f = 440.0f * std::exp2(10.0f * v - 5.0f);
    }
    float d = f / sampleRate;
    // Holds the centre to half the sample rate; a NaN ends up here as well.
    if (!(0.5f > d))
    {
        d = 0.5f;
    }
    // With no frequency left both poles sit on z = 1 and the state grows without bound: hold the
    // centre to the smallest frequency the filter is meant to play (a negative or lost pitch too).
    constexpr float kMinimumD = kMinimumCutoff / kTwoPi;
    if (!(d >= kMinimumD))
    {
        d = kMinimumD;
    }
    // Negative pitches, and NaN, which fails the test, take the formula directly. The others read
    // the same formula from the tables.
    if (!(v >= 0.0f))
    {
        // Computed in long double, rounded to the nearest float.
        const long double dd = d;
        const long double decay = static_cast<long double>(kPi) * dd * b;
        coefC1 =
            static_cast<float>(std::exp(-decay) * 2.0L * std::cos(static_cast<long double>(kTwoPi) * dd));
        coefC2 = static_cast<float>(std::exp(-2.0L * decay));
    }
    else
    {
        // d * b can reach 0.5 * 4 = 2, past the end of the table, so it is held to 1. expTable
        // read at g / 2 yields the radius exp(-pi g), and read at g its square.
        float g = d * b;
        if (!(1.0f > g))
        {
            g = 1.0f;
        }
        coefC1 = Interpolate(expTableData, g * 0.5f) * Interpolate(cosTableData, d);
        coefC2 = Interpolate(expTableData, g);
    }
    // Near z = 1 the rounded c1 can reach 1 + c2, a real pole on or past the unit circle: keep it
    // just inside.
    const float edge = 1.0f + coefC2;
    // The poles solve z * z - c1 z + c2 = 0, which has the root z = 1 exactly when c1 = 1 + c2.
    if (!(coefC1 < edge))
    {
        coefC1 = std::nextafter(edge, 0.0f);
    }
}

void ug_filter_allpass::OnPlugStateChange(int64_t time, UPlug* pin, int32_t /*state*/)
{
    if (pin == pins[kResonance] || pin == pins[kPitch] || pin == pins[kFreqScale])
    {
        CalcCoefficients(pins[kPitch]->GetValue(), pins[kResonance]->GetValue());
    }
    FollowSignal(pin);
    ChooseProcess(Streams(kPitch) || Streams(kResonance), &ug_filter_allpass::ProcessAllPass,
                  &ug_filter_allpass::ProcessAllPassModulated);
    (void)time;
    if (isStatic)
    {
        isStatic = false;
        CheckSettled();
    }
}

void ug_filter_allpass::CheckSettled()
{
    // Each new state is built from the last two, so a NaN or an infinity would keep coming back
    // until cleared here.
    if (!std::isfinite(w1))
    {
        w1 = 0.0f;
    }
    if (!std::isfinite(w2))
    {
        w2 = 0.0f;
    }
    if (SettleCheckWaits(&ug_filter_allpass::CheckSettled))
    {
        return;
    }
    const float x = pins[kSignal]->GetValue();
    const float next = x + coefC1 * w1 - coefC2 * w2;
    // Settled when a further step leaves w1 unchanged or the last two states nearly agree. After
    // opening both are 0, so a constant input settles at the first check.
    if (next == w1 || std::fabs(w1 - w2) < 0.0000015f)
    {
        // ProcessHold plays w1, so the input value goes there: for a constant input the gain is
        // (c2 - c1 + 1) / (1 - c1 + c2) = 1.
        w1 = x;
        w2 = x;
        isStatic = true;
        ResetSleepCountdown();
        SetProcess(&ug_filter_allpass::ProcessHold);
        return;
    }
    ScheduleCallback(clock + static_cast<int64_t>(sampleRate), &ug_filter_allpass::CheckSettled);
}

void ug_filter_allpass::ProcessAllPass(int32_t offset, int32_t count)
{
    float s1 = w1;
    float s2 = w2;
    const float c1 = coefC1;
    const float c2 = coefC2;
    const float* in = signal + offset;
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        const float w = in[i] + c1 * s1 - c2 * s2;
        // The weights c2, -c1, 1 are those of the recursion, 1, -c1, c2, in reverse order; this
        // gives unity gain at every frequency.
        out[i] = c2 * w + s2 - c1 * s1;
        s2 = s1;
        s1 = w;
    }
    w1 = s1;
    w2 = s2;
}

void ug_filter_allpass::ProcessAllPassModulated(int32_t offset, int32_t count)
{
    float s1 = w1;
    float s2 = w2;
    const float* in = signal + offset;
    const float* pitchIn = pitch + offset;
    const float* resIn = resonance + offset;
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        // Overwrites the coefficient members, which keep the last sample's values until
        // OnPlugStateChange recomputes them from the pin values.
        CalcCoefficients(pitchIn[i], resIn[i]);
        const float c1 = coefC1;
        const float c2 = coefC2;
        const float w = in[i] + c1 * s1 - c2 * s2;
        out[i] = c2 * w + s2 - c1 * s1;
        s2 = s1;
        s1 = w;
    }
    w1 = s1;
    w2 = s2;
}

void ug_filter_allpass::ProcessHold(int32_t offset, int32_t count)
{
    // Announces the static output for the first sample after the stretch filled here.
    HoldThenSleep(offset, count, w1, clock + count);
}
