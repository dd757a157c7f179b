/*
 * Runs an envelope as a chain of segments. StartSegment sets a segment's target and picks
 * segmentRoutine by which inputs stream; RunSegments calls that routine repeatedly, and a ramp
 * that reaches its end moves on through NextSegment. Gate edges enter through OnGateChange, from
 * pin state changes or from GateScanProcess while the gate streams. The level carries over between
 * segments, and RunSegments moves the clock as samples are produced, so its callers put the clock
 * back. Voices in the middle of a plain ramp can be stepped together through kRampBank.
 */
#include "modules/sources/ug_envelope.h"

#include "engine/Float4.h"
#include "engine/IKvAudioMaster.h"
#include "engine/UPlug.h"
#include "modules/sources/VoiceLanes.h"

#include <algorithm>
#include <cmath>

// --- ug_envelope_base ---------------------------------------------------------------------------------

const ug_base::LaneBank ug_envelope_base::kRampBank = {&ug_envelope_base::RampBankQualifies,
                                                       &ug_envelope_base::StepRampBank};

namespace
{
// A straight ramp that runs on past the sub-block: the one segment routine that steps alike in every
// voice. A ramp that ends inside it starts its next segment there, alone.
bool RampRunsThrough(const ug_envelope_base& e, int32_t sampleCount)
{
    // Strictly greater: a ramp with exactly sampleCount samples left ends in this run, and
    // SegmentRamp has to set its last sample to the target.
    return e.segmentRoutine == &ug_envelope_base::SegmentRamp && e.samplesLeft > sampleCount;
}
} // namespace

bool ug_envelope_base::RampBankQualifies(const ug_base& clone, int32_t sampleCount)
{
    const auto& e = static_cast<const ug_envelope_base&>(clone);
    // A clone that scans its gate runs GateScanProcess and is kept out, since a gate edge could
    // end its ramp in the middle of the run.
    return sampleCount % 8 == 0 &&
           e.IsProcess(static_cast<ProcessRoutine>(&ug_envelope_base::SegmentProcess)) &&
           RampRunsThrough(e, sampleCount);
}

// The number of clones may not exceed kMaxBankLanes. A clone that has to step alone takes no lane,
// so laned records which clone each lane's state goes back to.
void ug_envelope_base::StepRampBank(ug_base* const* clones, int32_t count, int32_t offset,
                                    int32_t sampleCount, int32_t voiceLanes)
{
    VoiceLanes::RampLanes ramps;
    ug_envelope_base* laned[kMaxBankLanes];
    for (int32_t i = 0; i < count; ++i)
    {
        auto& e = static_cast<ug_envelope_base&>(*clones[i]);
        if (!RampRunsThrough(e, sampleCount))
        {
            e.SegmentProcess(offset, sampleCount);
            continue;
        }
        const int32_t l = ramps.lanes++;
        ramps.output[l] = e.runningOutput;
        ramps.level[l] = e.level;
        ramps.outputStep[l] = e.overallIncrement;
        ramps.levelStep[l] = e.increment;
        ramps.outputs[l] = e.outBuffer + offset;
        laned[l] = &e;
    }
    ramps.Step(sampleCount, VoiceLanes::IsaFor(voiceLanes));
    for (int32_t l = 0; l < ramps.lanes; ++l)
    {
        ug_envelope_base& e = *laned[l];
        e.runningOutput = ramps.output[l];
        e.level = ramps.level[l];
        e.samplesLeft -= sampleCount;
    }
}

bool ug_envelope_base::GateStreams() const
{
    return pins[gatePin]->GetStreamingState() == UPlug::kStreaming;
}

bool ug_envelope_base::OverallStreams() const
{
    return pins[overallPin]->GetStreamingState() == UPlug::kStreaming;
}

// The result is the step per sample for a span from 0 to 1, so a shorter distance takes
// proportionally less time. At 44100 Hz a rate of 0.5 (5 V) gives -2000 timecents, about 0.315 s
// or 13891 samples.
float ug_envelope_base::RateToIncrement(float rate) const
{
    // Timecents: 0 V is about 10 ms for the whole span, each volt doubles it.
    const long double timecents = static_cast<long double>(rate) * 10.0L * 12000.0f * 0.1f - 8000.0f;
    const long double seconds = std::exp2(timecents * static_cast<long double>(0.00083333335f));
    return static_cast<float>(1.0L / (seconds * SampleRate()));
}

void ug_envelope_base::OpenModule()
{
    ug_base::OpenModule();
    increment = 0.0f;
    currentSegment = endSegment;
    outputPin = FindPlugByName(L"Signal Out")->index;
    gatePin = FindPlugByName(L"Gate")->index;
    overallPin = FindPlugByName(L"Overall Level")->index;
    outBuffer = pins[outputPin]->GetSamplePtr();
    gateBuffer = pins[gatePin]->GetSamplePtr();
    overallBuffer = pins[overallPin]->GetSamplePtr();
    ResetSleepCountdown();
    StartSegment();
}

void ug_envelope_base::Resume()
{
    ug_base::Resume();
    currentSegment = endSegment;
    level = 0.0f;
    increment = 0.0f;
    // Forgetting the old gate lets one that is already high count as a change when the callback
    // reads it.
    gateHigh = false;
    Wake();
    // Rest at 0 from here; the callback then reads the gate the voice resumed with.
    StartSegment();
    ScheduleCallback(clock, static_cast<CallbackRoutine>(&ug_envelope_base::CheckGateCallback));
}

void ug_envelope_base::CheckGateCallback()
{
    OnGateChange(pins[gatePin]->GetValue());
}

void ug_envelope_base::OnGateChange(float value)
{
    const bool high = value > 0.0f;
    if (high == gateHigh)
    {
        return;
    }
    gateHigh = high;
    if (high)
    {
        if (released)
        {
            // Retrigger from the present level: the attack starts where the release has got to.
            currentSegment = -1;
            released = false;
            NextSegment();
        }
    }
    else if (!released)
    {
        released = true;
        // From the sustain segment, release goes on with the segment after it; from elsewhere it
        // jumps to the final one, as NextSegment adds the missing 1. With sustainSegment 2 and
        // endSegment 5, a fall in segment 2 leads to 3 and a fall in segment 0 leads to 5.
        if (!(currentSegment == sustainSegment && sustainSegment < endSegment))
        {
            currentSegment = static_cast<int16_t>(endSegment - 1);
        }
        NextSegment();
    }
}

// The 1.0 put into increment is a mark that a new segment has begun; StartSegment replaces it when
// it can work out a fixed step. At the sustain segment with the gate high, or once endSegment is
// done, increment stays 0 and no ramp starts.
void ug_envelope_base::NextSegment()
{
    increment = 0.0f;
    if (currentSegment < endSegment)
    {
        if (currentSegment != sustainSegment || pins[gatePin]->GetValue() <= 0.0f)
        {
            ++currentSegment;
            increment = 1.0f;
        }
    }
    if (!GateStreams())
    {
        SetProcess(&ug_envelope_base::SegmentProcess);
    }
    StartSegment();
}

void ug_envelope_base::NextSegmentAt(int32_t produced)
{
    // The next segment reads its inputs' present values and stamps its output state at its first
    // sample, not at the start of the run: where a run starts depends on the host's cuts.
    clock += produced;
    NextSegment();
    clock -= produced;
}

void ug_envelope_base::RunSegments(int32_t offset, int32_t count)
{
    // Segment routines move the clock by what they produce, so a segment change is stamped at its sample.
    int32_t idle = 0;
    while (count > 0)
    {
        // A return of 0 means the routine only changed segment, and the loop calls the new routine
        // at the same sample.
        const int32_t done = (this->*segmentRoutine)(offset, count);
        clock += done;
        offset += done;
        count -= done;
        if (done == 0 && ++idle > 16)
        {
            // Never expected: keep the output defined instead of spinning.
            std::fill(outBuffer + offset, outBuffer + offset + count,
                      offset > 0 ? outBuffer[offset - 1] : 0.0f);
            clock += count;
            break;
        }
    }
}

void ug_envelope_base::SegmentProcess(int32_t offset, int32_t count)
{
    const int64_t start = clock;
    RunSegments(offset, count);
    clock = start;
}

// Cuts the run at each gate edge. With a rise at sample 20 of 64, it runs samples 0 to 19, reports
// the edge with the clock at 20, then goes on from 20. OnGateChange brings gateHigh into line with
// that sample, so the next scan moves past it.
void ug_envelope_base::GateScanProcess(int32_t offset, int32_t count)
{
    const int64_t start = clock;
    const int32_t end = offset + count;
    int32_t pos = offset;
    while (pos < end)
    {
        int32_t i = pos;
        while (i < end && (gateBuffer[i] > 0.0f) == gateHigh)
        {
            ++i;
        }
        RunSegments(pos, i - pos);
        if (i >= end)
        {
            break;
        }
        OnGateChange(gateBuffer[i]);
        pos = i;
    }
    clock = start;
}

int32_t ug_envelope_base::SegmentRamp(int32_t offset, int32_t count)
{
    if (samplesLeft <= 0)
    {
        NextSegment();
        return 0;
    }
    const int32_t n = std::min(count, samplesLeft);
    samplesLeft -= n;
    // Stepped per sample, as the output is: a step scaled by the call's length rounds differently
    // for each way the host cuts the segment, and a later segment starts from this level.
    // The output and the level step side by side in two lanes of one vector: one add a sample, each
    // lane the scalar sum it stands for.
    using Float4::V4;
    V4 state{runningOutput, level, 0.0f, 0.0f};
    const V4 steps{overallIncrement, increment, 0.0f, 0.0f};
    float* out = outBuffer + offset;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
    {
        state += steps;
        out[i] = state[0];
        state += steps;
        out[i + 1] = state[0];
        state += steps;
        out[i + 2] = state[0];
        state += steps;
        out[i + 3] = state[0];
    }
    for (; i < n; ++i)
    {
        state += steps;
        out[i] = state[0];
    }
    runningOutput = state[0];
    level = state[1];
    // Landing exactly on the target removes the rounding of the summed steps and the fraction lost
    // when samplesLeft was cut to a whole number.
    if (samplesLeft == 0)
    {
        level = target;
        out[n - 1] = overallValue * target;
        runningOutput = out[n - 1];
    }
    return n;
}

// While the overall level streams, the output has no fixed step, so only the envelope level is
// stepped and each sample is multiplied.
int32_t ug_envelope_base::SegmentRampOverall(int32_t offset, int32_t count)
{
    if (samplesLeft <= 0)
    {
        if (count > 0)
        {
            NextSegment();
        }
        return 0;
    }
    const int32_t n = std::min(count, samplesLeft);
    samplesLeft -= n;
    float lvl = level;
    const float inc = increment;
    const float* overall = overallBuffer + offset;
    float* out = outBuffer + offset;
    for (int32_t i = 0; i < n; ++i)
    {
        lvl += inc;
        out[i] = overall[i] * lvl;
    }
    level = lvl;
    if (samplesLeft == 0)
    {
        level = target;
        out[n - 1] = overall[n - 1] * target;
    }
    return n;
}

// The rate may change at each sample, so the length is not known ahead and the ramp ends when it
// meets the target. The sample that meets it is not counted in the return value: the next segment
// starts on that sample and can write it again.
int32_t ug_envelope_base::SegmentRampRate(int32_t offset, int32_t count)
{
    const float* rate = rateInput->GetSamplePtr() + offset;
    const float* overall = overallBuffer + offset;
    float* out = outBuffer + offset;
    const bool rising = target - level > 0.0f;
    float lvl = level;
    for (int32_t i = 0; i < count; ++i)
    {
        const float inc = RateToIncrement(rate[i]);
        lvl = rising ? lvl + inc : lvl - inc;
        if (rising ? lvl >= target : lvl <= target)
        {
            level = target;
            out[i] = overall[i] * target;
            NextSegmentAt(i);
            return i;
        }
        out[i] = overall[i] * lvl;
    }
    level = lvl;
    return count;
}

int32_t ug_envelope_base::SegmentRampLevel(int32_t offset, int32_t count)
{
    const float* rate = rateInput->GetSamplePtr() + offset;
    const float* levelIn = levelInput->GetSamplePtr() + offset;
    const float* overall = overallBuffer + offset;
    float* out = outBuffer + offset;
    // The direction is fixed once per segment, because the target moves. In a rise from 0.2
    // towards 0.8, a level input that drops to 0.1 while the ramp is at 0.5 ends the segment
    // there; choosing again at each call would make the result depend on where the host cuts its
    // blocks.
    if (rampDirectionDue && count > 0)
    {
        rampRising = levelIn[0] - level > 0.0f;
        rampDirectionDue = false;
    }
    const bool rising = rampRising;
    float lvl = level;
    for (int32_t i = 0; i < count; ++i)
    {
        const float inc = RateToIncrement(rate[i]);
        lvl = rising ? lvl + inc : lvl - inc;
        if (rising ? lvl >= levelIn[i] : lvl <= levelIn[i])
        {
            level = levelIn[i];
            target = levelIn[i];
            out[i] = overall[i] * levelIn[i];
            NextSegmentAt(i);
            return i;
        }
        out[i] = overall[i] * lvl;
    }
    level = lvl;
    return count;
}

int32_t ug_envelope_base::SegmentFollowLevel(int32_t offset, int32_t count)
{
    const float* levelIn = levelInput->GetSamplePtr() + offset;
    const float* overall = overallBuffer + offset;
    float* out = outBuffer + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        out[i] = levelIn[i] * overall[i];
    }
    if (count > 0)
    {
        level = levelIn[count - 1];
    }
    return count;
}

int32_t ug_envelope_base::SegmentHoldOverall(int32_t offset, int32_t count)
{
    const float* overall = overallBuffer + offset;
    float* out = outBuffer + offset;
    const float lvl = level;
    for (int32_t i = 0; i < count; ++i)
    {
        out[i] = overall[i] * lvl;
    }
    return count;
}

int32_t ug_envelope_base::SegmentHold(int32_t offset, int32_t count)
{
    std::fill(outBuffer + offset, outBuffer + offset + count, overallValue * level);
    sleepCountdown -= count;
    // Writing can stop here because the countdown has left the constant in the buffer. With a
    // streaming gate the module has to stay awake to see the next edge, so only the routine
    // changes, to one that writes nothing.
    if (sleepCountdown <= 0)
    {
        if (!GateStreams())
        {
            SetProcess(&ug_base::SleepProcess);
        }
        segmentRoutine = &ug_envelope_base::SegmentClockOnly;
    }
    return count;
}

int32_t ug_envelope_base::SegmentClockOnly(int32_t /*offset*/, int32_t count)
{
    return count;
}

// --- ug_envelope --------------------------------------------------------------------------------------

void ug_envelope::StartSegment()
{
    // Runs for a new segment and again when an input of the running one changes state; a ramp with
    // a fixed step then starts over from the present level with a new length.
    bool levelStreams = false;
    levelInput = nullptr;
    rateInput = currentSegment >= 0 && currentSegment < kMaxSegments ? ratePins[currentSegment] : nullptr;
    // Only the final segment runs to 0: a segment beyond it (the final segment was moved below the
    // running one) holds at its own level.
    if (currentSegment == endSegment || currentSegment < 0 || currentSegment >= kMaxSegments)
    {
        target = 0.0f;
    }
    else if (levelPins[currentSegment])
    {
        levelInput = levelPins[currentSegment];
        target = levelInput->GetValue();
        levelStreams = levelInput->GetStreamingState() == UPlug::kStreaming;
    }
    else
    {
        target = levels[currentSegment];
    }
    if (GateStreams())
    {
        SetProcess(&ug_envelope_base::GateScanProcess);
    }
    else
    {
        SetProcess(&ug_envelope_base::SegmentProcess);
    }

    UPlug* out = pins[outputPin];
    if (increment != 0.0f && rateInput)
    {
        // A moving target is tested first, since SegmentRampLevel reads the rate per sample as
        // well. Only with both inputs static can the length be worked out ahead.
        if (levelStreams)
        {
            segmentRoutine = &ug_envelope_base::SegmentRampLevel;
            rampDirectionDue = true;
        }
        else if (rateInput->GetStreamingState() == UPlug::kStreaming)
        {
            segmentRoutine = &ug_envelope_base::SegmentRampRate;
        }
        else
        {
            const float distance = target - level;
            increment = RateToIncrement(rateInput->GetValue());
            if (distance < 0.0f)
            {
                increment = -increment;
            }
            // The step has the sign of the distance, so n is not negative. A step of 0 gives
            // infinity or NaN, which becomes 0, and the clamp keeps the cast within int32_t. Going
            // from 0.2 to 0.7 with 13891 samples for the full span gives 6945; a distance of 0
            // still gets one sample.
            float n = distance / increment;
            if (!std::isfinite(n))
            {
                n = 0.0f;
            }
            samplesLeft = std::max(static_cast<int32_t>(std::clamp(n, -2.0e9f, 2.0e9f)), 1);
            overallValue = pins[overallPin]->GetValue();
            overallIncrement = increment * overallValue;
            runningOutput = overallValue * level;
            segmentRoutine =
                OverallStreams() ? &ug_envelope_base::SegmentRampOverall : &ug_envelope_base::SegmentRamp;
        }
        out->TransmitStreamingState(clock, UPlug::kStreaming);
        return;
    }
    increment = 0.0f;
    if (levelStreams)
    {
        segmentRoutine = &ug_envelope_base::SegmentFollowLevel;
        out->TransmitStreamingState(clock, UPlug::kStreaming);
    }
    else if (OverallStreams() && currentSegment == sustainSegment)
    {
        segmentRoutine = &ug_envelope_base::SegmentHoldOverall;
        out->TransmitStreamingState(clock, UPlug::kStreaming);
    }
    else
    {
        overallValue = pins[overallPin]->GetValue();
        level = target;
        segmentRoutine = &ug_envelope_base::SegmentHold;
        ResetSleepCountdown();
        out->TransmitStreamingState(clock, UPlug::kOneShot);
    }
}

void ug_envelope::OnPlugStateChange(int64_t /*time*/, UPlug* pin, int32_t state)
{
    if (pin == pins[gatePin])
    {
        if (state == UPlug::kStreaming)
        {
            SetProcess(&ug_envelope_base::GateScanProcess);
            return;
        }
        OnGateChange(pin->GetValue());
        // The gate has stopped streaming but OnGateChange saw no edge, so the scan is still
        // installed; StartSegment puts SegmentProcess back.
        if (IsProcess(static_cast<ProcessRoutine>(&ug_envelope_base::GateScanProcess)))
        {
            StartSegment();
        }
        return;
    }
    // Once the envelope holds in or beyond its final segment, changes of these inputs are ignored
    // and cannot restart it.
    if (increment == 0.0f && currentSegment >= endSegment)
    {
        return;
    }
    // Pins of later segments are passed over, as StartSegment reads them when their segment
    // begins.
    const bool ofCurrent = currentSegment >= 0 && currentSegment < kMaxSegments &&
                           (pin == ratePins[currentSegment] || pin == levelPins[currentSegment]);
    if (pin == pins[overallPin] || ofCurrent)
    {
        StartSegment();
    }
}
