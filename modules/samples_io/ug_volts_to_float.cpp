/*
 * A per-sample routine chosen by the response follows the input's level in the shared envelope,
 * and a timer converts that to decibels or volts and sends it when it has moved. In the fast DC
 * response the report takes the input pin's value instead. Once the input has stopped streaming
 * and a report finds nothing new, the timer lapses until the input streams again.
 */
#include "modules/samples_io/ug_volts_to_float.h"

#include "catalogue/PinDescription.h"
#include "core/Datatype.h"
#include "core/PinFlags.h"
#include "core/StringIds.h"
#include "engine/UPlug.h"
#include "modules/ModuleFrame.h"

#include <cmath>
#include <iterator>
#include <numbers>

namespace
{
const PinDescription kPins[] = {
    {L"Volts In", kPinInput, DT_AUDIO, L"", L"None,Fast (4 samp),Smooth (30ms)", kPinFlagLinearInput, L""},
    {L"Response", kPinInput, DT_ENUM, L"4",
     L"dB VU,dB PPM,dB Peak,dB HeadRoom, Volts DC (Fast), Volts DC Average, Volts RMS, Clip Detect", 0, L""},
    {L"Update Rate", kPinInput, DT_ENUM, L"10", L"1 Hz=1,5 Hz=5,10 Hz=10,20 Hz=20,40 Hz=40", 0, L""},
    {L"Float Out", kPinOutput, DT_FLOAT, L"", L"", 0, L""},
};
static_assert(std::size(kPins) == ug_volts_to_float::kPinCount);

// Readings at or above this are taken as a blown-up filter and cleared.
constexpr float kLargestReading = 1.0e6f;
// Both the smallest change worth sending and the floor of the decibel scale: 20 * log10(1e-8) is
// -160, so the scale meets its floor without a step.
constexpr float kSilence = 1.0e-8f;

// The coefficient of a one-pole smoother with the time constant in seconds.
float Smoothing(double seconds, double sampleRate)
{
    // After the given time a step has covered about 63% of its way. For 0.1 s at 44100 Hz the
    // result is exp(-1/4410), about 0.99977.
    return static_cast<float>(std::exp(-1.0 / (seconds * sampleRate)));
}
} // namespace

const ModuleDescriptionDsp ug_volts_to_float::kDescription = {
    "VoltsToFloat",
    142,
    StringId::kGroupConversion,
    &ModuleFrame::Factory<ug_volts_to_float>,
    0,
    kPins,
    static_cast<int32_t>(std::size(kPins)),
};

ug_volts_to_float::ug_volts_to_float()
{
    // A meter on a voice neither makes the voice's signal polyphonic nor keeps the voice alive.
    flags |= kFlagVoiceBoundary | kFlagAcceptsPolyphony;
}

void ug_volts_to_float::ListInterface(std::vector<InterfaceObject*>& /*list*/) {}

void ug_volts_to_float::GetPinStorage(int32_t pinIndex, UPlug* pin)
{
    switch (pinIndex)
    {
        case kVoltsIn:
            pin->SetBufferVariable(&input);
            break;
        case kResponse:
            pin->SetValuePtr(&response);
            break;
        case kUpdateRate:
            pin->SetValuePtr(&updateRate);
            break;
        case kFloatOut:
            pin->SetValuePtr(&outputValue);
            break;
        default:
            break;
    }
}

// Attack applies while the level lies above the envelope, release otherwise; an attack of 0 makes
// the envelope jump up within one sample. The routine is only stored here: OpenModule, a streaming
// input or the next Report installs it.
void ug_volts_to_float::SetupResponse()
{
    const double rate = SampleRate();
    switch (response)
    {
        case kDbVu:
        case kVoltsRms:
            attack = Smoothing(0.1, rate);
            release = Smoothing(0.1, rate);
            accumulate = static_cast<ProcessRoutine>(&ug_volts_to_float::RmsProcess);
            break;
        case kDbPpm:
            attack = Smoothing(0.017, rate);
            release = Smoothing(0.65, rate);
            accumulate = static_cast<ProcessRoutine>(&ug_volts_to_float::RmsProcess);
            break;
        case kDbPeak:
        case kDbHeadRoom:
            attack = 0.0f;
            release = Smoothing(0.03, rate);
            accumulate = static_cast<ProcessRoutine>(&ug_volts_to_float::PeakProcess);
            break;
        case kVoltsDcFast:
            attack = 0.0f;
            release = Smoothing(0.03, rate);
            accumulate = &ug_base::ProcessNothing; // the report reads the input itself
            break;
        case kVoltsDcAverage:
            attack = Smoothing(0.1, rate);
            release = Smoothing(0.1, rate);
            accumulate = static_cast<ProcessRoutine>(&ug_volts_to_float::AverageProcess);
            break;
        case kClipDetect:
            attack = 0.0f;
            release = Smoothing(0.03, rate);
            accumulate = static_cast<ProcessRoutine>(&ug_volts_to_float::ClipProcess);
            break;
        default:
            attack = 0.0f;
            release = Smoothing(0.03, rate);
            accumulate = static_cast<ProcessRoutine>(&ug_volts_to_float::RmsProcess);
            break;
    }
}

void ug_volts_to_float::SetupPeriod()
{
    // The 0.03 shortens the period slightly: 10 Hz at 44100 Hz gives 4396 samples instead of 4410.
    // It also keeps an update rate of 0 from dividing by zero.
    const double hertz = updateRate + 0.03;
    // A rate from outside the list that would stall the timer reads as 10 Hz.
    period = hertz > 0.0 ? static_cast<int32_t>(SampleRate() / hertz) : 0;
    // A period of 0 would make Report reschedule itself at the same clock. A rate of -1 gives
    // -0.97 Hz, hence 0, and ends up here.
    if (period <= 0)
    {
        period = static_cast<int32_t>(SampleRate() / 10.03);
    }
}

void ug_volts_to_float::OpenModule()
{
    ug_base::OpenModule();
    SetupResponse();
    SetupPeriod();
    SetProcess(accumulate);
    lastSent = -1000.0f;
    ScheduleCallback(clock, &ug_volts_to_float::Report);
    timerRunning = true;
    // A one-pole low-pass at about 100 Hz for the squared signal, roughly 0.986 at 44100 Hz. It
    // does not depend on the response, so SetupResponse leaves it alone.
    rmsCoefficient = static_cast<float>(std::exp(-2.0 * std::numbers::pi * 100.0 / SampleRate()));
}

void ug_volts_to_float::OnPlugStateChange(int64_t /*time*/, UPlug* pin, int32_t state)
{
    Wake();
    if (pin == pins[kResponse])
    {
        SetupResponse();
    }
    else if (pin == pins[kUpdateRate])
    {
        SetupPeriod();
    }
    if (pin != pins[kVoltsIn] || state <= UPlug::kStatic)
    {
        return;
    }
    SetProcess(accumulate);
    if (!timerRunning)
    {
        timerRunning = true;
        ScheduleCallback(clock + period, &ug_volts_to_float::Report);
    }
    inputStopped = false;
}

// Two smoothers in a row: the squares pass a fixed low-pass to give a mean square, then its root
// drives the envelope with the response's attack and release. Both states carry over between
// blocks.
void ug_volts_to_float::RmsProcess(int32_t offset, int32_t count)
{
    const float* in = input + offset;
    float ms = meanSquare;
    float env = envelope;
    const float c = rmsCoefficient;
    for (int32_t i = 0; i < count; ++i)
    {
        const float square = in[i] * in[i];
        ms = (ms - square) * c + square;
        const float r = std::sqrt(ms);
        const float k = env - r < 0.0f ? attack : release;
        env = (env - r) * k + r;
    }
    meanSquare = ms;
    envelope = env;
}

// With an attack of 0, a peak one sample long registers at its full height. In silence the
// envelope then falls from 1.0 to about 0.37 in 30 ms.
void ug_volts_to_float::PeakProcess(int32_t offset, int32_t count)
{
    const float* in = input + offset;
    float env = envelope;
    for (int32_t i = 0; i < count; ++i)
    {
        const float d = std::fabs(in[i]);
        const float k = env - d < 0.0f ? attack : release;
        env = (env - d) * k + d;
    }
    envelope = env;
}

void ug_volts_to_float::AverageProcess(int32_t offset, int32_t count)
{
    const float* in = input + offset;
    float env = envelope;
    const float k = release;
    for (int32_t i = 0; i < count; ++i)
    {
        // The sign is kept, so a negative voltage reads negative and a symmetrical wave averages
        // out towards 0.
        env = (env - in[i]) * k + in[i];
    }
    envelope = env;
}

void ug_volts_to_float::ClipProcess(int32_t offset, int32_t count)
{
    const float* in = input + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        if (in[i] >= 1.0f || in[i] <= -1.0f)
        {
            // Stays set until Report clears it, so a single sample at full scale anywhere in the
            // period counts.
            envelope = 1.0f;
        }
    }
}

void ug_volts_to_float::Report()
{
    // The negated comparison also catches NaN, which fails every ordering test and would otherwise
    // stay in the smoother for good.
    if (!(envelope < kLargestReading))
    {
        envelope = 0.0f;
    }
    if (!(meanSquare < kLargestReading))
    {
        meanSquare = 0.0f;
    }
    const float value = response == kVoltsDcFast ? pins[kVoltsIn]->GetValue() : envelope;
    if (!(std::fabs(lastSent - value) < kSilence))
    {
        // A change cancels a stop noted earlier, so the module cannot sleep before a report finds
        // the value steady.
        inputStopped = false;
        lastSent = value;
        if (response >= kDbVu && response <= kDbHeadRoom)
        {
            outputValue = value < kSilence ? -160.0f : 20.0f * std::log10(value);
            if (response == kDbVu || response == kDbPpm)
            {
                // A sine with a peak of 1.0 has an RMS of 0.707, about -3 dB; this brings it to 0
                // dB.
                outputValue += 3.0f;
            }
            else if (response == kDbHeadRoom)
            {
                // Headroom counts down to full scale: a peak of 0.5 leaves about 6 dB, silence 160
                // dB.
                outputValue = -outputValue;
            }
        }
        else
        {
            outputValue = value * 10.0f;
        }
        SendPinValue(clock, pins[kFloatOut]);
    }
    if (response == kClipDetect)
    {
        envelope = 0.0f; // each report tells whether a clip happened since the last one
    }
    if (inputStopped)
    {
        timerRunning = false;
        SetProcess(&ug_base::SleepProcess);
    }
    else
    {
        SetProcess(accumulate);
        ScheduleCallback(clock + period, &ug_volts_to_float::Report);
    }
    // Checked after the sleep decision, so a stop takes effect at the next report at the earliest
    // and a decaying envelope is still sent until it settles.
    if (pins[kVoltsIn]->GetStreamingState() != UPlug::kStreaming)
    {
        inputStopped = true;
    }
}
