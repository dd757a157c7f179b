// Bank and Patch chosen by the host in the lists wired to a SoundFont module, from the GUI thread, a second
// thread and the audio thread, with blocks and GUI ticks at chosen points between them: the latest choice
// of each stands, and a bank's first playable preset replaces the patch only when no later Patch choice
// follows the Bank. A note struck after the last choice plays it, and the displays and the panel name it,
// for the oscillator alone, cloned per voice and in a voice container and for the player, with the
// editor open or closed. The interleavings are drawn from a seed and run one step at a time, each step
// finished before the next starts, so no outcome depends on how the threads are scheduled.
// Each preset plays its own level, so the level heard names the preset.

#include "shell/HandTick.h"
#include "shell/SoundfontFixture.h"
#include "shell/SoundfontLevelPresets.h"
#include "shell/SoundfontListsProject.h"

#include "document/CContainer.h"
#include "document/Ctl_Soundfont_base.h"
#include "gui/Skins.h"
#include "support/ModulePlaces.h"
#include "support/ModuleSearch.h"
#include "support/SoundfontWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace soundfont_latest_choice
{
using namespace module_places;
using namespace plugin_test;
using soundfont_levels::LevelOf;
using soundfont_levels::Preset;

// Two banks of two presets. Bank 2 holds program 5 as bank 0 does, so a bank change keeps it; from
// program 0 it falls back to 5, from program 7 to 0.
constexpr Preset kA{"A", 0, 0, 4000};
constexpr Preset kB{"B", 0, 5, 10000};
constexpr Preset kC{"C", 2, 5, 17000};
constexpr Preset kD{"D", 2, 7, 24000};
const Preset* const kPresets[] = {&kA, &kB, &kC, &kD};

// Unlooped samples of 400 frames: a note ends within the block after its first.
sf2_writer::Bytes TwoBankFont()
{
    return soundfont_levels::LevelFontOf({kA, kB, kC, kD}, 400, 100, 300);
}

enum class Caller
{
    GuiThread,
    SecondThread,
    AudioThread, // between blocks, on the thread that runs the next ones
};

struct Step
{
    enum Kind
    {
        kChoice,
        kBlocks,
        kTick,
    } kind;
    bool bank = false;
    int entry = 0; // the list entry chosen: 0 first, 1 second
    Caller caller = Caller::GuiThread;
    int blocks = 0;
};

// What the host's choices mean. Each list's home keeps its latest write; the GUI side takes the latest of
// each in the order they were written, a Patch entry in the list of the bank it holds by then, and a bank
// in which its patch does not play moves to the bank's first playable one, unless a later Patch choice
// follows. Until the GUI side takes them, the audio side plays the latest Bank on the patch it held, or on
// the bank's first playable one.
struct Model
{
    int bank = 0;
    int program = 0;
    // Written since the GUI side last took them.
    int bankEntry = -1;
    int patchEntry = -1;
    bool patchLast = false;

    static int Program(int bank, int entry)
    {
        const int programs[2][2] = {{0, 5}, {5, 7}};
        return programs[bank == 2 ? 1 : 0][entry];
    }
    static bool Plays(int bank, int program)
    {
        return program == Program(bank, 0) || program == Program(bank, 1);
    }
    static int BankOf(int entry) { return entry == 0 ? 0 : 2; }

    void Write(const Step& s)
    {
        if (s.bank)
            bankEntry = s.entry;
        else
            patchEntry = s.entry;
        patchLast = !s.bank;
    }
    void GuiTakes()
    {
        if (patchEntry >= 0 && !patchLast)
            program = Program(bank, patchEntry);
        if (bankEntry >= 0)
        {
            bank = BankOf(bankEntry);
            if (!Plays(bank, program))
                program = Program(bank, 0);
        }
        if (patchEntry >= 0 && patchLast)
            program = Program(bank, patchEntry);
        bankEntry = patchEntry = -1;
    }
    // A Patch entry the GUI side has not taken is read in its list by the audio side too.
    bool PatchWaits() const { return patchEntry >= 0; }

    static const Preset& Named(int bank, int program)
    {
        for (const Preset* p : kPresets)
        {
            if (p->bank == bank && p->program == program)
                return *p;
        }
        return kA;
    }
    const Preset& Playing() const
    {
        if (bankEntry < 0)
            return Named(bank, program);
        const int b = BankOf(bankEntry);
        return Named(b, Plays(b, program) ? program : Program(b, 0));
    }
};

std::string Describe(const std::vector<Step>& steps)
{
    std::ostringstream out;
    const char* callers[] = {"gui", "second", "audio"};
    for (const Step& s : steps)
    {
        if (s.kind == Step::kChoice)
            out << (s.bank ? " Bank" : " Patch") << s.entry << "@" << callers[int(s.caller)];
        else if (s.kind == Step::kBlocks)
            out << " blocks" << s.blocks;
        else
            out << " tick";
    }
    return out.str();
}

// One sequence: 1 to 5 choices with 0 to 3 blocks and sometimes a tick between them, then 1 to 4 blocks.
std::vector<Step> DrawSequence(std::mt19937& rng)
{
    auto below = [&rng](int n) { return int(rng() % uint32_t(n)); };
    std::vector<Step> steps;
    const int choices = 1 + below(5);
    for (int c = 0; c < choices; ++c)
    {
        Step choice{Step::kChoice};
        choice.bank = below(2) == 0;
        choice.entry = below(2);
        choice.caller = Caller(below(3));
        steps.push_back(choice);
        if (c + 1 == choices)
            break;
        if (const int blocks = below(4); blocks > 0)
            steps.push_back({Step::kBlocks, false, 0, Caller::AudioThread, blocks});
        if (below(4) == 0)
            steps.push_back({Step::kTick});
    }
    steps.push_back({Step::kBlocks, false, 0, Caller::AudioThread, 1 + below(4)});
    return steps;
}

// What a place gives the sequences: the host's calls, blocks and notes on the caller's thread, the GUI
// timer's tick and what the panel shows.
class ChoiceHost
{
public:
    virtual ~ChoiceHost() = default;
    virtual void SetParameter(const std::string& name, float value) = 0;
    virtual std::string Display(const std::string& name) = 0;
    virtual void Blocks(int count) = 0;
    // Struck at the start of a block: the loudest sample of that block; let go and left to end after.
    virtual float NoteBlockPeak() = 0;
    virtual ChannelSelection PanelSelection() = 0;

    // On a thread of its own, finished before the call returns.
    static void OnThread(const std::function<void()>& work) { std::thread(work).join(); }

    void Run(const Step& s)
    {
        if (s.kind == Step::kTick)
        {
            ASSERT_TRUE(TickByHand());
            return;
        }
        if (s.kind == Step::kBlocks)
        {
            OnThread([&] { Blocks(s.blocks); });
            return;
        }
        const std::string name = s.bank ? "Bank" : "Patch";
        const float value = float(s.entry);
        if (s.caller == Caller::GuiThread)
            SetParameter(name, value);
        else if (s.caller == Caller::SecondThread)
            OnThread([&] { SetParameter(name, value); });
        else
            OnThread(
                [&]
                {
                    SetParameter(name, value);
                    Blocks(1);
                });
    }

    void ExpectPlays(const Preset& p, const std::string& how)
    {
        float peak = 0.0f;
        OnThread([&] { peak = NoteBlockPeak(); });
        EXPECT_NEAR(peak, LevelOf(p), LevelOf(p) * 0.1f) << how << ": the note plays " << p.name;
    }
    void ExpectNamed(const Preset& p)
    {
        EXPECT_EQ(Display("Bank"), "Bank   " + std::to_string(p.bank));
        EXPECT_EQ(Display("Patch"), std::to_string(p.program + 1) + " - " + p.name);
        const ChannelSelection s = PanelSelection();
        EXPECT_EQ(s.bank, p.bank) << "the panel's bank";
        EXPECT_EQ(s.program, p.program) << "the panel's patch";
    }

    // A host in real time: the audio thread plays blocks without pause and the GUI thread ticks all along,
    // while a third thread makes 30 Bank choices at moments drawn from the seed, then a final one. A note
    // struck 1 to 4 blocks after it plays the final bank's first playable preset, whatever the GUI side
    // was doing meanwhile, and the displays name it. Bank 0's is kLow and bank 2's kHigh from any preset,
    // so the outcome does not hang on which choices each side saw.
    void RunBanksWhileBlocksRun(uint32_t seed, int cycles)
    {
        constexpr int kNever = std::numeric_limits<int>::max();
        std::atomic<bool> stop{false};
        std::atomic<int> blocks{0};
        std::atomic<int> strikeAt{kNever};
        std::atomic<bool> struck{false};
        std::atomic<float> peak{0.0f};
        std::thread audio(
            [&]
            {
                while (!stop.load())
                {
                    if (blocks.load() >= strikeAt.load())
                    {
                        strikeAt.store(kNever);
                        peak.store(NoteBlockPeak());
                        struck.store(true);
                    }
                    else
                    {
                        Blocks(1);
                    }
                    blocks.fetch_add(1);
                    // No pause, but a busy machine gets the core back between blocks.
                    std::this_thread::yield();
                }
            });
        std::mt19937 rng(seed);
        for (int cycle = 0; cycle < cycles && !::testing::Test::HasFailure(); ++cycle)
        {
            const uint32_t moments = rng();
            const int finalBank = int(rng() % 2);
            const int noteAfter = 1 + int(rng() % 4);
            SCOPED_TRACE("seed " + std::to_string(seed) + ", cycle " + std::to_string(cycle) +
                         ", final bank " + std::to_string(finalBank * 2));
            struck.store(false);
            std::thread chooser(
                [&]
                {
                    std::mt19937 waits(moments);
                    for (int c = 0; c < 30; ++c)
                    {
                        SetParameter("Bank", float(waits() % 2));
                        for (uint32_t wait = waits() % 64; wait > 0; --wait)
                            std::this_thread::yield();
                    }
                    SetParameter("Bank", float(finalBank));
                    strikeAt.store(blocks.load() + noteAfter);
                });
            // The guard only keeps an audio thread that stopped from hanging the test.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            bool ticked = true;
            while (!struck.load() && ticked && std::chrono::steady_clock::now() < deadline)
                ticked = TickByHand();
            chooser.join();
            if (!ticked || !struck.load())
            {
                ADD_FAILURE() << "no note was struck";
                break;
            }
            const Preset& p = finalBank == 0 ? soundfont_levels::kLow : soundfont_levels::kHigh;
            EXPECT_NEAR(peak.load(), LevelOf(p), LevelOf(p) * 0.1f) << "the note plays " << p.name;
            EXPECT_EQ(Display("Bank"), "Bank   " + std::to_string(p.bank));
            EXPECT_EQ(Display("Patch"), std::to_string(p.program + 1) + " - " + p.name);
        }
        stop.store(true);
        audio.join();
    }

    // What the plug-in has been told so far, from one sequence to the next.
    Model model;

    // `count` sequences drawn from `seed`, each judged by the note struck after it, before the next GUI
    // tick where the audio side can know the choice alone, and again after one, with the displays.
    void RunSequences(uint32_t seed, int count)
    {
        std::mt19937 rng(seed);
        for (int n = 0; n < count && !::testing::Test::HasFailure(); ++n)
        {
            const std::vector<Step> steps = DrawSequence(rng);
            SCOPED_TRACE("seed " + std::to_string(seed) + ", sequence " + std::to_string(n) + ":" +
                         Describe(steps));
            for (const Step& s : steps)
            {
                Run(s);
                if (s.kind == Step::kChoice)
                    model.Write(s);
                if (s.kind == Step::kTick || (s.kind == Step::kChoice && s.caller == Caller::GuiThread))
                    model.GuiTakes();
            }
            if (!model.PatchWaits())
                ExpectPlays(model.Playing(), "before the next tick");
            ASSERT_TRUE(TickByHand());
            model.GuiTakes();
            ExpectPlays(model.Playing(), "after a tick");
            ExpectNamed(model.Playing());
        }
    }
};

uint32_t FirstSeed()
{
    const char* text = std::getenv("KV_SOUNDFONT_CHOICE_SEED");
    return text != nullptr ? uint32_t(std::strtoul(text, nullptr, 10)) : 1u;
}
int SeedCount()
{
    const char* text = std::getenv("KV_SOUNDFONT_CHOICE_SEEDS");
    return text != nullptr ? std::max(1, std::atoi(text)) : 2;
}
constexpr int kSequencesPerSeed = 12;

// Seeds that once found a fault, run with the default range: a Patch and a later Bank reaching the module
// in one block (107, 753), and the panel's fall-back and a later Bank in one block (387).
constexpr uint32_t kFaultSeeds[] = {107, 387, 753};

std::vector<uint32_t> SequenceSeeds()
{
    std::vector<uint32_t> seeds;
    for (int s = 0; s < SeedCount(); ++s)
        seeds.push_back(FirstSeed() + uint32_t(s));
    if (std::getenv("KV_SOUNDFONT_CHOICE_SEED") == nullptr &&
        std::getenv("KV_SOUNDFONT_CHOICE_SEEDS") == nullptr)
        seeds.insert(seeds.end(), std::begin(kFaultSeeds), std::end(kFaultSeeds));
    return seeds;
}

PutModule OscillatorWithLists(const sf2_writer::Bytes& font)
{
    return [font](Site& site)
    {
        site.writer.AddEmbeddedFile(L"banks.sf2", font);
        AddSoundfontOscillator(site, L"banks.sf2", true);
    };
}

struct OscillatorCase : PlaceCase
{
    bool editorOpen;
};

std::vector<OscillatorCase> OscillatorCases()
{
    std::vector<OscillatorCase> cases;
    for (Place place : {Place::Alone, Place::PerVoiceClone, Place::InVoiceContainer})
        for (bool open : {false, true})
            cases.push_back({{place, false}, open});
    return cases;
}

std::string OscillatorCaseName(const ::testing::TestParamInfo<OscillatorCase>& info)
{
    return PlaceCaseName({info.param, info.index}) + (info.param.editorOpen ? "EditorOpen" : "EditorClosed");
}

void OpenEditor(AEffect* effect)
{
    ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
    effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
}

class SoundfontLatestChoiceThreads
    : public SoundfontFixture<ModulePlacesFixture<::testing::TestWithParam<OscillatorCase>>>,
      public ChoiceHost
{
protected:
    void SetUp() override
    {
        SoundfontFixture::SetUp();
        // The GUI side takes the host's values only when the test ticks or calls on the GUI thread.
        FreezeGuiTimer();
    }
    void TearDown() override
    {
        if (effect != nullptr && GetParam().editorOpen)
            effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
        SoundfontFixture::TearDown();
    }

    void SetParameter(const std::string& name, float value) override
    {
        SoundfontFixture::SetParameter(name, value);
    }
    std::string Display(const std::string& name) override { return SoundfontFixture::Display(name); }
    void Blocks(int count) override { Peak(count); }
    float NoteBlockPeak() override
    {
        NoteOn();
        const float peak = Peak(1);
        NoteOff();
        // Alone, the gate is a slider whose glide back to 0 V takes about six blocks.
        Peak(9);
        return peak;
    }
    ChannelSelection PanelSelection() override { return osc->GetSelection(0); }

    Ctl_Soundfont_base* osc = nullptr;
};

TEST_P(SoundfontLatestChoiceThreads, TheLatestChoiceOfEachListPlaysAndIsNamed)
{
    StartPlugin(PlacedProject(ThePlace(), OscillatorWithLists(TwoBankFont())));
    ASSERT_FALSE(HasFatalFailure());
    osc = dynamic_cast<Ctl_Soundfont_base*>(
        FindTitled(plugin->Get()->App().GetDocument()->GetTopContainer(), L"Osc"));
    ASSERT_NE(osc, nullptr);
    if (GetParam().editorOpen)
        OpenEditor(effect);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(TickByHand());
    ExpectPlays(kA, "as loaded");
    for (uint32_t seed : SequenceSeeds())
        RunSequences(seed, kSequencesPerSeed);
}

TEST_P(SoundfontLatestChoiceThreads, TheLastOfManyBanksChosenWhileBlocksRunPlaysAtTheNextNote)
{
    StartPlugin(PlacedProject(ThePlace(), OscillatorWithLists(soundfont_levels::LevelFont(400, 100, 300))));
    ASSERT_FALSE(HasFatalFailure());
    if (GetParam().editorOpen)
        OpenEditor(effect);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(TickByHand());
    RunBanksWhileBlocksRun(FirstSeed(), SeedCount());
}

INSTANTIATE_TEST_SUITE_P(EveryPlace, SoundfontLatestChoiceThreads, ::testing::ValuesIn(OscillatorCases()),
                         OscillatorCaseName);

// The "Soundfont Player" with the same lists, played by the host's MIDI.
class SoundfontPlayerLatestChoiceThreads
    : public SoundfontFixture<PluginFixture<::testing::TestWithParam<bool>>>,
      public ChoiceHost
{
protected:
    void SetUp() override
    {
        SoundfontFixture::SetUp();
        FreezeGuiTimer();
    }

    int32_t Parameter(const std::string& name)
    {
        for (int32_t i = 0; i < effect->numParams; ++i)
        {
            char text[80] = {};
            effect->dispatcher(effect, effGetParamName, i, 0, text, 0);
            if (name == text)
                return i;
        }
        ADD_FAILURE() << "no host parameter " << name;
        return 0;
    }
    void SetParameter(const std::string& name, float value) override
    {
        (*plugin)->setParameter(name == "Bank" ? bankParameter : patchParameter, value);
    }
    std::string Display(const std::string& name) override
    {
        char text[80] = {};
        effect->dispatcher(effect, effGetParamDisplay, name == "Bank" ? bankParameter : patchParameter, 0,
                           text, 0);
        return text;
    }
    void Blocks(int count) override
    {
        for (int b = 0; b < count; ++b)
            plugin->Block(256, 0.0f);
    }
    float NoteBlockPeak() override
    {
        HostEvents on({MidiEvent(0, 0x90, 69, 100)});
        (*plugin)->processEvents(on.Get());
        float peak = 0.0f;
        const std::vector<std::vector<float>> out = plugin->Block(256, 0.0f);
        for (float s : out[0])
            peak = std::max(peak, std::abs(s));
        HostEvents off({MidiEvent(0, 0x80, 69, 0)});
        (*plugin)->processEvents(off.Get());
        Blocks(4);
        return peak;
    }
    void StartPlayer(const sf2_writer::Bytes& font)
    {
        LoadPlugin(SoundfontPlayerListsProject(L"KvSl", L"banks.sf2", font, 400, 200));
        ASSERT_FALSE(HasFatalFailure());
        KvVst* vst = plugin->Get();
        vst->setSampleRate(44100.0f);
        vst->setBlockSize(256);
        vst->resume();
        bankParameter = Parameter("Bank");
        patchParameter = Parameter("Patch");
        player = dynamic_cast<Ctl_Soundfont_base*>(
            FindTitled(plugin->Get()->App().GetDocument()->GetTopContainer(), L"Player"));
        ASSERT_NE(player, nullptr);
        if (GetParam())
        {
            OpenEditor(effect);
            editor = dynamic_cast<kv_vst_editor*>(plugin->Get()->getEditor());
        }
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(TickByHand());
    }

    ChannelSelection PanelSelection() override { return player->GetSelection(0); }

    Ctl_Soundfont_base* player = nullptr;
    int32_t bankParameter = 0;
    int32_t patchParameter = 0;
};

TEST_P(SoundfontPlayerLatestChoiceThreads, TheLatestChoiceOfEachListPlaysAndIsNamed)
{
    StartPlayer(TwoBankFont());
    ASSERT_FALSE(HasFatalFailure());
    ExpectPlays(kA, "as loaded");
    for (uint32_t seed : SequenceSeeds())
        RunSequences(seed, kSequencesPerSeed);
}

TEST_P(SoundfontPlayerLatestChoiceThreads, TheLastOfManyBanksChosenWhileBlocksRunPlaysAtTheNextNote)
{
    StartPlayer(soundfont_levels::LevelFont(400, 100, 300));
    ASSERT_FALSE(HasFatalFailure());
    RunBanksWhileBlocksRun(FirstSeed(), SeedCount());
}

INSTANTIATE_TEST_SUITE_P(EditorOpenOrClosed, SoundfontPlayerLatestChoiceThreads, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? "EditorOpen" : "EditorClosed"; });
} // namespace soundfont_latest_choice
