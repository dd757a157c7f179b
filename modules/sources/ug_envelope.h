#pragma once

#include "modules/ug_control.h"

#include <cstdint>

// The segment engine of every envelope: a gated sequence of straight segments, each running from the
// present level to a target at a rate; one segment holds while the gate is high, the last returns to
// zero. Gate changes are found at their exact sample; a resting envelope holds and sleeps.
class ug_envelope_base : public ug_control
{
public:
    // A segment routine writes output samples from offset and returns how many it produced.
    using SegmentRoutine = int32_t (ug_envelope_base::*)(int32_t offset, int32_t count);

    void Resume() override;
    void OpenModule() override;
    // Chooses and prepares the routine of the current segment.
    virtual void StartSegment() = 0;
    // Decides the next segment, then StartSegment.
    virtual void NextSegment();

    void OnGateChange(float value);
    float RateToIncrement(float rate) const;
    void CheckGateCallback();

    // Process routines.
    void SegmentProcess(int32_t offset, int32_t count);
    void GateScanProcess(int32_t offset, int32_t count);

    // Segment routines.
    int32_t SegmentRamp(int32_t offset, int32_t count);
    int32_t SegmentRampOverall(int32_t offset, int32_t count);
    int32_t SegmentRampRate(int32_t offset, int32_t count);
    int32_t SegmentRampLevel(int32_t offset, int32_t count);
    int32_t SegmentFollowLevel(int32_t offset, int32_t count);
    int32_t SegmentHoldOverall(int32_t offset, int32_t count);
    int32_t SegmentHold(int32_t offset, int32_t count);
    int32_t SegmentClockOnly(int32_t offset, int32_t count);

    bool GateStreams() const;
    bool OverallStreams() const;

    // The straight ramp's clones across voices, run as one bank where no ramp ends inside the sub-block
    // (the bank's step runs any other clone on its own routine).
    static const LaneBank kRampBank;
    static bool RampBankQualifies(const ug_base& clone, int32_t sampleCount);
    static void StepRampBank(ug_base* const* clones, int32_t count, int32_t offset, int32_t sampleCount,
                             int32_t voiceLanes);

    int16_t sustainSegment = 0;
    int16_t endSegment = 0;
    int16_t currentSegment = 0;
    int16_t segmentCount = 8;
    int32_t samplesLeft = 0;
    float increment = 0.0f;
    float level = 0.0f;
    float overallIncrement = 0.0f;
    float runningOutput = 0.0f;
    int32_t outputPin = -1;
    int32_t gatePin = -1;
    int32_t overallPin = -1;
    SegmentRoutine segmentRoutine = &ug_envelope_base::SegmentClockOnly;
    bool gateHigh = false;
    float overallValue = 0.0f;
    float target = 0.0f;
    bool released = true;
    // A ramp to a streaming level keeps the direction it took at its first sample: taken at the start
    // of every call, it would turn wherever the host cut the block.
    bool rampDirectionDue = true;
    bool rampRising = false;
    float* outBuffer = nullptr;
    float* overallBuffer = nullptr;
    float* gateBuffer = nullptr;

protected:
    // The rate and level inputs of the running segment (set by StartSegment).
    UPlug* rateInput = nullptr;
    UPlug* levelInput = nullptr;

private:
    void RunSegments(int32_t offset, int32_t count);
    // NextSegment from within a segment routine that has produced `produced` samples of its run.
    void NextSegmentAt(int32_t produced);
};

// An envelope whose segments take their rate and target level from pins.
class ug_envelope : public ug_envelope_base
{
public:
    static constexpr int kMaxSegments = 8;

    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;
    void StartSegment() override;

    float levels[kMaxSegments] = {};
    UPlug* ratePins[kMaxSegments] = {};
    UPlug* levelPins[kMaxSegments] = {};
};
