#include "modules/sources/ug_filter_sv.h"

#include "core/Datatype.h"
#include "core/LookupTable.h"
#include "catalogue/InterfaceObject.h"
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
    {L"Resonance", kPinInput, DT_AUDIO, L"5", L"", kPinFlagNonLinear, L"Emphasises the Cutoff frequency"},
    {L"Low Pass", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Hi Pass", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Band Pass", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Band Reject", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Freq Scale", kPinInput, DT_ENUM, L"0", L"1 Volt/Octave, 1 Volt/kHz ",
     kPinFlagIsMinimised | kPinFlagNonLinear,
     L"Switches between 1 Volt per Octave or 1 Volt per kHz response."},
};
static_assert(std::size(kPins) == ug_filter_sv::kPinCount);

constexpr int32_t kEntries = 514;
constexpr float kTwoPi = 6.2831855f;
} // namespace

const LibraryModuleRecord ug_filter_sv::kRegistration = {L"SV Filter", 412, 301,
                                                         &ModuleFrame::Factory<ug_filter_sv>,
                                                         kModuleFlagListsOwnPins | kModuleFlagStructureView};

ug_filter_sv::ug_filter_sv() = default;

void ug_filter_sv::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins,
             {BufferMember(kSignal, &signal), BufferMember(kPitch, &pitch),
              BufferMember(kResonance, &resonance), BufferMember(kLowPass, &lowPass),
              BufferMember(kHiPass, &hiPass), BufferMember(kBandPass, &bandPass),
              BufferMember(kBandReject, &bandReject), ValueMember(kFreqScale, &freqScale)});
}

void ug_filter_sv::OpenModule()
{
    ScheduleCallback(clock, static_cast<CallbackRoutine>(&ug_filter_sv::StartFromInput));
    sampleRate = SampleRate();
    GetSharedLookup(L"ug_filter_sv Cutoff", &cutoffTable, ModuleFrame::RateKey(*this), true);
    if (!cutoffTable->IsInitialised())
    {
        cutoffTable->SetSize(kEntries + 3);
        for (int32_t i = 0; i < kEntries + 3; ++i)
        {
            long double f = 440.0L * std::exp2(10.0L * i * 0.001953125L - 5.0L);
            if (!(sampleRate / 2.0L > f))
            {
                f = sampleRate / 2.0L;
            }
            cutoffTable->SetValue(i, static_cast<float>(f * kTwoPi / sampleRate));
        }
        cutoffTable->MarkInitialised();
    }
    GetSharedLookup(L"ug_filter_sv Resonance Limit", &resonanceLimitTable, -1, true);
    if (!resonanceLimitTable->IsInitialised())
    {
        resonanceLimitTable->SetSize(kEntries + 3);
        for (int32_t i = 0; i < kEntries + 3; ++i)
        {
            const float x = static_cast<float>(i);
            resonanceLimitTable->SetValue(i, ((x * 0.000025f + 0.009f) * x + 7.8f) * 0.1f);
        }
        resonanceLimitTable->MarkInitialised();
    }
    cutoffTableData = cutoffTable->GetValues();
    resonanceLimitData = resonanceLimitTable->GetValues();

    ug_base::OpenModule();
    SetProcess(&ug_filter_sv::ProcessAll);
    lowPassOnly = false;
    highPassOnly = false;
    if (pins[kBandPass]->IsConnected() || pins[kBandReject]->IsConnected())
    {
        return;
    }
    lowPassOnly = !pins[kHiPass]->IsConnected();
    highPassOnly = !pins[kLowPass]->IsConnected();
}

float ug_filter_sv::CutoffCoefficient(float v) const
{
    float f;
    if (freqScale == 1)
    {
        f = 10000.0f * v * kTwoPi / sampleRate;
    }
    else if (v >= 0.0f)
    {
        const float x = 512.0f * std::min(v, 1.0f);
        const int32_t i = static_cast<int32_t>(x);
        const float* t = cutoffTableData;
        f = t[i] + (t[i + 1] - t[i]) * (x - static_cast<float>(i));
    }
    else
    {
        f = static_cast<float>(440.0 * std::exp2(10.0 * v - 5.0) * kTwoPi / sampleRate);
    }
    // A negative or lost coefficient would make the integrators grow without bound: hold it to the
    // smallest cutoff the filter is meant to play.
    return f >= kMinimumCutoff ? f : kMinimumCutoff;
}

float ug_filter_sv::CalcCutoff(float v) const
{
    return CutoffCoefficient(v);
}

float ug_filter_sv::ClampResonance(float r)
{
    if (!(r > 0.0f))
    {
        return 0.0f;
    }
    return std::min(r, kMaximumResonance);
}

float ug_filter_sv::ResonanceLimit(float r) const
{
    return resonanceLimitData[static_cast<int32_t>(512.0f * r)];
}

void ug_filter_sv::StartFromInput()
{
    if (pins[kSignal]->GetStreamingState() != UPlug::kStreaming)
    {
        lowPassState = pins[kSignal]->GetValue();
    }
}

void ug_filter_sv::OnPlugStateChange(int64_t time, UPlug* pin, int32_t state)
{
    if ((pin == pins[kResonance] || pin == pins[kPitch] || pin == pins[kFreqScale]) &&
        state < UPlug::kStreaming)
    {
        const float r = ClampResonance(pins[kResonance]->GetValue());
        damping = 2.0f - 2.0f * r;
        cutoffLimit = ResonanceLimit(r);
        cutoffCoef = std::min(CalcCutoff(pins[kPitch]->GetValue()), cutoffLimit);
    }
    if (pin == pins[kSignal])
    {
        for (int32_t out = kLowPass; out <= kBandReject; ++out)
        {
            pins[out]->TransmitStreamingState(clock, UPlug::kStreaming);
        }
    }
    const bool resonanceStreams = pins[kResonance]->GetStreamingState() == UPlug::kStreaming;
    const bool pitchStreams = pins[kPitch]->GetStreamingState() == UPlug::kStreaming;
    if (resonanceStreams)
    {
        SetProcess(&ug_filter_sv::ProcessAll);
    }
    else if (lowPassOnly)
    {
        SetProcess(pitchStreams ? &ug_filter_sv::ProcessLowPassModulated : &ug_filter_sv::ProcessLowPass);
    }
    else if (highPassOnly && !pitchStreams)
    {
        SetProcess(&ug_filter_sv::ProcessHighPass);
    }
    else
    {
        SetProcess(&ug_filter_sv::ProcessAll);
    }
    (void)time;
    if (isStatic)
    {
        isStatic = false;
        CheckSettled();
    }
}

void ug_filter_sv::CheckSettled()
{
    if (!std::isfinite(lowPassState))
    {
        lowPassState = 0.0f;
    }
    if (!std::isfinite(bandPassState))
    {
        bandPassState = 0.0f;
    }
    if (isStatic)
    {
        return;
    }
    const int64_t again = clock + static_cast<int64_t>(sampleRate);
    if (pins[kSignal]->GetStreamingState() == UPlug::kStreaming)
    {
        ScheduleCallback(again, static_cast<CallbackRoutine>(&ug_filter_sv::CheckSettled));
        return;
    }
    const float x = pins[kSignal]->GetValue();
    const int32_t blockSize = master->BlockSize();
    const int32_t p = BlockPosition();
    const bool outputFlat = lowPass[p] == lowPass[(blockSize + p - 1) % blockSize];
    if (outputFlat || std::fabs(bandPassState) + std::fabs(lowPassState - x) < 0.000001f)
    {
        lowPassState = x;
        bandPassState = 0.0f;
        isStatic = true;
        ResetSleepCountdown();
        SetProcess(&ug_filter_sv::ProcessHold);
        return;
    }
    ScheduleCallback(again, static_cast<CallbackRoutine>(&ug_filter_sv::CheckSettled));
}

void ug_filter_sv::ProcessAll(int32_t offset, int32_t count)
{
    float lp = lowPassState;
    float bp = bandPassState;
    const float* in = signal + offset;
    const float* pitchIn = pitch + offset;
    const float* resIn = resonance + offset;
    float* lpOut = lowPass + offset;
    float* hpOut = hiPass + offset;
    float* bpOut = bandPass + offset;
    float* brOut = bandReject + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        const float r = ClampResonance(resIn[i]);
        const float q = 2.0f - 2.0f * r;
        const float f = std::min(CutoffCoefficient(pitchIn[i]), ResonanceLimit(r));
        lp += f * bp;
        const float hp = in[i] - q * bp - lp;
        bp += f * hp;
        lpOut[i] = lp;
        hpOut[i] = hp;
        bpOut[i] = bp;
        brOut[i] = hp + lp;
    }
    lowPassState = lp;
    bandPassState = bp;
}

void ug_filter_sv::ProcessLowPass(int32_t offset, int32_t count)
{
    float lp = lowPassState;
    float bp = bandPassState;
    const float f = cutoffCoef;
    // The same step as a state update, lp' = lp + f bp, bp' = a bp - f lp + f x with
    // a = 1 - fq - f^2 (the high-pass folded in), taken two samples at a time: both states of the
    // later sample follow from the earlier pair directly, so the chain of dependent operations is
    // a quarter of the plain step's.
    const float a = 1.0f - f * damping - f * f;
    const float m00 = 1.0f - f * f;
    const float m01 = f + f * a;
    const float m10 = -f - a * f;
    const float m11 = a * a - f * f;
    const float b0 = f * f;
    const float b1 = a * f;
    const float* in = signal + offset;
    float* lpOut = lowPass + offset;
    int32_t i = 0;
    for (; i + 1 < count; i += 2)
    {
        const float x0 = in[i];
        const float x1 = in[i + 1];
        lpOut[i] = lp + f * bp;
        const float lp2 = m00 * lp + m01 * bp + b0 * x0;
        const float bp2 = m10 * lp + m11 * bp + b1 * x0 + f * x1;
        lp = lp2;
        bp = bp2;
        lpOut[i + 1] = lp;
    }
    if (i < count)
    {
        const float nextBp = a * bp + f * (in[i] - lp);
        lp += f * bp;
        bp = nextBp;
        lpOut[i] = lp;
    }
    lowPassState = lp;
    bandPassState = bp;
}

void ug_filter_sv::ProcessLowPassModulated(int32_t offset, int32_t count)
{
    float lp = lowPassState;
    float bp = bandPassState;
    const float q = damping;
    const float limit = cutoffLimit;
    const float* in = signal + offset;
    const float* pitchIn = pitch + offset;
    float* lpOut = lowPass + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        const float f = std::min(CutoffCoefficient(pitchIn[i]), limit);
        lp += f * bp;
        const float hp = in[i] - q * bp - lp;
        bp += f * hp;
        lpOut[i] = lp;
    }
    lowPassState = lp;
    bandPassState = bp;
}

void ug_filter_sv::ProcessHighPass(int32_t offset, int32_t count)
{
    float lp = lowPassState;
    float bp = bandPassState;
    const float f = cutoffCoef;
    const float q = damping;
    const float* in = signal + offset;
    float* hpOut = hiPass + offset;
    const float a = 1.0f - f * q - f * f;
    for (int32_t i = 0; i < count; ++i)
    {
        const float nextBp = a * bp + f * (in[i] - lp);
        lp += f * bp;
        hpOut[i] = in[i] - q * bp - lp;
        bp = nextBp;
    }
    lowPassState = lp;
    bandPassState = bp;
}

void ug_filter_sv::ProcessHold(int32_t offset, int32_t count)
{
    const float lp = lowPassState;
    std::fill(lowPass + offset, lowPass + offset + count, lp);
    std::fill(bandReject + offset, bandReject + offset + count, lp);
    std::fill(hiPass + offset, hiPass + offset + count, 0.0f);
    std::fill(bandPass + offset, bandPass + offset + count, 0.0f);
    sleepCountdown -= count;
    if (sleepCountdown <= 0)
    {
        SetProcess(&ug_base::SleepProcess);
        for (int32_t out = kLowPass; out <= kBandReject; ++out)
        {
            pins[out]->TransmitStreamingState(clock + count, UPlug::kStatic);
        }
    }
}
