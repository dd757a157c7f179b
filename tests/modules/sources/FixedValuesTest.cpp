/*
 * Puts three output pins on one fixed-value module and listens to each through its own inverter,
 * so that samples and pin events are recorded on the receiving side. The pins and connections are
 * made before the run, and the readers are kept in row order so that reader i can be held against
 * row i afterwards.
 */
#include "modules/sources/ug_fixed_values.h"

#include "core/Datatype.h"
#include "engine/DspEvent.h"
#include "engine/UPlug.h"
#include "modules/midi_logic/ug_inverter.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Three copies of the output set to 1, 2.5 and -10 V hold 0.1, 0.25 and -1.0, each announced once as a
// one-shot at the start; the module sleeps from then on.
TEST(FixedValues, EachOutputHoldsItsVoltageAnnouncedOnce)
{
    struct Row
    {
        const wchar_t* text;
        float value;
    };
    const Row rows[] = {{L"1", 0.1f}, {L"2.5", 0.25f}, {L"-10", -1.0f}};
    ModuleTestBench bench(44100.0f, 512);
    auto& values = bench.Add<ug_fixed_values>();
    std::vector<ug_inverter*> readers;
    for (const Row& row : rows)
    {
        auto* output = new UPlug(&values, UPlug::kOutput, DT_AUDIO);
        values.AddPlug(output);
        output->CreateBuffer();
        // The text is in volts and a sample of 1.0 is 10 V, so L"2.5" must give 0.25.
        output->SetDefaultFromText(row.text);
        auto& reader = bench.Add<ug_inverter>();
        bench.Connect(output, bench.Pin(reader, L"Signal in"));
        bench.Record(reader, L"Signal Out");
        readers.push_back(&reader);
    }
    bench.Run(2048);
    EXPECT_TRUE(values.asleep);
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        SCOPED_TRACE(i);
        const std::vector<float> out = bench.Output(*readers[i], L"Signal Out");
        // The inverter flips the sign: 2.5 V is read as -0.25.
        for (int64_t t = 0; t < 2048; ++t)
            ASSERT_EQ(out[t], -rows[i].value) << t;
        const auto heard = bench.Events(*readers[i], L"Signal Out");
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].time, 0);
        EXPECT_EQ(heard[0].type, UET_EVENT_STREAMING_STOP);
    }
}
