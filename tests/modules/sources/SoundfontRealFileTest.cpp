/*
 * Plays a General MIDI piano from an installed sound bank through the oscillator and measures the
 * pitch of what comes out. The bank is read from disk, queried for its presets, set to bank 0 and
 * program 0, and published on a channel that two benches then share, one for each key. The test
 * skips itself where the bank is not installed.
 */
#include "modules/sources/ug_osc_sf.h"

#include "core/RiffChunkReader.h"
#include "platform/mfc/CFile.h"
#include "support/ModuleTestBench.h"
#include "support/PitchMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace pitch_measure;

TEST(SoundfontRealFile, GeneralMidiPianoLoadsAndPlaysItsNotesPitch)
{
    if (!std::filesystem::exists(kTimGm))
        GTEST_SKIP() << kTimGm << " is not installed (tools/setup-deps.sh installs it)";
    CFile disk;
    ASSERT_TRUE(disk.Open(L"/usr/share/sounds/sf2/TimGM6mb.sf2", CFile::modeRead));
    FileByteSource source(disk);
    std::shared_ptr<const SoundfontFile> file;
    std::string error;
    ASSERT_EQ(SoundfontFile::Read(source, file, error), 0) << error;
    EXPECT_EQ(file->Damage(), "") << "a sound bank is not taken for a damaged one";
    // Closed before any note plays, so the notes depend only on what Read put into the file
    // object.
    disk.Close();

    auto bank = std::make_unique<SoundfontBank>(file);
    EXPECT_EQ(bank->CheckPreset(0, 0), 0);
    EXPECT_FALSE(bank->CheckBank(0));
    EXPECT_FALSE(bank->CheckBank(128)); // the drum kits
    EXPECT_FALSE(bank->PresetName(0, 0).empty());
    bank->SetChannelBank(0, 0);
    bank->SetChannelProgram(0, 0);
    auto channel = std::make_shared<SoundfontBankChannel>();
    channel->Publish(std::move(bank));

    const float rate = 44100.0f;
    // Keys 57 (220 Hz) and 69 (440 Hz): 4 V and 5 V.
    for (const auto& [pitch, hz] : {std::pair{0.4f, 220.0}, std::pair{0.5f, 440.0}})
    {
        SCOPED_TRACE(hz);
        ModuleTestBench bench(rate, 256);
        auto& osc = bench.Add<ug_osc_sf>();
        osc.channel = channel;
        bench.Record(osc, L"Left (mono)");
        bench.SetInput(osc, L"Pitch", pitch);
        bench.SetInput(osc, L"Gate", 1.0f, 0);
        bench.Run(6144);
        const std::vector<float> out = bench.Output(osc, L"Left (mono)");
        const double expected = rate / hz;
        // At 440 Hz the expected period is 44100 / 440 = 100.2 samples and the bounds are 80 and
        // 125, which leaves out the double period of 200.
        const double period = Period(out, 2048, 2048, int(expected * 0.8), int(expected * 1.25));
        EXPECT_NEAR(period, expected, expected * 0.01) << "measured " << rate / period << " Hz";
    }
}
