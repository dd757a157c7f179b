/*
 * Checks a sine generator module in three ways: its registration, its exact samples and the shape
 * of its wave. Reference computes the expected tone with a running single-precision phase, and the
 * module has to equal it sample for sample at several rates and block sizes. A separate test at 48
 * kHz needs no reference and looks only at period and peaks.
 */
#include "modules/samples_io/ug_test_tone.h"

#include "catalogue/InterfaceObject.h"
#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info.h"
#include "engine/DspEvent.h"
#include "engine/UPlug.h"
#include "shell/LoadTimeRegistrations.h"

#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
std::vector<float> Reference(size_t count, float sampleRate)
{
    std::vector<float> samples;
    float phase = 0.0f;
    // The phase step of 1 kHz in radians, 2 pi * 1000 / rate: about 0.1309 at 48000.
    const float increment = 6283.1855f / sampleRate;
    for (size_t i = 0; i < count; ++i)
    {
        // The phase advances before the sine is taken, so the first sample is sin(increment) and
        // not 0.
        phase += increment;
        samples.push_back(0.5f * std::sin(phase));
        if (phase > 6.283185307179586)
        {
            // Subtracting keeps the overshoot past the full turn; setting 0 would shift the pitch.
            // The float rounding here is part of the expected result, so a more exact form would
            // break the equality test.
            phase -= 6.2831855f;
        }
    }
    return samples;
}
} // namespace

TEST(TestTone, RegisteredWithOneStreamingOutput)
{
    // The registrations have to run before the registry is searched.
    RunLoadTimeRegistrations();
    Module_Info* type = ModuleRegistry::Instance().Find(L"1 KHz Tone");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->GetFlags(), 0x1100u);
    ASSERT_EQ(type->DspPins().size(), 1u);
    const InterfaceObject* pin = type->DspPins().begin()->second;
    EXPECT_EQ(pin->GetName(), L"Signal Out");
    EXPECT_EQ(pin->GetDirection(), 1);
    EXPECT_EQ(pin->GetNotes(), L"Output Signal");
}

TEST(TestTone, SamplesFollowTheSinglePrecisionPhaseAtEveryRateAndBlockSize)
{
    struct Case
    {
        float rate;
        int32_t hostBlock;
    };
    for (const Case c : {Case{44100.0f, 512}, Case{48000.0f, 64}, Case{96000.0f, 1000}, Case{22050.0f, 97}})
    {
        ModuleTestBench bench(c.rate, c.hostBlock);
        auto& tone = bench.Add<ug_test_tone>();
        bench.Record(tone, L"Signal Out");
        // 3089 samples is no multiple of the block sizes used, so the run also ends inside a
        // block.
        bench.Run(3 * 1024 + 17);
        const std::vector<float> out = bench.Output(tone, L"Signal Out");
        const std::vector<float> expected = Reference(out.size(), c.rate);
        ASSERT_EQ(out.size(), expected.size());
        for (size_t i = 0; i < out.size(); ++i)
        {
            ASSERT_EQ(out[i], expected[i]) << "rate " << c.rate << " sample " << i;
        }
        const auto heard = bench.Events(tone, L"Signal Out");
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.front().type, UET_EVENT_STREAMING_START);
        EXPECT_EQ(heard.front().time, 0);
    }
}

TEST(TestTone, At48kHzAPeriodIs48SamplesWithPeaksOfFiveVolts)
{
    ModuleTestBench bench(48000.0f, 480);
    auto& tone = bench.Add<ug_test_tone>();
    bench.Record(tone, L"Signal Out");
    bench.Run(4800);
    const std::vector<float> out = bench.Output(tone, L"Signal Out");
    for (size_t i = 0; i + 48 < out.size(); ++i)
    {
        ASSERT_NEAR(out[i], out[i + 48], 2e-4f) << i;
    }
    EXPECT_LE(*std::max_element(out.begin(), out.end()), 0.5f);
    EXPECT_GE(*std::min_element(out.begin(), out.end()), -0.5f);
    // At 7.5 degrees a sample, the twelfth sample falls on 90 degrees, so the peak is really
    // reached.
    EXPECT_NEAR(*std::max_element(out.begin(), out.end()), 0.5f, 1e-4f);
}
