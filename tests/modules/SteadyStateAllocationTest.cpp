#include "modules/samples_io/ug_vca.h"
#include "modules/sources/ug_adsr.h"
#include "modules/sources/ug_filter_sv.h"
#include "modules/sources/ug_oscillator2.h"
#include "support/AllocationCounter.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

// Sanitizer builds give every event record its own allocation so the sanitizer sees its life.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kEventRecordsRecycled = false;
#else
constexpr bool kEventRecordsRecycled = true;
#endif

// A voice of the library on the bench: oscillator -> filter -> VCA shaped by an ADSR, with gate
// changes and pitch and cutoff steps through the blocks. Once warm, the blocks allocate nothing.
TEST(SteadyStateAllocation, AVoiceWithGateAndPitchChangesAllocatesNothingOnceWarm)
{
    ASSERT_TRUE(AllocationScope::IsCounting());
    ModuleTestBench bench(48000.0f, 64);
    auto& osc = bench.Add<ug_oscillator2>();
    auto& filter = bench.Add<ug_filter_sv>();
    auto& adsr = bench.Add<ug_adsr>();
    auto& vca = bench.Add<ug_vca>();
    bench.Connect(osc, L"Audio Out", filter, L"Signal");
    bench.Connect(filter, L"Low Pass", vca, L"Signal");
    bench.Connect(adsr, L"Signal Out", vca, L"Volume");
    bench.SetInput(adsr, L"Attack", 0.1f);
    bench.SetInput(adsr, L"Release", 0.1f);

    // Warm-up: every event kind once, so pools and tables exist before the counted blocks.
    bench.SetInput(adsr, L"Gate", 1.0f, 10);
    bench.SetInput(adsr, L"Gate", 0.0f, 900);
    bench.Run(4096);

    // The steady state: events queued ahead, as notes and automation arrive.
    constexpr int64_t kBlocks = 200;
    const int64_t start = bench.Now();
    for (int64_t i = 0; i < kBlocks; i += 8)
    {
        const int64_t t = start + i * 64;
        bench.SetInput(adsr, L"Gate", 1.0f, t + 3);
        bench.SetInput(osc, L"Pitch", 0.4f + 0.01f * float(i % 16), t + 70);
        bench.SetInput(filter, L"Pitch", 0.6f - 0.01f * float(i % 16), t + 130);
        bench.SetInput(adsr, L"Gate", 0.0f, t + 300);
    }
    AllocationScope scope;
    bench.Run(kBlocks * 64);
    if (kEventRecordsRecycled)
    {
        EXPECT_EQ(scope.Count(), 0);
    }
}
