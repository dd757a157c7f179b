#include "modules/samples_io/ug_wave_shaper.h"
#include "modules/samples_io/ug_wave_shaper2.h"

#include "modules/SignalTestModules.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
constexpr const wchar_t* kIdentityText =
    L"(-5.0,-5.0)(-4.0,-4.0)(-3.0,-3.0)(-2.0,-2.0)(-1.0,-1.0)(0.0,0.0)(1.0,1.0)"
    L"(2.0,2.0)(3.0,3.0)(4.0,4.0)(5.0,5.0)";

// The input of curve entry i, in signal units: exact in float, so the output is the entry itself.
float EntryInput(int32_t i)
{
    return static_cast<float>(i) / 512.0f - 0.5f;
}

// Runs a shaper with a fixed shape text over a streamed input and returns the output.
template<class Shaper>
std::vector<float> Shape(const std::wstring* text, const std::function<float(int64_t)>& input,
                         int64_t samples)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& shaper = bench.Add<Shaper>();
    if (text)
    {
        bench.SetInput(shaper, L"shape", *text);
    }
    bench.StreamInput(shaper, L"Signal In", input);
    bench.Record(shaper, L"Signal Out");
    bench.Run(samples);
    return bench.Output(shaper, L"Signal Out");
}

// The output for one static input value, once the module has settled.
template<class Shaper>
float ShapeStatic(const std::wstring& text, float input)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& shaper = bench.Add<Shaper>();
    bench.SetInput(shaper, L"shape", text);
    bench.SetInput(shaper, L"Signal In", input);
    bench.Record(shaper, L"Signal Out");
    bench.Run(256);
    EXPECT_FALSE(shaper.IsInRunList()) << "a static input sleeps";
    return bench.Output(shaper, L"Signal Out")[255];
}
} // namespace

TEST(WaveShaper, RegisteredPinTables)
{
    // The catalogue adds 0x100000 (value on the output side) to the GUI pin it keeps.
    const wchar_t* const kHelp =
        L"Prevents this control responding to patch changes from 'Patch Select' module";
    ExpectRegisteredPins(L"WaveShaper", 0x1180,
                         {{L"Signal In", 0, DT_AUDIO, L"0", L"", 0x1},
                          {L"Signal Out", 1, DT_AUDIO, L"", L"", 0},
                          {L"Ignore Program Change", 0, DT_BOOL, L"0", L"", 0x40100, kHelp},
                          {L"shape", 1, DT_TEXT, kIdentityText, L"", 0x108500}});
    ExpectRegisteredPins(L"WaveShaper2", 0x1180,
                         {{L"Signal In", 0, DT_AUDIO, L"0", L"", 0x1},
                          {L"Signal Out", 1, DT_AUDIO, L"", L"", 0},
                          {L"Ignore Program Change", 0, DT_BOOL, L"0", L"", 0x40100, kHelp},
                          {L"shape", 1, DT_TEXT, L"5 * sin(x/PI)", L"", 0x108500}});
}

TEST(WaveShaper, DefaultCurveIsTheIdentityAndHoldsItsEndsBeyondFiveVolts)
{
    // -7 V ... +7 V, not on the table's grid.
    auto ramp = [](int64_t t) { return -0.7f + 1.4f * static_cast<float>(t) / 4095.0f; };
    const std::wstring identity = kIdentityText;
    for (const std::wstring* text : {static_cast<const std::wstring*>(nullptr), &identity})
    {
        SCOPED_TRACE(text ? "given text" : "pin default");
        const std::vector<float> out = Shape<ug_wave_shaper>(text, ramp, 4096);
        for (int64_t t = 0; t < 4096; ++t)
        {
            const float expected = std::min(std::max(ramp(t), -0.5f), 0.5f);
            ASSERT_NEAR(out[static_cast<size_t>(t)], expected, 1e-6f) << "input " << ramp(t);
        }
    }
    EXPECT_NEAR(ShapeStatic<ug_wave_shaper>(identity, 0.3f), 0.3f, 1e-6f);
    EXPECT_NEAR(ShapeStatic<ug_wave_shaper>(identity, -0.25f), -0.25f, 1e-6f);
    EXPECT_EQ(ShapeStatic<ug_wave_shaper>(identity, std::numeric_limits<float>::quiet_NaN()), -0.5f)
        << "no number reads the first entry";
}

TEST(WaveShaper, PointCurvesPassThroughTheirPoints)
{
    struct Case
    {
        const wchar_t* text;
        float input; // signal units
        float output;
    };
    const Case cases[] = {
        // |x| through eleven points; its corners sit at 0 V (an entry) and between entries elsewhere.
        {L"(-5,5)(-4,4)(-3,3)(-2,2)(-1,1)(0,0)(1,1)(2,2)(3,3)(4,4)(5,5)", -0.35f, 0.35f},
        {L"(-5,5)(-4,4)(-3,3)(-2,2)(-1,1)(0,0)(1,1)(2,2)(3,3)(4,4)(5,5)", 0.0f, 0.0f},
        {L"(-5,5)(-4,4)(-3,3)(-2,2)(-1,1)(0,0)(1,1)(2,2)(3,3)(4,4)(5,5)", 0.45f, 0.45f},
        // Two points: a line from (-5 V, -5 V) to (0 V, 2 V), then the last level held.
        {L"(-5,-5)(0,2)", -0.25f, -0.15f},
        {L"(-5,-5)(0,2)", 0.3f, 0.2f},
        {L"(-5,-5)(0,2)", 0.9f, 0.2f},
        // A pair without a comma is passed over: the next pairs become points 0 and 1.
        {L"(1)(-5,-5)(5,5)", 0.3f, 0.3f},
        // Blanks and signs inside the pairs.
        {L"( -5 , +5 )( +5 , -5 )", 0.2f, -0.2f},
        // No pairs: every point sits at (-5 V, +5 V) and the curve holds that level.
        {L"", -0.2f, 0.5f},
        {L"nonsense", 0.4f, 0.5f},
        // A point beyond +5 V: the table ends at +5 V on the line towards it.
        {L"(-5,-5)(15,15)", 0.45f, 0.45f},
        // Numbers that are no finite floats read as 0.
        {L"(-5,-5)(5,1e60)", 0.5f, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << std::string(c.text, c.text + std::wcslen(c.text)) << " at " << c.input);
        EXPECT_NEAR(ShapeStatic<ug_wave_shaper>(c.text, c.input), c.output, 2e-6f);
    }
}

TEST(WaveShaper, PointReaderTakesElevenPairsAndKeepsTheRest)
{
    struct Case
    {
        const wchar_t* text;
        int32_t pointsRead;
    };
    const Case cases[] = {
        {L"(-5.0,-5.0)(-4.0,-4.0)(-3.0,-3.0)(-2.0,-2.0)(-1.0,-1.0)(0.0,0.0)(1.0,1.0)(2.0,2.0)(3.0,3.0)(4.0,"
         L"4.0)(5.0,5.0)(6.0,6.0)",
         11},
        {L"(-5,-5)(-4,-4)(-3,-3", 2},
        {L"", 0},
        {L")(-5,-5)", 1},
        {L"(-5,-5,7)(-4,-4)", 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::string(c.text, c.text + std::wcslen(c.text)));
        WaveShaperPoint points[kWaveShaperPointCount];
        for (WaveShaperPoint& p : points)
        {
            p = {-1.0f, -2.0f};
        }
        ParseWaveShaperPoints(points, c.text);
        for (int32_t k = 0; k < kWaveShaperPointCount; ++k)
        {
            SCOPED_TRACE(k);
            if (k < c.pointsRead)
            {
                // Pair k is (k - 5, k - 5) volts: grid (k x 10, 100 - k x 10).
                EXPECT_FLOAT_EQ(points[k].x, k * 10.0f);
                EXPECT_FLOAT_EQ(points[k].y, 100.0f - k * 10.0f);
            }
            else
            {
                EXPECT_EQ(points[k].x, -1.0f);
                EXPECT_EQ(points[k].y, -2.0f);
            }
        }
    }
}

TEST(WaveShaper2, DefaultFormulaCurveMatchesTheMathLibrary)
{
    auto volts = [](int32_t i) { return (static_cast<double>(i) / 512.0 - 0.5) * 10.0; };
    auto curve = [](double v) { return 0.1 * 5.0 * std::sin(v / M_PI); };

    // Every table entry, then inputs between the entries.
    const std::vector<float> out = Shape<ug_wave_shaper2>(
        nullptr, [](int64_t t) { return EntryInput(t % 513); }, 513);
    for (int32_t i = 0; i <= 512; ++i)
    {
        ASSERT_NEAR(out[static_cast<size_t>(i)], curve(volts(i)), 1e-6) << "entry " << i;
    }
    auto between = [](int64_t t) { return -0.5f + static_cast<float>(t) * 0.000731f; };
    const std::vector<float> mid = Shape<ug_wave_shaper2>(nullptr, between, 1360);
    for (int64_t t = 0; t < 1360; ++t)
    {
        const double position = (static_cast<double>(between(t)) + 0.5) * 512.0;
        const int32_t i = static_cast<int32_t>(position);
        const double f = position - i;
        const double expected = curve(volts(i)) + (curve(volts(i + 1)) - curve(volts(i))) * f;
        ASSERT_NEAR(mid[static_cast<size_t>(t)], expected, 1e-6) << "input " << between(t);
    }
}

TEST(WaveShaper2, FormulaCurvesAndTheirFailures)
{
    struct Case
    {
        const wchar_t* formula;
        int32_t entry;
        double output; // signal units
    };
    const Case cases[] = {
        {L"x", 100, EntryInput(100)},
        {L"x", 512, 0.5},
        {L"X*X/5", 0, 0.5},
        {L"1/x", 256, 0.0},     // the division by zero at 0 V gives 0
        {L"1/x", 512, 0.02},    // 1/5 V
        {L"sqrt(x)", 100, 0.0}, // no number on the negative half gives 0
        {L"sqrt(x)", 512, 0.1 * std::sqrt(5.0)},
        {L"3+", 400, 0.0}, // a syntax error is a flat curve at 0
        {L"bar(x)", 400, 0.0},
        {L"exp(x*20)", 512, 0.0}, // past the float range: 0, never an infinity
        {L"exp(x*20)", 256, 0.1},
        {L"y=2*x", 384, 0.5}, // an assignment's value is the curve
        {L"max(x, 0) + _korvane_h8_none", 400, 0.0},
        {L"", 300, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << std::string(c.formula, c.formula + std::wcslen(c.formula)) << " entry " << c.entry);
        EXPECT_NEAR(ShapeStatic<ug_wave_shaper2>(c.formula, EntryInput(c.entry)), c.output, 1e-6);
    }
    // A formula past the evaluator's length is refused whole, never cut to a shorter formula.
    const std::wstring longFormula = L"x" + std::wstring(400, L' ') + L"+1";
    EXPECT_EQ(ShapeStatic<ug_wave_shaper2>(longFormula, EntryInput(400)), 0.0f);
    EXPECT_EQ(ShapeStatic<ug_wave_shaper2>(L"x+\u00e9", EntryInput(400)), 0.0f);
}

TEST(WaveShaper2, ANewShapeTakesEffectAtItsSample)
{
    struct Case
    {
        const char* name;
        bool streaming;
    };
    for (const Case c : {Case{"streaming input", true}, Case{"static input", false}})
    {
        SCOPED_TRACE(c.name);
        ModuleTestBench bench(44100.0f, 64);
        auto& shaper = bench.Add<ug_wave_shaper2>();
        bench.SetInput(shaper, L"shape", L"x");
        bench.SetInput(shaper, L"shape", L"-x", 1000);
        if (c.streaming)
        {
            bench.StreamInput(shaper, L"Signal In", [](int64_t) { return 0.25f; });
        }
        else
        {
            bench.SetInput(shaper, L"Signal In", 0.25f);
        }
        bench.Record(shaper, L"Signal Out");
        bench.Run(2048);
        const std::vector<float> out = bench.Output(shaper, L"Signal Out");
        EXPECT_NEAR(out[999], 0.25f, 1e-6f);
        EXPECT_NEAR(out[1000], -0.25f, 1e-6f);
        EXPECT_NEAR(out[2047], -0.25f, 1e-6f);
        EXPECT_EQ(shaper.IsInRunList(), c.streaming);
    }
}

TEST(WaveShaper2, VoiceClonesShareTheCurveOfTheirModule)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& prototype = bench.Add<ug_wave_shaper2>();
    auto& voice = bench.Add<ug_wave_shaper2>();
    voice.cloneHead = &prototype; // as voice cloning links a copy to its module
    bench.SetInput(prototype, L"shape", L"-x");
    bench.SetInput(prototype, L"Signal In", 0.25f);
    bench.SetInput(voice, L"Signal In", 0.25f, 100);
    bench.Record(prototype, L"Signal Out");
    bench.Record(voice, L"Signal Out");
    bench.Run(256);
    EXPECT_EQ(voice.Curve(), prototype.Curve());
    EXPECT_NEAR(bench.Output(prototype, L"Signal Out")[255], -0.25f, 1e-6f);
    EXPECT_NEAR(bench.Output(voice, L"Signal Out")[255], -0.25f, 1e-6f)
        << "the voice reads its module's curve";
}
