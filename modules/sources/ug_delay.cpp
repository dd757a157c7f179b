/*
 * Delays a signal through a ring buffer, with feedback and a modulated read position. Opening the
 * module allocates the longest line once; a new delay time only changes how much of it is used and
 * clears that part. Modulation is turned into an offset from the write slot to the read slot, and
 * the delay loop, built in eight variants, writes a sample and then reads one. When the input
 * stops streaming, the chosen variant runs inside a tail routine that waits for the line to fall
 * silent before it sleeps.
 */
#include "modules/sources/ug_delay.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/UPlug.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
const LibraryPin kDelayPins[] = {
    {L"Signal In", kPinInput, DT_AUDIO, L"", L"", kPinFlagLinearInput, L""},
    {L"Modulation", kPinInput, DT_AUDIO, L"5", L"5,-5,5,-5", kPinFlagNonLinear,
     L"Varies the delay time dynamically ( -5V to +5V )"},
    {L"Signal Out", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
    {L"Delay Time (secs)", kPinInput, DT_FLOAT, L"0.25", L"", kPinFlagIsMinimised,
     L"Max delay time in Seconds. Limited to maximum 10s."},
    {L"Interpolate Output", kPinInput, DT_BOOL, L"0", L"", kPinFlagIsMinimised,
     L"Provides smoother modulation of delay time, but increases CPU load"},
    {L"Feedback", kPinInput, DT_AUDIO, L"0", L"10,0,10,0", kPinFlagNonLinear, L""},
};
static_assert(std::size(kDelayPins) == ug_delay::kPinCount);

const LibraryPin kDelay2Pins[] = {
    {L"Signal In", kPinInput, DT_AUDIO, L"", L"", kPinFlagLinearInput, L""},
    {L"Modulation", kPinInput, DT_AUDIO, L"10", L"10,0,10,0", kPinFlagNonLinear,
     L"Varies the delay time dynamically ( 0 to 10V )"},
    {L"Signal Out", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
    {L"Delay Time (secs)", kPinInput, DT_FLOAT, L"1.0", L"", kPinFlagIsMinimised,
     L"Max delay time in Seconds. Limited to maximum 10s."},
    {L"Interpolate Output", kPinInput, DT_BOOL, L"0", L"", kPinFlagIsMinimised,
     L"Provides smoother modulation of delay time, but increases CPU load"},
    {L"Feedback", kPinInput, DT_AUDIO, L"0", L"10,0,10,0", kPinFlagNonLinear, L""},
};
static_assert(std::size(kDelay2Pins) == ug_delay::kPinCount);
} // namespace

const LibraryModuleRecord ug_delay::kRegistration = {L"Delay", 417, StringId::kShared,
                                                     &ModuleFrame::Factory<ug_delay>,
                                                     kModuleFlagListsOwnPins | kModuleFlagStructureView};

const LibraryModuleRecord ug_delay2::kRegistration = {L"Delay2", 517, StringId::kGroupEffects,
                                                      &ModuleFrame::Factory<ug_delay2>,
                                                      kModuleFlagListsOwnPins | kModuleFlagStructureView};

ug_delay::ug_delay() = default;

ug_delay::~ug_delay() = default;

ug_delay2::ug_delay2()
{
    // With 1.0 as the origin, Delay2's modulation runs from 0 V for no delay to 10 V for the
    // longest.
    modulationOffset = 1.0f;
    delayTime = 1.0f;
}

// Both modules share one Pin enum and these members, so their tables must keep the same order and
// differ only in texts and defaults.
void ug_delay::PushDelayPins(std::vector<InterfaceObject*>& list, const LibraryPin* table)
{
    using namespace ModuleFrame;
    PushPins(list, table, kPinCount,
             {BufferMember(kSignalIn, &signalIn), BufferMember(kModulation, &modulation),
              BufferMember(kSignalOut, &signalOut), ValueMember(kDelayTime, &delayTime),
              ValueMember(kInterpolate, &interpolate), BufferMember(kFeedback, &feedback)},
             0);
}

void ug_delay::ListInterface(std::vector<InterfaceObject*>& list)
{
    PushDelayPins(list, kDelayPins);
}

void ug_delay2::ListInterface(std::vector<InterfaceObject*>& list)
{
    PushDelayPins(list, kDelay2Pins);
}

void ug_delay::OpenModule()
{
    ug_base::OpenModule();
    pins[kSignalOut]->TransmitStreamingState(clock, UPlug::kStreaming);
    // Opening again keeps the existing line and its length.
    if (!buffer)
    {
        // The whole ten seconds once, here, so that no later Delay Time change allocates.
        capacity = kMaximumSeconds * static_cast<int32_t>(SampleRate());
        // At least one slot must exist, since the delay loop writes before it tests for the end.
        capacity = std::max(capacity, 1);
        buffer = std::make_unique<float[]>(static_cast<size_t>(capacity));
        AllocateBuffer();
    }
}

// Sets the length of the line in use and empties it; no memory is requested here. At 44100 Hz a
// delay time of 0.25 s gives 11025 samples.
void ug_delay::AllocateBuffer()
{
    if (!buffer)
    {
        return; // not open yet: OpenModule sizes the line
    }
    // The product in long double (64-bit mantissa on x86, round to nearest), clamped before it is
    // converted: a huge, infinite or not-a-number time must give the longest line, not an
    // undefined conversion.
    const long double samples = static_cast<long double>(SampleRate()) * static_cast<long double>(delayTime);
    const long double longest = static_cast<long double>(kMaximumSeconds) * SampleRate();
    if (std::isnan(samples) || samples > longest)
    {
        bufferSize = capacity;
    }
    else if (samples < 1.0L)
    {
        bufferSize = 1;
    }
    else
    {
        // A fractional sample rate can leave a truncated product a few samples above capacity.
        bufferSize = std::min(static_cast<int32_t>(samples), capacity);
    }
    std::fill(buffer.get(), buffer.get() + bufferSize, 0.0f);
    writeIndex = 0;
    // A shorter line could leave the old offset beyond its end, and the loop's single wrap would
    // then not bring the index back into range.
    readOffset = std::min(readOffset, bufferSize);
}

// The offset counts forward from the write slot, where the oldest samples lie, so a larger offset
// means a shorter delay: bufferSize minus x samples. In Delay2, with 1000 slots and m = 0.25, x is
// 750 and the delay is 250 samples.
void ug_delay::SetDelayFromModulation(float m)
{
    const float x = (modulationOffset - m) * static_cast<float>(bufferSize);
    // Offset 1 is the oldest slot and so the longest delay. The negated test sends NaN here too.
    if (!(x >= 1.0f))
    {
        readOffset = 1;
        readFraction = 0.0f;
    }
    else if (x >= static_cast<float>(bufferSize))
    {
        // No delay: reading the slot just written. Interpolating from here would blend the newest
        // sample with the oldest, so the fraction is dropped.
        readOffset = bufferSize;
        readFraction = 0.0f;
    }
    else
    {
        readOffset = static_cast<int32_t>(x);
        readFraction = x - static_cast<float>(readOffset);
    }
}

// The three switches are fixed at compile time, so the loop does not test them for each sample.
// The write position and the last output are kept in locals and stored at the end, which lets the
// next run continue seamlessly.
template<bool kModulated, bool kFeedbackStreams, bool kInterpolated>
void ug_delay::ProcessDelay(int32_t offset, int32_t count)
{
    const float* in = signalIn + offset;
    const float* mod = modulation + offset;
    const float* fbIn = feedback + offset;
    float* out = signalOut + offset;
    float* line = buffer.get();
    const int32_t size = bufferSize;
    int32_t w = writeIndex;
    float last = lastOutput;
    for (int32_t s = 0; s < count; ++s)
    {
        if constexpr (kModulated)
        {
            SetDelayFromModulation(mod[s]);
        }
        const float fb = kFeedbackStreams ? fbIn[s] : feedbackValue;
        // Written before the read, so that an offset equal to the size returns the current input.
        // The feedback uses the previous output sample.
        line[w] = fb * last + in[s];
        int32_t i = w + readOffset;
        // One subtraction is enough: w is at most size - 1 and the offset at most size, so the sum
        // stays below twice the size.
        if (i >= size)
        {
            i -= size;
        }
        float y = line[i];
        if constexpr (kInterpolated)
        {
            // The following slot holds the next newer sample, or wraps to slot 0 at the end of the
            // line. Blending towards it shortens the delay by the fraction: x = 750.4 in 1000
            // slots gives 249.6 samples.
            const int32_t next = i + 1 < size ? i + 1 : 0;
            y += (line[next] - y) * readFraction;
        }
        out[s] = y;
        last = y;
        if (++w == size)
        {
            w = 0;
        }
    }
    writeIndex = w;
    lastOutput = last;
}

// Runs the chosen delay loop and then inspects what it wrote. A single non-zero sample restarts
// the countdown.
void ug_delay::ProcessTail(int32_t offset, int32_t count)
{
    (this->*innerRoutine)(offset, count);
    const float* out = signalOut + offset;
    // A not-a-number compares unequal to zero, so it keeps the tail alive too.
    const bool silent = std::all_of(out, out + count, [](float s) { return s == 0.0f; });
    if (!silent)
    {
        // A full line length of silence is required, because sound may still lie in slots that the
        // read position has not reached.
        tailCountdown = bufferSize;
        return;
    }
    tailCountdown -= count;
    if (tailCountdown <= 0)
    {
        SetProcess(&ug_base::SleepProcess);
        // Stamped with the first sample after this run, since the run itself was still announced
        // as streaming.
        pins[kSignalOut]->TransmitStreamingState(clock + count, UPlug::kOneShot);
    }
}

void ug_delay::OnPlugStateChange(int64_t time, UPlug* pin, int32_t /*state*/)
{
    if (pin == pins[kDelayTime])
    {
        AllocateBuffer();
        // The offset scales with the line length, so it has to be worked out again for the new
        // one. The routine in use does not depend on the delay time and stays.
        SetDelayFromModulation(pins[kModulation]->GetValue());
        return;
    }
    if (pin == pins[kFeedback])
    {
        feedbackValue = pins[kFeedback]->GetValue();
    }
    if (pin == pins[kModulation])
    {
        SetDelayFromModulation(pins[kModulation]->GetValue());
    }

    using Routine = void (ug_delay::*)(int32_t, int32_t);
    // Indexed by interpolation, modulation and feedback, in that order, whereas the template
    // arguments run modulation, feedback, interpolation.
    static constexpr Routine kRoutines[2][2][2] = {
        {{&ug_delay::ProcessDelay<false, false, false>, &ug_delay::ProcessDelay<false, true, false>},
         {&ug_delay::ProcessDelay<true, false, false>, &ug_delay::ProcessDelay<true, true, false>}},
        {{&ug_delay::ProcessDelay<false, false, true>, &ug_delay::ProcessDelay<false, true, true>},
         {&ug_delay::ProcessDelay<true, false, true>, &ug_delay::ProcessDelay<true, true, true>}},
    };
    const bool modulated = pins[kModulation]->GetStreamingState() == UPlug::kStreaming;
    const bool feedbackStreams = pins[kFeedback]->GetStreamingState() == UPlug::kStreaming;
    const Routine chosen = kRoutines[interpolate ? 1 : 0][modulated ? 1 : 0][feedbackStreams ? 1 : 0];
    SetProcess(chosen);

    if (pin == pins[kSignalIn])
    {
        // Any change of the input, even to a new still value, has to travel through the line, so
        // the output counts as streaming again and the tail gets its full length.
        tailCountdown = bufferSize;
        pins[kSignalOut]->TransmitStreamingState(time, UPlug::kStreaming);
    }
    // Tested on each change, not only those of the input: a feedback or modulation change during
    // the tail has just replaced the routine and must be wrapped again.
    if (pins[kSignalIn]->GetStreamingState() != UPlug::kStreaming)
    {
        innerRoutine = chosen;
        SetProcess(&ug_delay::ProcessTail);
    }
}
