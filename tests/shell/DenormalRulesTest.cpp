// The plug-in's input feeds a "Denormal Detector" (to the output) and a "Monitor" counting denormals:
// both take the same samples for denormals, the whole subnormal range of either sign.

#include "shell/PluginTestSupport.h"

#include "document/CContainer.h"
#include "document/writer/ProjectWriter.h"
#include "panel/Ctl_tty.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

using namespace plugin_test;

namespace
{
std::vector<uint8_t> DenormalProject()
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvDn";
    auto* top = writer.AddContainer(writer.Root(), L"Denormals");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto [outerIn, signal] = writer.PairContainerIo(top, io, 0, DT_AUDIO, L"Audio In");
    auto [outerOut, out] = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    (void)outerIn;
    (void)outerOut;
    auto* detector = writer.AddModule(top, L"Denormal Detector", L"Detector");
    auto* monitor = writer.AddModule(top, L"Monitor", L"Monitor");
    writer.SetPlugDefault(writer.PlugNamed(monitor, L"Disp Mode"), L"3");
    writer.SetPlugDefault(writer.PlugNamed(monitor, L"Print Time"), L"0.05");
    writer.SetPlugDefault(writer.PlugNamed(monitor, L"Print Input Stat Changes"), L"0");
    // One input plug feeds both modules, so a difference between their verdicts cannot come from
    // different samples.
    writer.Connect(signal, writer.PlugNamed(detector, L"Signal in"));
    writer.Connect(signal, writer.PlugNamed(monitor, L"Signal in"));
    writer.Connect(writer.PlugNamed(detector, L"Signal Out"), out);
    return writer.Write();
}
} // namespace

TEST(DenormalRules, TheDetectorAndTheMonitorTakeTheSameSamplesForDenormals)
{
    // A float is subnormal when its exponent bits are zero and its mantissa is not, whatever the
    // sign. 0x007FFFFF is the largest such pattern and 0x00800000 the smallest normal number; the
    // two zeros have an empty mantissa and do not count.
    const struct
    {
        uint32_t bits;
        bool denormal;
    } rows[] = {
        {0x00000001u, true},  {0x80000123u, true},  {0x00080000u, true}, // below 2^-129
        {0x00200000u, true},  {0x00400000u, true},  {0x007FFFFFu, true}, // from 2^-129 up
        {0x80400000u, true},  {0x00800000u, false}, {0x3F000000u, false},
        {0x00000000u, false}, {0x80000000u, false},
    };
    constexpr int32_t kFrames = 512;
    std::vector<float> input(kFrames, 0.0f);
    int32_t denormals = 0;
    // The 11 rows, 7 of them denormal, repeat through the block: 512 = 46 * 11 + 6, and the first
    // 6 rows are all denormal, so the count is 46 * 7 + 6 = 328.
    for (size_t i = 0; i < input.size(); ++i)
    {
        const auto& row = rows[i % std::size(rows)];
        input[i] = std::bit_cast<float>(row.bits);
        denormals += row.denormal ? 1 : 0;
    }

    BoundFile file(DenormalProject());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    plugin->setSampleRate(44100.0f);
    plugin->setBlockSize(kFrames);
    plugin->resume();
    std::vector<float> silence(kFrames, 0.0f);
    std::vector<float> out(kFrames, 0.0f);
    float* outputs[] = {out.data()};
    // The pattern is played once. The silent blocks after it add no denormals, so they let time
    // pass for the monitor while the expected count stays at 328.
    for (int32_t block = 0; block < 20; ++block)
    {
        float* inputs[] = {block == 0 ? input.data() : silence.data()};
        plugin->processReplacing(inputs, outputs, kFrames);
        if (block == 0)
        {
            for (size_t i = 0; i < out.size(); ++i)
            {
                const auto& row = rows[i % std::size(rows)];
                // The detector answers in the same frame, with 5 for a denormal and 0 for normal
                // numbers and zeros, so input and output share one index.
                ASSERT_EQ(out[i], row.denormal ? 5.0f : 0.0f)
                    << "sample " << i << " 0x" << std::hex << row.bits;
            }
        }
    }
    // The test runs the timer itself, as no host is there to do it, before it reads the console's
    // lines.
    plugin->App().OnTimer();
    auto* console =
        dynamic_cast<Ctl_tty*>(FindTitled(plugin->App().GetDocument()->GetTopContainer(), L"Monitor"));
    ASSERT_NE(console, nullptr);
    ASSERT_FALSE(console->Lines().empty());
    EXPECT_EQ(console->Lines().back(), std::to_wstring(denormals) + L" Denormals");
}
