/*
 * Tests a module that outputs one of two levels depending on whether input A is above input B. The
 * cases cover streaming and static inputs, then equality and NaN, then a changed output level
 * while the module sleeps. Levels are set in volts and come out as signal values a tenth as large,
 * so 5 V is read back as 0.5. Sleep is expected only when both inputs are static.
 */
#include "modules/sources/ug_comparator.h"

#include "engine/DspEvent.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace
{
// Serves both as pin input and as the source of the expected result, so the two are computed from
// identical floats.
float Sine(int64_t t)
{
    return 0.1f * std::sin(t * 0.02f);
}
} // namespace

// Every combination of streaming and static inputs gives hi while A > B strictly, lo otherwise.
TEST(Comparator, HighOnlyWhileAIsStrictlyAboveB)
{
    struct Case
    {
        const char* name;
        bool aStreams;
        bool bStreams;
        float hi;
        float lo;
    };
    // In the rows with static B, sample 0 tests equality: Sine(0) is 0 and B is 0, so the output
    // there must be the low level.
    const Case cases[] = {
        {"both streaming", true, true, 5.0f, -5.0f},
        {"A streaming, B static 0 V: a square wave", true, false, 5.0f, -5.0f},
        {"A static, B streaming", false, true, 5.0f, -5.0f},
        {"a 0/10 V gate", true, false, 10.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModuleTestBench bench(44100.0f, 512);
        auto& comparator = bench.Add<ug_comparator>();
        std::function<float(int64_t)> a =
            c.aStreams ? std::function<float(int64_t)>(&Sine) : [](int64_t) { return 0.0f; };
        // B runs 40 samples ahead of A, a lead of 0.8 radians, so the two waves cross repeatedly
        // and both levels appear.
        std::function<float(int64_t)> b = c.bStreams
                                              ? [](int64_t t) { return Sine(t + 40); }
                                              : std::function<float(int64_t)>([](int64_t) { return 0.0f; });
        if (c.aStreams)
            bench.StreamInput(comparator, L"Input A", a);
        else
            bench.SetInput(comparator, L"Input A", 0.0f);
        if (c.bStreams)
            bench.StreamInput(comparator, L"Input B", b);
        else
            bench.SetInput(comparator, L"Input B", 0.0f);
        bench.SetInput(comparator, L"Hi Out Val", c.hi);
        bench.SetInput(comparator, L"Lo Out Val", c.lo);
        bench.Record(comparator, L"Output");
        bench.Run(2048);
        const std::vector<float> out = bench.Output(comparator, L"Output");
        for (int64_t t = 0; t < 2048; ++t)
            ASSERT_EQ(out[t], a(t) > b(t) ? c.hi * 0.1f : c.lo * 0.1f) << t;
        EXPECT_FALSE(comparator.asleep);
    }
}

// With static inputs the right level must be there from sample 0, and the module must then sleep
// without ever announcing a stream.
TEST(Comparator, StaticInputsWriteTheirValueAndSleep)
{
    struct Case
    {
        const char* name;
        bool setA;
        float a;
        float b;
        float out;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The first row leaves both inputs at their defaults, so its a and b are not sent. Equal
    // inputs and NaN both give the low level, since A > B is false for them. The output levels are
    // not set here either, so -0.5 and 0.5 come from their defaults.
    const Case cases[] = {
        {"defaults: 8 V against 8 V", false, 0.0f, 0.8f, -0.5f},
        {"A above", true, 0.3f, 0.1f, 0.5f},
        {"A below", true, -0.3f, 0.1f, -0.5f},
        {"A equal to B", true, 0.1f, 0.1f, -0.5f},
        {"NaN", true, nan, 0.1f, -0.5f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModuleTestBench bench(44100.0f, 512);
        auto& comparator = bench.Add<ug_comparator>();
        if (c.setA)
        {
            bench.SetInput(comparator, L"Input A", c.a);
            bench.SetInput(comparator, L"Input B", c.b);
        }
        bench.Record(comparator, L"Output");
        bench.Run(2048);
        const std::vector<float> out = bench.Output(comparator, L"Output");
        for (int64_t t = 0; t < 2048; ++t)
            ASSERT_EQ(out[t], c.out) << t;
        EXPECT_TRUE(comparator.asleep);
        for (const auto& heard : bench.Events(comparator, L"Output"))
            EXPECT_NE(heard.type, UET_EVENT_STREAMING_START);
    }
}

// The inputs keep their equal defaults, so the low level is the one heard and a change to Lo Out
// Val must show at the output.
TEST(Comparator, NewOutputValueWakesTheModule)
{
    ModuleTestBench bench(44100.0f, 512);
    auto& comparator = bench.Add<ug_comparator>();
    bench.SetInput(comparator, L"Lo Out Val", -5.0f, 0);
    bench.SetInput(comparator, L"Lo Out Val", 2.0f, 1500);
    bench.Record(comparator, L"Output");
    // The run ends before the change at 1500, so that sleep can be checked before the event wakes
    // the module.
    bench.Run(1400);
    EXPECT_TRUE(comparator.asleep);
    bench.Run(1600);
    const std::vector<float> out = bench.Output(comparator, L"Output");
    // Sample 1499 still has the old level and 1500 the new one, which pins the change to its exact
    // time.
    EXPECT_EQ(out[1499], -0.5f);
    for (int64_t t = 1500; t < 3000; ++t)
        ASSERT_EQ(out[t], 0.2f) << t;
    EXPECT_TRUE(comparator.asleep);
}
