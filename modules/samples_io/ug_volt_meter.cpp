/*
 * Each block folds the input into one running value, and a timer that reschedules itself turns it
 * into volts and sends it. The timer lets itself lapse and puts the module to sleep; a pin change
 * wakes the module and rearms the timer if none is pending. A DC average of 0.5 reads as 5 V.
 */
#include "modules/samples_io/ug_volt_meter.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/UPlug.h"

#include <cmath>
#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"Signal in", kPinInput, DT_AUDIO, L"0", L"", kPinFlagLinearInput, L"Input signal"},
    {L"Mode", kPinInput, DT_ENUM, L"0", L"DC,AC RMS", kPinFlagIsMinimised,
     L"Choose between DC Average Voltage, or AC RMS Voltage Readout"},
    {L"Update Rate", kPinInput, DT_ENUM, L"2", L"Regular=2, Fast=5", kPinFlagIsMinimised,
     L"Chooses how often the display is updated"},
    {L"MIDI In", kPinInput, DT_MIDI, L"0", L"", kPinFlagPrivate, L""},
    {L"MIDI Out", kPinOutput, DT_MIDI, L"", L"", kPinFlagPrivate, L""},
    {L"patchValue", kPinOutput, DT_FLOAT, L"0", L"",
     kPinFlagParameterPin | kPinFlagPrivate | kPinFlagIgnorePatchChange, L""},
    {L"patchValue", kPinOutput, DT_FLOAT, L"", L"",
     kPinFlagParameterPin | kPinFlagPrivate | kPinFlagIgnorePatchChange | kPinFlagGuiPin, L""},
};
static_assert(std::size(kPins) == ug_volt_meter::kPinCount);
} // namespace

const LibraryModuleRecord ug_volt_meter::kRegistration = {
    L"Volt Meter", 500, StringId::kGroupControls, &ModuleFrame::Factory<ug_volt_meter>,
    kModuleFlagListsOwnPins | kModuleFlagPanelView | kModuleFlagStructureView};

ug_volt_meter::ug_volt_meter()
{
    // A meter on a voice neither makes the voice's signal polyphonic nor keeps the voice alive.
    flags |= kFlagVoiceBoundary | kFlagAcceptsPolyphony;
}

void ug_volt_meter::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins,
             {BufferMember(kSignalIn, &input), ValueMember(kMode, &mode),
              ValueMember(kUpdateRate, &updateRate), ValueMember(kPatchValue, &reading)});
}

void ug_volt_meter::ChooseRoutine()
{
    if (mode == kDc)
    {
        accumulate = static_cast<ProcessRoutine>(&ug_volt_meter::DcProcess);
    }
    else if (mode == kAcRms)
    {
        accumulate = static_cast<ProcessRoutine>(&ug_volt_meter::RmsProcess);
    }
}

// Each report asks again, so a new rate takes hold when the next report is scheduled. At 44100 Hz,
// Regular gives 22050 samples and Fast 8820.
int32_t ug_volt_meter::Period()
{
    if (updateRate <= 0)
    {
        updateRate = 2; // no rate (or a nonsense one) reads as "Regular"
    }
    return static_cast<int32_t>(SampleRate()) / updateRate;
}

void ug_volt_meter::OpenModule()
{
    ug_base::OpenModule();
    ChooseRoutine();
    SetProcess(accumulate);
    // An accumulator still at 0 differs from -1, so the first report sends a reading even for
    // silence.
    lastSent = -1.0f;
    ScheduleCallback(clock, &ug_volt_meter::Report);
    timerRunning = true;
}

void ug_volt_meter::OnPlugStateChange(int64_t /*time*/, UPlug* pin, int32_t state)
{
    Wake();
    if (pin == pins[kMode])
    {
        ChooseRoutine();
    }
    if (pin != pins[kSignalIn] && pin != pins[kMode] && state <= UPlug::kStatic)
    {
        return;
    }
    SetProcess(accumulate);
    // A second pending callback would double the reports, so one is scheduled only after Report
    // has let the timer lapse.
    if (!timerRunning)
    {
        timerRunning = true;
        ScheduleCallback(clock + Period(), &ug_volt_meter::Report);
    }
    inputStopped = false;
}

void ug_volt_meter::DcProcess(int32_t offset, int32_t count)
{
    // An empty block has no mean: 0 / 0 would put NaN into the accumulator.
    if (count <= 0)
    {
        return;
    }
    const float* in = input + offset;
    float sum = 0.0f;
    for (int32_t i = 0; i < count; ++i)
    {
        sum += in[i];
    }
    const float mean = sum / static_cast<float>(count);
    // Moves 5% of the way to the block's mean: from 0 with a mean of 1, to 0.05, then 0.0975.
    accumulator = (accumulator - mean) * 0.95f + mean;
}

void ug_volt_meter::RmsProcess(int32_t offset, int32_t count)
{
    const float* in = input + offset;
    float sum = 0.0f;
    for (int32_t i = 0; i < count; ++i)
    {
        sum += in[i] * in[i];
    }
    // Each sample weighs one thousandth, so a steady input settles at its mean square: 100 samples
    // at 0.5 add 0.025 to 0.9 of the old value, which balances at 0.25.
    accumulator = (static_cast<float>(1000 - count) * accumulator + sum) * 0.001f;
}

void ug_volt_meter::Report()
{
    const int32_t period = Period();
    bool unchanged = accumulator == lastSent;
    if (!unchanged)
    {
        // NaN never equals itself, so it would count as a change at each report. The first is
        // sent; the next finds both values non-finite and clears it.
        if (std::isfinite(lastSent) || std::isfinite(accumulator))
        {
            lastSent = accumulator;
            reading = accumulator * 10.0f;
            SendPinValue(clock, pins[kPatchValue]);
        }
        else
        {
            // Reported once already: start measuring afresh.
            accumulator = 0.0f;
            unchanged = true;
        }
    }
    if (inputStopped && unchanged)
    {
        timerRunning = false;
        SetProcess(&ug_base::SleepProcess);
    }
    else
    {
        SetProcess(accumulate);
        ScheduleCallback(clock + period, &ug_volt_meter::Report);
    }
    // Noted after the decision above, so at least one more report follows the stop, and reports go
    // on until the value no longer changes.
    if (pins[kSignalIn]->GetStreamingState() != UPlug::kStreaming)
    {
        inputStopped = true;
    }
}
