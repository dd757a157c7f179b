/*
 * Compares a peak follower with the closed form of a one-pole smoother. The output moves towards
 * the magnitude of the input, with one time constant for rising and another for falling, each set
 * in volts at 1 ms per volt. The tests cover the coefficient function by itself, the rise with
 * static and streamed rates, and the fall after a step down. They also require the module to stay
 * awake on static inputs.
 */
#include "modules/midi_logic/ug_peak_det.h"

#include "engine/DspEvent.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
constexpr float kRate = 44100.0f;
} // namespace

TEST(PeakFollower, RatesAtOrBelowTenMillivoltsActAsTenMillivolts)
{
    // 10 mV means a time constant of 10 us, giving exp(-2.27), about 0.104. The comparison below
    // is exact, so the long double arithmetic and the float value of 0.001 matter.
    const float floorCoefficient =
        static_cast<float>(std::exp(-100.0L / (44100.0L * static_cast<long double>(0.001f))));
    for (float rate : {0.001f, 0.0f, -0.5f, 0.0005f})
        EXPECT_EQ(ug_peak_det::Coefficient(rate, kRate), floorCoefficient) << rate;
    // 1 ms of time constant per volt.
    EXPECT_NEAR(ug_peak_det::Coefficient(0.8f, kRate), std::exp(-1.0 / (44100 * 0.008)), 1e-7);
}

// A constant -3 V rises towards 3 V with the attack time constant, whichever routine runs (static
// rates or streaming ones), and the output streams throughout.
TEST(PeakFollower, FollowsTheMagnitudeWithTheAttackTimeConstant)
{
    struct Case
    {
        const char* name;
        bool attackStreams;
        bool decayStreams;
    };
    // A rate that is not streamed stays at its default; the single expected curve below therefore
    // also fixes the Attack default at 8 V.
    const Case cases[] = {
        {"static rates", false, false},
        {"streaming attack", true, false},
        {"streaming decay", false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModuleTestBench bench(kRate, 512);
        auto& peak = bench.Add<ug_peak_det>();
        bench.SetInput(peak, L"Signal in", -0.3f);
        if (c.attackStreams)
            bench.StreamInput(peak, L"Attack", [](int64_t) { return 0.8f; });
        if (c.decayStreams)
            bench.StreamInput(peak, L"Decay", [](int64_t) { return 0.7f; });
        bench.Record(peak, L"Signal Out");
        bench.Run(4096);
        const std::vector<float> out = bench.Output(peak, L"Signal Out");
        const double k = std::exp(-1.0 / (44100 * 0.008));
        // The exponent is t + 1 because sample 0 has already taken one step. At t = 352, about one
        // time constant of 352.8 samples, the expected level is 0.3 * (1 - 0.368) = 0.19.
        for (int64_t t : {0, 100, 352, 1000, 4095})
            EXPECT_NEAR(out[t], 0.3 * (1 - std::pow(k, t + 1)), 1e-4) << t;
        // The level may approach the input's magnitude but never overshoot it.
        for (float s : out)
            ASSERT_LE(s, 0.3f);
        const auto heard = bench.Events(peak, L"Signal Out");
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.front().type, UET_EVENT_STREAMING_START);
        EXPECT_FALSE(peak.asleep);
    }
}

TEST(PeakFollower, FallsWithTheDecayTimeConstantAndHoldsALevelEqualToTheInput)
{
    ModuleTestBench bench(kRate, 512);
    auto& peak = bench.Add<ug_peak_det>();
    bench.SetInput(peak, L"Attack", 0.0f); // 10 us: reaches the input at once
    bench.SetInput(peak, L"Signal in", 0.5f);
    bench.SetInput(peak, L"Signal in", 0.1f, 1000);
    bench.Record(peak, L"Signal Out");
    bench.Run(3000);
    const std::vector<float> out = bench.Output(peak, L"Signal Out");
    EXPECT_EQ(out[999], 0.5f);
    // Decay is left at its default of 7 V, so 7 ms or 308.7 samples. After 309 steps the 0.4 drop
    // has shrunk to about 0.147, giving 0.247.
    const double k = std::exp(-1.0 / (44100 * 0.007));
    EXPECT_NEAR(out[1000 + 308], 0.1 + 0.4 * std::pow(k, 309), 1e-4);
    EXPECT_FALSE(peak.asleep);
}
