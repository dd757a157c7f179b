/*
 * Turns a new target into samples. Setting a target works out the first value and its differences;
 * Process then adds them up sample by sample and holds once the target is reached. Init has to
 * come before Attach, because it clears the output binding, and without samples Process writes
 * nothing.
 */
#include "engine/ValueRamp.h"

#include "engine/IKvAudioMaster.h"
#include "engine/UPlug.h"
#include "engine/ug_base.h"

#include <algorithm>

namespace
{
int32_t MasterBlockSize(const UPlug* plug)
{
    return plug && plug->owner && plug->owner->master ? plug->owner->master->BlockSize() : 0;
}
} // namespace

void ValueRamp::Init(int32_t rampMode, int32_t rampDuration)
{
    mode = rampMode;
    duration = rampDuration;
    current = 0.0f;
    plug = nullptr;
    samples = nullptr;
    holdCount = 0;
    holding = true;
    target = 0.0f;
}

void ValueRamp::Attach(UPlug* output)
{
    plug = output;
    samples = output ? output->GetSamplePtr() : nullptr;
    holdCount = MasterBlockSize(plug);
    // Differs from the 0 set next, so the call is not skipped as a target already held.
    target = 1.0f;
    SetTargetWithDuration(0, 0.0f, 0);
}

void ValueRamp::SetTarget(int64_t time, float x)
{
    SetTargetWithDuration(time, x, duration);
}

void ValueRamp::SetTargetWithDuration(int64_t time, float x, int32_t n)
{
    if (x == target && holding)
    {
        return;
    }
    holding = false;
    int32_t d = n;
    if (n <= 0 || mode == kStep)
    {
        d = 1;
    }
    if (mode == kCubic && d > 1)
    {
        // current + D (3 (k/d)^2 - 2 (k/d)^3) for k = 1 ... d, run by forward differences.
        const float D = x - current;
        const float fd = static_cast<float>(d);
        const float h = 1.0f / (fd * fd * fd);
        // With d = 2, current 0 and x = 1, h is 1/8: value and delta1 are both 0.5, so the samples
        // are 0.5 and then 1.
        value = current + (3.0f * fd - 2.0f) * D * h;
        delta1 = (9.0f * fd - 14.0f) * D * h;
        delta2 = (6.0f * fd - 24.0f) * D * h;
        delta3 = -12.0f * D * h;
    }
    else
    {
        delta1 = (x - current) / static_cast<float>(d);
        delta2 = 0.0f;
        delta3 = 0.0f;
        value = current + delta1;
    }
    target = x;
    remaining = d - 1;
    if (d >= 2 && plug)
    {
        plug->TransmitStreamingState(time, UPlug::kStreaming);
    }
}

void ValueRamp::Process(int32_t bufferOffset, int32_t sampleCount)
{
    if (!samples)
    {
        return;
    }
    float* out = samples + bufferOffset;
    if (holding)
    {
        if (holdCount > 0)
        {
            std::fill(out, out + std::min(holdCount, sampleCount), current);
            holdCount -= sampleCount;
        }
        return;
    }
    for (int32_t k = 0; k < sampleCount; ++k)
    {
        out[k] = value;
        if (--remaining >= 0)
        {
            value += delta1;
            delta1 += delta2;
            delta2 += delta3;
            continue;
        }
        // The ramp ends at this sample: it and the rest of the span hold the target.
        std::fill(out + k, out + sampleCount, target);
        // The exact target replaces the running sum, so rounding errors do not carry over into the
        // next ramp.
        current = target;
        if (plug)
        {
            const int64_t blockStart = plug->owner->master->BlockStartClock();
            plug->TransmitStreamingState(blockStart + bufferOffset + k, UPlug::kOneShot);
        }
        holding = true;
        // A whole block more of the held value overwrites the ramp samples left earlier in the
        // buffer; after that the buffer is constant and Process can stop writing.
        holdCount = MasterBlockSize(plug);
        return;
    }
    current = value;
}

void ValueRamp::ExtendHold()
{
    if (holdCount > 0)
    {
        holdCount = MasterBlockSize(plug);
    }
}
