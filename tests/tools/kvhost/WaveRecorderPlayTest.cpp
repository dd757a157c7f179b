// "Wave Recorder" in a plug-in rendered by the command-line host as fast as it can run: the host says it
// renders offline, so the take keeps every frame however far the writer falls behind.

#include "PlayTestSupport.h"
#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "document/writer/ProjectWriter.h"
#include "platform/win32/CodePages.h"
#include "shell/LoadTimeRegistrations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

using namespace play_test;

namespace
{
constexpr int kRate = 44100;
constexpr int kSeconds = 30;

// "1 KHz Tone" into both inputs of a stereo float "Wave Recorder" writing to a typed absolute path.
std::vector<uint8_t> RecorderProject(const std::wstring& takePath)
{
    RunLoadTimeRegistrations();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvWr";
    auto* top = writer.AddContainer(writer.Root(), L"Take");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto audioOut = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Left");
    auto* tone = writer.AddModule(top, L"1 KHz Tone", L"Tone");
    auto* recorder = writer.AddModule(top, L"Wave Recorder", L"Recorder");
    writer.SetPlugDefault(writer.PlugNamed(recorder, L"File Name"), takePath);
    writer.SetPlugDefault(writer.PlugNamed(recorder, L"Format"), L"1");
    writer.SetPlugDefault(writer.PlugNamed(recorder, L"Time Limit"), std::to_wstring(kSeconds));
    writer.Connect(writer.PlugNamed(tone, L"Signal Out"), writer.PlugNamed(recorder, L"Left (Mono)"));
    writer.Connect(writer.PlugNamed(tone, L"Signal Out"), writer.PlugNamed(recorder, L"Right"));
    writer.Connect(writer.PlugNamed(tone, L"Signal Out"), audioOut.second);
    return writer.Write();
}
} // namespace

TEST(WaveRecorderPlay, ThirtySecondOfflineTakeKeepsEveryFrame)
{
    PlayFolder folder("kv-recorder-play-");
    const std::filesystem::path take = folder.path / "take.wav";
    const std::string plugin = (folder.path / "Recorder.so").string();
    ASSERT_TRUE(WritePluginWithProject(RecorderProject(Utf8ToWString(take.string())), plugin));
    int status = -1;
    const std::string printed =
        RunHost({plugin, "-q", "--rate", std::to_string(kRate), "--block", "512", "--seconds",
                 std::to_string(kSeconds + 1), "-o", (folder.path / "out.wav").string()},
                folder.path / "stdout.txt", status);
    ASSERT_TRUE(ExitedCleanly(status)) << printed;
    EXPECT_EQ(printed.find("not recorded"), std::string::npos) << printed;

    const auto channels = ReadFloatWav(take);
    ASSERT_EQ(channels.size(), 2u);
    ASSERT_EQ(channels[0].size(), size_t(kSeconds) * kRate);
    // The tone as the module computes it, sample for sample.
    float phase = 0.0f;
    const float increment = 6283.1855f / float(kRate);
    for (size_t i = 0; i < channels[0].size(); ++i)
    {
        phase += increment;
        const float expected = 0.5f * std::sin(phase);
        if (phase > 6.283185307179586)
            phase -= 6.2831855f;
        ASSERT_EQ(channels[0][i], expected) << i;
        ASSERT_EQ(channels[1][i], expected) << i;
    }
}
