#include "modules/midi_logic/ug_logic_gate.h"

#include "modules/SignalTestModules.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

enum class Gate
{
    And,
    Nand,
    Or,
    Nor,
    Xor
};

ug_logic_gate& AddGate(ModuleTestBench& bench, Gate gate)
{
    switch (gate)
    {
        case Gate::And:
            return bench.Add<ug_logic_AND>();
        case Gate::Nand:
            return bench.Add<ug_logic_NAND>();
        case Gate::Or:
            return bench.Add<ug_logic_OR>();
        case Gate::Nor:
            return bench.Add<ug_logic_NOR>();
        case Gate::Xor:
            break;
    }
    return bench.Add<ug_logic_XOR>();
}

// A gate with one input per generator, each fed by its own source, and a tap on the output.
struct GateRig
{
    GateRig(Gate gate, std::vector<std::function<float(int64_t)>> inputs, bool streaming, int32_t block = 64)
        : bench(44100.0f, block)
    {
        module = &AddGate(bench, gate);
        for (size_t i = 0; i < inputs.size(); ++i)
        {
            AddDuplicatePin(*module, UPlug::kInput, ug_logic_gate::kFirstInput);
        }
        module->UpdateAudioBuffers();
        for (size_t i = 0; i < inputs.size(); ++i)
        {
            auto& source = bench.Add<SignalSource>(inputs[i], streaming);
            bench.Connect(source.pins[0], module->pins[i + 1]);
        }
        tap = &bench.Add<SignalTap>();
        bench.Connect(module->pins[ug_logic_gate::kOutput], tap->pins[0]);
    }

    ModuleTestBench bench;
    ug_logic_gate* module = nullptr;
    SignalTap* tap = nullptr;
};

std::function<float(int64_t)> Constant(float v)
{
    return [v](int64_t) { return v; };
}
} // namespace

TEST(LogicGates, RegisteredWithOutputFirstAndOneDuplicatingInput)
{
    for (const wchar_t* id : {L"AND Gate", L"NAND Gate", L"OR Gate", L"NOR Gate", L"XOR Gate"})
    {
        SCOPED_TRACE(std::wstring(id).size());
        ExpectRegisteredPins(
            id, 0x1100, {{L"Output", 1, DT_AUDIO, L"", L"", 0}, {L"Input", 0, DT_AUDIO, L"", L"", 0x49}});
    }
}

TEST(LogicGates, TruthTablesOverStaticInputs)
{
    struct Case
    {
        Gate gate;
        std::vector<float> inputs;
        float expected;
    };
    const Case cases[] = {
        {Gate::And, {0.5f, 0.5f}, 0.5f},
        {Gate::And, {0.5f, 0.0f}, 0.0f},
        {Gate::And, {}, 0.5f},
        {Gate::Nand, {0.5f, 0.5f}, 0.0f},
        {Gate::Nand, {0.0f, 0.5f}, 0.5f},
        {Gate::Nand, {}, 0.0f},
        {Gate::Or, {0.0f, 0.0f}, 0.0f},
        {Gate::Or, {0.0f, 0.5f}, 0.5f},
        {Gate::Or, {}, 0.0f},
        {Gate::Nor, {0.0f, 0.0f}, 0.5f},
        {Gate::Nor, {0.5f, 0.0f}, 0.0f},
        {Gate::Nor, {}, 0.5f},
        {Gate::Xor, {0.5f, 0.5f, 0.5f}, 0.5f},
        {Gate::Xor, {0.5f, 0.5f}, 0.0f},
        {Gate::Xor, {}, 0.0f},
        // Hysteresis from the low start: exactly 1/3 stays low, anything above goes high.
        {Gate::Or, {1.0f / 3.0f}, 0.0f},
        {Gate::Or, {0.34f}, 0.5f},
        {Gate::Or, {kNaN}, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.gate));
        SCOPED_TRACE(c.inputs.size());
        std::vector<std::function<float(int64_t)>> inputs;
        for (float v : c.inputs)
        {
            inputs.push_back(Constant(v));
        }
        GateRig rig(c.gate, inputs, false);
        rig.bench.Run(256);
        ASSERT_EQ(rig.tap->samples.size(), 256u);
        EXPECT_EQ(rig.tap->samples.back(), c.expected);
        EXPECT_EQ(rig.tap->Count(UPlug::kStreaming), 0);
    }
}

TEST(LogicGates, HysteresisEdgesAndNotANumberKeepTheInputBit)
{
    // One streaming input into an OR: the output follows the input's bit.
    struct Step
    {
        int64_t from;
        float value;
        float expected;
    };
    const std::vector<Step> steps = {
        {0, 0.5f, 0.5f},         // high
        {10, 1.0f / 6.0f, 0.5f}, // exactly 1/6 does not re-arm low
        {20, kNaN, 0.5f},        // not a number: unchanged
        {30, 0.1f, 0.0f},        // below 1/6: low
        {40, 1.0f / 3.0f, 0.0f}, // exactly 1/3 stays low
        {50, kNaN, 0.0f},        // unchanged
        {60, 0.3334f, 0.5f},     // above 1/3: high
    };
    auto input = [steps](int64_t t)
    {
        float v = 0.0f;
        for (const Step& s : steps)
        {
            if (t >= s.from)
            {
                v = s.value;
            }
        }
        return v;
    };
    GateRig rig(Gate::Or, {input}, true);
    rig.bench.Run(70);
    for (const Step& s : steps)
    {
        for (int64_t t = s.from; t < s.from + 10; ++t)
        {
            ASSERT_EQ(rig.tap->samples[static_cast<size_t>(t)], s.expected) << "sample " << t;
        }
    }
    // Start (0 V at open), then 5 V at 0, 0 V at 30, 5 V at 60: one-shots only, on the exact samples.
    std::vector<int64_t> times;
    for (const auto& c : rig.tap->changes)
    {
        EXPECT_EQ(c.state, UPlug::kOneShot);
        times.push_back(c.time);
    }
    EXPECT_EQ(times, (std::vector<int64_t>{0, 30, 60}));
}

TEST(LogicGates, InputsCrossingAtOneSampleEvaluateOnce)
{
    // XOR whose two inputs swap at sample 100: nothing to announce there. AND whose inputs rise
    // together at 100: one announcement.
    auto a = [](int64_t t) { return t < 100 ? 0.5f : 0.0f; };
    auto b = [](int64_t t) { return t < 100 ? 0.0f : 0.5f; };
    GateRig swapped(Gate::Xor, {a, b}, false);
    swapped.bench.Run(300);
    // The open's 0 V and the first sample's 5 V fall on sample 0: one announcement there, none later.
    ASSERT_EQ(swapped.tap->changes.size(), 1u);
    EXPECT_EQ(swapped.tap->changes.back().time, 0);
    for (size_t t = 0; t < 300; ++t)
    {
        ASSERT_EQ(swapped.tap->samples[t], 0.5f) << t;
    }

    auto rise = [](int64_t t) { return t < 100 ? 0.0f : 0.5f; };
    GateRig together(Gate::And, {rise, rise}, false);
    together.bench.Run(300);
    ASSERT_EQ(together.tap->changes.size(), 2u);
    EXPECT_EQ(together.tap->changes[0].time, 0); // the first evaluation announces 0 V
    EXPECT_EQ(together.tap->changes[1].time, 100);
    EXPECT_EQ(together.tap->samples[99], 0.0f);
    EXPECT_EQ(together.tap->samples[100], 0.5f);
}

TEST(LogicGates, SleepsOneBlockAfterTheLastOutputChangeNotAfterAnUnchangedOne)
{
    const int32_t block = 64;
    // OR: input 1 rises at 10 (output change), input 2 rises at 200 (no output change).
    auto first = [](int64_t t) { return t < 10 ? 0.0f : 0.5f; };
    auto second = [](int64_t t) { return t < 200 ? 0.0f : 0.5f; };
    GateRig rig(Gate::Or, {first, second}, false, block);
    rig.bench.Run(2 * block);
    EXPECT_TRUE(rig.module->IsInRunList()) << "a whole block of the new level is written first";
    rig.bench.Run(block);
    EXPECT_FALSE(rig.module->IsInRunList()) << "asleep one block after the change at 10";
    rig.bench.Run(200 - 3 * block);
    // The event at 200 wakes it; the unchanged output does not restart the countdown.
    rig.bench.Run(2 * block);
    EXPECT_FALSE(rig.module->IsInRunList());
    EXPECT_EQ(rig.tap->samples.back(), 0.5f);
    EXPECT_EQ(rig.tap->changes.size(), 2u);
}
