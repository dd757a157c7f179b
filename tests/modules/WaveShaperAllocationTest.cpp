/*
 * Rebuilds the curves of ug_wave_shaper, from a list of points, and of ug_wave_shaper2, from a
 * formula, inside an AllocationScope that must count zero. Both modules first run on a streamed
 * input; each pass then sets two new texts, and the curves left by the last pass are sampled.
 */
#include "modules/samples_io/ug_wave_shaper.h"
#include "modules/samples_io/ug_wave_shaper2.h"
#include "support/AllocationCounter.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

// A new "shape" text is turned into the curve on the audio thread: parsing the points or evaluating the
// formula at every entry allocates nothing.
TEST(WaveShaperAllocation, RebuildingTheCurveAllocatesNothing)
{
    ASSERT_TRUE(AllocationScope::IsCounting());
    ModuleTestBench bench(44100.0f, 64);
    auto& points = bench.Add<ug_wave_shaper>();
    auto& formula = bench.Add<ug_wave_shaper2>();
    bench.StreamInput(points, L"Signal In", [](int64_t t) { return 0.001f * static_cast<float>(t % 500); });
    bench.StreamInput(formula, L"Signal In", [](int64_t t) { return 0.001f * static_cast<float>(t % 500); });
    bench.Run(256);

    const std::wstring pointTexts[] = {L"(-5,5)(0,-5)(5,5)", L"(-5.0,-5.0)(5.0,5.0)(1,1)"};
    const std::wstring formulas[] = {L"tanh(x*2)*hypot(x,1)+_korvane_none",
                                     L"3*sin(x)+max(x,0)^2/(1+abs(x))"};
    for (int i = 0; i < 2; ++i)
    {
        points.shape.reserve(64);
        points.shape = pointTexts[i];
        formula.shape.reserve(64);
        formula.shape = formulas[i];
        // Opened after both texts are assigned, so string growth stays out of the count and only
        // the two rebuilds are measured.
        AllocationScope scope;
        points.RebuildCurve();
        formula.RebuildCurve();
        EXPECT_EQ(scope.Count(), 0) << i;
    }
    // Entries hold a tenth of the result: entry 0 is x = -5, where the point (-5,-5) gives -0.5.
    // Entry 512 is x = 5, where the formula gives 3*sin(5) + 25/(1+5).
    EXPECT_NEAR(points.Curve()[0], -0.5f, 1e-6f);
    EXPECT_NEAR(formula.Curve()[512], 0.1 * (3.0 * std::sin(5.0) + 25.0 / 6.0), 1e-6);
}
