// "Soundfont Player" with a real SoundFont from disk, played from a Standard MIDI File through the
// plug-in by the command-line host.

#include "PlayTestSupport.h"
#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "document/writer/ProjectWriter.h"
#include "shell/LoadTimeRegistrations.h"
#include "shell/SoundfontLevelPresets.h"
#include "shell/SoundfontListsProject.h"
#include "support/ModulePlaces.h"
#include "support/PitchMeasure.h"
#include "support/SoundfontPlayerProject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace pitch_measure;
using namespace play_test;

namespace
{
constexpr int kRate = 48000;
constexpr int kSamplesPerTick = 50; // 480 ticks a quarter at 120 bpm: 1/960 s
// A3 (220 Hz) from 25 ms, then A4 (440 Hz) from 125 ms.
constexpr int kFirstNoteTick = 24;
constexpr int kSecondNoteTick = 120;

std::vector<uint8_t> PlayerProject(const std::wstring& fileName)
{
    return SoundfontPlayerProject(fileName, L"KvSf", L"Piano");
}

double Peak(const std::vector<float>& x)
{
    double peak = 0.0;
    for (float v : x)
        peak = std::max(peak, double(std::fabs(v)));
    return peak;
}

const std::vector<FileEvent> kTwoNotes = {{kFirstNoteTick, {0x90, 57, 100}},
                                          {kSecondNoteTick, {0x80, 57, 0}},
                                          {kSecondNoteTick, {0x90, 69, 100}},
                                          {240, {0x80, 69, 0}}};

// `more` goes on the host's command line after the render's own options.
std::vector<float> Render(const std::vector<uint8_t>& project, PlayFolder& folder, int& status,
                          const std::vector<FileEvent>& notes = kTwoNotes,
                          const std::vector<std::string>& more = {})
{
    const std::string plugin = (folder.path / "Piano.so").string();
    EXPECT_TRUE(WritePluginWithProject(project, plugin));
    WriteBytes(folder.path / "notes.mid", StandardMidiFile(notes));
    std::vector<std::string> arguments = {plugin,    "--midi", (folder.path / "notes.mid").string(),
                                          "-q",      "--rate", std::to_string(kRate),
                                          "--block", "256",    "--seconds",
                                          "0.2",     "-o",     (folder.path / "take.wav").string()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    RunHost(arguments, folder.path / "stdout.txt", status);
    const auto channels = ReadFloatWav(folder.path / "take.wav");
    return channels.empty() ? std::vector<float>() : channels[0];
}
} // namespace

TEST(SoundfontPlay, PianoNotesFromADiskSoundfontSoundAtTheirPitch)
{
    if (!std::filesystem::exists(kTimGm))
        GTEST_SKIP() << kTimGm << " is not installed (tools/setup-deps.sh installs it)";
    PlayFolder folder("kv-sf-play-");
    int status = -1;
    const std::vector<float> out =
        Render(PlayerProject(std::wstring(kTimGm, kTimGm + std::strlen(kTimGm))), folder, status);
    ASSERT_TRUE(ExitedCleanly(status));
    ASSERT_GE(out.size(), size_t(0.2 * kRate));
    EXPECT_GT(Peak(out), 0.01) << "the piano sounds";

    // Past each note's attack: 48000 / 220 = 218.2 and 48000 / 440 = 109.1 samples a period, within 1 %;
    // the lag ranges exclude the neighbouring octaves.
    const size_t firstNote = size_t(kFirstNoteTick * kSamplesPerTick);
    const size_t secondNote = size_t(kSecondNoteTick * kSamplesPerTick);
    const double low = Period(out, firstNote + 1200, 2048, 160, 300);
    const double high = Period(out, secondNote + 1200, 2048, 80, 150);
    EXPECT_NEAR(low, kRate / 220.0, kRate / 220.0 * 0.01);
    EXPECT_NEAR(high, kRate / 440.0, kRate / 440.0 * 0.01);
}

// The bank is loaded while the graph is built; a note at the render's first sample sounds on through
// the whole render instead of ending when the engine hears of that load.
TEST(SoundfontPlay, ANoteAtTheFirstSampleSoundsItsWholeLength)
{
    if (!std::filesystem::exists(kTimGm))
        GTEST_SKIP() << kTimGm << " is not installed (tools/setup-deps.sh installs it)";
    PlayFolder folder("kv-sf-first-");
    int status = -1;
    const std::vector<float> out = Render(PlayerProject(std::wstring(kTimGm, kTimGm + std::strlen(kTimGm))),
                                          folder, status, {{0, {0x90, 57, 100}}, {960, {0x80, 57, 0}}});
    ASSERT_TRUE(ExitedCleanly(status));
    ASSERT_GE(out.size(), size_t(0.2 * kRate));
    for (size_t from = 0; from + 1200 <= size_t(0.2 * kRate); from += 1200)
    {
        const std::vector<float> window(out.begin() + std::ptrdiff_t(from),
                                        out.begin() + std::ptrdiff_t(from + 1200));
        EXPECT_GT(Peak(window), 0.005) << "silent from sample " << from;
    }
}

// A per-voice "Soundfont Oscillator" playing the level font, its "File Name" `fileName`.
std::vector<uint8_t> OscillatorProject(const std::wstring& fileName)
{
    return module_places::PlacedProject(
        module_places::Place::PerVoiceClone,
        [fileName](module_places::Site& site)
        {
            site.writer.AddEmbeddedFile(L"levels.sf2",
                                        soundfont_levels::LevelFont(4000, 1000, 3000, {{54, 3}}));
            plugin_test::AddSoundfontOscillator(site, fileName, false);
        },
        L"KvSc");
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The host saves its state from a project whose oscillator holds bank 2, program 7 and loads it into the
// same plug-in bound with the oscillator's file alone: the note plays bank 2's preset, and the state saved
// from that run is the one loaded.
TEST(SoundfontPlay, AStateChunkCarriesTheOscillatorsSelectionIntoAnotherRun)
{
    using soundfont_levels::kHigh;
    using soundfont_levels::kLow;
    using soundfont_levels::LevelOf;
    PlayFolder folder("kv-sf-chunk-");
    const std::filesystem::path saved = folder.path / "saved.bin";
    const std::filesystem::path again = folder.path / "again.bin";
    const std::vector<FileEvent> note = {{0, {0x90, 69, 100}}, {192, {0x80, 69, 0}}};
    const struct
    {
        std::wstring fileName;
        std::vector<std::string> more;
        const soundfont_levels::Preset& plays;
        const char* how;
    } runs[] = {
        {soundfont_levels::StoredSelection(L"levels.sf2", kHigh),
         {"--save-chunk", saved.string()},
         kHigh,
         "the project's selection"},
        {L"levels.sf2", {}, kLow, "the file alone"},
        {L"levels.sf2",
         {"--load-chunk", saved.string(), "--save-chunk", again.string()},
         kHigh,
         "the file alone, given the saved state"},
        {L"levels.sf2",
         {"--load-chunk", saved.string(), "--realtime"},
         kHigh,
         "the file alone, given the saved state by a real-time host"},
    };
    for (const auto& run : runs)
    {
        SCOPED_TRACE(run.how);
        int status = -1;
        const std::vector<float> out =
            Render(OscillatorProject(run.fileName), folder, status, note, run.more);
        ASSERT_TRUE(ExitedCleanly(status));
        EXPECT_NEAR(Peak(out), LevelOf(run.plays), LevelOf(run.plays) * 0.1f)
            << "the note plays " << run.plays.name;
    }
    const std::vector<uint8_t> first = ReadAll(saved);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(ReadAll(again) == first) << "the state saved again is the one loaded";
}

TEST(SoundfontPlay, AMissingSoundfontPlaysSilenceWithoutFailing)
{
    PlayFolder folder("kv-sf-missing-");
    int status = -1;
    const std::vector<float> out = Render(PlayerProject(L"no-such-font.sf2"), folder, status);
    ASSERT_TRUE(ExitedCleanly(status));
    ASSERT_GE(out.size(), size_t(0.2 * kRate));
    EXPECT_EQ(Peak(out), 0.0);
}
