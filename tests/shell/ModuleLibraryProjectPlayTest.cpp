#include "shell/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace plugin_test;

namespace
{
constexpr float kRate = 44100.0f;
constexpr int32_t kBlock = 64;
constexpr int32_t kBlocks = 12; // past several periods of the tone, and past block ends

// Unwired inputs read their default voltage as the engine does: 10 V is 1.0.
float Volts(float v)
{
    return v * 0.1f;
}

// Two chains from one test tone, each ending at one of the container's audio outputs:
//   Left:  Tone -> Inverter -> Level Adj (x 5 V) -> Clipper (+1 V / -1.5 V) -> Rectifier -> Subtract (0.5 V)
//   Right: Tone -> Comparator (against 0 V, +-5 V out) -> NOT Gate -> Binary Counter (B0)
//          Tone -> Quantiser (2.5 V steps) -> Floor
//          Ring Modulator (Floor x B0)
std::vector<uint8_t> UtilityChainsProject()
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvUc";
    auto* top = writer.AddContainer(writer.Root(), L"Chains");
    auto* tone = writer.AddModule(top, L"1 KHz Tone", L"Tone");
    auto* inverter = writer.AddModule(top, L"Inverter", L"Inverter");
    auto* level = writer.AddModule(top, L"Level Adj", L"Level");
    auto* clipper = writer.AddModule(top, L"Clipper", L"Clipper");
    auto* rectifier = writer.AddModule(top, L"Rectifier", L"Rectifier");
    auto* subtract = writer.AddModule(top, L"Subtract", L"Subtract");
    auto* comparator = writer.AddModule(top, L"Comparator", L"Comparator");
    auto* notGate = writer.AddModule(top, L"NOT Gate", L"Not");
    auto* counter = writer.AddModule(top, L"Binary Counter", L"Counter");
    auto* quantiser = writer.AddModule(top, L"Quantiser", L"Quantiser");
    auto* floor = writer.AddModule(top, L"Floor", L"Floor");
    auto* ring = writer.AddModule(top, L"Ring Modulator", L"Ring");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto [leftOuter, left] = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Left");
    auto [rightOuter, right] = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Right");
    (void)leftOuter;
    (void)rightOuter;

    auto* toneOut = writer.PlugNamed(tone, L"Signal Out");
    writer.Connect(toneOut, writer.PlugNamed(inverter, L"Signal in"));
    writer.Connect(writer.PlugNamed(inverter, L"Signal Out"), writer.PlugNamed(level, L"Input 1"));
    writer.SetPlugDefault(writer.PlugNamed(level, L"Input 2"), L"5");
    writer.Connect(writer.PlugNamed(level, L"Output"), writer.PlugNamed(clipper, L"Signal In"));
    writer.SetPlugDefault(writer.PlugNamed(clipper, L"Hi Limit"), L"1");
    writer.SetPlugDefault(writer.PlugNamed(clipper, L"Lo Limit"), L"-1.5");
    writer.Connect(writer.PlugNamed(clipper, L"Signal Out"), writer.PlugNamed(rectifier, L"Signal in"));
    writer.Connect(writer.PlugNamed(rectifier, L"Signal Out"), writer.PlugNamed(subtract, L"Input 1"));
    writer.SetPlugDefault(writer.PlugNamed(subtract, L"Input 2"), L"0.5");
    writer.Connect(writer.PlugNamed(subtract, L"Output"), left);

    writer.Connect(toneOut, writer.PlugNamed(comparator, L"Input A"));
    writer.SetPlugDefault(writer.PlugNamed(comparator, L"Input B"), L"0");
    writer.Connect(writer.PlugNamed(comparator, L"Output"), writer.PlugNamed(notGate, L"Signal in"));
    writer.Connect(writer.PlugNamed(notGate, L"Signal Out"), writer.PlugNamed(counter, L"Clock"));
    writer.Connect(toneOut, writer.PlugNamed(quantiser, L"Signal In"));
    writer.SetPlugDefault(writer.PlugNamed(quantiser, L"Step Size"), L"2.5");
    writer.Connect(writer.PlugNamed(quantiser, L"Signal Out"), writer.PlugNamed(floor, L"Signal in"));
    writer.Connect(writer.PlugNamed(floor, L"Signal Out"), writer.PlugNamed(ring, L"Input 1"));
    writer.Connect(writer.PlugNamed(counter, L"B0"), writer.PlugNamed(ring, L"Input 2"));
    writer.Connect(writer.PlugNamed(ring, L"Output"), right);
    return writer.Write();
}

struct Expected
{
    std::vector<float> left;
    std::vector<float> right;
};

// What the modules' rules give for the tone's samples.
Expected Predict(const std::vector<float>& tone)
{
    Expected e;
    const float hi = Volts(1.0f);
    const float lo = Volts(-1.5f);
    const float step = Volts(2.5f);
    bool notHigh = false; // the NOT output, before the first sample
    uint32_t count = 0;
    for (size_t i = 0; i < tone.size(); ++i)
    {
        float x = -tone[i] * Volts(5.0f);
        x = x > hi ? hi : (x < lo ? lo : x);
        e.left.push_back(std::fabs(x) - Volts(0.5f));

        // The comparator's +-5 V is far outside the logic thresholds, so no hysteresis comes into play.
        const bool comparatorHigh = tone[i] > 0.0f;
        const bool nowHigh = !comparatorHigh;
        if (nowHigh && !notHigh && i > 0)
        {
            ++count;
        }
        notHigh = nowHigh;
        const float b0 = (count & 1u) != 0 ? 0.5f : 0.0f;
        // Nearest step, half-way up; then whole volts below.
        const float q = std::floor((tone[i] + step * 0.5f) / step) * step;
        const float wholeVolts = static_cast<float>(std::floor(static_cast<double>(q) * 10.0 + 1e-6)) * 0.1f;
        e.right.push_back(wholeVolts * b0);
    }
    return e;
}
} // namespace

TEST(ModuleLibraryProjectPlay, UtilityLogicAndMathChainsRenderWhatTheirRulesPredict)
{
    MessageBoxSink::Clear();
    BoundFile file(UtilityChainsProject());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    EXPECT_TRUE(MessageBoxSink::Messages().empty()) << "every module type loads";
    ASSERT_EQ(plugin->getAeffect()->numOutputs, 2);

    plugin->setSampleRate(kRate);
    plugin->setBlockSize(kBlock);
    plugin->resume();
    ASSERT_TRUE(plugin->IsActive());
    std::vector<float> left;
    std::vector<float> right;
    for (int32_t b = 0; b < kBlocks; ++b)
    {
        const auto block = plugin.Block(kBlock);
        left.insert(left.end(), block[0].begin(), block[0].end());
        right.insert(right.end(), block[1].begin(), block[1].end());
    }
    plugin->suspend();

    const Expected expected = Predict(ReferenceTone(left.size(), kRate));
    int32_t counterSteps = 0;
    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_EQ(left[i], expected.left[i]) << "left sample " << i;
        ASSERT_EQ(right[i], expected.right[i]) << "right sample " << i;
        counterSteps += i > 0 && (expected.right[i] != 0.0f) != (expected.right[i - 1] != 0.0f) ? 1 : 0;
    }
    // The fixture is only strong if the counter toggled and the clipper and quantiser both acted.
    EXPECT_GT(counterSteps, 4);
    EXPECT_NE(std::find(expected.left.begin(), expected.left.end(), Volts(1.0f) - Volts(0.5f)),
              expected.left.end());
    EXPECT_NE(std::find(expected.left.begin(), expected.left.end(), Volts(1.5f) - Volts(0.5f)),
              expected.left.end());
}
