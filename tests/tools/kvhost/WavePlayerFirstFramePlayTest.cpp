// A "Wave Player" started by its default gate, rendered by the command-line host offline and paced as a
// real-time host at several block sizes: the file sounds from the first frame of the render.

#include "PlayTestSupport.h"
#include "WavePlayerProject.h"
#include "modules/samples_io/WaveTestFiles.h"
#include "platform/win32/CodePages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace play_test;

TEST(WavePlayerFirstFramePlay, TheFileSoundsFromTheFirstFrameOfTheRender)
{
    PlayFolder folder("kv-first-frame-");
    std::vector<float> values(1000);
    // Neighbouring values differ by at least 1/64, or 0.0078 once halved, so playback shifted by a
    // single frame already fails the 1e-4 comparison.
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(static_cast<int>(i % 61) - 30) / 64.0f + 0.01f; // never 0
    wavetest::WriteBytes(folder.path / "take.wav", wavetest::WaveFile(values, 1, 44100, 1, 16));
    const std::string plugin = (folder.path / "Player.so").string();
    ASSERT_TRUE(WritePluginWithProject(
        WavePlayerProject(L"KvFf", Utf8ToWString((folder.path / "take.wav").string()), {L"Out"}), plugin));
    for (const bool realtime : {false, true})
    {
        // The 1000 samples span sixteen blocks of 64, two of 512 or part of one of 2048. The
        // pattern repeats every 61 frames, which divides none of these sizes, so a start one block
        // late would not line up with it.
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
            // A failed run ends the test here with the host's own output as the message, before an
            // out.wav from an earlier pass can be read.
            ASSERT_TRUE(ExitedCleanly(status)) << printed;
            const auto channels = ReadFloatWav(out);
            ASSERT_FALSE(channels.empty());
            ASSERT_GE(channels[0].size(), values.size());
            // The output is expected at half the file's level; the tolerance is wider than a
            // 16-bit step of 1/32768, about 3.1e-5.
            for (size_t t = 0; t < values.size(); ++t)
                ASSERT_NEAR(channels[0][t], 0.5f * values[t], 1e-4f) << "frame " << t;
        }
    }
}
