/*
 * Multiplies a signal by a gain taken from a volume through a selectable response curve.
 * OpenModule fetches the shared curve tables, and OnPlugStateChange then picks the cheapest
 * routine for which inputs are streaming. A steady volume uses one gain computed by StaticGain,
 * while a streaming volume is either used directly or looked up in currentTable. Clones running
 * the static or linear routine can be stepped together by StepGainBank, which uses the same
 * VoiceLanes functions as the single-voice routines.
 */
#include "modules/samples_io/ug_vca.h"

#include "core/Datatype.h"
#include "core/LookupTable.h"
#include "core/StringIds.h"
#include "engine/IKvAudioMaster.h"
#include "engine/UPlug.h"
#include "modules/sources/VoiceLanes.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>

namespace
{
// Rows follow the Pin enum, and the curve list must give the values of the Curve enum: counting on
// from Exponential=1 makes Linear 2 and Decibel 3. Pin texts speak of volts, while the code works
// in units of 10 V, so a volume of 8 V is 0.8.
const LibraryPin kPins[] = {
    {L"Signal", kPinInput, DT_AUDIO, L"0", L"", kPinFlagLinearInput,
     L"The 2 inputs are Multiplied (Ring Modulated). Then 'normalised' eg 5V multiplied by 2 V = 1V, (5 * 2 "
     L") / 10 "},
    {L"Volume", kPinInput, DT_AUDIO, L"8", L"", kPinFlagNonLinear, L""},
    {L"Output", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Response Curve", kPinInput, DT_ENUM, L"1", L"Exponential=1,Linear,Decibel,Decibel (old)=0", 0,
     L"In db mode: 10V to 2V gives 0 to -40db, 2V to 0v gives -40db to -70db (silence)"},
};
static_assert(std::size(kPins) == ug_vca::kPinCount);

constexpr int32_t kTableEntries = 514;
constexpr long double kPi = 3.14159265358979323846264338327950288L;

// Curves in extended precision, x the volume in signal units.
long double ExponentialCurve(long double x)
{
    // Scaled to run exactly from 0 at x = 0 to 1 at x = 1; x = 0.5 gives about 0.18.
    return 1.0L - (1.0L - std::exp(3.0L * (x - 1.0L))) / (1.0L - std::exp(-3.0L));
}

long double DecibelCurve(long double x)
{
    // 35/18, kept as the single-precision 3.8888888 x 0.5 that stored renders were made with.
    const long double slope = static_cast<long double>(3.8888888f) * 0.5L;
    long double g = std::pow(10.0L, (x - 1.0L) * slope);
    if (x < 0.1L)
    {
        // At x = 0.1 the factor is sin(pi/2) = 1, so the fade joins the curve without a step.
        g *= std::sin(x * 10.0L * kPi / 2.0L); // fades the last 1 V smoothly to silence
    }
    return g;
}

long double OldDecibelCurve(long double x)
{
    long double a = 50.0L * (x - 1.0L);
    if (a < -40.0L)
    {
        // Below -40 the slope triples: x = 0.2 gives -40, x = 0.1 goes from -45 to -55, and x = 0
        // from -50 to -70.
        a = (a + 40.0L) * 3.0L - 40.0L;
    }
    return std::pow(10.0L, a / 10.0L);
}

// Fetches the table shared under this name and fills it only if no other module has done so. The
// name must therefore stand for one curve only, or a module would get another curve's values. The
// result can be null.
ULookup* AcquireCurve(ug_base& module, const wchar_t* name, long double (*curve)(long double))
{
    ULookup* table = nullptr;
    module.GetSharedLookup(name, &table, -1, true);
    if (table && !table->IsInitialised())
    {
        table->SetSize(kTableEntries + 3);
        for (int32_t i = 0; i < kTableEntries + 3; ++i)
        {
            // Entry i holds the gain for volume i / 512, so full volume is entry 512, and entries
            // past it serve interpolation.
            table->SetValue(i, static_cast<float>(curve(static_cast<long double>(i) / 512.0L)));
        }
        // Forces true silence at zero volume; the old decibel curve alone would leave 10 to the
        // power of -7 there.
        table->SetValue(0, 0.0f);
        table->MarkInitialised();
    }
    return table;
}
} // namespace

const LibraryModuleRecord ug_vca::kRegistration = {L"VCA", 413, StringId::kGroupModifiers,
                                                   &ModuleFrame::Factory<ug_vca>,
                                                   kModuleFlagListsOwnPins | kModuleFlagStructureView};

const ug_base::LaneBank ug_vca::kGainBank = {&ug_vca::GainBankQualifies, &ug_vca::StepGainBank};

ug_vca::ug_vca()
{
    flags |= kFlagSumming;
    laneBank = &kGainBank;
}

// Admits just the two routines StepGainBank can run. ProcessTable needs a lookup, and
// ProcessConstant counts down to sleep, neither of which the bank does.
bool ug_vca::GainBankQualifies(const ug_base& clone, int32_t /*sampleCount*/)
{
    return clone.IsProcess(static_cast<ProcessRoutine>(&ug_vca::ProcessStaticGain)) ||
           clone.IsProcess(static_cast<ProcessRoutine>(&ug_vca::ProcessLinear));
}

void ug_vca::StepGainBank(ug_base* const* clones, int32_t count, int32_t offset, int32_t sampleCount,
                          int32_t voiceLanes)
{
    // count must not exceed kMaxBankLanes, as the loop below does not check it.
    VoiceLanes::GainVoice voices[kMaxBankLanes];
    for (int32_t l = 0; l < count; ++l)
    {
        const auto& v = static_cast<const ug_vca&>(*clones[l]);
        voices[l] = {v.signal + offset, v.volume + offset, v.output + offset, v.gain};
    }
    // The clones of a bank all run one of the two routines.
    if (clones[0]->IsProcess(static_cast<ProcessRoutine>(&ug_vca::ProcessLinear)))
    {
        VoiceLanes::LinearGains(voices, count, sampleCount, VoiceLanes::IsaFor(voiceLanes));
    }
    else
    {
        VoiceLanes::StaticGains(voices, count, sampleCount, VoiceLanes::IsaFor(voiceLanes));
    }
}

void ug_vca::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins,
             {BufferMember(kSignal, &signal), BufferMember(kVolume, &volume), BufferMember(kOutput, &output),
              ValueMember(kResponseCurve, &curve)});
}

ULookup* ug_vca::AcquireExponentialTable(ug_base& module)
{
    return AcquireCurve(module, L"UVCA Trunc Exp Curve", &ExponentialCurve);
}

ULookup* ug_vca::AcquireDecibelTable(ug_base& module)
{
    return AcquireCurve(module, L"db Curve", &DecibelCurve);
}

ULookup* ug_vca::AcquireOldDecibelTable(ug_base& module)
{
    return AcquireCurve(module, L"db Curve - old", &OldDecibelCurve);
}

void ug_vca::OpenModule()
{
    exponentialTable = AcquireExponentialTable(*this);
    decibelTable = AcquireDecibelTable(*this);
    oldDecibelTable = AcquireOldDecibelTable(*this);
    // A curve outside the list keeps the previous table; before any choice that is the default curve's.
    currentTable = exponentialTable ? exponentialTable->GetValues() : nullptr;
    SelectTable();
    ug_base::OpenModule();
}

void ug_vca::SelectTable()
{
    const ULookup* table = nullptr;
    switch (curve)
    {
        case kDecibelOld:
            table = oldDecibelTable;
            break;
        case kExponential:
            table = exponentialTable;
            break;
        case kDecibel:
            table = decibelTable;
            break;
        default:
            break;
    }
    // Linear has no table and lands here with null, which leaves currentTable alone; ProcessLinear
    // does not read it.
    if (table)
    {
        currentTable = table->GetValues();
    }
}

// Computes the gain from the formulas instead of the tables, so it also serves volumes above 1,
// where the tables end.
float ug_vca::StaticGain(int32_t curveValue, float v)
{
    // Written as a negated test so that NaN gives 0 as well as zero and negative volumes.
    if (!(v > 0.0f))
    {
        return 0.0f;
    }
    float g;
    switch (curveValue)
    {
        case kDecibelOld:
        {
            // The same bend as OldDecibelCurve, already divided by 10: v = 0.1 gives -4.5 and then
            // -5.5. Both must change together, or steady and moving volumes would differ in level.
            float m = 5.0f * (v - 1.0f);
            if (m < -4.0f)
            {
                m = (m + 4.0f) * 3.0f - 4.0f;
            }
            g = std::pow(10.0f, m);
            break;
        }
        case kExponential:
            g = static_cast<float>(ExponentialCurve(v));
            break;
        case kLinear:
            g = v;
            break;
        case kDecibel:
            g = static_cast<float>(DecibelCurve(v));
            break;
        default:
            g = 132.0f;
            break;
    }
    // Applies to the linear curve too: v = 0.0005 is halved to 0.00025.
    if (v < 0.001f)
    {
        g *= v * 1000.0f; // fades the last millivolts linearly to silence
    }
    return g;
}

bool ug_vca::HasLivePolyphonicInput()
{
    return (pins[kSignal]->flags & UPlug::kPolyphonicFeed) && (pins[kVolume]->flags & UPlug::kPolyphonicFeed);
}

void ug_vca::OnPlugStateChange(int64_t time, UPlug* pin, int32_t state)
{
    UPlug* signalPin = pins[kSignal];
    UPlug* volumePin = pins[kVolume];
    if (pin == pins[kResponseCurve])
    {
        SelectTable();
        gain = StaticGain(curve, volumePin->GetValue());
    }
    // A streaming volume needs no stored gain, because its routines take the gain from the volume
    // buffer.
    if (pin == volumePin && state < UPlug::kStreaming)
    {
        gain = StaticGain(curve, volumePin->GetValue());
    }

    const bool signalStreams = signalPin->GetStreamingState() == UPlug::kStreaming;
    const bool volumeStreams = volumePin->GetStreamingState() == UPlug::kStreaming;
    int32_t outState = std::max(signalPin->GetStreamingState(), volumePin->GetStreamingState());
    // A steady zero signal makes the product zero however the volume moves, so the output need not
    // stream.
    if (!signalStreams && signalPin->GetValue() == 0.0f)
    {
        outState = UPlug::kOneShot;
    }
    // Tested before the streaming case, so a closed volume lets the module sleep even while the
    // signal streams.
    if (!volumeStreams && volumePin->GetValue() <= 0.0f)
    {
        outState = UPlug::kOneShot;
        SetProcess(&ug_vca::ProcessConstant);
        ResetSleepCountdown();
    }
    else if (outState == UPlug::kStreaming)
    {
        if (!volumeStreams)
        {
            SetProcess(&ug_vca::ProcessStaticGain);
        }
        else if (curve == kLinear)
        {
            SetProcess(&ug_vca::ProcessLinear);
        }
        else
        {
            SetProcess(&ug_vca::ProcessTable);
        }
    }
    else
    {
        SetProcess(&ug_vca::ProcessConstant);
        ResetSleepCountdown();
    }
    pins[kOutput]->TransmitStreamingState(time, outState);
}

// Holds only while the routines overwrite their output without reading earlier samples back.
bool ug_vca::OutputIsWriteOnly(const UPlug& pin) const
{
    return pin.index == kOutput;
}

void ug_vca::ProcessTable(int32_t offset, int32_t count)
{
    const float* s = signal + offset;
    const float* vol = volume + offset;
    float* out = output + offset;
    const float* table = currentTable;
    for (int32_t i = 0; i < count; ++i)
    {
        const float v = vol[i];
        float g;
        if (v > 1.0f)
        {
            g = StaticGain(curve, v);
        }
        else
        {
            // A volume of 0.3 gives p = 153.6, so the gain lies 0.6 of the way from entry 153 to
            // 154. Negative and NaN volumes become 0, which keeps the index inside the table.
            const float p = v > 0.0f ? 512.0f * v : 0.0f;
            const int32_t index = static_cast<int32_t>(p);
            g = table[index] + (table[index + 1] - table[index]) * (p - static_cast<float>(index));
        }
        out[i] = g * s[i];
    }
}

void ug_vca::ProcessLinear(int32_t offset, int32_t count)
{
    const VoiceLanes::GainVoice voice{signal + offset, volume + offset, output + offset, gain};
    VoiceLanes::LinearGains(&voice, 1, count, VoiceLanes::IsaFor(master));
}

void ug_vca::ProcessStaticGain(int32_t offset, int32_t count)
{
    const VoiceLanes::GainVoice voice{signal + offset, volume + offset, output + offset, gain};
    VoiceLanes::StaticGains(&voice, 1, count, VoiceLanes::IsaFor(master));
}

void ug_vca::ProcessConstant(int32_t offset, int32_t count)
{
    // One product fills the whole run, as neither factor changes or one of them is zero.
    std::fill(output + offset, output + offset + count, signal[offset] * gain);
    sleepCountdown -= count;
    if (sleepCountdown <= 0)
    {
        SetProcess(&ug_base::SleepProcess);
    }
}
