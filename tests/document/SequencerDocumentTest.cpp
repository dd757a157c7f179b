// The step and drum sequencer documents: their project records, their operations and the events a
// pattern renders to.

#include "document/DocumentTestSupport.h"

#include "document/CPattSeq.h"
#include "document/writer/ProjectWriter.h"
#include "modules/samples_io/ug_step_sequencer.h"

#include <gtest/gtest.h>

#include <functional>

using namespace doctest_types;

namespace
{
// The cast makes this a class check too: a child with the right title but another class gives
// null, as a missing one does. Only direct children are searched, and the first match decides.
template<class T>
T* FindChild(CContainer* container, const std::wstring& title)
{
    for (CDocOb* child : container->GetChildren())
    {
        if (child->GetTitle() == title)
        {
            return dynamic_cast<T*>(child);
        }
    }
    return nullptr;
}

// Events as (absolute tick, status, data1, data2).
struct At
{
    int64_t tick;
    int32_t status;
    int32_t data1;
    int32_t data2;
    // Lets whole vectors of events be compared with EXPECT_EQ, which also checks their order
    // within one tick.
    bool operator==(const At&) const = default;
};

// Found by GoogleTest through argument lookup when a comparison fails. The status prints in hex
// and the data bytes in decimal, so a kick reads "@0 90 35 90".
void PrintTo(const At& a, std::ostream* os)
{
    *os << "@" << a.tick << " " << std::hex << a.status << " " << std::dec << a.data1 << " " << a.data2;
}

// Event deltas count from the event before, so a running sum gives absolute ticks: deltas 0, 1,
// 11, 1 become 0, 1, 12, 13. The message is packed from the low byte up; 0x5A2390 splits into
// status 0x90, note 35 and velocity 90.
std::vector<At> Timed(const MidiBar& bar)
{
    std::vector<At> list;
    int64_t tick = 0;
    for (const MidiEvent& e : bar.events)
    {
        tick += e.delta;
        list.push_back({tick, e.message & 0xFF, (e.message >> 8) & 0xFF, (e.message >> 16) & 0xFF});
    }
    return list;
}

// The flag is fixed at 1, which is the third value in the SeqStep literals the loaded steps are
// compared with.
ProjectWriter::SequencerStep Step(int32_t note, int32_t velocity, int32_t modulation, bool tie)
{
    ProjectWriter::SequencerStep step;
    step.note = note;
    step.velocity = velocity;
    step.modulation = modulation;
    step.tie = tie;
    step.flag = 1;
    return step;
}

// A drum and a step sequencer with stored patterns, a song and a tempo, and one older step record.
struct SequencerProject
{
    // Values are set through the writer's sequencer data before anything is written, so a test can
    // still alter them through the module pointers and then call Write.
    SequencerProject() : writer(ModuleRegistry::Instance())
    {
        auto* top = writer.AddContainer(writer.Root(), L"Top");
        drum = writer.AddModule(top, L"Drum Sequencer", L"Drums");
        step = writer.AddModule(top, L"Step Sequencer", L"Steps");
        legacy = writer.AddModule(top, L"Step Sequencer", L"Old");

        ProjectWriter::SequencerData& d = writer.Sequencer(drum);
        d.tempo = 97.5f;
        d.songMode = true;
        // This song ends with an explicit -1, while the older record's song below leaves it out;
        // both must read back as -1 after the last entry.
        d.song = {3, 4, -1};
        d.currentPattern = 3;
        // Bit 0 is the accent and bits 1 to 16 are drums, so 0x1FFFF sets all 17. The empty second
        // pattern must stay at length 0, unlike patterns not listed here, which keep their default
        // steps.
        d.drumPatterns = {{0x2}, {}, {0x3, 0x5, 0x1FFFF}};
        // Index 2 is the right edge, the one side the version check looks at.
        d.panelRect[2] = 333;

        ProjectWriter::SequencerData& s = writer.Sequencer(step);
        s.tempo = 140.0f;
        s.currentPattern = 0;
        s.stepPatterns = {{Step(60, 100, 5, true), Step(-1, 0, 5, false), Step(64, 80, 9, false)}};

        ProjectWriter::SequencerData& o = writer.Sequencer(legacy);
        // Same module type as "Steps", but with this record it is looked up as CStepSeq instead of
        // CStepSeq2.
        o.legacyStepRecord = true;
        o.tempo = 80.0f;
        o.songMode = true;
        o.song = {0, 2};
        o.stepPatterns = {{Step(50, 90, 1, false), Step(51, 91, 2, false)}, {}};
    }
    ProjectWriter writer;
    ProjectWriter::Module* drum = nullptr;
    ProjectWriter::Module* step = nullptr;
    ProjectWriter::Module* legacy = nullptr;
};

class SequencerDocuments : public ::testing::Test
{
protected:
    void SetUp() override { EnsureTypes(); }
    MessageCapture messages;
};
} // namespace

TEST_F(SequencerDocuments, RecordsReadBackAtEachVersionGate)
{
    // 110999 and 111000 lie on either side of the gate for the drum sequencer's panel rectangle;
    // the other checks expect the same result at all four versions.
    for (int32_t version : {110001, 110999, 111000, 120243})
    {
        SCOPED_TRACE(version);
        SequencerProject project;
        CKorvaneDocVST document;
        // On failure this prints the first captured message, narrowed character by character, and
        // the empty check keeps it from indexing a list with no messages.
        ASSERT_EQ(LoadArchive(document, project.writer.Write(version)), 1)
            << (messages.Messages().empty()
                    ? ""
                    : std::string(messages.Messages()[0].text.begin(), messages.Messages()[0].text.end()));
        CContainer* top = document.GetTopContainer();
        ASSERT_NE(top, nullptr);

        auto* drum = FindChild<CDrumSeq>(top, L"Drums");
        ASSERT_NE(drum, nullptr);
        // The tempos used are exactly representable as floats, so plain equality holds.
        EXPECT_EQ(drum->GetTempo(), 97.5f);
        EXPECT_TRUE(drum->GetSongMode());
        EXPECT_EQ(drum->GetSongSlot(0), 3);
        EXPECT_EQ(drum->GetSongSlot(1), 4);
        EXPECT_EQ(drum->GetSongSlot(2), -1);
        EXPECT_EQ(drum->GetCurrentPattern(), 3);
        EXPECT_EQ(drum->GetPatternLength(0), 1);
        EXPECT_EQ(drum->GetPatternLength(1), 0);
        EXPECT_EQ(drum->GetPatternLength(2), 3);
        EXPECT_EQ(drum->GetStepMask(2, 2), 0x1FFFF);
        EXPECT_EQ(drum->GetPatternLength(31), 16) << "patterns the writer was not given keep the groove";
        // 0x6 is kick and snare without the accent bit.
        EXPECT_EQ(drum->GetStepMask(31, 4), 0x6);
        // The panel rectangle is stored from 111000 on.
        EXPECT_EQ(drum->GetRect(kPanelView).right, version >= 111000 ? 333 : 0);

        auto* step = FindChild<CStepSeq2>(top, L"Steps");
        ASSERT_NE(step, nullptr);
        EXPECT_EQ(step->GetTempo(), 140.0f);
        EXPECT_EQ(step->GetCurrentPattern(), 0);
        EXPECT_EQ(step->GetPatternLength(0), 3);
        EXPECT_EQ(step->GetStep(0, 0), (SeqStep{60, 100, 1, 5, true}));
        EXPECT_EQ(step->GetStep(0, 1), (SeqStep{-1, 0, 1, 5, false}));
        EXPECT_EQ(step->GetStep(0, 2), (SeqStep{64, 80, 1, 9, false}));
        // The project lists only pattern 0, so a step of pattern 5 must equal a default-built one.
        EXPECT_EQ(step->GetStep(5, 15), SeqStep{});

        auto* legacy = FindChild<CStepSeq>(top, L"Old");
        ASSERT_NE(legacy, nullptr);
        EXPECT_EQ(legacy->GetTempo(), 80.0f);
        EXPECT_TRUE(legacy->GetSongMode());
        EXPECT_EQ(legacy->GetSongSlot(1), 2);
        EXPECT_EQ(legacy->GetSongSlot(2), -1);
        EXPECT_EQ(legacy->GetPatternLength(0), 2);
        EXPECT_EQ(legacy->GetPatternLength(1), 0);
        EXPECT_EQ(legacy->GetStep(0, 1).note, 51);
        EXPECT_EQ(legacy->GetStep(0, 1).modulation, 2);
        // No rectangle is set for this module, and the same one is expected at all four versions,
        // without the gate the drum sequencer has.
        EXPECT_EQ(legacy->GetRect(kPanelView), (DocRect{10, 10, 100, 100}));
        EXPECT_TRUE(messages.Messages().empty());
    }
}

// Every case goes one past a limit: 100 song slots, 32 steps in a pattern, and 31 as the highest
// pattern index. Such a record must fail the whole load rather than be shortened to fit.
TEST_F(SequencerDocuments, RecordsPastTheirArraysAreDamagedFiles)
{
    struct Case
    {
        const char* what;
        std::function<void(SequencerProject&)> damage;
    };
    const std::vector<Case> cases = {
        {"101 song slots", [](SequencerProject& p) { p.writer.Sequencer(p.drum).song.assign(101, 1); }},
        {"a drum pattern of 33 steps", [](SequencerProject& p)
         { p.writer.Sequencer(p.drum).drumPatterns = {std::vector<int32_t>(33, 2)}; }},
        {"a step pattern of 33 steps", [](SequencerProject& p)
         { p.writer.Sequencer(p.step).stepPatterns = {std::vector<ProjectWriter::SequencerStep>(33)}; }},
        {"an old record of 101 song slots",
         [](SequencerProject& p) { p.writer.Sequencer(p.legacy).song.assign(101, 0); }},
        {"a current pattern of 32",
         [](SequencerProject& p) { p.writer.Sequencer(p.step).currentPattern = 32; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh project for each case, so one kind of damage doesn't carry over into the next.
        SequencerProject project;
        c.damage(project);
        CKorvaneDocVST document;
        EXPECT_EQ(LoadArchive(document, project.writer.Write()), 0);
        // A refused load leaves no root behind, and the user gets exactly one message.
        EXPECT_EQ(document.GetRoot(), nullptr);
        EXPECT_EQ(messages.Messages().size(), 1u);
        // Without this the next case would count this one's message as well and fail the check for
        // exactly one.
        MessageBoxSink::Clear();
    }
    // A record cut anywhere ends the load.
    SequencerProject project;
    // The cut takes the last 40 bytes, so the data begins well and runs out near its end.
    const std::vector<uint8_t> whole = project.writer.Write();
    CKorvaneDocVST document;
    EXPECT_EQ(LoadArchive(document, std::vector<uint8_t>(whole.begin(), whole.end() - 40)), 0);
}

TEST_F(SequencerDocuments, NewDocumentsStartWithTheirDefaultPatterns)
{
    CDrumSeq drum;
    EXPECT_EQ(drum.GetCurrentPattern(), 1);
    EXPECT_EQ(drum.GetSelectedRow(), 1);
    EXPECT_EQ(drum.GetPanelRowArgument(), 1);
    EXPECT_EQ(drum.GetDrumCount(), 17);
    EXPECT_EQ(drum.GetDrumName(12), L"Open HH");
    EXPECT_EQ(drum.GetSongSlot(0), 1);
    EXPECT_EQ(drum.GetSongSlot(1), -1);
    MidiBar bar;
    // Pattern 0 is rendered while pattern 1 is the current one: the argument decides, not the
    // selection.
    drum.BuildMidiSequence(0, bar);
    // 16 steps of 6 ticks.
    EXPECT_EQ(bar.length, 96);
    const std::vector<At> events = Timed(bar);
    // Must stop the test when there are fewer events, because the next line takes iterators four
    // places in.
    ASSERT_GE(events.size(), 4u);
    const std::vector<At> firstBeat(events.begin(), events.begin() + 4);
    // Kick at step 0 and open hi-hat at step 2, tick 12, both at the unaccented velocity of 90 and
    // both ended one tick later.
    EXPECT_EQ(firstBeat, (std::vector<At>{
                             {0, 0x90, 35, 90}, {1, 0x80, 35, 90}, {12, 0x90, 46, 90}, {13, 0x80, 46, 90}}));

    CStepSeq2 step;
    EXPECT_EQ(step.GetCurrentPattern(), 1);
    EXPECT_EQ(step.GetPatternLength(7), 16);
    EXPECT_EQ(step.GetStep(7, 3), (SeqStep{48, 100, 1, 0, false}));
}

TEST_F(SequencerDocuments, DrumPatternsRenderOneTickNotesWithAccents)
{
    CDrumSeq drum;
    // Comes first because SetPatternLength takes no pattern index and works on the current
    // pattern, whereas SetStepMask is told which one.
    drum.SelectPattern(4);
    drum.SetPatternLength(3);
    drum.SetStepMask(4, 0, 0x3);     // accent and kick
    drum.SetStepMask(4, 1, 0);       // silent
    drum.SetStepMask(4, 2, 0x10004); // snare and claves, no accent
    MidiBar bar;
    drum.BuildMidiSequence(4, bar);
    // The accent bit makes no note of its own but lifts the kick from 90 to 110. Step 2 starts at
    // tick 2 * 6 = 12, where both notes start before either ends, and a note-off repeats its
    // note's velocity.
    EXPECT_EQ(Timed(bar), (std::vector<At>{{0, 0x90, 35, 110},
                                           {1, 0x80, 35, 110},
                                           {12, 0x90, 38, 90},
                                           {12, 0x90, 75, 90},
                                           {13, 0x80, 38, 90},
                                           {13, 0x80, 75, 90}}));
    EXPECT_EQ(bar.length, 18);

    // The bar still holds the events rendered above, so this also shows that they are cleared. An
    // index outside the array gives a silent bar of one step, 6 ticks, and a pattern of length 0
    // does the same below.
    for (int32_t pattern : {-1, 40})
    {
        drum.BuildMidiSequence(pattern, bar);
        EXPECT_TRUE(bar.events.empty());
        EXPECT_EQ(bar.length, 6);
    }
    drum.SetPatternLength(0);
    drum.BuildMidiSequence(4, bar);
    EXPECT_TRUE(bar.events.empty());
    EXPECT_EQ(bar.length, 6);
}

TEST_F(SequencerDocuments, StepPatternsRenderTiesRestsAndModulationChanges)
{
    struct Case
    {
        const char* what;
        std::vector<SeqStep> steps;
        std::vector<At> events;
        int64_t length;
    };
    // Step n starts at tick 6n and an untied note ends 5 ticks into its step, so three tied steps
    // end at 2 * 6 + 5 = 17. The held note keeps the velocity it started with, 100 there, in its
    // note-off too. The modulation value is sent at tick 0 even when it is 0, and after that only
    // on a change.
    const std::vector<Case> cases = {
        {"three tied steps of one note sound once",
         {{60, 100, 1, 0, true}, {60, 90, 1, 0, true}, {60, 80, 1, 0, false}},
         {{0, 0xB0, 1, 0}, {0, 0x90, 60, 100}, {17, 0x80, 60, 100}},
         18},
        {"untied steps end five ticks in",
         {{60, 100, 1, 0, false}, {62, 90, 1, 0, false}},
         {{0, 0xB0, 1, 0}, {0, 0x90, 60, 100}, {5, 0x80, 60, 100}, {6, 0x90, 62, 90}, {11, 0x80, 62, 90}},
         12},
        {"a tie into another note starts it before ending the held one",
         {{60, 100, 1, 0, true}, {64, 90, 1, 0, false}},
         {{0, 0xB0, 1, 0}, {0, 0x90, 60, 100}, {6, 0x90, 64, 90}, {6, 0x80, 60, 100}, {11, 0x80, 64, 90}},
         12},
        {"a rest ends a tied note",
         {{60, 100, 1, 0, true}, {-1, 0, 1, 0, false}},
         {{0, 0xB0, 1, 0}, {0, 0x90, 60, 100}, {6, 0x80, 60, 100}},
         12},
        {"a tie on the last step ends seven ticks in, which is the bar's length",
         {{60, 100, 1, 0, false}, {67, 100, 1, 0, true}},
         {{0, 0xB0, 1, 0}, {0, 0x90, 60, 100}, {5, 0x80, 60, 100}, {6, 0x90, 67, 100}, {13, 0x80, 67, 100}},
         13},
        {"modulation is sent when it changes",
         {{-1, 0, 1, 7, false}, {-1, 0, 1, 7, false}, {-1, 0, 1, 9, false}},
         {{0, 0xB0, 1, 7}, {12, 0xB0, 1, 9}},
         18},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CStepSeq2 step;
        step.SelectPattern(2);
        // Needs the selection made just before. A new pattern has 16 steps with notes in them, so
        // without shortening it the default steps after the case's own would sound as well.
        step.SetPatternLength(int32_t(c.steps.size()));
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            step.SetStep(2, int32_t(i), c.steps[i]);
        }
        MidiBar bar;
        step.BuildMidiSequence(2, bar);
        EXPECT_EQ(Timed(bar), c.events);
        EXPECT_EQ(bar.length, c.length);
    }
}

TEST_F(SequencerDocuments, SelectionAndSongPositionStayInsideTheirArrays)
{
    CStepSeq2 step;
    step.SetSelectedStep(9);
    // 40 is brought back to the last pattern, 31, and changing the pattern drops the selected step
    // from 9 to 0.
    step.SelectPattern(40);
    EXPECT_EQ(step.GetCurrentPattern(), 31);
    EXPECT_EQ(step.GetSelectedStep(), 0);
    step.SetSelectedStep(12);
    // Shortening to 4 steps leaves step 12 outside the pattern, so the selection moves to the last
    // one left, index 3.
    step.SetPatternLength(4);
    EXPECT_EQ(step.GetSelectedStep(), 3);
    EXPECT_EQ(step.GetPatternLength(31), 4);

    step.SetSongMode(true);
    step.SetSongSlot(99, 6);
    // 250 is brought back to slot 99, the last one, and in song mode the pattern stored there, 6,
    // becomes the current one.
    step.SetSongPosition(250);
    EXPECT_EQ(step.GetSongPosition(), 99);
    EXPECT_EQ(step.GetCurrentPattern(), 6);
    step.SelectPattern(8);
    EXPECT_EQ(step.GetSongSlot(99), 8) << "in song mode the selection is written into the song";

    // Pattern 31 was cut to 4 steps above and has 16 again afterwards, so the copy of pattern 8
    // reaches the end of the array although 40 lies past it.
    step.CopyPattern(8, 10, 40);
    EXPECT_EQ(step.GetPatternLength(31), 16);
    EXPECT_EQ(step.GetPatternLength(10), 16);
}
