/*
 * Feeds a table of voltages through the floor and ceil modules, one row per sample, and compares
 * each output with the whole volt expected. The same two templates serve both modules: a member
 * pointer picks the expected column, and a second check makes sure a constant input lets the
 * module sleep with its output held.
 */
#include "modules/midi_logic/ug_math_ceil.h"
#include "modules/midi_logic/ug_math_floor.h"

#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace
{
struct Row
{
    float volts;
    int64_t floorVolts;
    int64_t ceilVolts;
};

// Ceil is always one volt above Floor; both count a value up to 6e-7 V below a whole volt as that volt.
// Volts beyond the 32-bit range saturate and NaN counts as 0 V.
const Row kRows[] = {
    {2.5f, 2, 3},
    {2.0f, 2, 3},
    {-2.5f, -3, -2},
    {-2.0f, -2, -1},
    {2.9999996f, 3, 4},
    {0.0f, 0, 1},
    {-0.3f, -1, 0},
    {1e12f, 2147483520, 2147483521},
    {-1e12f, -2147483649LL, -2147483648LL},
    {std::numeric_limits<float>::quiet_NaN(), 0, 1},
    {std::numeric_limits<float>::infinity(), 2147483520, 2147483521},
};
constexpr int64_t kRowCount = std::size(kRows);

template<class Module>
void ExpectRounding(int64_t Row::*expected)
{
    ModuleTestBench bench(44100.0f, 512);
    auto& module = bench.Add<Module>();
    // Samples carry a tenth of the voltage, so 2.5 V goes in as 0.25. The input changes on each
    // sample, which keeps the module streaming through the table.
    bench.StreamInput(module, L"Signal in", [](int64_t t) { return kRows[t % kRowCount].volts * 0.1f; });
    bench.Record(module, L"Signal Out");
    bench.Run(kRowCount * 3);
    const std::vector<float> out = bench.Output(module, L"Signal Out");
    for (int64_t t = 0; t < kRowCount * 3; ++t)
    {
        const Row& row = kRows[t % kRowCount];
        // Exact equality works because the expected value is rounded to float before scaling. In
        // the saturated rows both columns land on the same float: 2147483521 becomes 2147483520,
        // and -2147483649 becomes -2147483648.
        EXPECT_EQ(out[t], static_cast<float>(row.*expected) * 0.1f) << row.volts << " V";
    }
}

template<class Module>
void ExpectStaticInputSleeps()
{
    ModuleTestBench bench(44100.0f, 512);
    auto& module = bench.Add<Module>();
    bench.SetInput(module, L"Signal in", 0.25f, 100);
    bench.Record(module, L"Signal Out");
    bench.Run(2048);
    EXPECT_TRUE(module.asleep);
    const std::vector<float> out = bench.Output(module, L"Signal Out");
    // The last sample lies long after the change at 100, so it shows the value held during sleep:
    // 0.25 is 2.5 V, giving 2 V for floor and 3 V for ceil.
    EXPECT_EQ(out[2047], Module::Round(0.25f));
}
} // namespace

TEST(CeilFloor, FloorGivesTheWholeVoltAtOrBelow)
{
    ExpectRounding<ug_math_floor>(&Row::floorVolts);
}

TEST(CeilFloor, CeilGivesTheWholeVoltStrictlyAbove)
{
    ExpectRounding<ug_math_ceil>(&Row::ceilVolts);
}

TEST(CeilFloor, StaticInputIsHeldWhileTheModuleSleeps)
{
    ExpectStaticInputSleeps<ug_math_floor>();
    ExpectStaticInputSleeps<ug_math_ceil>();
}
