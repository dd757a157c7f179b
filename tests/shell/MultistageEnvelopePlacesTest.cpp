// A "Multistage Env" alone, cloned per voice under a top-level "Midi to CV" and in a voice container,
// with the engine built once or rebuilt: a drawing changed after the load (a new value text, a point
// deleted or its sustain mark moved from the editor's menu) is what the next note plays in every voice,
// also after the engine is rebuilt again. A note sounding at a program change from the host or by MIDI
// ends with the drawing it began with, sustain and release, while an edit of its program's drawing
// reaches it at once; the replaced drawings are freed at the GUI side's idle time once their notes have
// ended, with the editor open or closed.
// Each drawing holds its own level while the gate is held, so the level heard names the drawing.

#include "document/CContainer.h"
#include "panel/Ctl_Env_Edit.h"
#include "shell/CKorvaneAppBase.h"
#include "shell/HandTick.h"
#include "support/AllocationCounter.h"
#include "support/ModulePlaces.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace multistage_envelope_places
{
using namespace module_places;
using namespace plugin_test;

// Rises to 0.3 in a millisecond and holds there; the last point is 0.
constexpr const wchar_t* kHoldLow = L"S(0.001,0.3)(0.002,0.9)(0.003,0)";

// Sanitizer builds give each event record an allocation of its own: there the audio side's heap is not
// held to nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAudioHeapCounted = false;
#else
constexpr bool kAudioHeapCounted = true;
#endif

// A drawing that rises within 2 ms, holds `sustain` and falls to 0 in `release` seconds once let go.
struct Drawing
{
    const wchar_t* text;
    float sustain;
    double release;
};
constexpr Drawing kOwn{L"(0.001,1)S(0.002,0.8)(0.05,0)", 0.8f, 0.048};
constexpr Drawing kOther{L"(0.001,1)S(0.002,0.2)(0.2,0)", 0.2f, 0.198};

// Also wires the host's MIDI to the patch automator, so that MIDI chooses programs; alone, the gate
// keeps its value through program changes, as a held key does.
PutModule Envelope()
{
    return [](Site& site)
    {
        if (site.gateModule != nullptr)
            site.writer.SetPlugDefault(site.writer.PlugNamed(site.gateModule, L"Ignore Program Change"),
                                       L"1");
        auto* env = site.writer.AddModule(site.home, L"Multistage Env", L"Env");
        site.writer.SetPanelRect(env, 10, 10, 110, 60);
        site.writer.Connect(site.gate, site.writer.PlugNamed(env, L"Gate"));
        site.writer.Connect(site.writer.PlugNamed(env, L"Signal Out"), site.audioOut);
        site.writer.Connect(site.topMidi, site.writer.PlugNamed(site.automator, L"MIDI In"));
    };
}

enum class Change
{
    HostProgram,
    MidiProgram,
    Edit,
};

class MultistageEnvelopePlaces : public ModulePlacesFixture<>
{
protected:
    void TearDown() override
    {
        ThawGuiTimer();
        ModulePlacesFixture<>::TearDown();
    }

    void Start(int32_t programs = 2)
    {
        StartPlugin(PlacedProject(ThePlace(), Envelope(), L"KvMp", programs));
        if (HasFatalFailure())
            return;
        env = dynamic_cast<Ctl_Env_Edit*>(
            FindTitled(plugin->Get()->App().GetDocument()->GetTopContainer(), L"Env"));
        ASSERT_NE(env, nullptr);
    }

    // A note, then a chord, so that voices that slept through the edit play too.
    void ExpectPlays(float level, const char* how)
    {
        SCOPED_TRACE(how);
        EXPECT_NEAR(NotePeak(), level, 0.02f) << "one note";
        EXPECT_NEAR(ChordPeak(4), level, 0.02f) << "each of four notes held together";
    }
    // The user selects a point and picks a command from the editor's menu.
    void Command(int32_t point, int32_t command)
    {
        env->SetSelected(point);
        env->OnMenuCommand(command);
    }
    // A program's drawing written as the editor writes it, holding the document as a host call does.
    void Edit(int32_t program, const wchar_t* text)
    {
        const std::lock_guard<std::recursive_mutex> document(CKorvaneAppBase::DocumentLock());
        env->SetValueFromText(program, text);
    }
    size_t Retired()
    {
        const std::lock_guard<std::recursive_mutex> document(CKorvaneAppBase::DocumentLock());
        return env->Channel()->Retired();
    }
    void HostProgram(int32_t program)
    {
        effect->dispatcher(effect, effSetProgram, 0, program, nullptr, 0.0f);
    }
    void MidiProgram(int32_t program)
    {
        HostEvents change({MidiEvent(0, 0xC0, uint8_t(program), 0)});
        (*plugin)->processEvents(change.Get());
        plugin->Block(kBlock, 0.0f);
    }

    // From kOwn to kOther (program 1, or program 0's drawing edited) and back.
    void ChangeTo(Change change, bool other)
    {
        if (change == Change::HostProgram)
            HostProgram(other ? 1 : 0);
        else if (change == Change::MidiProgram)
            MidiProgram(other ? 1 : 0);
        else
            Edit(0, other ? kOther.text : kOwn.text);
    }

    // The samples of `blocks` blocks, one after the other.
    std::vector<float> Samples(int blocks)
    {
        std::vector<float> samples;
        for (int b = 0; b < blocks; ++b)
        {
            const std::vector<float> block = plugin->Block(kBlock, 0.0f)[0];
            samples.insert(samples.end(), block.begin(), block.end());
        }
        return samples;
    }
    // The last sample after `blocks` blocks.
    float Level(int blocks)
    {
        float level = 0.0f;
        for (int b = 0; b < blocks; ++b)
            level = plugin->Block(kBlock, 0.0f)[0].back();
        return level;
    }
    // Blocks run until one ends where `reached` holds (limit + 1 when none did).
    template<class Reached>
    int BlocksUntil(Reached reached, int limit = 400)
    {
        for (int b = 1; b <= limit; ++b)
            if (reached(plugin->Block(kBlock, 0.0f)[0].back()))
                return b;
        return limit + 1;
    }
    int BlocksUntilSilent()
    {
        return BlocksUntil([](float s) { return std::fabs(s) <= 1e-6f; });
    }
    // Blocks that a time spans, counted as BlocksUntil counts them.
    double Blocks(double seconds) const { return seconds * sampleRate / kBlock; }
    // A release heard: the blocks until silence and the steepest fall from one block's end to the next,
    // which is the drawing's rate whenever the gate falls.
    struct Release
    {
        int blocks = 0;
        float steepest = 0.0f;
    };
    Release Released()
    {
        Release r;
        float previous = plugin->Block(kBlock, 0.0f)[0].back();
        for (r.blocks = 1; r.blocks <= 400 && std::fabs(previous) > 1e-6f; ++r.blocks)
        {
            const float level = plugin->Block(kBlock, 0.0f)[0].back();
            r.steepest = std::max(r.steepest, previous - level);
            previous = level;
        }
        return r;
    }
    // The fall over one block of a drawing's release.
    float StepOf(const Drawing& d) const { return float(d.sustain / d.release * kBlock / sampleRate); }
    // Blocks from a note's release to silence, the note held for 4 blocks with nothing changed: the
    // drawing's own release and the gate's way to the envelope.
    int ReleaseBlocks()
    {
        NoteOn();
        Level(4);
        NoteOff();
        return BlocksUntilSilent();
    }
    // Program 0 plays kOwn and program 1 kOther; how long each takes to end when nothing changes.
    void DrawBoth()
    {
        Edit(0, kOwn.text);
        Edit(1, kOther.text);
        ownBlocks = ReleaseBlocks();
        HostProgram(1);
        otherBlocks = ReleaseBlocks();
        HostProgram(0);
        // The times differ, so that a release at the wrong rate shows.
        ASSERT_NEAR(ownBlocks, Blocks(kOwn.release), 6.0);
        ASSERT_NEAR(otherBlocks, Blocks(kOther.release), 6.0);
    }

    Ctl_Env_Edit* env = nullptr;
    int ownBlocks = 0;
    int otherBlocks = 0;
};

TEST_P(MultistageEnvelopePlaces, AnEditedDrawingPlaysInEveryVoiceAtTheNextNote)
{
    Start();
    env->SetValueFromText(env->CurrentPatch(), kHoldLow);
    ExpectPlays(0.3f, "a new value text");

    Command(0, Ctl_Env_Edit::kSustainSegment); // no sustain: the whole shape, up to 0.9
    ExpectPlays(0.9f, "the sustain mark taken off in the menu");

    Rebuild();
    ExpectPlays(0.9f, "the engine rebuilt after the edit");

    Command(1, Ctl_Env_Edit::kDeleteSegment); // 0.3, then the last point
    ExpectPlays(0.3f, "a point deleted in the menu after the rebuild");
    Command(0, Ctl_Env_Edit::kSustainSegment);
    ExpectPlays(0.3f, "the sustain mark set again");
    EXPECT_EQ(env->GetValueText(env->CurrentPatch()), L"S(0.001,0.3)(0.003,0)");
}

// Program 0 plays kOwn, program 1 kOther. A note sounding at a program change to kOther (held through
// it or releasing) keeps kOwn's sustain and release; an edit of its own drawing to kOther reaches it: held,
// it ramps to kOther's sustain at the sustain segment's rate; releasing, it goes on from the level reached
// at kOther's rate. The next note plays kOther at its own rates.
TEST_P(MultistageEnvelopePlaces, ANoteSoundingAtAChangeKeepsItsProgramsDrawingAndFollowsItsEdits)
{
    Start();
    DrawBoth();
    ASSERT_FALSE(HasFatalFailure());
    const struct
    {
        Change change;
        const char* name;
        bool reachesTheNote;
    } changes[] = {{Change::HostProgram, "program chosen by the host", false},
                   {Change::MidiProgram, "program chosen by MIDI", false},
                   {Change::Edit, "drawing edited", true}};
    // Where the gate takes a while to fall, the release begins that much later.
    const int gateWay = std::max(0, int(std::lround(ownBlocks - Blocks(kOwn.release))));
    for (const auto& c : changes)
    {
        for (bool held : {true, false})
        {
            SCOPED_TRACE(std::string(c.name) + (held ? ", note held" : ", note releasing"));
            const Drawing& after = c.reachesTheNote ? kOther : kOwn;
            NoteOn();
            EXPECT_NEAR(Level(4), kOwn.sustain, 0.02f) << "the note's sustain";
            float reached = kOwn.sustain;
            const int releasing = held ? 0 : 2 + gateWay;
            if (!held)
            {
                NoteOff();
                reached = Level(releasing);
            }
            ChangeTo(c.change, true);
            if (held)
            {
                if (c.reachesTheNote)
                {
                    // The sustain segment runs from 1 at 1 ms to the sustain at 2 ms.
                    const float rate = (1.0f - kOther.sustain) / 0.001f;
                    const std::vector<float> ramp = Samples(2);
                    const auto on = std::count_if(
                        ramp.begin(), ramp.end(),
                        [](float x) { return x < kOwn.sustain - 0.01f && x > kOther.sustain + 0.01f; });
                    EXPECT_NEAR(double(on), (kOwn.sustain - kOther.sustain - 0.02f) / rate * sampleRate, 3.0)
                        << "ramps to the edited sustain at the sustain segment's rate";
                }
                EXPECT_NEAR(Level(4), after.sustain, 0.02f) << "the sustain held after the change";
                NoteOff();
            }
            const Release own = Released();
            EXPECT_NEAR(own.steepest, StepOf(after), 0.1f * StepOf(after)) << "the release's rate";
            if (held || !c.reachesTheNote)
                EXPECT_LE(releasing + own.blocks, (c.reachesTheNote ? otherBlocks : ownBlocks) + 2)
                    << "and silent as soon";
            else
                EXPECT_NEAR(own.blocks, reached / StepOf(kOther), 3.0) << "from the level reached";

            NoteOn();
            EXPECT_NEAR(Level(4), kOther.sustain, 0.02f) << "the next note holds the new sustain";
            NoteOff();
            const Release next = Released();
            EXPECT_NEAR(next.steepest, StepOf(kOther), 0.1f * StepOf(kOther)) << "and releases at its rate";
            EXPECT_NEAR(next.blocks, otherBlocks, 2);
            ChangeTo(c.change, false);
        }
    }
}

// A note struck just after a program change, while the earlier note releases (another voice, or alone a
// retrigger from the level reached): the earlier note has gone by its own release, and the new one
// sounds alone at the new sustain.
TEST_P(MultistageEnvelopePlaces, ANoteStruckDuringTheReleaseSoundsAloneOnceTheEarlierNoteEndsByItsOwnDrawing)
{
    Start();
    DrawBoth();
    ASSERT_FALSE(HasFatalFailure());
    // The release has begun when the next note comes, also where the gate takes a while to fall.
    const int gateWay = std::max(0, int(std::lround(ownBlocks - Blocks(kOwn.release))));
    for (Change change : {Change::HostProgram, Change::MidiProgram})
    {
        SCOPED_TRACE(int(change));
        NoteOn();
        Level(4);
        NoteOff();
        Level(1 + gateWay);
        ChangeTo(change, true);
        NoteOn(kNoteKey + 1);
        const int settled = BlocksUntil([](float s) { return std::fabs(s - kOther.sustain) < 0.02f; });
        EXPECT_LE(settled, ownBlocks + 1) << "the sum is the new note alone";
        EXPECT_NEAR(Level(4), kOther.sustain, 0.02f);
        NoteOff(kNoteKey + 1);
        EXPECT_NEAR(BlocksUntilSilent(), otherBlocks, 1);
        ChangeTo(change, false);
    }
}

// A seeded random run of notes, program changes (host and MIDI) and edits against a model: each note
// plays the program in force at its attack to its end, and the newest drawing of that program: it holds
// that drawing's sustain (an edit's ramp there is shorter than a block) and releases at its rate, from
// the level reached when an edit comes during the release; what sounds is the sum. Keys are struck only once
// the model has them silent. Voices only: alone, every note is a retrigger of the one gate.
class MultistageEnvelopeVoices : public MultistageEnvelopePlaces
{
};

TEST_P(MultistageEnvelopeVoices, RandomNotesProgramChangesAndEditsPlayEachNotesDrawingAsTheModelSays)
{
    constexpr int32_t kPrograms = 3;
    Start(kPrograms);
    const Drawing pool[] = {{L"(0.001,1)S(0.002,0.3)(0.02,0)", 0.3f, 0.018},
                            {L"(0.001,1)S(0.002,0.15)(0.1,0)", 0.15f, 0.098},
                            {L"(0.001,1)S(0.002,0.22)(0.05,0)", 0.22f, 0.048},
                            {L"(0.001,1)S(0.002,0.08)(0.3,0)", 0.08f, 0.298}};
    int32_t drawn[kPrograms] = {0, 1, 2};
    for (int32_t p = 0; p < kPrograms; ++p)
        Edit(p, pool[drawn[p]].text);
    HostProgram(0);
    int32_t program = 0;

    struct Note
    {
        int32_t program;
        int32_t drawing;
        int64_t off = -1;   // the sample the gate fell at
        double from = 0.0;  // the release's level at `since`, before that sample's step
        int64_t since = -1; // where the release at the drawing's rate began
    };
    std::map<int32_t, Note> notes; // by key
    int64_t now = 0;               // the first sample of the next block
    constexpr int64_t kGateDelay = 3;
    auto levelAt = [&](const Note& n, int64_t sample)
    {
        const Drawing& d = pool[n.drawing];
        if (n.off < 0)
            return double(d.sustain);
        const double rate = d.sustain / d.release;
        return std::max(0.0, n.from - rate * double(sample - n.since + 1) / sampleRate);
    };

    // The audio side's blocks, into buffers made here: what they allocate and free is the plug-in's.
    std::vector<std::vector<float>> buffers(size_t(std::max(effect->numOutputs, 1)),
                                            std::vector<float>(kBlock));
    std::vector<float*> outputs;
    for (std::vector<float>& b : buffers)
        outputs.push_back(b.data());
    int64_t allocations = 0;
    int64_t frees = 0;

    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(random() % uint32_t(n)); };
    for (int step = 0; step < 120; ++step)
    {
        SCOPED_TRACE("step " + std::to_string(step));
        const int action = pick(6);
        if (action <= 1)
        {
            const int32_t key = kNoteKey + pick(4);
            const auto found = notes.find(key);
            if (found == notes.end() || (found->second.off >= 0 && levelAt(found->second, now) <= 0.0))
            {
                NoteOn(key);
                notes[key] = Note{program, drawn[program]};
            }
        }
        else if (action == 2)
        {
            for (auto& [key, note] : notes)
            {
                if (note.off < 0)
                {
                    NoteOff(key);
                    note.off = now + kGateDelay;
                    note.since = note.off;
                    note.from = pool[note.drawing].sustain;
                    break;
                }
            }
        }
        else if (action == 3)
        {
            program = pick(kPrograms);
            HostProgram(program);
        }
        else if (action == 4)
        {
            program = pick(kPrograms);
            HostEvents change({MidiEvent(0, 0xC0, uint8_t(program), 0)});
            (*plugin)->processEvents(change.Get());
        }
        else
        {
            const int32_t p = pick(kPrograms);
            drawn[p] = pick(4);
            Edit(p, pool[drawn[p]].text);
            // Heard from the next block on by the notes of that program still sounding.
            for (auto& [key, note] : notes)
            {
                if (note.program != p)
                    continue;
                if (note.off >= 0 && note.off < now)
                {
                    const double reached = levelAt(note, now - 1);
                    if (reached <= 0.0)
                        continue;
                    note.from = reached;
                    note.since = now;
                }
                else if (note.off >= 0)
                {
                    note.from = pool[drawn[p]].sustain;
                }
                note.drawing = drawn[p];
            }
        }
        for (int b = 1 + pick(3); b > 0; --b)
        {
            float heard = 0.0f;
            {
                AllocationScope scope;
                (*plugin)->processReplacing(nullptr, outputs.data(), kBlock);
                heard = buffers[0].back();
                allocations += scope.Count();
                frees += scope.Frees();
            }
            const int64_t last = now + kBlock - 1;
            now += kBlock;
            double expected = 0.0;
            double tolerance = 0.005;
            for (const auto& [key, note] : notes)
            {
                expected += levelAt(note, last);
                tolerance += pool[note.drawing].sustain / pool[note.drawing].release * 4.0 / sampleRate;
            }
            ASSERT_NEAR(heard, expected, tolerance);
        }
    }
    if (kAudioHeapCounted && AllocationScope::IsCounting())
    {
        EXPECT_EQ(frees, 0) << "nothing freed on the audio thread";
        EXPECT_EQ(allocations, 0) << "nor allocated";
    }
    for (const auto& [key, note] : notes)
        NoteOff(key);
    BlocksUntilSilent();
    ASSERT_TRUE(TickByHand());
    EXPECT_EQ(Retired(), 0u) << "every replaced drawing freed once its notes ended";
}

// The host switches the plug-in off, the user edits, the host switches it on again at the same rate.
TEST_P(MultistageEnvelopePlaces, AnEditWhileThePlugInIsOffPlaysWhenItIsOnAgain)
{
    Start();
    env->SetValueFromText(env->CurrentPatch(), kHoldLow);
    ExpectPlays(0.3f, "before");
    effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    Command(0, Ctl_Env_Edit::kSustainSegment);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    ExpectPlays(0.9f, "the sustain mark taken off while the plug-in was off");
}

// Each program plays its own drawing in every voice, also when the host chooses the program on another
// thread and the audio side takes it before the GUI side has heard of it.
TEST_P(MultistageEnvelopePlaces, EachProgramPlaysItsOwnDrawing)
{
    Start();
    env->SetValueFromText(-1, kHoldLow);
    effect->dispatcher(effect, effSetProgram, 0, 1, nullptr, 0.0f);
    env->SetValueFromText(-1, L"S(0.001,0.6)(0.003,0)");
    ExpectPlays(0.6f, "program 1, drawn");
    effect->dispatcher(effect, effSetProgram, 0, 0, nullptr, 0.0f);
    ExpectPlays(0.3f, "program 0 again");

    FreezeGuiTimer();
    struct Thaw
    {
        ~Thaw() { ThawGuiTimer(); }
    } thaw;
    std::thread host(
        [&]
        {
            effect->dispatcher(effect, effSetProgram, 0, 1, nullptr, 0.0f);
            plugin->Block(kBlock, 0.0f);
        });
    host.join();
    ExpectPlays(0.6f, "program 1 chosen on another thread, before the GUI side's tick");
    ASSERT_TRUE(TickByHand());
    EXPECT_EQ(env->GetValueText(-1), L"S(0.001,0.6)(0.003,0)") << "the editor follows at the tick";
}

// A note and a MIDI program change in one host block, in the same stretch the engine runs at once or
// not: the note plays the drawing of the program in force at its own frame, whichever comes first, also
// when the block runs on a thread that never called the plug-in before. Alone, the note is the gate
// parameter, which starts at the block's first frame.
TEST_P(MultistageEnvelopePlaces, ANoteInTheBlockOfAProgramChangePlaysTheProgramOfItsOwnFrame)
{
    Start();
    Edit(0, kOwn.text);
    Edit(1, kOther.text);
    HostProgram(0);
    const struct
    {
        int32_t noteFrame;
        int32_t changeFrame;
        const Drawing& plays;
    } cases[] = {{0, 20, kOwn},    {0, 127, kOwn},     {0, 128, kOwn},  {0, 200, kOwn},
                 {40, 20, kOther}, {200, 130, kOther}, {20, 20, kOther}};
    for (bool otherThread : {false, true})
    {
        for (const auto& c : cases)
        {
            if (ThePlace() == Place::Alone && c.noteFrame != 0)
                continue;
            SCOPED_TRACE(std::string("note at ") + std::to_string(c.noteFrame) + ", program change at " +
                         std::to_string(c.changeFrame) + (otherThread ? ", on a new thread" : ""));
            std::vector<VstMidiEvent> events{MidiEvent(c.changeFrame, 0xC0, 1, 0)};
            if (ThePlace() == Place::Alone)
                SetParameter(kNoteGateParameter, 1.0f);
            else
                events.push_back(MidiEvent(c.noteFrame, 0x90, kNoteKey, 100));
            std::stable_sort(events.begin(), events.end(),
                             [](const VstMidiEvent& a, const VstMidiEvent& b)
                             { return a.deltaFrames < b.deltaFrames; });
            HostEvents block(events);
            auto play = [&]
            {
                (*plugin)->processEvents(block.Get());
                plugin->Block(kBlock, 0.0f);
            };
            if (otherThread)
                std::thread(play).join();
            else
                play();
            EXPECT_NEAR(Level(4), c.plays.sustain, 0.02f) << "the held note";
            // Alone, the gate is a value of the program in force: the one the next case starts from.
            HostProgram(0);
            NoteOff();
            BlocksUntilSilent();
            EXPECT_NEAR(Level(1), 0.0f, 1e-6f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPlace, MultistageEnvelopePlaces, ::testing::ValuesIn(EveryPlace()),
                         PlaceCaseName);
INSTANTIATE_TEST_SUITE_P(PlacesWithVoices, MultistageEnvelopeVoices,
                         ::testing::Values(PlaceCase{Place::PerVoiceClone, false},
                                           PlaceCase{Place::PerVoiceClone, true},
                                           PlaceCase{Place::InVoiceContainer, false},
                                           PlaceCase{Place::InVoiceContainer, true}),
                         PlaceCaseName);

// Many edits and program changes while notes sound: the drawings they replace are kept while their
// notes sound and freed once those have ended, by the GUI side's idle time: the host's editor idle
// calls with the editor open, the plug-in's own service thread with it closed and no host call at all.
class MultistageEnvelopeMemoryThreads : public MultistageEnvelopePlaces
{
};

TEST_P(MultistageEnvelopeMemoryThreads, ReplacedDrawingsAreFreedOnceTheirNotesEndWithTheEditorOpenOrClosed)
{
    Start();
    const Drawing drawings[] = {kOwn, kOther};
    for (bool open : {true, false})
    {
        SCOPED_TRACE(open ? "editor open" : "editor closed");
        if (open)
        {
            ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
        }
        for (int round = 0; round < 40; ++round)
        {
            NoteOn();
            Level(2);
            Edit(round % 2, drawings[(round / 2) % 2].text);
            if (round % 2 == 0)
            {
                ASSERT_GE(Retired(), 1u) << "the held note's drawing is kept";
            }
            HostProgram((round + 1) % 2);
            NoteOff();
            Level(2);
        }
        BlocksUntilSilent();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Retired() != 0 && std::chrono::steady_clock::now() < deadline)
        {
            if (open)
                effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(Retired(), 0u);
        if (open)
            effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPlace, MultistageEnvelopeMemoryThreads,
                         ::testing::Values(PlaceCase{Place::Alone, false},
                                           PlaceCase{Place::PerVoiceClone, false},
                                           PlaceCase{Place::InVoiceContainer, false}),
                         PlaceCaseName);
} // namespace multistage_envelope_places
