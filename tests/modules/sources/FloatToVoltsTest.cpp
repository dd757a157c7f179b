/*
 * Feeds timed float values into the converter and checks the variables its pins are bound to, the
 * samples it puts out and the stream events that go with them. The pin test asks a bare module for
 * its storage, while the others share one helper that runs a fresh bench and hands back samples,
 * events and sleep state. A float of 3 means 3 V and so a sample of 0.3.
 */
#include "modules/sources/ug_float_to_volts.h"

#include "catalogue/InterfaceObject.h"
#include "catalogue/PinDescription.h"
#include "core/Datatype.h"
#include "engine/DspEvent.h"
#include "engine/UPlug.h"
#include "modules/ModuleFrame.h"
#include "support/DescriptionPinsModule.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
using BenchFloatToVolts = DescriptionPinsModule<ug_float_to_volts>;

struct Glide
{
    std::vector<float> out;
    std::vector<ModuleTestBench::Heard> heard;
    bool asleep;
};

// Takes (value, sample time) pairs. The bench ends with this call, so samples, events and the
// sleep flag are returned by value.
Glide RunValues(int smoothing, std::vector<std::pair<float, int64_t>> values, int64_t samples)
{
    ModuleTestBench bench(44100.0f, 512);
    auto& module = bench.Add<BenchFloatToVolts>();
    bench.SetInput(module, L"Smoothing", static_cast<float>(smoothing));
    for (const auto& [value, time] : values)
        bench.SetInput(module, L"Float In", value, time);
    bench.Record(module, L"Volts Out");
    bench.Run(samples);
    return {bench.Output(module, L"Volts Out"), bench.Events(module, L"Volts Out"), module.asleep};
}
} // namespace

TEST(FloatToVolts, DescriptionNamesTheStorageOfBothInputs)
{
    ug_float_to_volts module;
    UPlug smoothing(&module, UPlug::kInput, DT_ENUM);
    UPlug floatIn(&module, UPlug::kInput, DT_FLOAT);
    UPlug out(&module, UPlug::kOutput, DT_AUDIO);
    module.GetPinStorage(ug_float_to_volts::kSmoothing, &smoothing);
    module.GetPinStorage(ug_float_to_volts::kFloatIn, &floatIn);
    module.GetPinStorage(ug_float_to_volts::kVoltsOut, &out);
    // The inputs must point at the members of this very module; the audio output gets no variable
    // and stays null.
    EXPECT_EQ(smoothing.GetValuePtr(), &module.smoothing);
    EXPECT_EQ(floatIn.GetValuePtr(), &module.floatIn);
    EXPECT_EQ(out.GetValuePtr(), nullptr);
}

TEST(FloatToVolts, FirstValueIsTakenAtOnceWhateverTheSmoothing)
{
    for (int smoothing : {0, 1, 2})
    {
        SCOPED_TRACE(smoothing);
        const Glide g = RunValues(smoothing, {{3.0f, 0}}, 2048);
        for (int64_t t = 0; t < 2048; ++t)
            ASSERT_EQ(g.out[t], 0.3f) << t;
        for (const auto& heard : g.heard)
            EXPECT_EQ(heard.type, UET_EVENT_STREAMING_STOP);
        EXPECT_TRUE(g.asleep);
    }
}

// A later value steps or glides from the event's sample on; the output streams only while it glides
// and is announced as a one-shot at the sample where it arrives, then the module sleeps.
TEST(FloatToVolts, LaterValuesStepOrGlideOverTheSmoothingTime)
{
    struct Case
    {
        const char* name;
        int smoothing;
        int32_t duration; // samples of the glide, 1 for a step
    };
    // The division is between integers: 44100 / 32 gives 1378 samples, not 1378.125.
    const Case cases[] = {
        {"None steps", 0, 1},
        {"Fast glides over 4 samples", 1, 4},
        {"Smooth glides over a 32nd of a second", 2, 44100 / 32},
        {"a setting outside the list steps", 7, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Glide g = RunValues(c.smoothing, {{3.0f, 0}, {5.0f, 1000}}, 4096);
        EXPECT_EQ(g.out[999], 0.3f);
        // The event's own sample already makes the first step: with 4 samples, 1000 holds 0.35 and
        // 1003 holds 0.5.
        for (int32_t k = 0; k < c.duration; ++k)
            ASSERT_NEAR(g.out[1000 + k], 0.3f + 0.2f * static_cast<float>(k + 1) / c.duration, 1e-5f) << k;
        // From the last glide sample on the value must be exactly 0.5, so the glide has to land on
        // the target and not just come near.
        for (int64_t t = 1000 + c.duration - 1; t < 4096; ++t)
            ASSERT_EQ(g.out[t], 0.5f) << t;
        std::vector<std::pair<int64_t, int32_t>> heard;
        for (const auto& h : g.heard)
            heard.emplace_back(h.time, h.type);
        std::vector<std::pair<int64_t, int32_t>> expected{{0, UET_EVENT_STREAMING_STOP}};
        if (c.duration > 1)
            expected.emplace_back(1000, UET_EVENT_STREAMING_START);
        // A step has duration 1 and gives one stop at 1000; the 4-sample glide gives a start at
        // 1000 and a stop at 1003.
        expected.emplace_back(1000 + c.duration - 1, UET_EVENT_STREAMING_STOP);
        EXPECT_EQ(heard, expected);
        EXPECT_TRUE(g.asleep);
    }
}

TEST(FloatToVolts, NewValueDuringAGlideStartsFromTheCurrentValue)
{
    // The glide begun at 1000 would last until 2377, so the value at 1500 cuts it short at about
    // 0.373.
    const Glide g = RunValues(2, {{3.0f, 0}, {5.0f, 1000}, {1.0f, 1500}}, 4096);
    const float at1499 = g.out[1499];
    EXPECT_NEAR(at1499, 0.3f + 0.2f * 500.0f / 1378.0f, 1e-5f);
    // The new glide leaves from where the old one stood at the new value's sample.
    const float from = at1499 + 0.2f / 1378.0f;
    EXPECT_NEAR(g.out[1500], from + (0.1f - from) / 1378.0f, 1e-5f);
    EXPECT_EQ(g.out[1500 + 1377], 0.1f);
    EXPECT_TRUE(g.asleep);
}
