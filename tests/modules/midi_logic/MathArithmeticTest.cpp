/*
 * Runs the subtract, multiply and divide modules on a ModuleTestBench and checks their samples,
 * streaming events and sleep state. A sample holds a tenth of the voltage, so reference results
 * are worked out in volts and divided by 10 again before they are compared. A Kind value steers
 * the shared helpers, which pick the module, the trace label and the reference formula. The tests
 * move from resting inputs through streaming ones to the special cases around zero, with a fresh
 * bench for each case so that no state carries over.
 */
#include "modules/midi_logic/ug_math_div.h"
#include "modules/midi_logic/ug_math_mult.h"
#include "modules/midi_logic/ug_math_sub.h"

#include "../SharedTablesRelease.h"
#include "engine/DspEvent.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
// Name, AddMath and Volts treat whatever they do not test for as a divide, so a new enumerator
// needs its own branch in all three.
enum class Kind
{
    kSubtract,
    kMultiply,
    kDivide,
};

const char* Name(Kind kind)
{
    return kind == Kind::kSubtract ? "Subtract" : kind == Kind::kMultiply ? "Multiply" : "Divide";
}

// Returning the common base lets one test body read asleep and address the pins by name, whichever
// module was added.
ug_math_base& AddMath(ModuleTestBench& bench, Kind kind)
{
    switch (kind)
    {
        case Kind::kSubtract:
            return bench.Add<ug_math_sub>();
        case Kind::kMultiply:
            return bench.Add<ug_math_mult>();
        default:
            return bench.Add<ug_math_div>();
    }
}

// The module's result in volts, from inputs in volts.
double Volts(Kind kind, double v1, double v2)
{
    return kind == Kind::kSubtract ? v1 - v2 : kind == Kind::kMultiply ? v1 * v2 : v1 / v2;
}

// Both waves depend on the sample time alone, so a test can recompute the input at any t instead
// of recording it.
float Wave1(int64_t t)
{
    return 0.3f * std::sin(t * 0.02f) + 0.1f;
}

float Wave2(int64_t t)
{
    return 0.2f * std::cos(t * 0.013f) + 0.4f; // never 0, so the quotient stays finite
}

// Looks through the whole recording: a stream that stopped again later still counts, and an empty
// list gives false.
bool StreamedAtSomePoint(const std::vector<ModuleTestBench::Heard>& heard)
{
    for (const auto& h : heard)
    {
        if (h.type == UET_EVENT_STREAMING_START)
        {
            return true;
        }
    }
    return false;
}
} // namespace

TEST(MathArithmetic, UnconnectedInputsHoldTheirResultAndSleep)
{
    struct Case
    {
        Kind kind;
        // These are samples, a tenth of the volts: the 64 V product is read as 6.4 and the 1 V
        // quotient as 0.1.
        float expected; // 8 V and 8 V: 0 V, 64 V, 1 V
    };
    for (const Case& c :
         {Case{Kind::kSubtract, 0.0f}, Case{Kind::kMultiply, 6.4f}, Case{Kind::kDivide, 0.1f}})
    {
        SCOPED_TRACE(Name(c.kind));
        ModuleTestBench bench(44100.0f, 256);
        ug_math_base& math = AddMath(bench, c.kind);
        bench.Record(math, L"Output");
        bench.Run(2048);
        for (float s : bench.Output(math, L"Output"))
        {
            ASSERT_NEAR(s, c.expected, 1e-6f);
        }
        // Two static inputs give a result that cannot change, so the module must have gone to
        // sleep without ever announcing a stream.
        EXPECT_TRUE(math.asleep);
        EXPECT_FALSE(StreamedAtSomePoint(bench.Events(math, L"Output")));
    }
}

TEST(MathArithmetic, EveryCombinationOfStreamingInputsComputesInVolts)
{
    struct Case
    {
        bool stream1;
        bool stream2;
    };
    for (Kind kind : {Kind::kSubtract, Kind::kMultiply, Kind::kDivide})
    {
        // The pair with both inputs static is missing here because the unconnected-inputs test
        // above covers resting inputs.
        for (const Case& c : {Case{true, true}, Case{true, false}, Case{false, true}})
        {
            // testing::Message writes a bool as a word, so a trace reads "Multiply streaming
            // truefalse" when only Input 1 streams.
            SCOPED_TRACE(testing::Message() << Name(kind) << " streaming " << c.stream1 << c.stream2);
            ModuleTestBench bench(44100.0f, 256);
            ug_math_base& math = AddMath(bench, kind);
            const float static1 = -0.35f;
            const float static2 = 0.25f;
            if (c.stream1)
                bench.StreamInput(math, L"Input 1", &Wave1);
            else
                bench.SetInput(math, L"Input 1", static1);
            if (c.stream2)
                bench.StreamInput(math, L"Input 2", &Wave2);
            else
                bench.SetInput(math, L"Input 2", static2);
            bench.Record(math, L"Output");
            bench.Run(1500);
            const std::vector<float> out = bench.Output(math, L"Output");
            // The comparison starts at sample 1; sample 0 is not checked.
            for (int64_t t = 1; t < 1500; ++t)
            {
                const double v1 = 10.0 * (c.stream1 ? Wave1(t) : static1);
                const double v2 = 10.0 * (c.stream2 ? Wave2(t) : static2);
                // Scaling matters for the product and quotient: samples 0.1 and 0.25 are 1 V and
                // 2.5 V, whose product of 2.5 V is the sample 0.25, not 0.025.
                const double expected = Volts(kind, v1, v2) / 10.0;
                // The fixed part of the tolerance covers results near 0, and the relative part
                // grows with larger products and quotients.
                ASSERT_NEAR(out[t], expected, 1e-5 + std::abs(expected) * 1e-5) << t;
            }
            EXPECT_TRUE(StreamedAtSomePoint(bench.Events(math, L"Output")));
            EXPECT_FALSE(math.asleep);
        }
    }
}

TEST(MathArithmetic, StaticZeroSilencesOnlyTheProduct)
{
    struct Case
    {
        Kind kind;
        const wchar_t* zeroPin;
        bool staticOutput;
    };
    // A static 0 on either factor fixes the product. Subtracting 0 still follows Input 1, and 0
    // divided by a moving signal is expected to keep streaming although its value stays 0.
    const Case cases[] = {
        {Kind::kMultiply, L"Input 1", true},
        {Kind::kMultiply, L"Input 2", true},
        {Kind::kSubtract, L"Input 2", false},
        {Kind::kDivide, L"Input 1", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Name(c.kind));
        ModuleTestBench bench(44100.0f, 256);
        ug_math_base& math = AddMath(bench, c.kind);
        const std::wstring other = std::wstring(c.zeroPin) == L"Input 1" ? L"Input 2" : L"Input 1";
        bench.SetInput(math, c.zeroPin, 0.0f);
        bench.StreamInput(math, other, &Wave2);
        bench.Record(math, L"Output");
        bench.Run(2048);
        EXPECT_EQ(StreamedAtSomePoint(bench.Events(math, L"Output")), !c.staticOutput);
        EXPECT_EQ(math.asleep, c.staticOutput);
        if (c.staticOutput)
        {
            // Exact equality is intended: the silent product must be 0 from the first sample, with
            // no rounding residue.
            for (float s : bench.Output(math, L"Output"))
                ASSERT_EQ(s, 0.0f);
        }
    }
}

TEST(MathArithmetic, DivisionByZeroGivesTheIeeeResult)
{
    struct Case
    {
        float dividend;
        bool streamDividend;
        // A predicate stands in for an expected value because NaN compares unequal even to itself.
        std::function<bool(float)> holds;
        const char* what;
    };
    const Case cases[] = {
        {0.5f, false, [](float s) { return std::isinf(s) && s > 0; }, "static +5 V / 0 V"},
        {-0.5f, false, [](float s) { return std::isinf(s) && s < 0; }, "static -5 V / 0 V"},
        {0.0f, false, [](float s) { return std::isnan(s); }, "0 V / 0 V"},
        {0.5f, true, [](float s) { return std::isinf(s) && s > 0; }, "streaming +5 V / 0 V"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ModuleTestBench bench(44100.0f, 256);
        auto& div = bench.Add<ug_math_div>();
        const float dividend = c.dividend;
        // The streamed dividend is constant, so this case differs from the first only in the input
        // being marked as streaming.
        if (c.streamDividend)
            bench.StreamInput(div, L"Input 1", [dividend](int64_t) { return dividend; });
        else
            bench.SetInput(div, L"Input 1", c.dividend);
        bench.SetInput(div, L"Input 2", 0.0f);
        bench.Record(div, L"Output");
        bench.Run(1024);
        const std::vector<float> out = bench.Output(div, L"Output");
        for (size_t t = 1; t < out.size(); ++t)
            ASSERT_TRUE(c.holds(out[t])) << t << ": " << out[t];
    }
}
