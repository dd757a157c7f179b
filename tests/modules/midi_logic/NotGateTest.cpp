/*
 * These tests check ug_logic_not, which puts out 5 V while its input counts as low and 0 V while
 * it counts as high. The input turns high above 1/3 and low again below 1/6, and in between the
 * last decision stands. The recorded output is compared at every sample, and the announced states
 * must match the flips, for streaming as well as static inputs.
 */
#include "modules/midi_logic/ug_logic_not.h"

#include "engine/DspEvent.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace
{
// The thresholds are written as the same float divisions the limit cases need, since those cases
// test exact equality.
constexpr float kThird = 1.0f / 3.0f;
constexpr float kSixth = 1.0f / 6.0f;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
} // namespace

// A streaming input: the output flips only when the input crosses the threshold of its side, at that
// very sample, with one one-shot announcement per flip and never a streaming state.
TEST(NotGate, FlipsAtTheCrossingSampleWithHysteresis)
{
    struct Case
    {
        const char* name;
        std::function<float(int64_t)> input;
        std::vector<int64_t> flips; // samples where the output changes
    };
    // The value 0.2 lies between the thresholds and must not flip the output back, while 0.1 does.
    // In the NaN case the closing 0.3 is also in between, so it exposes a hidden reset: had NaN
    // made the input low, 0.3 would leave it low and the output would read 5 V.
    const Case cases[] = {
        {"low input stays 5 V", [](int64_t) { return 0.0f; }, {}},
        {"exactly 1/3 keeps a low input low", [](int64_t) { return kThird; }, {}},
        {"high at sample 300 of a sub-block", [](int64_t t) { return t < 300 ? 0.0f : 0.5f; }, {300}},
        {"exactly 1/6 keeps a high input high",
         [](int64_t t) { return t < 100 ? 0.0f : (t < 300 ? 0.5f : kSixth); },
         {100}},
        {"NaN changes nothing",
         [](int64_t t) { return t < 100 ? 0.0f : (t < 200 ? 0.5f : (t < 400 ? kNaN : 0.3f)); },
         {100}},
        {"back low below 1/6",
         [](int64_t t) { return t < 100 ? 0.0f : (t < 400 ? 0.5f : (t < 700 ? 0.2f : 0.1f)); },
         {100, 700}},
        {"high from the first sample", [](int64_t) { return 0.4f; }, {0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModuleTestBench bench(44100.0f, 512);
        auto& gate = bench.Add<ug_logic_not>();
        bench.StreamInput(gate, L"Signal in", c.input);
        bench.Record(gate, L"Signal Out");
        bench.Run(2048);
        const std::vector<float> out = bench.Output(gate, L"Signal Out");
        float level = 0.5f;
        size_t next = 0;
        for (int64_t t = 0; t < 2048; ++t)
        {
            if (next < c.flips.size() && c.flips[next] == t)
            {
                // Subtracting from 0.5 swaps the level between 0.5 and 0, so the flip list alone
                // describes the whole expected output.
                level = 0.5f - level;
                ++next;
            }
            ASSERT_EQ(out[t], level) << t;
        }
        std::vector<int64_t> announced;
        for (const auto& heard : bench.Events(gate, L"Signal Out"))
        {
            ASSERT_EQ(heard.type, UET_EVENT_STREAMING_STOP) << "the output never streams";
            announced.push_back(heard.time);
        }
        // One announcement is always expected at time 0. A flip at sample 0 coincides with it and
        // must not add a second one.
        std::vector<int64_t> expected{0};
        for (int64_t t : c.flips)
            if (t != 0)
                expected.push_back(t);
        EXPECT_EQ(announced, expected);
    }
}

TEST(NotGate, StaticInputIsEvaluatedAtItsSampleAndTheModuleSleeps)
{
    struct Case
    {
        const char* name;
        bool connected;
    };
    for (const Case& c : {Case{"unconnected", false}, Case{"static changes", true}})
    {
        SCOPED_TRACE(c.name);
        ModuleTestBench bench(44100.0f, 512);
        auto& gate = bench.Add<ug_logic_not>();
        if (c.connected)
        {
            bench.SetInput(gate, L"Signal in", 0.0f, 0);
            // The module is already asleep when this change falls due, so the event itself has to
            // wake it. Sample 1000 lies inside a 512-sample block, which shows that the change is
            // not put off to the next block at 1024.
            bench.SetInput(gate, L"Signal in", 0.4f, 1000);
        }
        bench.Record(gate, L"Signal Out");
        bench.Run(900);
        EXPECT_TRUE(gate.asleep);
        bench.Run(2000);
        const std::vector<float> out = bench.Output(gate, L"Signal Out");
        for (int64_t t = 0; t < 2900; ++t)
            ASSERT_EQ(out[t], c.connected && t >= 1000 ? 0.0f : 0.5f) << t;
        EXPECT_TRUE(gate.asleep);
        const auto heard = bench.Events(gate, L"Signal Out");
        // Unconnected, the gate announces its 5 V once at time 0; the static change adds a single
        // announcement at 1000.
        ASSERT_EQ(heard.size(), c.connected ? 2u : 1u);
        EXPECT_EQ(heard.back().time, c.connected ? 1000 : 0);
    }
}
