/*
 * Runs the signal through four one-pole stages in series, with the last output fed back to the
 * input and a cubic clipper on the last stage. CalcCoefficients sets the stage coefficients and
 * the feedback, once per pin change or for each sample while Pitch or Resonance streams, and Step
 * advances the shared state by one sample. CheckSettled judges by the output buffer: once the
 * signal no longer streams and a whole block holds one value, the module goes to sleep.
 */
#include "modules/sources/ug_filter_biquad.h"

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
constexpr auto kPins = ug_filter_base::BandPins(kPinFlagPrivate, kPinFlagPrivate | kPinFlagNonLinear);
static_assert(std::size(kPins) == ug_filter_biquad::kPinCount);

constexpr int32_t kEntries = 514;
constexpr float kTiny = 0.0000015f;

// k is the feedback coefficient of a stage, p its input gain, and scale the factor that turns
// resonance into ladder feedback.
struct LadderCoefficients
{
    float k, p, scale;
};

// From the normalised cutoff F = 2f / sample rate. The exponential is taken in long double and
// rounded once to float.
LadderCoefficients FromCutoff(float F)
{
    // F = 0 gives k = -1, p = 0 and a scale of about 4; F = 0.02 gives k = -0.92864, p = 0.03568
    // and about 3.81; F = 1 gives 1 for all three. With p = (k + 1) / 2 a stage passes a constant
    // input at gain 2p / (1 + k) = 1.
    const float k = F * 3.6f - (F * 1.6f) * F - 1.0f;
    const float p = (k + 1.0f) * 0.5f;
    const float scale = static_cast<float>(std::exp(static_cast<long double>((1.0f - p) * 1.386249f)));
    return {k, p, scale};
}
} // namespace

const LibraryModuleRecord ug_filter_biquad::kRegistration = {
    L"Moog Filter", 448, StringId::kGroupFilters, &ModuleFrame::Factory<ug_filter_biquad>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView};

ug_filter_biquad::ug_filter_biquad() = default;

void ug_filter_biquad::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    ListFilterPins(
        list, kPins.data(), kPinCount,
        {ValueMember(kMode, &mode), BufferMember(kBoostCut, &boostCut), ValueMember(kFreqScale, &freqScale)});
}

void ug_filter_biquad::OpenModule()
{
    sampleRate = SampleRate();
    const int32_t key = ModuleFrame::RateKey(*this);
    GetSharedLookup(L"Moog LP Scale", &scaleTable, key, true);
    GetSharedLookup(L"Moog LP kp", &kpTable, key, true);
    // The flag of scaleTable answers for both tables, which are filled in the same loop. Their
    // entries depend on the sample rate, hence the shared rate key.
    if (!scaleTable->IsInitialised())
    {
        scaleTable->SetSize(kEntries);
        kpTable->SetSize(kEntries);
        for (int32_t i = 0; i < kEntries; ++i)
        {
            // Frequency in long double, rounded to float once as the normalised cutoff.
            long double f = 440.0L * std::exp2(10.0L * i * 0.001953125L - 5.0L);
            if (!(sampleRate * 0.5L > f))
            {
                f = sampleRate * 0.5L;
            }
            const LadderCoefficients c = FromCutoff(static_cast<float>(2.0L * f / sampleRate));
            scaleTable->SetValue(i, c.scale);
            kpTable->SetValue(i, c.k);
        }
        scaleTable->MarkInitialised();
    }
    scaleData = scaleTable->GetValues();
    kpData = kpTable->GetValues();

    ug_base::OpenModule();
    SetProcess(&ug_filter_biquad::ProcessLadderModulated);
    ClearState();
}

void ug_filter_biquad::ClearState()
{
    oldX = y1 = y2 = y3 = y4 = 0.0f;
    oldY1 = oldY2 = oldY3 = 0.0f;
}

// Octave pitches from 0 up are read from the tables, and those above 1 stay at the entry for 1:
// 14080 Hz, or half the sample rate if that is lower. Negative and kHz pitches are computed
// directly: kHz pitch 0.1 is 1000 Hz, F about 0.045 at 44100 Hz. A NaN pitch also goes there and
// ends at the top frequency.
void ug_filter_biquad::CalcCoefficients(float v, float res)
{
    if (freqScale != 1 && v >= 0.0f)
    {
        const float x = 512.0f * std::min(v, 1.0f);
        const int32_t i = static_cast<int32_t>(x);
        const int32_t next = std::min(i + 1, kEntries - 1);
        const float frac = x - static_cast<float>(i);
        coefK = kpData[i] + (kpData[next] - kpData[i]) * frac;
        // Derived from the interpolated k and not from a table of its own, so the gain of a stage
        // for constant input stays 1.
        coefP = (coefK + 1.0f) * 0.5f;
        resonanceScale = scaleData[i] + (scaleData[next] - scaleData[i]) * frac;
    }
    else
    {
        float f = freqScale == 1 ? 10000.0f * v : static_cast<float>(440.0 * std::exp2(10.0 * v - 5.0));
        const float top = sampleRate * 0.495f;
        if (!(top > f))
        {
            f = top;
        }
        // A negative kilohertz pitch would give a negative cutoff and a ladder that grows without
        // bound: hold it to the smallest cutoff, on the static and the per-sample path alike.
        const float F = std::max(2.0f * f / sampleRate, kMinimumCutoff);
        const LadderCoefficients c = FromCutoff(F);
        coefK = c.k;
        coefP = c.p;
        resonanceScale = c.scale;
    }
    feedback = resonanceScale * res;
}

void ug_filter_biquad::OnPlugStateChange(int64_t time, UPlug* pin, int32_t /*state*/)
{
    if (pin == pins[kResonance] || pin == pins[kPitch] || pin == pins[kFreqScale])
    {
        CalcCoefficients(pins[kPitch]->GetValue(), pins[kResonance]->GetValue());
    }
    FollowSignal(pin);
    ChooseProcess(Streams(kPitch) || Streams(kResonance), &ug_filter_biquad::ProcessLadder,
                  &ug_filter_biquad::ProcessLadderModulated);
    (void)time;
    if (isStatic)
    {
        isStatic = false;
        // After a sleep the output buffer still holds one repeated value, so a check made at once
        // could send the filter straight back to sleep. The delay lets new samples in first.
        ScheduleCallback(clock + 50, &ug_filter_biquad::CheckSettled);
    }
}

void ug_filter_biquad::CheckSettled()
{
    // y4 feeds back into the first stage, so once it is not finite it spoils the whole ladder and
    // every state is cleared.
    if (!std::isfinite(y4))
    {
        ClearState();
    }
    if (SettleCheckWaits(&ug_filter_biquad::CheckSettled))
    {
        return;
    }
    const int32_t blockSize = master->BlockSize();
    const int64_t again = clock + 4 * static_cast<int64_t>(blockSize);
    // oldX is the last input of the first stage, with the feedback already subtracted. Once it is
    // negligible, tiny remains are set to zero, so the output can become exactly constant instead
    // of fading in ever smaller steps.
    if (std::fabs(oldX) < kTiny)
    {
        oldX = 0.0f;
        bool flushedLast = false;
        if (y4 != 0.0f && std::fabs(y4) < kTiny && pins[kSignal]->GetValue() == 0.0f)
        {
            y4 = 0.0f;
            flushedLast = true;
        }
        for (float* stage : {&y1, &y2, &y3})
        {
            if (std::fabs(*stage) < kTiny)
            {
                *stage = 0.0f;
            }
        }
        // The buffer still holds samples from before y4 was cleared, so the test below is put off
        // by four blocks.
        if (flushedLast)
        {
            ScheduleCallback(again, &ug_filter_biquad::CheckSettled);
            return;
        }
    }
    const float first = output[0];
    // The whole block has to match exactly, because no hold routine rewrites the buffer before
    // SleepProcess takes over.
    if (std::all_of(output, output + blockSize, [first](float s) { return s == first; }))
    {
        isStatic = true;
        pins[kOutput]->TransmitStreamingState(clock, UPlug::kStatic);
        SetProcess(&ug_base::SleepProcess);
        return;
    }
    ScheduleCallback(again, &ug_filter_biquad::CheckSettled);
}

inline void ug_filter_biquad::Step(float in)
{
    const float p = coefP;
    const float k = coefK;
    // y4 is still the output of the previous sample here, which gives the feedback loop its delay
    // of one sample.
    const float x = in - feedback * y4;
    y1 = (x + oldX) * p - k * y1;
    y2 = (y1 + oldY1) * p - k * y2;
    y3 = (y2 + oldY2) * p - k * y3;
    const float raw = (y3 + oldY3) * p - k * y4;
    // raw = 1 gives 0.833 and raw = 2 gives 0.667, but raw = 3 gives 3 - 4.5 = -1.5: the sign has
    // flipped, so y4 becomes 0. For finite raw, y4 therefore stays within about 0.943 either way,
    // which bounds the feedback.
    const float clipped = raw - raw * raw * raw * 0.16666667f;
    // Beyond the clipper's turning points the cubic folds over; the stage is silenced instead.
    y4 = std::signbit(clipped) != std::signbit(raw) ? 0.0f : clipped;
    // The stages add the present and the previous value of their inputs, so the old values may be
    // replaced only after all four have run.
    oldX = x;
    oldY1 = y1;
    oldY2 = y2;
    oldY3 = y3;
}

void ug_filter_biquad::ProcessLadder(int32_t offset, int32_t count)
{
    const float* in = signal + offset;
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        Step(in[i]);
        out[i] = y4;
    }
}

void ug_filter_biquad::ProcessLadderModulated(int32_t offset, int32_t count)
{
    const float* in = signal + offset;
    const float* pitchIn = pitch + offset;
    const float* resIn = resonance + offset;
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        // Has to come before Step, which reads the coefficients and the feedback from the members.
        CalcCoefficients(pitchIn[i], resIn[i]);
        Step(in[i]);
        out[i] = y4;
    }
}
