#pragma once

#include <cstdint>

class UPlug;

// Drives one audio output towards a new value over a fixed number of samples: a step, a straight line
// or a smooth S-shaped cubic. It tells the output's receivers when the signal starts to change
// (streaming) and when it holds still again (a one-shot), so they can sleep while it holds.
class ValueRamp
{
public:
    static constexpr int32_t kStep = 0;
    static constexpr int32_t kLinear = 1;
    static constexpr int32_t kCubic = 2;

    void Init(int32_t rampMode, int32_t rampDuration);
    // Binds to the output and its block; the first sample written is 0.
    void Attach(UPlug* output);
    void SetTarget(int64_t time, float x);
    void SetTargetWithDuration(int64_t time, float x, int32_t n);
    // Writes the span of the output block (from the owner's process routine).
    void Process(int32_t bufferOffset, int32_t sampleCount);
    // A resuming module holds its output for another whole block.
    void ExtendHold();

    float current = 0.0f; // output value at the end of the last sample written
    UPlug* plug = nullptr;
    int32_t duration = 0;
    int32_t mode = kLinear;
    int32_t holdCount = 0; // samples of the held value still to write after the ramp ended
    float* samples = nullptr;
    bool holding = true;
    float delta1 = 0.0f; // forward differences of the running curve
    float delta2 = 0.0f;
    float delta3 = 0.0f;
    float value = 0.0f;    // value of the next sample
    int32_t remaining = 0; // steps left before the target
    float target = 0.0f;
};
