/*
 * Tests two small signal modules: a rectifier that outputs the magnitude of its input, and a
 * sample and hold that copies its audio input at the moment the hold input rises above zero. Both
 * are checked on static and on streaming input, and both must leave the run list when their inputs
 * are static. The audio used for the sample and hold is a ramp, so a held value shows which sample
 * was captured.
 */
#include "modules/samples_io/ug_rectifier.h"

#include "modules/SignalTestModules.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <vector>

TEST(Rectifier, RegisteredPinTables)
{
    ExpectRegisteredPins(
        L"Rectifier", 0x1100,
        {{L"Signal in", 0, DT_AUDIO, L"0", L"", 0x1}, {L"Signal Out", 1, DT_AUDIO, L"", L"", 0}});
    ExpectRegisteredPins(L"Sample and Hold", 0x1100,
                         {{L"Audio", 0, DT_AUDIO, L"8", L"", 0x200},
                          {L"Hold", 0, DT_AUDIO, L"8", L"", 0x1, L"Freezes input signal on leading edge"},
                          {L"Output", 1, DT_AUDIO, L"0", L"", 0}});
}

TEST(Rectifier, OutputIsTheMagnitudeAndStaticInputsSleep)
{
    struct Case
    {
        float in;
        float out;
    };
    // The last case is -15 V, which shows that the output is not limited to 10 V.
    for (const Case c : {Case{-0.3f, 0.3f}, Case{0.3f, 0.3f}, Case{0.0f, 0.0f}, Case{-1.5f, 1.5f}})
    {
        ModuleTestBench bench(44100.0f, 64);
        auto& module = bench.Add<ug_rectifier>();
        bench.SetInput(module, L"Signal in", c.in);
        bench.Record(module, L"Signal Out");
        bench.Run(256);
        EXPECT_EQ(bench.Output(module, L"Signal Out")[255], c.out) << c.in;
        EXPECT_FALSE(module.IsInRunList());
    }
    ModuleTestBench bench(44100.0f, 64);
    auto& module = bench.Add<ug_rectifier>();
    // The sign flips on each sample, so the module has to rectify sample by sample; at t = 3 the
    // input is -0.003 and the output 0.003.
    bench.StreamInput(module, L"Signal in", [](int64_t t) { return t % 2 ? -0.001f * t : 0.001f * t; });
    bench.Record(module, L"Signal Out");
    bench.Run(256);
    const auto out = bench.Output(module, L"Signal Out");
    for (int64_t t = 0; t < 256; ++t)
    {
        // Exact equality works because the expected value is the same float product that made the
        // input, apart from the sign.
        ASSERT_EQ(out[static_cast<size_t>(t)], 0.001f * static_cast<float>(t)) << t;
    }
}

TEST(SampleHold, CapturesTheAudioSampleWhereHoldRisesAboveZero)
{
    struct Case
    {
        const char* name;
        std::function<float(int64_t)> hold;
        std::vector<std::pair<size_t, float>> expected; // (sample, output)
    };
    // The value encodes the time: a held 0.25 means that sample 250 was captured.
    auto audio = [](int64_t t) { return 0.001f * static_cast<float>(t); };
    // A capture needs a step from zero or below to above zero. In the second case Hold starts
    // high, drops to 0 V at 200 and rises at 250, so the output stays 0 until it takes 0.25. In
    // the last case the fall at 60 changes nothing, and 0.05 is held until the rise at 300.
    const Case cases[] = {
        {"-1 V to +1 V at 100, stays high",
         [](int64_t t) { return t < 100 ? -0.1f : 0.1f; },
         {{99, 0.0f}, {100, 0.1f}, {400, 0.1f}}},
        {"high from the start captures nothing until it falls and rises",
         [](int64_t t) { return t < 200 || t >= 250 ? 0.1f : 0.0f; },
         {{150, 0.0f}, {250, 0.25f}, {400, 0.25f}}},
        {"never leaves 0 V", [](int64_t) { return 0.0f; }, {{400, 0.0f}}},
        {"two rises",
         [](int64_t t) { return (t >= 50 && t < 60) || t >= 300 ? 0.1f : -0.1f; },
         {{55, 0.05f}, {299, 0.05f}, {300, 0.3f}}},
    };
    for (const Case& c : cases)
    {
        // The hold source runs with its streaming flag off and on, and both must capture at the
        // same samples.
        for (bool streamingHold : {false, true})
        {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(streamingHold);
            ModuleTestBench bench(44100.0f, 64);
            auto& module = bench.Add<ug_sample_hold>();
            auto& audioSource = bench.Add<SignalSource>(audio, true);
            auto& holdSource = bench.Add<SignalSource>(c.hold, streamingHold);
            bench.Connect(audioSource.pins[0], module.pins[ug_sample_hold::kAudio]);
            bench.Connect(holdSource.pins[0], module.pins[ug_sample_hold::kHold]);
            bench.Record(module, L"Output");
            bench.Run(512);
            const auto out = bench.Output(module, L"Output");
            for (const auto& [t, v] : c.expected)
            {
                // Tolerates a few units in the last place, since 0.001f * 100 need not equal the
                // literal 0.1f exactly.
                EXPECT_FLOAT_EQ(out[t], v) << t;
            }
        }
    }
}

TEST(SampleHold, StaticInputsSleep)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& module = bench.Add<ug_sample_hold>();
    // Hold has to be low first, because a rise only counts from zero or below; the step to 0.1 at
    // sample 100 is then the one capture.
    bench.SetInput(module, L"Hold", -0.1f, 0);
    bench.SetInput(module, L"Audio", 0.4f, 0);
    bench.SetInput(module, L"Hold", 0.1f, 100);
    bench.Record(module, L"Output");
    bench.Run(512);
    const auto out = bench.Output(module, L"Output");
    EXPECT_EQ(out[99], 0.0f);
    // The captured level appears on the very sample where Hold rises, with no delay.
    EXPECT_EQ(out[100], 0.4f);
    EXPECT_EQ(out[511], 0.4f);
    EXPECT_FALSE(module.IsInRunList());
}
