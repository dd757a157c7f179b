#include "platform/win32/FloatingPointGuard.h"

#include <benchmark/benchmark.h>

// Every audio block pays for one guard; this shows what that costs.
static void BM_FloatingPointGuardPerBlock(benchmark::State& state)
{
    for (auto _ : state)
    {
        FloatingPointGuard guard;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FloatingPointGuardPerBlock);
