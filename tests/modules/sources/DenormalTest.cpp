/*
 * Feeds the two denormal modules from one table of bit patterns and compares what comes out bit
 * for bit. RunRows streams the table through a fresh bench and returns the recording, so the two
 * streaming tests differ only in what a row must yield: 5 or 0 from the detector, the unchanged
 * input or plus zero from the cleaner. Output sample t is held against input row t, so no delay is
 * allowed. The last test gives both modules a constant denormal and checks that they fall asleep
 * with the right value still on the output.
 */
#include "modules/sources/ug_denormal_detect.h"
#include "modules/sources/ug_denormal_stop.h"

#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
// Samples are given and checked as bit patterns: the engine runs with flush-to-zero, so float
// comparisons would see every denormal as zero.
float FromBits(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

uint32_t ToBits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

struct Row
{
    const char* name;
    uint32_t in;
    bool denormal;
};

// A denormal: exponent bits zero, mantissa not zero; the sign plays no part.
const Row kRows[] = {
    {"+0", 0x00000000u, false},
    {"-0", 0x80000000u, false},
    {"smallest positive", 0x00000001u, true},
    {"smallest negative", 0x80000001u, true},
    {"mantissa bit 22", 0x00400000u, true},
    {"mantissa bit 20", 0x00100000u, true},
    {"largest denormal", 0x007FFFFFu, true},
    {"negative largest denormal", 0x807FFFFFu, true},
    {"smallest normal", 0x00800000u, false},
    {"1.0", 0x3F800000u, false},
    {"-2.5", 0xC0200000u, false},
    {"NaN", 0x7FC00000u, false},
    {"infinity", 0x7F800000u, false},
};
// Signed, to match the int64_t sample counter it divides; the table has 13 rows.
constexpr int64_t kRowCount = std::size(kRows);

template<class Module>
std::vector<float> RunRows()
{
    ModuleTestBench bench(44100.0f, 512);
    auto& module = bench.Add<Module>();
    bench.StreamInput(module, L"Signal in", [](int64_t t) { return FromBits(kRows[t % kRowCount].in); });
    bench.Record(module, L"Signal Out");
    // The second pass puts the first row behind the last, so +0 is also met straight after
    // infinity; 26 samples in all.
    bench.Run(kRowCount * 2);
    return bench.Output(module, L"Signal Out");
}
} // namespace

TEST(Denormal, DetectorMarksDenormalSamplesWithFive)
{
    const std::vector<float> out = RunRows<ug_denormal_detect>();
    for (int64_t t = 0; t < kRowCount * 2; ++t)
    {
        const Row& row = kRows[t % kRowCount];
        EXPECT_EQ(ToBits(out[t]), ToBits(row.denormal ? 5.0f : 0.0f)) << row.name;
    }
}

TEST(Denormal, CleanerZeroesDenormalsAndNegativeZeroAndPassesTheRest)
{
    const std::vector<float> out = RunRows<ug_denormal_stop>();
    for (int64_t t = 0; t < kRowCount * 2; ++t)
    {
        const Row& row = kRows[t % kRowCount];
        // Minus zero is no denormal but must still lose its sign bit, while NaN and infinity must
        // keep their exact bits.
        const uint32_t expected = row.denormal || row.in == 0x80000000u ? 0u : row.in;
        EXPECT_EQ(ToBits(out[t]), expected) << row.name;
    }
}

TEST(Denormal, StaticInputSleeps)
{
    ModuleTestBench bench(44100.0f, 512);
    auto& detector = bench.Add<ug_denormal_detect>();
    auto& cleaner = bench.Add<ug_denormal_stop>();
    bench.SetInput(detector, L"Signal in", FromBits(1));
    bench.SetInput(cleaner, L"Signal in", FromBits(1));
    bench.Record(detector, L"Signal Out");
    bench.Record(cleaner, L"Signal Out");
    bench.Run(2048);
    EXPECT_TRUE(detector.asleep);
    EXPECT_TRUE(cleaner.asleep);
    EXPECT_EQ(bench.Output(detector, L"Signal Out")[2047], 5.0f);
    // Checked by its bits, because a denormal left in place could compare equal to zero as a
    // float.
    EXPECT_EQ(ToBits(bench.Output(cleaner, L"Signal Out")[2047]), 0u);
}
