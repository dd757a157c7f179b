#include "modules/sources/ug_osc_sf.h"

#include "core/RiffChunkReader.h"
#include "platform/mfc/CFile.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace
{
// Installed by tools/setup-deps.sh (Debian package timgm6mb-soundfont).
const char* const kTimGm = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Normalised autocorrelation of x[from, from + length) with itself lag samples later.
double Correlation(const std::vector<float>& x, size_t from, size_t length, int lag)
{
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (size_t i = from; i < from + length; ++i)
    {
        const double a = x[i], b = x[i + size_t(lag)];
        xy += a * b;
        xx += a * a;
        yy += b * b;
    }
    return xy / std::sqrt(xx * yy + 1e-30);
}

// The period in samples: the lag with the strongest correlation between minLag and maxLag, refined by a
// parabola through its neighbours.
double Period(const std::vector<float>& x, size_t from, size_t length, int minLag, int maxLag)
{
    int best = minLag;
    for (int lag = minLag + 1; lag <= maxLag; ++lag)
    {
        if (Correlation(x, from, length, lag) > Correlation(x, from, length, best))
            best = lag;
    }
    const double a = Correlation(x, from, length, best - 1);
    const double b = Correlation(x, from, length, best);
    const double c = Correlation(x, from, length, best + 1);
    const double denominator = a - 2 * b + c;
    return best + (denominator != 0.0 ? 0.5 * (a - c) / denominator : 0.0);
}
} // namespace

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
        const double period = Period(out, 2048, 2048, int(expected * 0.8), int(expected * 1.25));
        EXPECT_NEAR(period, expected, expected * 0.01) << "measured " << rate / period << " Hz";
    }
}
