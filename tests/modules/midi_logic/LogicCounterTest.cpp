/*
 * Checks the step, decade and binary counters and the shift register sample by sample. Inputs are
 * functions of sample time, built mostly by Pulses and Level, where 0.5 stands for 5 V. CounterRig
 * wires them to a module's inputs and puts a tap on each output, and HighAt packs the taps at one
 * sample into a bit pattern, so a whole output state is compared as one number. The bench has to
 * run past a sample before HighAt can read it.
 */
#include "modules/midi_logic/ug_logic_complex.h"

#include "modules/SignalTestModules.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
// Rising edges at the given samples, each high for 5 samples.
std::function<float(int64_t)> Pulses(std::vector<int64_t> starts)
{
    // Captured by value, since the returned function outlives the argument.
    return [starts](int64_t t)
    {
        for (int64_t s : starts)
        {
            // The range is half open: a start at 100 is high on 100 to 104 and low on 105. Starts
            // five or fewer samples apart merge into one pulse with a single edge.
            if (t >= s && t < s + 5)
            {
                return 0.5f;
            }
        }
        return 0.0f;
    };
}

std::function<float(int64_t)> Level(float v)
{
    return [v](int64_t) { return v; };
}

// A counter with its inputs fed by sources and a tap on every output.
struct CounterRig
{
    // Inputs are matched to pins by index, so they must be given in the module's own pin order.
    // Extra outputs are added before anything is connected, so that the tap loop finds them too.
    CounterRig(ug_logic_complex* counter, int32_t extraOutputs,
               std::vector<std::function<float(int64_t)>> inputs, bool streaming)
        : bench(44100.0f, 64)
    {
        module = counter;
        bench.AddModule(module);
        for (int32_t i = 0; i < extraOutputs; ++i)
        {
            AddDuplicatePin(*module, UPlug::kOutput, ug_logic_counter::kOut);
        }
        module->UpdateAudioBuffers();
        for (size_t i = 0; i < inputs.size(); ++i)
        {
            auto& source = bench.Add<SignalSource>(inputs[i], streaming);
            bench.Connect(source.pins[0], module->pins[i]);
        }
        // Taps are added in pin order, which is what makes taps[k] output k.
        for (UPlug* pin : module->pins)
        {
            if (pin->IsOutput())
            {
                auto& tap = bench.Add<SignalTap>();
                bench.Connect(pin, tap.pins[0]);
                taps.push_back(&tap);
            }
        }
    }

    // The outputs at 5 V at sample t, as a bit pattern (output k is bit k).
    uint32_t HighAt(size_t t) const
    {
        uint32_t bits = 0;
        for (size_t k = 0; k < taps.size(); ++k)
        {
            // Exact comparison: any level other than 0.5 counts as low. at() throws if the run
            // ended before sample t.
            bits |= taps[k]->samples.at(t) == 0.5f ? (1u << k) : 0u;
        }
        return bits;
    }

    ModuleTestBench bench;
    ug_logic_complex* module = nullptr;
    std::vector<SignalTap*> taps;
};
} // namespace

TEST(LogicCounters, RegisteredPinTables)
{
    const ExpectedPin clock{L"Clock", 0, DT_AUDIO, L"", L"", 0x1};
    const ExpectedPin reset{L"Reset", 0, DT_AUDIO, L"", L"", 0x1};
    auto outputs = [](int n)
    {
        static const wchar_t* names[] = {L"B0", L"B1", L"B2", L"B3", L"B4",
                                         L"B5", L"B6", L"B7", L"B8", L"B9"};
        std::vector<ExpectedPin> pins;
        for (int i = 0; i < n; ++i)
        {
            pins.push_back({names[i], 1, DT_AUDIO, L"", L"", 0});
        }
        return pins;
    };
    auto join = [](std::vector<ExpectedPin> a, const std::vector<ExpectedPin>& b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    ExpectRegisteredPins(L"Binary Counter", 0x1100, join({clock, reset}, outputs(8)));
    ExpectRegisteredPins(L"Decade Counter", 0x1100, join({clock, reset}, outputs(10)));
    // Input sits between Clock and Reset here, so a rig for the shift register takes clock, data,
    // reset.
    ExpectRegisteredPins(L"Shift Register", 0x1100,
                         join({clock, {L"Input", 0, DT_AUDIO, L"", L"", 0x1}, reset}, outputs(10)));
    // These list a single Out; a rig gets further steps by duplicating that pin.
    for (const wchar_t* id : {L"Step Counter", L"Step Counter2"})
    {
        ExpectRegisteredPins(id, 0x1100, {clock, reset, {L"Out", 1, DT_AUDIO, L"", L"", 0x8}});
    }
}

TEST(LogicCounters, StepCountersRunThroughTheirOutputsAndWrap)
{
    struct Case
    {
        const char* name;
        // A factory, so each case builds a fresh module; the pointer also serves to recognise a
        // case further down.
        ug_logic_complex* (*make)();
        // The sequence wraps after as many steps as there are extras: with 3, the outputs go
        // 0b010, 0b100, 0b001, and the fourth output pin stays low.
        int32_t extraOutputs; // beyond the pins the type lists
        bool streaming;
        std::vector<uint32_t> expected; // outputs high after each clock (sampled 2 after the edge)
    };
    const std::vector<int64_t> clocks = {100, 200, 300, 400};
    const Case cases[] = {
        {"three steps",
         []() -> ug_logic_complex* { return new ug_logic_counter; },
         3,
         false,
         {0b010, 0b100, 0b001, 0b010}},
        {"three steps, streaming clock",
         []() -> ug_logic_complex* { return new ug_logic_counter; },
         3,
         true,
         {0b010, 0b100, 0b001, 0b010}},
        {"one step stays",
         []() -> ug_logic_complex* { return new ug_logic_counter2; },
         1,
         false,
         {1, 1, 1, 1}},
        {"decade",
         []() -> ug_logic_complex* { return new ug_logic_decade; },
         0,
         false,
         {1u << 1, 1u << 2, 1u << 3, 1u << 4}},
        {"binary", []() -> ug_logic_complex* { return new ug_logic_Bin_Count; }, 0, false, {1, 2, 3, 4}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CounterRig rig(c.make(), c.extraOutputs, {Pulses(clocks), Level(0.0f)}, c.streaming);
        rig.bench.Run(500);
        // The binary counter, recognised by its factory at index 4, starts with all outputs low;
        // the others start with output 0 high. Keep that index in step when adding or moving
        // cases.
        EXPECT_EQ(rig.HighAt(50), c.make == cases[4].make ? 0u : 1u) << "step 0 shows from the start";
        for (size_t i = 0; i < clocks.size(); ++i)
        {
            const auto t = static_cast<size_t>(clocks[i]);
            EXPECT_EQ(rig.HighAt(t), c.expected[i]) << "the step lands on the edge's own sample " << t;
            // One sample before an edge the previous state must still show: sample 299 holds
            // expected[1]. The first edge has no predecessor, so sample 50 stands in.
            EXPECT_EQ(rig.HighAt(t - 1), i == 0 ? rig.HighAt(50) : c.expected[i - 1]);
        }
        for (SignalTap* tap : rig.taps)
        {
            // Holds for the streaming clock too: the outputs change by steps and never announce a
            // stream.
            EXPECT_EQ(tap->Count(UPlug::kStreaming), 0);
        }
    }
}

TEST(LogicCounters, ResetAndClockEdgeCases)
{
    struct Case
    {
        const char* name;
        // Built together with the table and handed to one rig, so each entry can be run only once.
        ug_logic_complex* module;
        std::vector<std::function<float(int64_t)>> inputs;
        size_t at;
        // In the last case the clocks at 50, 100 and 150 shift in 1, 1 and 0. The newest bit lands
        // on output 0, which gives 0b110.
        uint32_t expected;
    };
    auto both = Pulses({100});
    const Case cases[] = {
        // A clock high at sample 0 counts for the step and decade counters only.
        {"step counter, clock high at 0", new ug_logic_counter, {Level(0.5f), Level(0.0f)}, 10, 0b010},
        {"decade, clock high at 0", new ug_logic_decade, {Level(0.5f), Level(0.0f)}, 10, 0b10},
        {"step counter2, clock high at 0", new ug_logic_counter2, {Level(0.5f), Level(0.0f)}, 10, 0b001},
        {"binary, clock high at 0", new ug_logic_Bin_Count, {Level(0.5f), Level(0.0f)}, 10, 0},
        // Reset and clock rising together: reset wins.
        {"binary, reset with clock", new ug_logic_Bin_Count, {Pulses({50, 100}), both}, 110, 0},
        {"step, reset with clock", new ug_logic_counter, {Pulses({50, 100}), both}, 110, 0b001},
        // While reset stays high the clock is ignored.
        {"binary, reset held", new ug_logic_Bin_Count, {Pulses({50, 100, 150}), Level(0.5f)}, 200, 0},
        // An input between the thresholds never makes an edge.
        {"binary, clock at 2.5 V", new ug_logic_Bin_Count, {Level(0.25f), Level(0.0f)}, 200, 0},
        // Shift register: reset and clock together clear, then shift in the data bit.
        {"shift, reset with clock", new ug_logic_shift, {Pulses({50, 100}), Level(0.5f), both}, 110, 0b1},
        // Reset held high does not stop the shifting.
        {"shift, reset held",
         new ug_logic_shift,
         {Pulses({50, 100, 150}), Level(0.5f), Level(0.5f)},
         200,
         0b111},
        {"shift, data low then high",
         new ug_logic_shift,
         {Pulses({50, 100, 150}), [](int64_t t) { return t < 120 ? 0.5f : 0.0f; }, Level(0.0f)},
         200,
         0b110},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The decade lists all ten outputs and needs no extras. It is tested first so that a
        // module matching both casts still gets 0.
        const int32_t extra = dynamic_cast<ug_logic_decade*>(c.module)    ? 0
                              : dynamic_cast<ug_logic_counter*>(c.module) ? 3
                                                                          : 0;
        CounterRig rig(c.module, extra, c.inputs, false);
        rig.bench.Run(256);
        EXPECT_EQ(rig.HighAt(c.at), c.expected);
    }
}

TEST(LogicCounters, BinaryCounterShowsZeroAgainAfter256ClocksAndSleepsWhenStatic)
{
    std::vector<int64_t> clocks;
    for (int64_t i = 0; i < 256; ++i)
    {
        // Clocks at 10, 20, up to 2560, each five samples high and five low, so every one makes
        // its own edge.
        clocks.push_back(10 + 10 * i);
    }
    CounterRig rig(new ug_logic_Bin_Count, 0, {Pulses(clocks), Level(0.0f)}, false);
    // Runs 2563 samples, just enough for the last read below, at sample 2562.
    rig.bench.Run(10 + 10 * 255 + 3);
    // Sample 2553 follows the 255th clock at 2550, so all eight bits are set; the next clock
    // carries past the top bit and clears them.
    EXPECT_EQ(rig.HighAt(10 + 10 * 254 + 3), 255u);
    EXPECT_EQ(rig.HighAt(10 + 10 * 255 + 2), 0u);
    // Each output step is a one-shot, never a stream.
    EXPECT_EQ(rig.taps[0]->Count(UPlug::kStreaming), 0);
    // Output 0 toggles on every clock, hence 256 changes at least; the lower bound leaves room for
    // an announcement at the start.
    EXPECT_GE(rig.taps[0]->Count(UPlug::kOneShot), 256);
    // The last pulse ends at 2565 and nothing changes after it, so within these three blocks the
    // counter has to leave the run list.
    rig.bench.Run(3 * 64);
    EXPECT_FALSE(rig.module->IsInRunList());
}
