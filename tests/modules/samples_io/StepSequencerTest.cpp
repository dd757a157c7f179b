/*
 * Plays small patterns through the step sequencer and compares the MIDI it sends, message by
 * message and sample by sample. Patterns, chain and play mode reach the module in a snapshot
 * published through a StepSequencerFeed, which the tests fill before they build a Rig around it.
 * The Rig adds the module to a bench and records MIDI Out, and its helpers then split the
 * recording into clock times and other messages. Expected times rest on a tick of 918.75 samples,
 * which is 44100 Hz at 120 beats per minute and 24 ticks per beat.
 */
#include "modules/samples_io/ug_step_sequencer.h"

#include "core/Datatype.h"
#include "support/ModuleTestBench.h"
#include "support/PinTableCheck.h"
#include "support/SentEvents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr float kRate = 44100.0f;

// A pattern as (tick, status, data1, data2) events and its length in ticks.
struct Note
{
    int64_t tick;
    int32_t status;
    int32_t data1;
    int32_t data2;
};

// Builds one bar. The length is given apart from the events, so a bar can run on in silence after
// its last event, as in Feed, where the note ends at tick 1 of 6.
MidiBar Bar(const std::vector<Note>& notes, int64_t length)
{
    MidiBar bar;
    int64_t last = 0;
    for (const Note& n : notes)
    {
        bar.AddAt(n.tick, last, n.status, n.data1, n.data2);
    }
    bar.length = length;
    return bar;
}

// Pattern p holds one note: key 40 + p at tick 0, ended at tick 1, in a 6-tick bar.
std::shared_ptr<StepSequencerFeed> Feed(uint8_t playMode, const std::vector<int32_t>& chain, int32_t current)
{
    auto feed = std::make_shared<StepSequencerFeed>();
    auto snapshot = std::make_unique<StepSequencerSnapshot>();
    snapshot->playMode = playMode;
    // Filled before the copy so that the entries after the given chain are -1 and end it: {2, 5,
    // 7} becomes 2, 5, 7, -1, -1 and so on. The copy has no bounds check, so a chain may have at
    // most kChainLength entries.
    snapshot->chain.fill(-1);
    std::copy(chain.begin(), chain.end(), snapshot->chain.begin());
    snapshot->currentPattern = current;
    for (int32_t p = 0; p < StepSequencerSnapshot::kPatternCount; ++p)
    {
        snapshot->patterns[size_t(p)] = Bar({{0, 0x90, 40 + p, 100}, {1, 0x80, 40 + p, 0}}, 6);
    }
    // The snapshot is moved away here, so it has to be complete by now.
    feed->snapshot.Publish(std::move(snapshot));
    return feed;
}

// One sequencer on a bench with its MIDI Out recorded. The feed is set before the module joins the
// bench, and the clock source and recording are set up before a test runs anything.
struct Rig
{
    explicit Rig(std::shared_ptr<StepSequencerFeed> feed, bool midiSync = false)
    {
        sequencer = new ug_step_sequencer;
        sequencer->SetFeed(std::move(feed));
        bench.AddModule(sequencer);
        if (midiSync)
        {
            bench.SetInput(*sequencer, L"Clock Sync", 1.0f);
        }
        bench.Record(*sequencer, L"MIDI Out");
    }
    // Messages other than MIDI clock.
    std::vector<SentMidi> Notes() const
    {
        std::vector<SentMidi> notes;
        for (const SentMidi& m : MidiSent(bench, *sequencer, L"MIDI Out"))
        {
            // Start, Continue and Stop (0xFA, 0xFB, 0xFC) pass this filter, so the first entry of
            // a free-running sequencer is its Start and not a note.
            if (m.bytes[0] != 0xF8)
            {
                notes.push_back(m);
            }
        }
        return notes;
    }
    // Sample times of the MIDI clock messages. The sequencer sends one per tick, so they show the
    // tick grid even where no note falls.
    std::vector<int64_t> ClockTimes() const
    {
        std::vector<int64_t> times;
        for (const SentMidi& m : MidiSent(bench, *sequencer, L"MIDI Out"))
        {
            if (m.bytes[0] == 0xF8)
            {
                times.push_back(m.time);
            }
        }
        return times;
    }
    ModuleTestBench bench{kRate, 512};
    ug_step_sequencer* sequencer = nullptr;
};

// Every note-on key the sequencer sent, in order.
std::vector<int> KeysStarted(const std::vector<SentMidi>& sent)
{
    std::vector<int> keys;
    for (const SentMidi& m : sent)
    {
        // The mask drops the channel, so note-ons count whichever channel they are sent on.
        // Velocity is not looked at.
        if ((m.bytes[0] & 0xF0) == 0x90)
        {
            keys.push_back(m.bytes[1]);
        }
    }
    return keys;
}
} // namespace

TEST(StepSequencer, PinsAndRegistrations)
{
    ug_step_sequencer sequencer;
    ExpectPinTable(
        sequencer,
        {
            {L"Channel", 0, DT_ENUM, L"-1", kMidiChannelList, 0x3, L"MIDI Channel", &sequencer.channel},
            {L"MIDI In", 0, DT_MIDI, L"0", L"", 0, L"Used to Sync tempo to an external MIDI clock source."},
            {L"Ignore Program Change", 0, DT_BOOL, L"0", L"", 0x40000,
             L"Prevents this responding to patch changes from 'Patch Select' module",
             &sequencer.ignoreProgramChange},
            {L"MIDI Out", 1, DT_MIDI, L"", L"", 0,
             L"Connect this to a Synth.  Also outputs MIDI time sync info.", &sequencer.midiOut},
            {L"Clock Sync", 0, DT_ENUM, L"0", L"Internal,MIDI In", 0x40000,
             L"Synchronise Timing to MIDI Input, or Self-Generate Timing", &sequencer.clockSync},
        });
    EXPECT_EQ(ug_step_sequencer::kStepRegistration.nameStringId, 444);
    EXPECT_EQ(ug_step_sequencer::kDrumRegistration.nameStringId, 446);
    EXPECT_EQ(ug_step_sequencer::kDrumRegistration.flags, 0x1180u);
}

TEST(StepSequencer, TempoIsHeldBetweenOneAndThreeHundredBeatsPerMinute)
{
    struct Case
    {
        float bpm;
        float held;
    };
    // NaN has a row of its own because comparisons with it are false, so a limit built from plain
    // comparisons can let it through. It has to come out as 1.
    for (const Case c : {Case{0.0f, 1.0f}, Case{-5.0f, 1.0f}, Case{std::nanf(""), 1.0f},
                         Case{1000.0f, 300.0f}, Case{120.0f, 120.0f}, Case{299.5f, 299.5f}})
    {
        EXPECT_EQ(ug_step_sequencer::ClampTempo(c.bpm), c.held) << c.bpm;
    }
}

TEST(StepSequencer, TicksAt120BeatsPerMinuteFall918Or919SamplesApart)
{
    Rig rig(Feed(0, {}, 0));
    rig.bench.Run(4000);
    const std::vector<int64_t> clocks = rig.ClockTimes();
    ASSERT_GE(clocks.size(), 5u);
    // Tick n falls at n * 918.75 with the fraction cut off: 918.75, 1837.5, 2756.25 and 3675 give
    // 918, 1837, 2756 and 3675. The fraction has to be carried from tick to tick, as adding a
    // rounded 918 each time would reach only 3672 at the fourth.
    EXPECT_EQ(std::vector<int64_t>(clocks.begin(), clocks.begin() + 5),
              (std::vector<int64_t>{0, 918, 1837, 2756, 3675}));
    EXPECT_FLOAT_EQ(rig.sequencer->SamplesPerTick(), 918.75f);

    // Start once, then pattern 0's note at tick 0 and its end one tick later; the 6-tick bar repeats.
    const std::vector<SentMidi> notes = rig.Notes();
    ASSERT_GE(notes.size(), 3u);
    EXPECT_EQ(notes[0], (SentMidi{0, {0xFA, 0, 0}}));
    EXPECT_EQ(notes[1], (SentMidi{0, {0x90, 40, 100}}));
    EXPECT_EQ(notes[2], (SentMidi{918, {0x80, 40, 0}}));
}

TEST(StepSequencer, ChainPlaysFromItsFirstEntryAndEndsAtANegativeOne)
{
    struct Case
    {
        const char* what;
        std::vector<int32_t> chain;
        int bars;
        std::vector<int> keys;
    };
    const std::vector<Case> cases = {
        // Entries 2, 5, 7, then the -1 ends the chain with an empty 6-tick bar; the current pattern (3)
        // plays after that.
        {"a chain of three", {2, 5, 7}, 6, {42, 45, 47, 43, 43}},
        {"a chain that starts with -1", {-1}, 4, {43, 43, 43}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Rig rig(Feed(1, c.chain, 3));
        // Each bar is 6 ticks of 918.75 samples.
        rig.bench.Run(int64_t(5512.5 * c.bars) - 100);
        EXPECT_EQ(KeysStarted(rig.Notes()), c.keys);
    }
}

TEST(StepSequencer, AFullChainIsReadOnlyUpToItsHundredthEntry)
{
    // Every entry names a pattern, so the chain never ends by itself; each bar is one tick long.
    auto feed = std::make_shared<StepSequencerFeed>();
    auto snapshot = std::make_unique<StepSequencerSnapshot>();
    snapshot->playMode = 1;
    for (int32_t i = 0; i < StepSequencerSnapshot::kChainLength; ++i)
    {
        // Alternates patterns 0 and 1, so keys 60 and 61 take turns and a skipped or repeated
        // entry shows up as a wrong key.
        snapshot->chain[size_t(i)] = i % 2;
    }
    snapshot->currentPattern = 9;
    snapshot->patterns[0] = Bar({{0, 0x90, 60, 1}}, 1);
    snapshot->patterns[1] = Bar({{0, 0x90, 61, 1}}, 1);
    snapshot->patterns[9] = Bar({{0, 0x90, 69, 1}}, 1);
    feed->snapshot.Publish(std::move(snapshot));
    Rig rig(feed);
    // With one-tick bars this covers ticks 0 to 103: 100 chain entries, then four bars of the
    // current pattern with key 69. No empty bar comes between them, since no -1 was read.
    rig.bench.Run(int64_t(918.75 * 104));
    const std::vector<int> keys = KeysStarted(rig.Notes());
    ASSERT_EQ(keys.size(), 104u);
    for (size_t i = 0; i < 100; ++i)
    {
        EXPECT_EQ(keys[i], 60 + int(i % 2)) << i;
    }
    EXPECT_EQ(std::vector<int>(keys.begin() + 100, keys.end()), (std::vector<int>{69, 69, 69, 69}));
    // The position stays on the last entry that was played, although four more bars have followed.
    EXPECT_EQ(feed->chainPosition.load(), 99);
}

TEST(StepSequencer, TranspositionFollowsTheLastKeyAndNotesEndOnTheKeyTheyStartedOn)
{
    // One long note: on at tick 0, off at tick 4, in a 6-tick bar, on channel 3.
    auto feed = std::make_shared<StepSequencerFeed>();
    auto snapshot = std::make_unique<StepSequencerSnapshot>();
    snapshot->currentPattern = 0;
    snapshot->patterns[0] = Bar({{0, 0x90, 50, 100}, {4, 0x80, 50, 0}}, 6);
    feed->snapshot.Publish(std::move(snapshot));
    Rig rig(feed);
    // The value 2 makes the sequencer send with status 0x92 and 0x82, the third channel. Key 55
    // arrives on the first channel and transposes all the same.
    rig.bench.SetInput(*rig.sequencer, L"Channel", 2.0f);
    rig.bench.SendMidi(*rig.sequencer, L"MIDI In", {0x91, 62, 100}, 100);  // +2 before the first note ends
    rig.bench.SendMidi(*rig.sequencer, L"MIDI In", {0x90, 55, 100}, 2000); // -5 while it sounds
    rig.bench.Run(int64_t(918.75 * 7) + 10);
    // Transposition is the received key minus 60. The note started at 0 with none in force, so it
    // ends as key 50 at tick 4 although the offset has changed twice by then. The next bar starts
    // at tick 6, sample 5512, and takes the latest offset: 50 - 5 = 45.
    EXPECT_EQ(rig.Notes(),
              (std::vector<SentMidi>{
                  {0, {0xFA, 0, 0}}, {0, {0x92, 50, 100}}, {3675, {0x82, 50, 0}}, {5512, {0x92, 45, 100}}}));
}

TEST(StepSequencer, MidiClockDrivesPlaybackAndStopReleasesSoundingNotes)
{
    auto feed = std::make_shared<StepSequencerFeed>();
    auto snapshot = std::make_unique<StepSequencerSnapshot>();
    snapshot->currentPattern = 0;
    snapshot->patterns[0] = Bar({{0, 0x90, 50, 100}, {5, 0x80, 50, 0}}, 6);
    feed->snapshot.Publish(std::move(snapshot));
    Rig rig(feed, true);
    // Clock before Start does nothing; with no clock at all nothing is sent.
    rig.bench.SendMidi(*rig.sequencer, L"MIDI In", {0xF8}, 10);
    rig.bench.SendMidi(*rig.sequencer, L"MIDI In", {0x90, 63, 1}, 20); // transposition +3
    rig.bench.SendMidi(*rig.sequencer, L"MIDI In", {0xFA}, 100);
    rig.bench.SendMidi(*rig.sequencer, L"MIDI In", {0xF8}, 200);
    rig.bench.SendMidi(*rig.sequencer, L"MIDI In", {0xFC}, 300);
    rig.bench.SendMidi(*rig.sequencer, L"MIDI In", {0xF8}, 400);
    rig.bench.SendMidi(*rig.sequencer, L"MIDI In", {0xFB}, 500);
    rig.bench.Run(1000);
    // Start is passed on at 100, but the first note waits for the clock at 200. It sounds as 50 +
    // 3 = 53, so a key received before Start already counts. Stop comes before the note's own end
    // at tick 5, so key 53 is released right after it. The clock at 400 has no effect while
    // stopped, and Continue alone plays nothing.
    EXPECT_EQ(MidiSent(rig.bench, *rig.sequencer, L"MIDI Out"), (std::vector<SentMidi>{{100, {0xFA, 0, 0}},
                                                                                       {200, {0xF8, 0, 0}},
                                                                                       {200, {0x90, 53, 100}},
                                                                                       {300, {0xFC, 0, 0}},
                                                                                       {300, {0x80, 53, 0}},
                                                                                       {500, {0xFB, 0, 0}}}));

    Rig idle(Feed(0, {}, 0), true);
    idle.bench.Run(5000);
    EXPECT_TRUE(MidiSent(idle.bench, *idle.sequencer, L"MIDI Out").empty());
}
