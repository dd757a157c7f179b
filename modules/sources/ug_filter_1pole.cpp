/*
 * Runs a recursive one-pole filter sample by sample and outputs either the low-pass or, when
 * isLowPass is false, the input minus the low-pass. OpenModule prepares a table of poles;
 * OnPlugStateChange then picks a fixed-pole or a per-sample routine, depending on whether Pitch
 * streams, and starts the settle check. CheckSettled repeats once a second until the input is
 * constant and the state has reached it, then hands over to ProcessHold, which plays the final
 * value and puts the module to sleep. lowPassState is shared by the filter routines, so switching
 * between them does not restart the filter.
 */
#include "modules/sources/ug_filter_1pole.h"

#include "core/Datatype.h"
#include "core/LookupTable.h"
#include "core/StringIds.h"
#include "engine/IKvAudioMaster.h"
#include "engine/UPlug.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"Signal", kPinInput, DT_AUDIO, L"0", L"", kPinFlagLinearInput, L""},
    {L"Pitch", kPinInput, DT_AUDIO, L"5", L"", kPinFlagNonLinear,
     L"Controls the Filter's 'Cutoff'. 1 Volt per Octave or 1 Volt / kHz switchable"},
    {L"Output", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Freq Scale", kPinInput, DT_ENUM, L"0", L"1 Volt/Octave, 1 Volt/kHz ",
     kPinFlagIsMinimised | kPinFlagNonLinear,
     L"Switches between 1 Volt per Octave or 1 Volt per kHz response."},
};
// The rows follow the order of the Pin enum, whose values ListInterface uses to bind the members.
// The assert checks the number of rows, not their order.
static_assert(std::size(kPins) == ug_filter_1pole::kPinCount);

// Index 512 stands for pitch 1.0, and interpolating there also reads index 513, so the table has
// to reach past 512.
constexpr int32_t kEntries = 514;
constexpr float kTwoPi = 6.2831855f;
// Added and taken away again after each step: values too small to matter become exact zeros.
constexpr float kDenormalGuard = 1.0e-18f;
} // namespace

const LibraryModuleRecord ug_filter_1pole::kRegistration = {
    L"1 Pole LP", 458, StringId::kGroupFilters, &ModuleFrame::Factory<ug_filter_1pole>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView};

ug_filter_1pole::ug_filter_1pole() = default;

void ug_filter_1pole::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins,
             {BufferMember(kSignal, &signal), BufferMember(kPitch, &pitch), BufferMember(kOutput, &output),
              ValueMember(kFreqScale, &freqScale)});
}

void ug_filter_1pole::OpenModule()
{
    ScheduleCallback(clock, &ug_filter_1pole::StartFromInput);
    sampleRate = SampleRate();
    // The poles depend on the sample rate, hence the rate key. A module that finds the table
    // initialised skips the fill.
    GetSharedLookup(L"1 pole l", &poleTable, ModuleFrame::RateKey(*this), true);
    if (!poleTable->IsInitialised())
    {
        const float c = -(kTwoPi / sampleRate);
        const long double highest = sampleRate * 0.495L;
        poleTable->SetSize(kEntries + 3);
        for (int32_t i = 0; i < kEntries + 3; ++i)
        {
            // Ten octaves in 512 steps: i = 0 gives 13.75 Hz, i = 256 gives 440 Hz and i = 512
            // gives 14080 Hz, before the limit below.
            long double f = 440.0L * std::exp2(10.0L * i * 0.001953125L - 5.0L);
            if (!(highest > f))
            {
                f = highest;
            }
            // Computed in long double, rounded to the nearest float when stored.
            poleTable->SetValue(i, static_cast<float>(std::exp(f * c)));
        }
        poleTable->MarkInitialised();
    }
    poleTableData = poleTable->GetValues();

    ug_base::OpenModule();
    // The per-sample routines work out the pole themselves, whereas cutoffCoef starts at 0 and is
    // first computed in OnPlugStateChange.
    if (isLowPass)
    {
        SetProcess(&ug_filter_1pole::ProcessLowPassModulated);
    }
    else
    {
        SetProcess(&ug_filter_1pole::ProcessHighPassModulated);
    }
    lowPassState = 0.0f;
}

// Returns exp(-2 pi f / sample rate). Octave pitches from 0 to 1 are interpolated in the table;
// kHz pitches, octave pitches outside that range and NaN go through the formula. At 44100 Hz,
// pitch 0.5 gives x = 256, the entry for 440 Hz, a pole of about 0.939.
float ug_filter_1pole::CalcCutoff(float v) const
{
    if (freqScale != 1 && v >= 0.0f && v <= 1.0f)
    {
        const float x = 512.0f * v;
        const int32_t i = static_cast<int32_t>(x);
        const float* t = poleTableData;
        return t[i] + (t[i + 1] - t[i]) * (x - static_cast<float>(i));
    }
    long double f = freqScale == 1 ? 10000.0L * v : 440.0L * std::exp2(10.0L * v - 5.0L);
    const long double highest = sampleRate * 0.495L;
    // The negated comparison also catches NaN, which gets the highest cutoff.
    if (!(highest > f))
    {
        f = highest;
    }
    // A negative (or vanishing) frequency would put the pole on or beyond the unit circle and the
    // state would grow without bound: hold it to the smallest cutoff the filter is meant to play.
    long double w = f * kTwoPi / sampleRate;
    // In kHz mode pitch -0.1 gives f = -1000 Hz and a negative w, which becomes 0.00001: a pole of
    // about 0.99999.
    if (!(w >= kMinimumCutoff))
    {
        w = kMinimumCutoff;
    }
    // Computed in long double, rounded to the nearest float.
    return static_cast<float>(std::exp(-w));
}

void ug_filter_1pole::StartFromInput()
{
    // With a constant input the state starts at its final value, so the low-pass does not have to
    // creep up from zero.
    if (pins[kSignal]->GetStreamingState() != UPlug::kStreaming)
    {
        lowPassState = pins[kSignal]->GetValue();
    }
}

void ug_filter_1pole::OnPlugStateChange(int64_t time, UPlug* pin, int32_t /*state*/)
{
    if (pin == pins[kPitch] || pin == pins[kFreqScale])
    {
        cutoffCoef = CalcCutoff(pins[kPitch]->GetValue());
    }
    if (pin == pins[kSignal])
    {
        pins[kOutput]->TransmitStreamingState(clock, UPlug::kStreaming);
    }
    const bool pitchStreams = pins[kPitch]->GetStreamingState() == UPlug::kStreaming;
    if (pitchStreams)
    {
        SetProcess(isLowPass ? &ug_filter_1pole::ProcessLowPassModulated
                             : &ug_filter_1pole::ProcessHighPassModulated);
    }
    else
    {
        SetProcess(isLowPass ? &ug_filter_1pole::ProcessLowPass : &ug_filter_1pole::ProcessHighPass);
    }
    (void)time;
    // Has to follow SetProcess: CheckSettled may install ProcessHold, which a later choice would
    // overwrite. While isStatic is false a check is already scheduled, so further changes do not
    // start a second chain.
    if (isStatic)
    {
        isStatic = false;
        CheckSettled();
    }
}

void ug_filter_1pole::CheckSettled()
{
    // The recursion would keep a NaN or an infinity for good, so it is cleared here.
    if (!std::isfinite(lowPassState))
    {
        lowPassState = 0.0f;
    }
    if (isStatic)
    {
        return;
    }
    const int64_t again = clock + static_cast<int64_t>(sampleRate);
    if (pins[kSignal]->GetStreamingState() == UPlug::kStreaming)
    {
        ScheduleCallback(again, &ug_filter_1pole::CheckSettled);
        return;
    }
    const float x = pins[kSignal]->GetValue();
    const float y = lowPassState;
    const float next = (y - x) * cutoffCoef + x;
    // Settled when one more step is too small to change the float state, or when the gap is below
    // 0.000001. Setting the state to x closes the remaining gap, so the low-pass holds exactly the
    // input.
    if (next == y || std::fabs(x - y) < 0.000001f)
    {
        lowPassState = x;
        isStatic = true;
        ResetSleepCountdown();
        SetProcess(&ug_filter_1pole::ProcessHold);
        return;
    }
    ScheduleCallback(again, &ug_filter_1pole::CheckSettled);
}

void ug_filter_1pole::ProcessLowPass(int32_t offset, int32_t count)
{
    // The state is carried in long double within an internal block; each output and the state at the
    // end of the call are rounded to the nearest float.
    long double y = lowPassState;
    // A call at clock 1000 for 32 samples leaves carriedUntil = 1032; a call that starts there in
    // mid-block goes on with the unrounded state. memcmp compares bits, so even a change from 0 to
    // -0 counts.
    if (clock == carriedUntil && BlockPosition() != 0 &&
        std::memcmp(&carriedRounded, &lowPassState, sizeof lowPassState) == 0)
    {
        y = carriedState;
    }
    const long double a = cutoffCoef;
    const float* in = signal + offset;
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        const long double x = in[i];
        y = (y - x) * a + x;
        y += kDenormalGuard;
        y -= kDenormalGuard;
        out[i] = static_cast<float>(y);
    }
    lowPassState = static_cast<float>(y);
    carriedState = y;
    carriedRounded = lowPassState;
    carriedUntil = clock + count;
}

void ug_filter_1pole::ProcessHighPass(int32_t offset, int32_t count)
{
    float y = lowPassState;
    const float a = cutoffCoef;
    const float* in = signal + offset;
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        const float x = in[i];
        y = (y - x) * a + x;
        out[i] = x - y;
    }
    lowPassState = y;
}

void ug_filter_1pole::ProcessLowPassModulated(int32_t offset, int32_t count)
{
    float y = lowPassState;
    const float* in = signal + offset;
    const float* pitchIn = pitch + offset;
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        const float x = in[i];
        // cutoffCoef is left alone here, so CheckSettled tests with the pole of the last pin
        // change.
        y = (y - x) * CalcCutoff(pitchIn[i]) + x;
        out[i] = y;
    }
    lowPassState = y;
}

void ug_filter_1pole::ProcessHighPassModulated(int32_t offset, int32_t count)
{
    float y = lowPassState;
    const float* in = signal + offset;
    const float* pitchIn = pitch + offset;
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        const float x = in[i];
        y = (y - x) * CalcCutoff(pitchIn[i]) + x;
        out[i] = x - y;
    }
    lowPassState = y;
}

void ug_filter_1pole::ProcessHold(int32_t offset, int32_t count)
{
    std::fill(output + offset, output + offset + count, isLowPass ? lowPassState : 0.0f);
    sleepCountdown -= count;
    if (sleepCountdown <= 0)
    {
        SetProcess(&ug_base::SleepProcess);
        // clock + count is the first sample after this call, so the samples just written still
        // belong to the streaming stretch.
        pins[kOutput]->TransmitStreamingState(clock + count, UPlug::kStatic);
    }
}
