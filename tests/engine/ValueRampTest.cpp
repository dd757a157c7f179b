/*
 * Checks ValueRamp from two sides: driven by a small module on a test bench, and called by hand on
 * a plain array. On the bench, a change of the Target input reaches the module's plug-state
 * callback, which retargets the ramp, and each processing pass then lets the ramp write the output
 * pin's block. The parameterised test compares both the samples and the events a receiver gets;
 * the plain tests cover retargeting and the hold after a ramp.
 */
#include "engine/ValueRamp.h"

#include "catalogue/InterfaceObject.h"
#include "core/Datatype.h"
#include "engine/DspEvent.h"
#include "engine/UPlug.h"

#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// An audio output driven by a ramp towards the value of its "Target" input.
class RampModule : public ug_base
{
public:
    RampModule(int32_t mode, int32_t duration) : rampMode(mode), rampDuration(duration)
    {
        SetProcess(&RampModule::Run);
    }
    ug_base* CreateInstance() override { return new RampModule(rampMode, rampDuration); }
    void ListInterface(std::vector<InterfaceObject*>& list) override
    {
        // The order of these two entries fixes the pin numbers: Target is pin 0 and Out is pin 1,
        // the index used to attach the ramp and to read its buffer.
        list.push_back(new InterfaceObject(&target, 0, L"Target", 0, DT_FLOAT, L"0", L"", 0, L"", nullptr));
        list.push_back(new InterfaceObject(nullptr, 0, L"Out", 1, DT_AUDIO, L"0", L"", 0, L"", nullptr));
    }
    void OpenModule() override
    {
        ug_base::OpenModule();
        ramp.Init(rampMode, rampDuration);
        ramp.Attach(pins[1]);
    }
    void OnPlugStateChange(int64_t time, UPlug* /*pin*/, int32_t /*state*/) override
    {
        // Target is the only input, so the pin need not be checked. The time of the change is
        // where the ramp starts: a change at 10 already moves sample 10.
        ramp.SetTarget(time, target);
    }
    void Run(int32_t offset, int32_t count) { ramp.Process(offset, count); }

    int32_t rampMode;
    int32_t rampDuration;
    float target = 0.0f;
    ValueRamp ramp;
};

struct RampCase
{
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    std::string name;
    int32_t mode;
    int32_t duration;
    std::vector<float> expected;                    // samples from the change at 10 on
    std::vector<std::pair<int64_t, int32_t>> heard; // (time, event type) at the receiver
};

class Ramps : public ::testing::TestWithParam<RampCase>
{
};

TEST_P(Ramps, OutputFollowsTheCurveAndTellsReceiversWhenItStartsAndStops)
{
    const RampCase& c = GetParam();
    ModuleTestBench bench(44100.0f, 64);
    auto& module = bench.Add<RampModule>(c.mode, c.duration);
    bench.SetInput(module, L"Target", 1.0f, 10);
    bench.Record(module, L"Out");
    bench.Run(256);

    const std::vector<float> out = bench.Output(module, L"Out");
    for (int i = 0; i < 10; ++i)
    {
        ASSERT_EQ(out[i], 0.0f) << i;
    }
    for (size_t i = 0; i < c.expected.size(); ++i)
    {
        // Curve samples may differ by float rounding, while the held samples below must equal the
        // target exactly.
        EXPECT_FLOAT_EQ(out[10 + i], c.expected[i]) << "sample " << 10 + i;
    }
    // The span the ramp ends in and everything after hold the target.
    for (size_t i = 10 + c.expected.size(); i < out.size(); ++i)
    {
        ASSERT_EQ(out[i], 1.0f) << i;
    }
    std::vector<std::pair<int64_t, int32_t>> heard;
    for (const auto& event : bench.Events(module, L"Out"))
    {
        heard.emplace_back(event.time, event.type);
    }
    // Comparing the whole list also catches an extra, missing or reordered event.
    EXPECT_EQ(heard, c.heard);
}

// Counts from 1, so the first sample is already one step up and the last is exactly 1: n = 4 gives
// 0.25, 0.5, 0.75, 1.
std::vector<float> LinearSteps(int n)
{
    std::vector<float> steps;
    for (int k = 1; k <= n; ++k)
    {
        steps.push_back(static_cast<float>(k) / static_cast<float>(n));
    }
    return steps;
}

constexpr int32_t kStart = UET_EVENT_STREAMING_START;
constexpr int32_t kStop = UET_EVENT_STREAMING_STOP;

// A ramp's stop falls on its last moving sample, 10 + duration - 1: 13 for 4 samples, 73 for 64.
// The cubic values fit 3t² - 2t³, so t = 0.25 gives 0.1875 - 0.03125 = 0.15625. A jump has no
// start, just one stop at 10.
INSTANTIATE_TEST_SUITE_P(Cases, Ramps,
                         ::testing::Values(
                             // Attaching writes a first sample of 0 and announces it with a one-shot at 0.
                             RampCase{"Linear",
                                      ValueRamp::kLinear,
                                      4,
                                      {0.25f, 0.5f, 0.75f, 1.0f},
                                      {{0, kStop}, {10, kStart}, {13, kStop}}},
                             RampCase{"Cubic",
                                      ValueRamp::kCubic,
                                      4,
                                      {0.15625f, 0.5f, 0.84375f, 1.0f},
                                      {{0, kStop}, {10, kStart}, {13, kStop}}},
                             RampCase{"StepMode", ValueRamp::kStep, 4, {1.0f}, {{0, kStop}, {10, kStop}}},
                             RampCase{
                                 "ZeroDuration", ValueRamp::kLinear, 0, {1.0f}, {{0, kStop}, {10, kStop}}},
                             RampCase{"AcrossABlockBoundary",
                                      ValueRamp::kLinear,
                                      64,
                                      LinearSteps(64),
                                      {{0, kStop}, {10, kStart}, {73, kStop}}}),
                         [](const ::testing::TestParamInfo<RampCase>& info) { return info.param.name; });

TEST(ValueRamp, SameTargetWhileHoldingDoesNothingAndANewTargetWhileRampingStartsFromCurrent)
{
    float block[16] = {};
    ValueRamp ramp;
    ramp.Init(ValueRamp::kLinear, 4);
    // The ramp writes straight into this array, with no pin attached.
    ramp.samples = block;
    ramp.SetTarget(0, 0.0f);
    EXPECT_TRUE(ramp.holding);

    ramp.SetTarget(0, 1.0f);
    ramp.Process(0, 2);
    EXPECT_FLOAT_EQ(block[0], 0.25f);
    EXPECT_FLOAT_EQ(block[1], 0.5f);
    EXPECT_FLOAT_EQ(ramp.current, 0.75f); // the span ended mid-ramp: current is the next value

    ramp.SetTarget(2, 1.0f); // same target, but not holding: restarts from current
    // The full duration applies again to the remaining distance: (1 - 0.75) / 4 = 0.0625 a sample.
    // Four samples reach 1 and the fifth holds it.
    ramp.Process(2, 5);
    EXPECT_FLOAT_EQ(block[2], 0.8125f);
    EXPECT_FLOAT_EQ(block[3], 0.875f);
    EXPECT_FLOAT_EQ(block[4], 0.9375f);
    EXPECT_FLOAT_EQ(block[5], 1.0f);
    EXPECT_FLOAT_EQ(block[6], 1.0f);
    EXPECT_TRUE(ramp.holding);
}

TEST(ValueRamp, HoldsTheTargetForOneBlockAfterTheRampThenWritesNothing)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& module = bench.Add<RampModule>(ValueRamp::kLinear, 4);
    bench.SetInput(module, L"Target", 1.0f, 10);
    bench.Run(64);
    // The ramp ends at 13, but positions 0 to 12 of the buffer still hold older values. One more
    // whole block of 64 is owed before each position holds the target.
    EXPECT_EQ(module.ramp.holdCount, 64);
    bench.Run(64);
    EXPECT_LE(module.ramp.holdCount, 0);
    float* samples = module.pins[1]->GetSamplePtr();
    samples[5] = -7.0f; // nothing overwrites the block any more
    bench.Run(64);
    EXPECT_EQ(samples[5], -7.0f);
    module.ramp.ExtendHold();
    EXPECT_LE(module.ramp.holdCount, 0); // only a hold still running is extended
}
} // namespace
