/*
 * Plays one tone through two waveshaper modules in one project and compares each rendered sample
 * with a curve computed here. The project gives each shaper its own output channel, and rendering
 * joins the blocks into one buffer per channel. The expected values come from a reference tone of
 * the same length and rate, read through a model of the shapers' table.
 */
#include "shell/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace plugin_test;

namespace
{
constexpr float kRate = 44100.0f;
constexpr int32_t kBlock = 64;
constexpr int32_t kBlocks = 8;

// Tone -> WaveShaper2 -> Left and Tone -> WaveShaper -> Right, each with the curve of its type's default.
std::vector<uint8_t> ShaperProject()
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvWs";
    auto* top = writer.AddContainer(writer.Root(), L"Shapers");
    auto* tone = writer.AddModule(top, L"1 KHz Tone", L"Tone");
    auto* formulaShaper = writer.AddModule(top, L"WaveShaper2", L"Formula");
    auto* pointShaper = writer.AddModule(top, L"WaveShaper", L"Points");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    // Left is paired before Right, and the render reads them back in that order as channels 0 and
    // 1.
    auto left = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Left").second;
    auto right = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Right").second;
    auto* toneOut = writer.PlugNamed(tone, L"Signal Out");
    writer.Connect(toneOut, writer.PlugNamed(formulaShaper, L"Signal In"));
    writer.Connect(toneOut, writer.PlugNamed(pointShaper, L"Signal In"));
    writer.Connect(writer.PlugNamed(formulaShaper, L"Signal Out"), left);
    writer.Connect(writer.PlugNamed(pointShaper, L"Signal Out"), right);
    return writer.Write();
}

struct Rendered
{
    std::vector<float> left;
    std::vector<float> right;
};

Rendered Render(const std::vector<uint8_t>& project)
{
    Rendered r;
    MessageBoxSink::Clear();
    BoundFile file(project);
    PluginUnderTest plugin(file);
    EXPECT_NE(plugin.Get(), nullptr);
    // The expectation above does not stop the function, so it returns empty buffers here and the
    // caller's size check ends the test.
    if (!plugin.Get())
    {
        return r;
    }
    EXPECT_TRUE(MessageBoxSink::Messages().empty()) << "both shaper types load";
    plugin->setSampleRate(kRate);
    plugin->setBlockSize(kBlock);
    plugin->resume();
    for (int32_t b = 0; b < kBlocks; ++b)
    {
        const auto block = plugin.Block(kBlock);
        r.left.insert(r.left.end(), block[0].begin(), block[0].end());
        r.right.insert(r.right.end(), block[1].begin(), block[1].end());
    }
    plugin->suspend();
    return r;
}

// The table's reading of a curve given in volts: linear between entries i / 512 - 0.5 (signal units).
float Interpolated(double (*curve)(double volts), float input)
{
    // Inputs beyond -0.5 to 0.5 are held at the table's ends. An input of 0.25 gives 0.75 * 512 =
    // 384, which is 2.5 volts.
    const double p = std::min(std::max(static_cast<double>(input) + 0.5, 0.0), 1.0) * 512.0;
    // Capped at 511 so that entry i + 1 is at most 512: at p = 512 the fraction is 1 and the last
    // entry is returned whole.
    const int32_t i = std::min(static_cast<int32_t>(p), 511);
    // One signal unit is ten volts, hence the 10 going into the curve and the 0.1 coming out.
    auto entry = [curve](int32_t k) { return 0.1 * curve((k / 512.0 - 0.5) * 10.0); };
    return static_cast<float>(entry(i) + (entry(i + 1) - entry(i)) * (p - i));
}
} // namespace

TEST(WaveShaperProjectPlay, ShapersInAProjectRenderTheirDefaultCurvesOverATone)
{
    const Rendered r = Render(ShaperProject());
    // Must be fatal, as the loop below indexes the buffers by the tone's length.
    ASSERT_EQ(r.left.size(), size_t{kBlock * kBlocks});
    const std::vector<float> tone = ReferenceTone(r.left.size(), kRate);
    auto sine = [](double v) { return 5.0 * std::sin(v / M_PI); };
    auto identity = [](double v) { return v; };
    for (size_t i = 0; i < tone.size(); ++i)
    {
        ASSERT_NEAR(r.left[i], Interpolated(sine, tone[i]), 1e-6) << "left sample " << i;
        ASSERT_NEAR(r.right[i], Interpolated(identity, tone[i]), 1e-6) << "right sample " << i;
        // Interpolating a straight line gives the input back, so this also fails if the tone
        // leaves the table's range and is clamped.
        ASSERT_NEAR(r.right[i], tone[i], 1e-6) << "right sample " << i;
    }
}
