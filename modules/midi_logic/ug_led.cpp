#include "modules/midi_logic/ug_led.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/UPlug.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
// The MIDI, "Appearance" and panel pins exist so that projects wired to them load; nothing reads them.
const LibraryPin kPins[] = {
    {L"Signal in", kPinInput, DT_AUDIO, L"0", L"", kPinFlagLinearInput, L"Input signal"},
    {L"Threshold", kPinInput, DT_AUDIO, L"3.333", L"100, 0, 10, 0", kPinFlagLinearInput,
     L"Voltage where light switches on"},
    {L"Appearance", kPinInput, DT_ENUM, L"0", L"LED", kPinFlagPrivate, L"Not currently Used"},
    {L"MIDI In", kPinInput, DT_MIDI, L"0", L"", kPinFlagPrivate, L""},
    {L"MIDI Out", kPinOutput, DT_MIDI, L"", L"", kPinFlagPrivate, L""},
    {L"patchValue", kPinOutput, DT_FLOAT, L"0", L"",
     kPinFlagParameterPin | kPinFlagPrivate | kPinFlagIgnorePatchChange, L""},
    {L"patchValue", kPinOutput, DT_FLOAT, L"", L"",
     kPinFlagParameterPin | kPinFlagGuiPin | kPinFlagPrivate | kPinFlagIgnorePatchChange, L""},
    {L"Show Title On Panel", kPinInput, DT_BOOL, L"1", L"", kPinFlagGuiPin | kPinFlagPrivate, L""},
};
static_assert(std::size(kPins) == ug_led::kPinCount);

constexpr float kLit = 100.0f;
// Decibel scale: 50 log10(2 x peak) + 100, floored at -100, then / 100.
constexpr float kSmallestPeak = 1e-12f;
constexpr float kLowestDecibels = -100.0f;
// Falls are limited to this per tick.
constexpr float kLargestFall = -0.5f;
} // namespace

const LibraryModuleRecord ug_led::kRegistration = {
    L"LED Indicator", 449, StringId::kShared, &ModuleFrame::Factory<ug_led>,
    kModuleFlagListsOwnPins | kModuleFlagPanelView | kModuleFlagStructureView};

ug_led::ug_led()
{
    flags |= kFlagAcceptsPolyphony | kFlagVoiceBoundary;
}

void ug_led::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins,
             {BufferMember(kSignalIn, &signalIn), BufferMember(kThreshold, &threshold),
              ValueMember(kPatchValue, &patchValue)});
}

void ug_led::ChooseRoutines()
{
    if (meterMode == 0)
    {
        processRoutine = static_cast<ProcessRoutine>(&ug_led::ThresholdProcess);
        tickRoutine = static_cast<CallbackRoutine>(&ug_led::LedTick);
    }
    else
    {
        processRoutine = static_cast<ProcessRoutine>(&ug_led::PeakProcess);
        tickRoutine = static_cast<CallbackRoutine>(&ug_led::PeakTick);
    }
    SetProcess(processRoutine);
}

void ug_led::OpenModule()
{
    ug_base::OpenModule();
    if (meterMode != 0)
    {
        threshold = nullptr;
    }
    ChooseRoutines();
    // At least one sample, or a tick would reschedule itself at its own time for ever.
    tickPeriod = std::max(static_cast<int32_t>(SampleRate()) / 6, 1);
    shown = -1.0f; // forces the first report
    // Runs before the first samples: pin events of time 0 stand ahead of it.
    ScheduleCallback(0, tickRoutine);
    tickRunning = true;
}

void ug_led::OnPlugStateChange(int64_t /*time*/, UPlug* pin, int32_t state)
{
    Wake();
    if (pin != pins[kSignalIn] || state <= UPlug::kStatic)
    {
        return;
    }
    SetProcess(processRoutine);
    if (!tickRunning)
    {
        periodLevel = 0.0f;
        tickRunning = true;
        ScheduleCallback(clock + tickPeriod, tickRoutine);
    }
    inputStopped = false;
}

void ug_led::Report()
{
    patchValue = shown * 10.0f;
    SendPinValue(clock, pins[kPatchValue]);
    if (display)
    {
        display->level.WriteBuffer() = patchValue;
        display->level.Publish();
    }
}

void ug_led::ThresholdProcess(int32_t offset, int32_t count)
{
    const float* in = signalIn + offset;
    const float* level = threshold + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        if (in[i] > level[i])
        {
            // Lit for the rest of the period: no need to look further.
            SetProcess(&ug_base::ProcessNothing);
            periodLevel = kLit;
            if (shown != kLit)
            {
                shown = kLit;
                Report();
            }
            return;
        }
    }
}

void ug_led::PeakProcess(int32_t offset, int32_t count)
{
    const float* in = signalIn + offset;
    float peak = periodLevel;
    for (int32_t i = 0; i < count; ++i)
    {
        // Written so that a NaN sample takes the place and the next sample replaces it.
        if (!(in[i] < peak))
        {
            peak = in[i];
        }
    }
    periodLevel = peak;
}

void ug_led::LedTick()
{
    if (shown != periodLevel)
    {
        shown = periodLevel;
        Report();
    }
    if (inputStopped)
    {
        tickRunning = false;
        SetProcess(&ug_base::SleepProcess);
    }
    else
    {
        SetProcess(processRoutine);
        periodLevel = 0.0f;
        ScheduleCallback(clock + tickPeriod, tickRoutine);
    }
    if (pins[kSignalIn]->GetStreamingState() != UPlug::kStreaming)
    {
        inputStopped = true;
    }
}

void ug_led::PeakTick()
{
    const float p = periodLevel;
    const float x = 2.0f * p;
    float target = x;
    if (response == 0)
    {
        const float y = x > kSmallestPeak ? x : kSmallestPeak;
        float d = static_cast<float>(50.0 * std::log10(static_cast<double>(y)) + 100.0);
        if (d < kLowestDecibels)
        {
            d = kLowestDecibels;
        }
        target = d * 0.01f;
    }
    float delta = target - shown;
    if (!(delta > kLargestFall))
    {
        delta = kLargestFall;
    }
    // Compared with the unscaled peak, so nearly every tick reports. A display that still has to move
    // moves even where it happens to equal that peak (falling through 0 while the input is silent, say);
    // otherwise it would freeze there for good.
    if (shown != p || delta != 0.0f)
    {
        shown += delta;
        Report();
    }
    const float v = pins[kSignalIn]->GetValue();
    if (p == v && delta == 0.0f && pins[kSignalIn]->GetStreamingState() != UPlug::kStreaming)
    {
        tickRunning = false;
        return;
    }
    ScheduleCallback(clock + tickPeriod, tickRoutine);
    periodLevel = v;
}
