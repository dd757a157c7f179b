/*
 * These tests check that ug_multiplier multiplies its two inputs on a scale where 1.0 stands for
 * 10 V, and that it sleeps when its output cannot change. Static values, a streaming signal
 * against a fixed control, and two streaming signals are each run on a bench and compared sample
 * by sample.
 */
#include "modules/midi_logic/ug_multiplier.h"

#include "../SharedTablesRelease.h"
#include "engine/DspEvent.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
float Audio(int64_t t)
{
    return 0.45f * std::sin(t * 0.05f);
}
} // namespace

TEST(Multiplier, NormalisedProductOfStaticInputs)
{
    struct Case
    {
        const char* what;
        bool set1;
        float in1;
        bool set2;
        float in2;
        float expected;
    };
    // The volts are multiplied and divided by 10, so 5 V x 2 V gives 1 V, or 0.5 * 0.2 = 0.1 in
    // signal units. In the first case the zeros are not applied; the module's own 8 V defaults
    // give 0.8 * 0.8 = 0.64.
    const Case cases[] = {
        {"both unconnected: 8 V x 8 V", false, 0, false, 0, 0.64f},
        {"5 V x 2 V = 1 V", true, 0.5f, true, 0.2f, 0.1f},
        {"10 V passes 3 V", true, 1.0f, true, 0.3f, 0.3f},
        {"negative", true, -0.5f, true, 0.4f, -0.2f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ModuleTestBench bench(44100.0f, 256);
        auto& mul = bench.Add<ug_multiplier>();
        if (c.set1)
            bench.SetInput(mul, L"Input 1", c.in1);
        if (c.set2)
            bench.SetInput(mul, L"Input 2", c.in2);
        bench.Record(mul, L"Output");
        bench.Run(1024);
        for (float s : bench.Output(mul, L"Output"))
            ASSERT_NEAR(s, c.expected, 1e-6f);
        // With both inputs static the product is constant, so the module has no reason to keep
        // running.
        EXPECT_TRUE(mul.asleep);
    }
}

TEST(Multiplier, TenVoltsPassesAStreamingSignalAndZeroSilencesIt)
{
    struct Case
    {
        float control;
        bool streams;
    };
    for (const Case& c : {Case{1.0f, true}, Case{0.0f, false}})
    {
        // Each control value is tried on both pins, because the shortcut for a constant factor
        // must work whichever input holds it.
        for (const wchar_t* controlPin : {L"Input 1", L"Input 2"})
        {
            SCOPED_TRACE(testing::Message() << "control " << c.control);
            ModuleTestBench bench(44100.0f, 256);
            auto& mul = bench.Add<ug_multiplier>();
            const std::wstring audioPin = std::wstring(controlPin) == L"Input 1" ? L"Input 2" : L"Input 1";
            bench.SetInput(mul, controlPin, c.control);
            bench.StreamInput(mul, audioPin, &Audio);
            bench.Record(mul, L"Output");
            bench.Run(1024);
            const std::vector<float> out = bench.Output(mul, L"Output");
            for (int64_t t = 1; t < 1024; ++t)
                ASSERT_EQ(out[t], Audio(t) * c.control) << t;
            // A zero control makes the output constant, so the module may sleep even while the
            // other input streams.
            EXPECT_EQ(mul.asleep, !c.streams);
        }
    }
}

TEST(Multiplier, RingModulatorAndLevelAdjAreOneModuleUnderTwoNames)
{
    EXPECT_EQ(ug_multiplier::kRingModulatorRegistration.factory,
              ug_multiplier::kLevelAdjRegistration.factory);
    EXPECT_EQ(ug_multiplier::kRingModulatorRegistration.flags, ug_multiplier::kLevelAdjRegistration.flags);
    ModuleTestBench bench(44100.0f, 256);
    auto& mul = bench.Add<ug_multiplier>();
    bench.StreamInput(mul, L"Input 1", &Audio);
    bench.StreamInput(mul, L"Input 2", [](int64_t t) { return 0.3f * std::cos(t * 0.011f); });
    bench.Record(mul, L"Output");
    bench.Run(512);
    const std::vector<float> out = bench.Output(mul, L"Output");
    // The brackets keep the second input as one rounded float factor; regrouping the product could
    // round differently and break the exact comparison.
    for (int64_t t = 1; t < 512; ++t)
        ASSERT_EQ(out[t], Audio(t) * (0.3f * std::cos(t * 0.011f))) << t;
}
