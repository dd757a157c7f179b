/*
 * Splits one signal into a left and a right output, with gains made from a pan position, a fade
 * law and a volume. OpenModule fetches the lookup tables first; after that OnPlugStateChange is
 * the control centre, which computes gains for static controls, picks the cheapest routine that
 * fits the streaming pins and announces the output states. The routines that run with static
 * controls use the stored leftGain and rightGain, while the other two work the gains out for each
 * sample. Signals are in units of 10 V, so a Pan of -5 V arrives as -0.5.
 */
#include "modules/midi_logic/ug_pan.h"

#include "core/Datatype.h"
#include "core/LookupTable.h"
#include "core/StringIds.h"
#include "engine/UPlug.h"
#include "modules/samples_io/ug_vca.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"Input", kPinInput, DT_AUDIO, L"0", L"", kPinFlagLinearInput, L"Audio signal input"},
    {L"Pan", kPinInput, DT_AUDIO, L"0", L"5,-5,5,-5", kPinFlagNonLinear, L"-5V = Left, +5V = Right"},
    {L"Left Out", kPinOutput, DT_AUDIO, L"5", L"", 0, L""},
    {L"Right Out", kPinOutput, DT_AUDIO, L"5", L"", 0, L""},
    {L"Volume", kPinInput, DT_AUDIO, L"8", L"", kPinFlagNonLinear,
     L"Controls the Volume of the input signal. 10 V = original volume, 0 V = silence"},
    {L"Fade Law", kPinInput, DT_ENUM, L"1", L"Equal Intensity (0dB), Equal Power(+3dB), Sqr Root",
     kPinFlagIsMinimised, L"Chooses different cross fade laws"},
};
static_assert(std::size(kPins) == ug_pan::kPinCount);

// Entries 512 and 513 lie at and just past 1.0, so the interpolation never reads past the table.
const float* AcquirePanCurve(ug_base& module, const wchar_t* name, long double (*curve)(long double))
{
    ULookup* table = nullptr;
    module.GetSharedLookup(name, &table, -1, true);
    if (!table)
    {
        return nullptr;
    }
    if (!table->IsInitialised())
    {
        table->SetSize(ug_pan::kCurveEntries);
        for (int32_t i = 0; i < ug_pan::kCurveEntries; ++i)
        {
            table->SetValue(i, static_cast<float>(curve(static_cast<long double>(i))));
        }
        // Marked only after the last entry is written, since the mark makes later callers skip the
        // filling.
        table->MarkInitialised();
    }
    return table->GetValues();
}

long double SqrtCurve(long double i)
{
    // The factor is 1/512, so entry 512 is 1.0. The centre, entry 256, gives sqrt(0.5), about
    // 0.707, and entry 128 gives 0.5.
    return std::sqrt(i * static_cast<long double>(0.001953125f));
}

long double SinCurve(long double i)
{
    // A quarter sine wave over 512 steps. It meets the square root curve at the ends and the
    // centre but lies lower at entry 128: about 0.383 against 0.5. With either curve the squares
    // of the two side gains add up to 1.
    return std::sin(i * static_cast<long double>(1.5707964f) * static_cast<long double>(0.001953125f));
}
} // namespace

const LibraryModuleRecord ug_pan::kRegistration = {L"Pan", 437, StringId::kGroupModifiers,
                                                   &ModuleFrame::Factory<ug_pan>,
                                                   kModuleFlagListsOwnPins | kModuleFlagStructureView};

void ug_pan::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins,
             {BufferMember(kInput, &inBuffer), BufferMember(kPan, &panBuffer),
              BufferMember(kLeftOut, &leftBuffer), BufferMember(kRightOut, &rightBuffer),
              BufferMember(kVolume, &volumeBuffer), ValueMember(kFadeLaw, &fadeLaw)});
}

void ug_pan::OpenModule()
{
    // The tables must be in place before the first state change, because CalcGains and
    // VolumeToGain read them without a null check.
    sqrtCurve = AcquirePanCurve(*this, L"Equal Power Curve", &SqrtCurve);
    sinCurve = AcquirePanCurve(*this, L"Sin Equal Power Curve", &SinCurve);
    ULookup* db = ug_vca::AcquireDecibelTable(*this);
    dbCurve = db ? db->GetValues() : nullptr;
    SelectCurveTable();
    ug_base::OpenModule();
}

void ug_pan::SelectCurveTable()
{
    // Equal intensity also lands on sqrtCurve, but its gains are linear and do not read it.
    curve = fadeLaw == kEqualPower ? sinCurve : sqrtCurve;
}

float ug_pan::CurveLookup(const float* table, float v)
{
    // Negative and NaN values become 0. For example, v = 0.3 gives p = 153.6, so the result lies
    // 0.6 of the way from entry 153 to entry 154.
    const float p = v > 0.0f ? v * 512.0f : 0.0f;
    const int32_t i = static_cast<int32_t>(p);
    return table[i] + (table[i + 1] - table[i]) * (p - static_cast<float>(i));
}

float ug_pan::PanPosition(float x)
{
    const float a = 0.5f - x;
    // Written as a negated test so that NaN, which fails every comparison, ends here too.
    if (!(a > 0.0f))
    {
        return 0.0f;
    }
    return a > 1.0f ? 1.0f : a;
}

// Sets the gains without the volume, which the caller multiplies in. A centred pan gives 0.5 per
// side under equal intensity and about 0.707 under the other laws.
void ug_pan::CalcGains(float x)
{
    const float a = PanPosition(x);
    const float b = 1.0f - a;
    if (fadeLaw == kEqualIntensity)
    {
        leftGain = a;
        rightGain = b;
    }
    else
    {
        leftGain = CurveLookup(curve, a);
        rightGain = CurveLookup(curve, b);
    }
}

float ug_pan::VolumeToGain(float v) const
{
    // NaN takes the table path, where it reads as silence.
    if (!(v > 1.0f))
    {
        return CurveLookup(dbCurve, v);
    }
    // Adds about 3.9 dB per volt above 10 V: v = 1.1 gives 10^0.194, about 1.57. This branch also
    // keeps v above 1 away from the table, whose end it would overrun.
    return std::pow(10.0f, (v - 1.0f) * 3.8888888f * 0.5f);
}

bool ug_pan::HasLivePolyphonicInput()
{
    // By position, so the cross-fader's pins 0, 4 and 1 answer the same question.
    auto fed = [this](size_t i) { return i < pins.size() && (pins[i]->flags & UPlug::kPolyphonicFeed); };
    // True only if the signal input and at least one of the two controls have a polyphonic feed. A
    // position past the end of the pin list counts as not fed.
    return fed(0) && (fed(4) || fed(1));
}

void ug_pan::OnPlugStateChange(int64_t time, UPlug* pin, int32_t state)
{
    UPlug* inputPin = pins[kInput];
    UPlug* panPin = pins[kPan];
    UPlug* volumePin = pins[kVolume];
    if (pin == pins[kFadeLaw])
    {
        // Must come before CalcGains below, which reads the selected curve.
        SelectCurveTable();
    }
    if ((pin == volumePin || pin == panPin || pin == pins[kFadeLaw]) && state < UPlug::kStreaming)
    {
        CalcGains(panPin->GetValue());
        const float g = VolumeToGain(volumePin->GetValue());
        leftGain *= g;
        rightGain *= g;
    }

    const bool inputStreams = inputPin->GetStreamingState() == UPlug::kStreaming;
    const bool panStreams = panPin->GetStreamingState() == UPlug::kStreaming;
    const bool volumeStreams = volumePin->GetStreamingState() == UPlug::kStreaming;
    int32_t outState = std::max(
        {inputPin->GetStreamingState(), panPin->GetStreamingState(), volumePin->GetStreamingState()});
    // A static zero on the input or the volume silences both sides whatever else streams, so the
    // streaming state found above is lowered.
    if ((!inputStreams && inputPin->GetValue() == 0.0f) || (!volumeStreams && volumePin->GetValue() == 0.0f))
    {
        outState = UPlug::kOneShot;
    }
    int32_t leftState = outState;
    int32_t rightState = outState;
    // One streaming control is enough to need gains per sample, even if the input itself is
    // static.
    if (outState == UPlug::kStreaming && (panStreams || volumeStreams))
    {
        if (fadeLaw != kEqualIntensity)
            SetProcess(&ug_pan::PanCurveProcess);
        else
            SetProcess(&ug_pan::PanLinearProcess);
    }
    else if (outState == UPlug::kStreaming && inputStreams)
    {
        SetProcess(&ug_pan::PanProcess);
        // A side whose gain is exactly 0 is silent, so it is announced static.
        if (leftGain == 0.0f)
            leftState = UPlug::kOneShot;
        // With Pan at -5 V the right share is 0 and so is its gain under each law, so the right
        // side goes static while the left streams.
        if (rightGain == 0.0f)
            rightState = UPlug::kOneShot;
    }
    else
    {
        // Also a silent input or a zero volume while Pan streams.
        SetProcess(&ug_pan::PanStaticProcess);
        // Restarts the count so that the new constant output is written out before the routine
        // sleeps again.
        ResetSleepCountdown();
    }
    pins[kLeftOut]->TransmitStreamingState(time, leftState);
    pins[kRightOut]->TransmitStreamingState(time, rightState);
}

void ug_pan::PanProcess(int32_t offset, int32_t count)
{
    const float* in = inBuffer + offset;
    float* left = leftBuffer + offset;
    float* right = rightBuffer + offset;
    const float l = leftGain;
    const float r = rightGain;
    for (int32_t i = 0; i < count; ++i)
    {
        left[i] = l * in[i];
        right[i] = r * in[i];
    }
}

// Sleeps only after a whole block: a countdown of 100 with blocks of 64 ends after the second
// block, with 128 samples written.
void ug_pan::PanStaticProcess(int32_t offset, int32_t count)
{
    PanProcess(offset, count);
    sleepCountdown -= count;
    if (sleepCountdown <= 0)
    {
        SetProcess(&ug_base::SleepProcess);
    }
}

// Reads all three buffers even if just one pin streams, so the buffer of a static pin must hold
// its value throughout.
void ug_pan::PanCurveProcess(int32_t offset, int32_t count)
{
    const float* in = inBuffer + offset;
    const float* pan = panBuffer + offset;
    const float* volume = volumeBuffer + offset;
    float* left = leftBuffer + offset;
    float* right = rightBuffer + offset;
    const float* table = curve;
    for (int32_t i = 0; i < count; ++i)
    {
        const float g = VolumeToGain(volume[i]);
        const float c = PanPosition(pan[i]);
        leftGain = CurveLookup(table, c) * g;
        rightGain = CurveLookup(table, 1.0f - c) * g;
        left[i] = in[i] * leftGain;
        right[i] = rightGain * in[i];
    }
}

void ug_pan::PanLinearProcess(int32_t offset, int32_t count)
{
    const float* in = inBuffer + offset;
    const float* pan = panBuffer + offset;
    const float* volume = volumeBuffer + offset;
    float* left = leftBuffer + offset;
    float* right = rightBuffer + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        const float g = VolumeToGain(volume[i]);
        const float c = PanPosition(pan[i]);
        // The pan share is used directly as the gain; only the volume still goes through a table.
        left[i] = in[i] * c * g;
        right[i] = (1.0f - c) * in[i] * g;
    }
}
