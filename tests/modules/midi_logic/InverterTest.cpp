/*
 * Checks that the inverter flips the sign of its input, both while the input streams and when it
 * is static. The streaming test compares bit patterns, and the static test follows one change
 * through the output samples, the events sent downstream and the module's sleep state.
 */
#include "modules/midi_logic/ug_inverter.h"

#include "engine/DspEvent.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace
{
constexpr int32_t kBlock = 512;

int CountEvents(const std::vector<ModuleTestBench::Heard>& heard, int32_t type)
{
    int n = 0;
    for (const auto& h : heard)
        n += h.type == type ? 1 : 0;
    return n;
}
} // namespace

TEST(Inverter, FlipsTheSignBitOfEverySample)
{
    // The zeros and NaNs are here because ordinary comparison cannot judge them: 0.0 equals -0.0,
    // and NaN equals nothing, itself included.
    const float inputs[] = {0.0f,
                            -0.0f,
                            0.25f,
                            -0.7f,
                            std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN()};
    constexpr int64_t n = std::size(inputs);
    ModuleTestBench bench(44100.0f, kBlock);
    auto& inverter = bench.Add<ug_inverter>();
    bench.StreamInput(inverter, L"Signal in", [&](int64_t t) { return inputs[t % n]; });
    bench.Record(inverter, L"Signal Out");
    bench.Run(kBlock);
    const std::vector<float> out = bench.Output(inverter, L"Signal Out");
    for (int64_t t = 0; t < kBlock; ++t)
    {
        // Comparing the bits shows that only the top one changed, so a NaN must keep its payload
        // too.
        ASSERT_EQ(std::bit_cast<uint32_t>(out[t]), std::bit_cast<uint32_t>(inputs[t % n]) ^ 0x80000000u) << t;
    }
    // The input changes on nearly every sample, yet streaming may be announced only once.
    EXPECT_EQ(CountEvents(bench.Events(inverter, L"Signal Out"), UET_EVENT_STREAMING_START), 1);
    EXPECT_FALSE(inverter.asleep);
}

// The base's static path: a change anywhere in a block is written for one whole block, announced once
// as a one-shot, and the module then sleeps until the next change.
TEST(Inverter, StaticChangeFillsOneWholeBlockThenSleeps)
{
    struct Case
    {
        const char* name;
        int64_t changeAt;
    };
    const Case cases[] = {
        {"at the start", 0},
        {"mid-block", 200},
        {"at the last sample of a block", kBlock - 1},
        {"at a block boundary", kBlock},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModuleTestBench bench(44100.0f, kBlock);
        auto& inverter = bench.Add<ug_inverter>();
        // In the first case both values are set at sample 0; the later call wins, and the loop
        // over samples before the change has nothing to check.
        bench.SetInput(inverter, L"Signal in", 0.1f, 0);
        bench.SetInput(inverter, L"Signal in", 0.25f, c.changeAt);
        bench.Record(inverter, L"Signal Out");
        // One whole block after the change plus one more sample; for the change at 200 that is 713
        // samples. The module must be asleep by then.
        bench.Run(c.changeAt + kBlock + 1);
        EXPECT_TRUE(inverter.asleep);
        // Another 1536 samples show that the output holds its value while the module sleeps.
        bench.Run(3 * kBlock);
        const std::vector<float> out = bench.Output(inverter, L"Signal Out");
        for (int64_t t = 0; t < c.changeAt; ++t)
            ASSERT_EQ(out[t], -0.1f) << t;
        for (int64_t t = c.changeAt; t < static_cast<int64_t>(out.size()); ++t)
            ASSERT_EQ(out[t], -0.25f) << t;
        const auto heard = bench.Events(inverter, L"Signal Out");
        EXPECT_EQ(CountEvents(heard, UET_EVENT_STREAMING_START), 0);
        ASSERT_FALSE(heard.empty());
        // The last event must carry the exact sample of the change, even in mid-block, and nothing
        // may follow it during the long run afterwards.
        EXPECT_EQ(heard.back().time, c.changeAt);
        EXPECT_EQ(heard.back().type, UET_EVENT_STREAMING_STOP);
        EXPECT_TRUE(inverter.asleep);
    }
}
