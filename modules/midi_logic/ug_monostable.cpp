/*
 * Produces a pulse of set length when the input crosses the upper threshold. PulseProcess cuts
 * each block at the end of a running pulse, ScanRun fills the stretch up to the next threshold
 * crossing, and CheckTrigger decides there whether a pulse starts. While a block is being worked
 * through, clock is moved along with the samples, so that pulse ends and output announcements get
 * the exact sample time. A longer pulse also has a timed callback, and pulseEnd, equal to kNever
 * when idle, tells EndPulse whether there is still something to end.
 */
#include "modules/midi_logic/ug_monostable.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/IKvAudioMaster.h"
#include "engine/UPlug.h"
#include "modules/midi_logic/ug_logic_gate.h"

#include <algorithm>
#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"Signal in", kPinInput, DT_AUDIO, L"0", L"", kPinFlagNonLinear, L""},
    {L"Pulse Length", kPinInput, DT_AUDIO, L"0.1", L"", kPinFlagNonLinear, L"10 Volt = 1 Second"},
    {L"Signal Out", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
};
static_assert(std::size(kPins) == ug_monostable::kPinCount);

// Longest pulse: the sample count saturates here before it becomes an integer.
constexpr float kMaxPulseSamples = 2147483520.0f; // the largest float below 2^31
} // namespace

const LibraryModuleRecord ug_monostable::kRegistration = {L"Monostable", 489, StringId::kGroupLogic,
                                                          &ModuleFrame::Factory<ug_monostable>,
                                                          kModuleFlagListsOwnPins | kModuleFlagStructureView};

void ug_monostable::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    // "Pulse Length" is bound to no member, because CheckTrigger reads it from its plug at the
    // moment of the trigger.
    PushPins(list, kPins, {BufferMember(kSignalIn, &inputSamples), BufferMember(kSignalOut, &outputSamples)});
}

void ug_monostable::OpenModule()
{
    SetProcess(&ug_monostable::PulseProcess);
    ScheduleCallback(clock, &ug_monostable::AnnounceOutput);
    ug_base::OpenModule();
}

void ug_monostable::OnPlugStateChange(int64_t /*time*/, UPlug* pin, int32_t state)
{
    if (pin->index != kSignalIn)
    {
        return;
    }
    inputState = state;
    if (state == UPlug::kStreaming)
    {
        SetProcess(&ug_monostable::PulseProcess);
    }
    else
    {
        CheckTrigger();
    }
}

// Follows the input with two thresholds: a low trigger flips above the upper one, a high trigger
// below the lower one, and values between them change nothing. The negated comparisons make a
// value that is not a number leave the state alone.
void ug_monostable::CheckTrigger()
{
    const float x = pins[kSignalIn]->GetValue();
    if (triggerHigh)
    {
        if (!(x < LogicLevels::kLow))
        {
            return;
        }
        triggerHigh = false;
    }
    else
    {
        if (!(x > LogicLevels::kHigh))
        {
            return;
        }
        triggerHigh = true;
    }
    // A rise during a pulse has still set triggerHigh, so an input that stays high past the end
    // does not start another pulse.
    if (!triggerHigh || outputLevel != 0.0f)
    {
        return;
    }
    outputLevel = LogicLevels::kOn;
    SetProcess(&ug_monostable::PulseProcess);
    ResetSleepCountdown();
    pins[kSignalOut]->TransmitStreamingState(clock, UPlug::kOneShot);
    // 5 V is the signal value 0.5, which at 44100 Hz makes 22050 samples.
    float samples = pins[kPulseLength]->GetValue() * SampleRate();
    // Not greater than one sample (also not a number): exactly one sample.
    if (!(samples > 1.0f))
    {
        samples = 1.0f;
    }
    samples = std::min(samples, kMaxPulseSamples);
    pulseEnd = clock + static_cast<int32_t>(samples);
    // A timed end also covers pulses the sleep countdown would not outlast (one block or longer).
    if (samples >= static_cast<float>(master->BlockSize()))
    {
        ScheduleCallback(pulseEnd, &ug_monostable::EndPulse);
    }
}

// Fills samples until one would flip the trigger and returns how many it took. The tests must stay
// the exact opposites of those in CheckTrigger. The result may be 0 when the first sample crosses;
// the flipped trigger then lets the next call take it.
int32_t ug_monostable::ScanRun(const float* in, float* out, int32_t n)
{
    int32_t k = 0;
    if (triggerHigh)
    {
        while (k < n && in[k] >= LogicLevels::kLow)
        {
            out[k++] = outputLevel;
        }
    }
    else
    {
        while (k < n && in[k] <= LogicLevels::kHigh)
        {
            out[k++] = outputLevel;
        }
    }
    // A sample that is not a number passes neither test; it holds the level and is stepped over.
    if (k < n && in[k] != in[k])
    {
        // CheckTrigger would refuse this sample, and returning 0 for it would keep PulseProcess
        // looping for ever.
        out[k++] = outputLevel;
        clock += k;
        return k;
    }
    clock += k;
    if (inputState < UPlug::kStreaming)
    {
        sleepCountdown -= k;
        if (sleepCountdown <= 0 && pulseEnd == kNever)
        {
            SetProcess(&ug_base::SleepProcess);
        }
    }
    // Comes after the sleep decision, so that a trigger found here can put the process routine
    // back.
    if (k < n)
    {
        CheckTrigger();
    }
    return k;
}

void ug_monostable::PulseProcess(int32_t offset, int32_t count)
{
    const int64_t start = clock;
    const float* in = inputSamples + offset;
    float* out = outputSamples + offset;
    int32_t remaining = count;
    while (remaining > 0)
    {
        // Must come before the length is worked out, or n would be 0 and the loop would not
        // advance.
        if (clock == pulseEnd)
        {
            EndPulse();
        }
        int32_t n = remaining;
        // With 64 samples to go and the end 20 ahead, the first 20 are scanned at the pulse level
        // and the other 44 after EndPulse.
        if (pulseEnd != kNever && pulseEnd - clock < n)
        {
            n = static_cast<int32_t>(pulseEnd - clock);
        }
        const int32_t k = ScanRun(in, out, n);
        remaining -= k;
        in += k;
        out += k;
    }
    clock = start; // the engine advances the clock after the call
}

void ug_monostable::EndPulse()
{
    if (pulseEnd == kNever)
    {
        return; // already ended by the process routine
    }
    pulseEnd = kNever;
    outputLevel = 0.0f;
    // The module may be asleep when the callback arrives, so the routine is put back to fill the
    // output buffer with the new level.
    SetProcess(&ug_monostable::PulseProcess);
    ResetSleepCountdown();
    pins[kSignalOut]->TransmitStreamingState(clock, UPlug::kOneShot);
}

void ug_monostable::AnnounceOutput()
{
    pins[kSignalOut]->TransmitStreamingState(clock, UPlug::kOneShot);
}
