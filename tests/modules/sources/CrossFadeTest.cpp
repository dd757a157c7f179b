/*
 * Tests a mixer that blends two inputs by a mix position and a selectable fade law. Static
 * positions are compared with known gains, a moving position with the law's formula, and a changed
 * static position with the pure inputs at either end. The position is in signal units, a tenth of
 * the volts: 0.5 gives only Input A and -0.5 only Input B. With static inputs the module is
 * expected to sleep, and a later Mix event has to wake it.
 */
#include "modules/sources/ug_cross_fade.h"

#include "../SharedTablesRelease.h"
#include "engine/DspEvent.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
float WaveA(int64_t t)
{
    return 0.4f * std::sin(t * 0.03f);
}

float WaveB(int64_t t)
{
    return 0.3f * std::cos(t * 0.017f);
}
} // namespace

TEST(CrossFade, StaticMixWeighsTheInputsByTheLaw)
{
    struct Case
    {
        const char* what;
        int law;
        float mixVolts;
        double gainA;
        double gainB;
    };
    const double root = std::sqrt(0.5);
    // Input B's share is b = 0.5 - mix, held to 0..1. Law 0 uses 1 - b and b as gains, law 1 their
    // quarter-sine and law 2 their square root. At +2.5 V b is 0.25, so law 2 gives 0.866 and 0.5;
    // law 1 would give about 0.924 and 0.383, which is why this row is off centre, where both laws
    // agree.
    const Case cases[] = {
        {"+5 V is Input A", 1, 5.0f, 1.0, 0.0}, {"-5 V is Input B", 1, -5.0f, 0.0, 1.0},
        {"beyond +5 V", 0, 8.0f, 1.0, 0.0},     {"beyond -5 V", 2, -6.0f, 0.0, 1.0},
        {"centre, law 0", 0, 0.0f, 0.5, 0.5},   {"centre, law 1", 1, 0.0f, root, root},
        {"centre, law 2", 2, 0.0f, root, root}, {"quarter, law 2", 2, 2.5f, std::sqrt(0.75), 0.5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ModuleTestBench bench(44100.0f, 256);
        auto& mix = bench.Add<ug_cross_fade>();
        bench.SetInput(mix, L"Fade Law", static_cast<float>(c.law));
        bench.SetInput(mix, L"Mix", c.mixVolts / 10.0f);
        bench.StreamInput(mix, L"Input A", &WaveA);
        bench.StreamInput(mix, L"Input B", &WaveB);
        bench.Record(mix, L"Signal Out");
        bench.Run(1024);
        const std::vector<float> out = bench.Output(mix, L"Signal Out");
        for (int64_t t = 1; t < 1024; t += 3)
            ASSERT_NEAR(out[t], WaveA(t) * c.gainA + WaveB(t) * c.gainB, 2e-4) << t;
    }
}

TEST(CrossFade, EqualOneVoltInputsAtTheCentre)
{
    for (int law : {0, 1, 2})
    {
        SCOPED_TRACE(law);
        ModuleTestBench bench(44100.0f, 256);
        auto& mix = bench.Add<ug_cross_fade>();
        bench.SetInput(mix, L"Fade Law", static_cast<float>(law));
        bench.SetInput(mix, L"Input A", 0.1f);
        bench.SetInput(mix, L"Input B", 0.1f);
        bench.Record(mix, L"Signal Out");
        bench.Run(1024);
        const std::vector<float> out = bench.Output(mix, L"Signal Out");
        // Mix is left at its default, the centre. Equal inputs then add to 2 * 0.5 * 0.1 = 0.1
        // under law 0, and to 2 * 0.7071 * 0.1 = 0.1414 under the other two.
        EXPECT_NEAR(out[1023], law == 0 ? 0.1 : 0.1 * std::sqrt(2.0), 1e-4);
        EXPECT_TRUE(mix.asleep);
    }
}

TEST(CrossFade, StreamingMixFollowsTheLawAndANewStaticMixWakesIt)
{
    for (int law : {0, 1})
    {
        SCOPED_TRACE(law);
        ModuleTestBench bench(44100.0f, 256);
        auto& mix = bench.Add<ug_cross_fade>();
        bench.SetInput(mix, L"Fade Law", static_cast<float>(law));
        bench.SetInput(mix, L"Input A", 0.2f);
        bench.SetInput(mix, L"Input B", -0.4f);
        // The position runs from 0.6 down to almost -0.6, so both ends overshoot the range and
        // test that the gains are held there.
        auto position = [](int64_t t) { return 0.6f - 1.2f * static_cast<float>(t) / 2048.0f; };
        bench.StreamInput(mix, L"Mix", position);
        bench.Record(mix, L"Signal Out");
        bench.Run(2048);
        const std::vector<float> out = bench.Output(mix, L"Signal Out");
        for (int64_t t = 1; t < 2048; t += 13)
        {
            // Halfway, at t = 1024, the position is 0 and b is 0.5, so law 0 expects 0.1 - 0.2 =
            // -0.1.
            const double b = std::clamp(0.5 - position(t), 0.0, 1.0);
            auto f = [&](double v) { return law == 0 ? v : std::sin(v * M_PI / 2); };
            ASSERT_NEAR(out[t], 0.2 * f(1 - b) - 0.4 * f(b), 2e-3) << t;
        }
        EXPECT_FALSE(mix.asleep);
    }

    // The second part uses static inputs only, with the fade law at its default; at full travel
    // just one input is heard.
    ModuleTestBench bench(44100.0f, 256);
    auto& mix = bench.Add<ug_cross_fade>();
    bench.SetInput(mix, L"Input A", 0.2f);
    bench.SetInput(mix, L"Input B", -0.4f);
    bench.SetInput(mix, L"Mix", 0.5f);
    bench.SetInput(mix, L"Mix", -0.5f, 1500);
    bench.Record(mix, L"Signal Out");
    bench.Run(3000);
    const std::vector<float> out = bench.Output(mix, L"Signal Out");
    EXPECT_NEAR(out[1499], 0.2f, 1e-6f);
    // The new position must take full effect on the very sample of its event, with no glide from
    // 0.2 to -0.4.
    EXPECT_NEAR(out[1500], -0.4f, 1e-6f);
    EXPECT_TRUE(mix.asleep);
}
