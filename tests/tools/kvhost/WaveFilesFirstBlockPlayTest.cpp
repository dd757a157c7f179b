// Wave files in the first block of a render by the command-line host, offline and paced as a real-time
// host: a "Wave Player" started by its default gate sounds from the first frame at any block size, and a
// "Wave Recorder" whose file cannot be made stops the engine after the first block in every run.

#include "PlayTestSupport.h"
#include "WavePlayerProject.h"
#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "document/writer/ProjectWriter.h"
#include "modules/samples_io/WaveTestFiles.h"
#include "platform/win32/CodePages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace play_test;

// One plug-in file is rendered six times, two pacings by three block sizes, and each time the
// first 1000 output frames are compared one by one with the samples written here, so a late start
// shows as a silent or shifted beginning.
TEST(WaveFilesFirstBlockPlay, APlayersFileSoundsFromTheFirstFrameOfTheRender)
{
    PlayFolder folder("kv-first-frame-");
    std::vector<float> values(1000);
    // The cast to int comes before the subtraction because i % 61 is unsigned and would wrap for
    // remainders below 30. The value nearest zero is -1/64 + 0.01 = -0.0056, and even half of that
    // is well outside the 1e-4 tolerance, so silence cannot match.
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(static_cast<int>(i % 61) - 30) / 64.0f + 0.01f; // never 0
    wavetest::WriteBytes(folder.path / "take.wav", wavetest::WaveFile(values, 1, 44100, 1, 16));
    const std::string plugin = (folder.path / "Player.so").string();
    ASSERT_TRUE(WritePluginWithProject(
        WavePlayerProject(L"KvFf", Utf8ToWString((folder.path / "take.wav").string()), {L"Out"}), plugin));
    for (const bool realtime : {false, true})
    {
        for (const char* block : {"64", "512", "2048"})
        {
            SCOPED_TRACE(std::string(realtime ? "real time" : "offline") + ", blocks of " + block);
            const auto out = folder.path / "out.wav";
            std::vector<std::string> arguments = {plugin, "-q",        "--rate", "44100", "--block",
                                                  block,  "--seconds", "0.1",    "-o",    out.string()};
            if (realtime)
                arguments.push_back("--realtime");
            int status = -1;
            const std::string printed = RunHost(arguments, folder.path / "stdout.txt", status);
            // The exit status is checked before the file is read, since each run writes to the
            // same out.wav and one left by the previous run could be taken for this one's.
            ASSERT_TRUE(ExitedCleanly(status)) << printed;
            const auto channels = ReadFloatWav(out);
            ASSERT_FALSE(channels.empty());
            // 0.1 s at 44100 Hz is 4410 frames, more than the 1000 compared; the check also keeps
            // the indexing below in range.
            ASSERT_GE(channels[0].size(), values.size());
            for (size_t t = 0; t < values.size(); ++t)
                ASSERT_NEAR(channels[0][t], 0.5f * values[t], 1e-4f) << "frame " << t;
        }
    }
}

TEST(WaveFilesFirstBlockPlay, ATakeThatCannotBeMadeStopsTheRenderAfterTheFirstBlock)
{
    PlayFolder folder("kv-first-take-");
    // The parent folder is never created, which is what makes opening the take fail.
    const std::wstring takePath = Utf8ToWString((folder.path / "no such folder" / "take.wav").string());
    RunLoadTimeRegistrations();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvFt";
    auto* top = writer.AddContainer(writer.Root(), L"Take");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto out = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Out");
    auto* tone = writer.AddModule(top, L"1 KHz Tone", L"Tone");
    auto* recorder = writer.AddModule(top, L"Wave Recorder", L"Recorder");
    writer.SetPlugDefault(writer.PlugNamed(recorder, L"File Name"), takePath);
    writer.Connect(writer.PlugNamed(tone, L"Signal Out"), writer.PlugNamed(recorder, L"Left (Mono)"));
    // The tone also goes straight to the plug-in's output, so the rendered file shows how long the
    // engine ran without relying on the recorder for sound.
    writer.Connect(writer.PlugNamed(tone, L"Signal Out"), out.second);
    const std::string plugin = (folder.path / "Take.so").string();
    ASSERT_TRUE(WritePluginWithProject(writer.Write(), plugin));
    // The same frame every time: three offline renders and one paced in real time.
    for (const bool realtime : {false, false, false, true})
    {
        SCOPED_TRACE(realtime ? "real time" : "offline");
        const auto rendered = folder.path / "out.wav";
        std::vector<std::string> arguments = {plugin, "-q",        "--rate", "44100", "--block",
                                              "512",  "--seconds", "0.2",    "-o",    rendered.string()};
        if (realtime)
            arguments.push_back("--realtime");
        int status = -1;
        const std::string printed = RunHostWithMessages(arguments, folder.path / "printed.txt", status);
        ASSERT_TRUE(ExitedCleanly(status)) << printed;
        EXPECT_NE(printed.find("File open error : "), std::string::npos) << printed;
        const auto channels = ReadFloatWav(rendered);
        ASSERT_FALSE(channels.empty());
        // Stays -1 if the whole render is silent, which fails the comparison below as well.
        int64_t last = -1;
        for (size_t t = 0; t < channels[0].size(); ++t)
            if (channels[0][t] != 0.0f)
                last = static_cast<int64_t>(t);
        // With blocks of 512 the first block is frames 0 to 511. The 1 kHz tone is far from a zero
        // crossing at frame 511 (about 11.61 cycles in), so its last sample there counts as sound.
        EXPECT_EQ(last, 511);
    }
}
