// What a wave shaper's formula costs the audio thread when a new "shape" text arrives: the curve is the
// formula evaluated at each of its 513 entries. Items are entries, so the rate reads as ns per entry.

#include "core/ExpressionEvaluator.h"

#include <benchmark/benchmark.h>

#include <string_view>

namespace
{
void CurveOfFormula(benchmark::State& state, std::string_view formula)
{
    Evaluator evaluator;
    double sum = 0.0;
    for (auto _ : state)
    {
        for (int32_t i = 0; i <= 512; ++i)
        {
            evaluator.SetVariable("x", (i / 512.0 - 0.5) * 10.0);
            double result = 0.0;
            int32_t assignment = 0;
            evaluator.Evaluate(formula, result, assignment);
            sum += result;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * 513);
}

BENCHMARK_CAPTURE(CurveOfFormula, Identity, "x");
BENCHMARK_CAPTURE(CurveOfFormula, DefaultSine, "5 * sin(x/PI)");
BENCHMARK_CAPTURE(CurveOfFormula, Nested, "tanh(x*2)*hypot(x,1) + max(x,0)^2/(1+abs(x)) - 0.5*sgn(x)");
} // namespace
