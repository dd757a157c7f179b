// A "Soundfont Oscillator" with drop-down lists wired to its "Bank" and "Patch" pins, alone, cloned per
// voice and in a voice container: a bank the host chooses on a thread other than the GUI thread, right
// at the start or between blocks that run on the host's audio thread, plays from the next note on, in
// the bank's first playable preset, while the GUI timer stands still; until then the old preset plays.
// No note is ever silent. The panel and the host's displays name the choice once the GUI ticks. A
// "Soundfont Player" with the same lists takes the same road.
// Each preset plays a short constant sample of its own level, so the level of a note names its preset.

#include "shell/HandTick.h"
#include "shell/SoundfontFixture.h"
#include "shell/SoundfontLevelPresets.h"
#include "shell/SoundfontListsProject.h"

#include "document/CContainer.h"
#include "document/Ctl_Soundfont_base.h"
#include "document/writer/ProjectWriter.h"
#include "gui/Skins.h"
#include "support/ModulePlaces.h"
#include "support/ModuleSearch.h"
#include "support/SoundfontWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace soundfont_choice_threads
{
using namespace module_places;
using namespace plugin_test;
using namespace soundfont_levels;

// Unlooped samples of 400 frames: a note ends within the block after its first, so notes never overlap.
sf2_writer::Bytes ShortLevelFont()
{
    return LevelFont(400, 100, 300);
}

PutModule OscillatorWithLists()
{
    return [](Site& site)
    {
        site.writer.AddEmbeddedFile(L"levels.sf2", ShortLevelFont());
        AddSoundfontOscillator(site, L"levels.sf2", true);
    };
}

// Notes start this many blocks apart: alone, the gate is a slider whose glide back to 0 V takes about
// six blocks, and a note starts only on a rising gate.
constexpr int kNoteSpacing = 10;

class SoundfontChoiceThreads : public SoundfontFixture<ModulePlacesFixture<>>
{
protected:
    void SetUp() override
    {
        SoundfontFixture::SetUp();
        // The GUI side hears nothing the audio side tells it until the test ticks by hand.
        FreezeGuiTimer();
    }

    // The plug-in loaded, switched on, and (when the case says so) rebuilt at another rate, with no
    // block played yet at its last rate.
    void Load()
    {
        LoadPlugin(PlacedProject(ThePlace(), OscillatorWithLists()));
        ASSERT_FALSE(HasFatalFailure());
        KvVst* vst = plugin->Get();
        vst->setSampleRate(sampleRate);
        vst->setBlockSize(kBlock);
        vst->resume();
        parameters.clear();
        for (int32_t i = 0; i < effect->numParams; ++i)
        {
            char name[80] = {};
            effect->dispatcher(effect, effGetParamName, i, 0, name, 0);
            parameters[name] = i;
        }
        if (GetParam().rebuilt)
        {
            plugin->Block(kBlock, 0.0f);
            sampleRate = 48000.0f;
            effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
            effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, sampleRate);
            effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
        }
        osc = dynamic_cast<Ctl_Soundfont_base*>(
            FindTitled(plugin->Get()->App().GetDocument()->GetTopContainer(), L"Osc"));
        ASSERT_NE(osc, nullptr);
    }

    // `blocks` blocks from the calling thread, a note struck at the start of each block in `notes` and let
    // go at the next: the loudest sample of each note's first block.
    std::vector<float> PlayNotes(int blocks, const std::vector<int>& notes)
    {
        std::vector<float> peaks;
        for (int b = 0; b < blocks; ++b)
        {
            const bool struck = std::count(notes.begin(), notes.end(), b) > 0;
            const bool released = std::count(notes.begin(), notes.end(), b - 1) > 0;
            if (released)
                NoteOff();
            if (struck)
                NoteOn();
            const std::vector<std::vector<float>> out = plugin->Block(kBlock, 0.0f);
            if (struck)
            {
                float peak = 0.0f;
                for (float s : out[0])
                    peak = std::max(peak, std::abs(s));
                peaks.push_back(peak);
            }
        }
        return peaks;
    }

    void ExpectNotesPlay(const std::vector<float>& peaks, const Preset& p, const char* how)
    {
        for (size_t n = 0; n < peaks.size(); ++n)
            EXPECT_NEAR(peaks[n], LevelOf(p), LevelOf(p) * 0.1f)
                << how << ": note " << n << " plays " << p.name;
    }

    // One tick of the GUI timer, then the choice as the panel and the host's displays name it.
    void ExpectNamedAfterATick(const Preset& p)
    {
        ASSERT_TRUE(TickByHand());
        EXPECT_EQ(osc->GetSelection(0).bank, p.bank);
        EXPECT_EQ(osc->GetSelection(0).program, p.program);
        EXPECT_EQ(Display("Bank"), "Bank   " + std::to_string(p.bank));
        EXPECT_EQ(Display("Patch"), std::to_string(p.program + 1) + " - " + p.name);
    }

    Ctl_Soundfont_base* osc = nullptr;
};

// The host's call is made and finished on its own thread before the first block runs.
TEST_P(SoundfontChoiceThreads, ABankChosenOnAnotherThreadBeforeTheFirstBlockPlaysFromTheFirstNote)
{
    Load();
    ASSERT_FALSE(HasFatalFailure());
    std::thread([this] { SetParameter("Bank", 1.0f); }).join(); // "Bank   2": its first playable is "High"
    ExpectNotesPlay(PlayNotes(3 * kNoteSpacing, {1, 1 + kNoteSpacing, 1 + 2 * kNoteSpacing}), kHigh,
                    "bank 2 before the first block");
    ExpectNamedAfterATick(kHigh);
    ExpectNotesPlay(PlayNotes(kNoteSpacing, {1}), kHigh, "after the tick");

    // Back to bank 0 from another thread: the list's patch (now "High") has nothing in bank 0.
    std::thread([this] { SetParameter("Bank", 0.0f); }).join();
    ExpectNotesPlay(PlayNotes(kNoteSpacing, {0}), kLow, "bank 0 at the next block");
    ExpectNamedAfterATick(kLow);
}

// A real-time host: every block, and the host's call, run on its audio thread, one after the other.
TEST_P(SoundfontChoiceThreads, ABankChosenOnTheAudioThreadBetweenBlocksPlaysFromTheNextNote)
{
    Load();
    ASSERT_FALSE(HasFatalFailure());
    constexpr int kChoiceBlock = 3;
    std::vector<float> peaks;
    std::thread audio(
        [&]
        {
            for (int b = 0; b < 3 * kNoteSpacing; ++b)
            {
                if (b == kChoiceBlock)
                    SetParameter("Bank", 1.0f);
                const std::vector<float> one =
                    PlayNotes(1, b % kNoteSpacing == 1 ? std::vector<int>{0} : std::vector<int>{});
                peaks.insert(peaks.end(), one.begin(), one.end());
                if (b % kNoteSpacing == 1)
                    NoteOff();
            }
        });
    audio.join();
    ASSERT_EQ(peaks.size(), 3u);
    ExpectNotesPlay({peaks[0]}, kLow, "before the choice");
    ExpectNotesPlay({peaks[1], peaks[2]}, kHigh, "after the choice");
    ExpectNamedAfterATick(kHigh);
}

// The displays, getParameter and an engine built before the next GUI tick (the host changes the rate)
// all name the choice made on another thread.
TEST_P(SoundfontChoiceThreads, ABankChosenOnAnotherThreadIsNamedAtTheNextBlockAndSurvivesARebuild)
{
    Load();
    ASSERT_FALSE(HasFatalFailure());
    std::thread([this] { SetParameter("Bank", 1.0f); }).join();
    ExpectNotesPlay(PlayNotes(kNoteSpacing, {1}), kHigh, "bank 2 before the first block");
    EXPECT_EQ(Display("Bank"), "Bank   2");
    EXPECT_EQ(Display("Patch"), "8 - High");
    effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, sampleRate == 44100.0f ? 48000.0f : 44100.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    ExpectNotesPlay(PlayNotes(kNoteSpacing, {1}), kHigh, "the engine rebuilt at another rate");
    ExpectNamedAfterATick(kHigh);
}

INSTANTIATE_TEST_SUITE_P(EveryPlace, SoundfontChoiceThreads, ::testing::ValuesIn(EveryPlace()),
                         PlaceCaseName);

// The same road for a "Soundfont Player" played by the host's MIDI, with the same wired lists.
class SoundfontPlayerChoiceThreads : public PluginFixture<>
{
protected:
    void SetUp() override
    {
        MessageBoxSink::Clear();
        FreezeGuiTimer();
    }
    void TearDown() override
    {
        EXPECT_EQ(MessageBoxSink::Count(), 0u);
        PluginFixture::TearDown();
        ThawGuiTimer();
    }

    static std::vector<uint8_t> Project()
    {
        return SoundfontPlayerListsProject(L"KvSc", L"levels.sf2", ShortLevelFont());
    }

    // A note struck at the start of a block and let go at the next: the loudest sample of its block.
    float NoteBlockPeak()
    {
        HostEvents on({MidiEvent(0, 0x90, 69, 100)});
        (*plugin)->processEvents(on.Get());
        float peak = 0.0f;
        const std::vector<std::vector<float>> out = plugin->Block(256, 0.0f);
        for (float s : out[0])
            peak = std::max(peak, std::abs(s));
        HostEvents off({MidiEvent(0, 0x80, 69, 0)});
        (*plugin)->processEvents(off.Get());
        for (int b = 0; b < 4; ++b)
            plugin->Block(256, 0.0f);
        return peak;
    }
};

TEST_F(SoundfontPlayerChoiceThreads, ABankChosenOnAnotherThreadBeforeTheFirstBlockPlaysFromTheFirstNote)
{
    LoadPlugin(Project());
    ASSERT_FALSE(HasFatalFailure());
    KvVst* vst = plugin->Get();
    vst->setSampleRate(44100.0f);
    vst->setBlockSize(256);
    vst->resume();
    int32_t bankParameter = -1;
    for (int32_t i = 0; i < effect->numParams; ++i)
    {
        char name[80] = {};
        effect->dispatcher(effect, effGetParamName, i, 0, name, 0);
        if (std::string(name) == "Bank")
            bankParameter = i;
    }
    ASSERT_GE(bankParameter, 0);
    std::thread([&] { (*plugin)->setParameter(bankParameter, 1.0f); }).join();
    for (int note = 0; note < 3; ++note)
        EXPECT_NEAR(NoteBlockPeak(), LevelOf(kHigh), LevelOf(kHigh) * 0.1f) << "note " << note;
    ASSERT_TRUE(TickByHand());
    auto* player = dynamic_cast<Ctl_Soundfont_base*>(
        FindTitled(plugin->Get()->App().GetDocument()->GetTopContainer(), L"Player"));
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->GetSelection(0).bank, kHigh.bank);
    EXPECT_EQ(player->GetSelection(0).program, kHigh.program);
    EXPECT_NEAR(NoteBlockPeak(), LevelOf(kHigh), LevelOf(kHigh) * 0.1f) << "after the tick";
}
} // namespace soundfont_choice_threads
