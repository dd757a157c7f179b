/*
 * Checks that a quantiser rounds its input to the nearest multiple of the step size. The same
 * table of values runs through the four combinations of static and streamed inputs, so the result
 * must not depend on which of them streams. A second test sweeps the input with the step left at
 * its default.
 */
#include "modules/midi_logic/ug_quantiser.h"

#include "../SharedTablesRelease.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

TEST(Quantiser, SnapsToTheNearestStepWhateverStreams)
{
    struct Case
    {
        float volts;
        float stepVolts;
        float expectedVolts;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The result is the rounded ratio times the step: 2.6 / 0.5 = 5.2 rounds to 5 and gives 2.5 V,
    // while 3.3 / 2 = 1.65 rounds to 2 and gives 4 V.
    const Case cases[] = {
        {2.4f, 1.0f, 2.0f},
        {2.6f, 1.0f, 3.0f},
        {-2.4f, 1.0f, -2.0f},
        {-2.6f, 1.0f, -3.0f},
        {7.0f, 1.0f, 7.0f},
        {2.6f, 0.5f, 2.5f},
        {-0.7f, 0.5f, -0.5f},
        {3.3f, 2.0f, 4.0f},
        // Zero, negative and NaN steps act as a step of 1e-8 V: practically unchanged.
        {2.345f, 0.0f, 2.345f},
        {2.345f, -1.0f, 2.345f},
        {2.345f, nan, 2.345f},
    };
    enum Mode
    {
        kBothStatic,
        kSignalStreams,
        kStepStreams,
        kBothStream,
    };
    for (const Case& c : cases)
    {
        for (Mode mode : {kBothStatic, kSignalStreams, kStepStreams, kBothStream})
        {
            SCOPED_TRACE(testing::Message() << c.volts << " V step " << c.stepVolts << " mode " << mode);
            ModuleTestBench bench(44100.0f, 128);
            auto& q = bench.Add<ug_quantiser>();
            const float x = c.volts / 10.0f;
            const float s = c.stepVolts / 10.0f;
            if (mode == kSignalStreams || mode == kBothStream)
                bench.StreamInput(q, L"Signal In", [x](int64_t) { return x; });
            else
                bench.SetInput(q, L"Signal In", x);
            if (mode == kStepStreams || mode == kBothStream)
                bench.StreamInput(q, L"Step Size", [s](int64_t) { return s; });
            else
                bench.SetInput(q, L"Step Size", s);
            bench.Record(q, L"Signal Out");
            bench.Run(512);
            const std::vector<float> out = bench.Output(q, L"Signal Out");
            for (size_t t = 1; t < out.size(); ++t)
                ASSERT_NEAR(out[t], c.expectedVolts / 10.0f, 1e-6f) << t;
            // One streaming input is enough to keep the module awake, even when its value never
            // changes.
            EXPECT_EQ(q.asleep, mode == kBothStatic);
        }
    }
}

TEST(Quantiser, DefaultStepIsOneVolt)
{
    ModuleTestBench bench(44100.0f, 128);
    auto& q = bench.Add<ug_quantiser>();
    // A ramp from -5 V up to 4.99 V in steps of 10 mV, crossing zero so that both signs are
    // rounded.
    bench.StreamInput(q, L"Signal In", [](int64_t t) { return -0.5f + static_cast<float>(t) / 1000.0f; });
    bench.Record(q, L"Signal Out");
    bench.Run(1000);
    const std::vector<float> out = bench.Output(q, L"Signal Out");
    for (int64_t t = 1; t < 1000; t += 7)
    {
        const double volts = 10.0 * (-0.5 + t / 1000.0);
        // Adding 0.5 before floor rounds to nearest below zero too, where truncation would not: at
        // t = 57, -4.43 V becomes floor(-3.93) = -4 V, and at t = 771, 2.71 V becomes 3 V.
        ASSERT_NEAR(out[t], std::floor(volts + 0.5) / 10.0, 1e-5) << volts;
    }
}
