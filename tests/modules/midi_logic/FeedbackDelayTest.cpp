/*
 * Checks the paired halves that carry audio or MIDI round a feedback loop with a delay of one
 * internal block. The input half receives, and its partner sends the same signal or message one
 * block later, so most expected times are the input time plus the block size. Pair must link the
 * halves before the bench runs; without it they have no partner and the output stays silent.
 * Cloning has to rebuild that link between the clones while the prototypes keep theirs.
 */
#include "modules/midi_logic/ug_feedback_delay.h"

#include "engine/DspEvent.h"
#include "engine/UPlug.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace
{
// Both audio halves on one bench, paired as the document pairs them.
struct AudioPair
{
    // The bench creates both halves and this struct keeps only references, so it must not outlive
    // the bench.
    explicit AudioPair(ModuleTestBench& bench)
        : input(bench.Add<ug_feedback_delay>()), output(bench.Add<ug_feedback_delay_out>())
    {
        ug_feedback_delay::Pair(input, output);
    }
    ug_feedback_delay& input;
    ug_feedback_delay_out& output;
};

struct MidiPair
{
    explicit MidiPair(ModuleTestBench& bench)
        : input(bench.Add<ug_feedback_delay_midi>()), output(bench.Add<ug_feedback_delay_midi_out>())
    {
        ug_feedback_delay_midi::Pair(input, output);
    }
    ug_feedback_delay_midi& input;
    ug_feedback_delay_midi_out& output;
};

// (time, type) of the state events the output half's "Audio Out" receiver heard.
std::vector<std::pair<int64_t, int32_t>> StateEvents(const ModuleTestBench& bench, ug_base& output)
{
    std::vector<std::pair<int64_t, int32_t>> states;
    for (const auto& heard : bench.Events(output, L"Audio Out"))
    {
        // Other event types are dropped, so the tests compare only changes between streaming and
        // static.
        if (heard.type == UET_EVENT_STREAMING_START || heard.type == UET_EVENT_STREAMING_STOP)
        {
            states.emplace_back(heard.time, heard.type);
        }
    }
    return states;
}
} // namespace

TEST(FeedbackDelay, DelayTimeOutIsOneInternalBlockInMilliseconds)
{
    // The expected value is samples x 100 / rate: seconds x 1000 gives milliseconds, and 10 ms
    // reads as 1.0. One sample at 48 kHz is about 0.0208 ms, or 0.00208.
    const struct
    {
        float rate;
        int32_t hostBlock;
        float expected; // 1.0 = 10 V = 10 ms
    } cases[] = {
        {48000.0f, 96, 0.2f}, // 96 samples are 2 ms
        {44100.0f, 64, 64.0f * 100.0f / 44100.0f},
        {96000.0f, 32, 32.0f * 100.0f / 96000.0f},
        {48000.0f, 1, 100.0f / 48000.0f},
    };
    for (const auto& c : cases)
    {
        ModuleTestBench bench(c.rate, c.hostBlock);
        AudioPair pair(bench);
        bench.Record(pair.output, L"Delay Time Out");
        bench.Run(4 * c.hostBlock);
        // The expected values hold only if the host block is not split into smaller internal
        // blocks, so this is checked before the samples are.
        ASSERT_EQ(bench.Engine().BlockSize(), c.hostBlock) << "the block is its own internal block";
        for (float sample : bench.Output(pair.output, L"Delay Time Out"))
        {
            ASSERT_EQ(sample, c.expected) << c.rate << " Hz, block " << c.hostBlock;
        }
    }
}

TEST(FeedbackDelay, InputStateChangesReachTheOutputOneBlockLaterAndARepeatedStaticValueSendsNothing)
{
    constexpr int32_t kBlock = 64;
    ModuleTestBench bench(44100.0f, kBlock);
    AudioPair pair(bench);
    bench.Record(pair.output, L"Audio Out");
    bench.SetInput(pair.input, L"Audio In", 0.3f, 10);
    // The calls at 200 and 301 repeat the value already set, so neither may add an entry to the
    // expected list.
    bench.SetInput(pair.input, L"Audio In", 0.3f, 200); // settles on the same value
    bench.SetInput(pair.input, L"Audio In", 0.5f, 300);
    bench.SetInput(pair.input, L"Audio In", 0.5f, 301);
    bench.Run(10 * kBlock);

    // With a block of 64 the two real changes arrive at 74 and 364. The list is compared whole, so
    // an extra event fails the test as surely as a missing one.
    const std::vector<std::pair<int64_t, int32_t>> expected = {
        {0, UET_EVENT_STREAMING_STOP},           // the output's first value, at open
        {10 + kBlock, UET_EVENT_STREAMING_STOP}, // 0.3, one block late
        {300 + kBlock, UET_EVENT_STREAMING_STOP},
    };
    EXPECT_EQ(StateEvents(bench, pair.output), expected);
    // Once settled, the output holds the value the input half copied into it.
    EXPECT_EQ(bench.Output(pair.output, L"Audio Out").back(), 0.5f);
}

TEST(FeedbackDelay, StreamingInputMakesTheOutputStreamOneBlockLater)
{
    constexpr int32_t kBlock = 32;
    ModuleTestBench bench(44100.0f, kBlock);
    AudioPair pair(bench);
    bench.Record(pair.output, L"Audio Out");
    bench.StreamInput(pair.input, L"Audio In", [](int64_t t) { return 0.001f * static_cast<float>(t % 50); });
    bench.Run(6 * kBlock);
    const auto states = StateEvents(bench, pair.output);
    // Guards the call to back() below, which is undefined on an empty vector.
    ASSERT_FALSE(states.empty());
    // The start must also be the last state event: the input keeps streaming for six blocks, so
    // the output may not fall back to static or announce itself again.
    EXPECT_EQ(states.back(), std::make_pair(int64_t{kBlock}, int32_t{UET_EVENT_STREAMING_START}));
}

TEST(FeedbackDelay, HalvesWithoutAPartnerStaySilentAndSafe)
{
    ModuleTestBench bench(44100.0f, 64);
    // Pair is deliberately not called, so each half runs with no partner set.
    auto& input = bench.Add<ug_feedback_delay>();
    auto& output = bench.Add<ug_feedback_delay_out>();
    auto& midiInput = bench.Add<ug_feedback_delay_midi>();
    bench.Record(output, L"Audio Out");
    bench.Record(output, L"Delay Time Out");
    bench.StreamInput(input, L"Audio In", [](int64_t) { return 0.25f; });
    // There is no MIDI output half to listen to, so this only requires that the run gets through a
    // message with nowhere to go.
    bench.SendMidi(midiInput, L"MIDI In", {0x90, 60, 100}, 5);
    bench.Run(256);
    // The input streams 0.25, so any sample other than zero would mean audio crossed between
    // unpaired halves.
    for (float sample : bench.Output(output, L"Audio Out"))
    {
        ASSERT_EQ(sample, 0.0f);
    }
    EXPECT_GT(bench.Output(output, L"Delay Time Out").back(), 0.0f) << "the delay is still reported";
}

TEST(FeedbackDelayMidi, MessagesLeaveOneInternalBlockAfterTheyArrive)
{
    constexpr int32_t kBlock = 48;
    const std::vector<uint8_t> sysex = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
    // Listed in time order so that heard[i] can be matched with cases[i]. The last two share
    // sample 339 and must leave in the order they were sent.
    const struct
    {
        int64_t time;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0, {0x90, 60, 100}},
        {kBlock - 1, {0x80, 60, 0}}, // the last sample of a block
        {kBlock, {0xB0, 7, 90}},     // the first of the next
        {5 * kBlock + 17, {0xC3, 12}},
        {7 * kBlock + 3, sysex}, // a payload longer than four bytes travels in its own block
        {7 * kBlock + 3, {0xF8}},
    };
    ModuleTestBench bench(44100.0f, kBlock);
    MidiPair pair(bench);
    bench.Record(pair.output, L"MIDI Out");
    for (const auto& c : cases)
    {
        bench.SendMidi(pair.input, L"MIDI In", c.bytes, c.time);
    }
    // Ten blocks are 480 samples, enough for the last messages, due at 387.
    bench.Run(10 * kBlock);

    const auto heard = bench.Events(pair.output, L"MIDI Out");
    // A lost or doubled message stops the test here, before the loop indexes both lists together.
    ASSERT_EQ(heard.size(), std::size(cases));
    for (size_t i = 0; i < heard.size(); ++i)
    {
        EXPECT_EQ(heard[i].type, UET_EVENT_MIDI);
        // The delay is one block from the message's own time, not from a block edge: 47 leaves at
        // 95 and 48 at 96.
        EXPECT_EQ(heard[i].time, cases[i].time + kBlock) << "message " << i;
        EXPECT_EQ(heard[i].bytes, cases[i].bytes) << "message " << i;
    }
}

TEST(FeedbackDelay, EachVoiceCloneIsPairedWithThePartnersCloneWhicheverIsClonedFirst)
{
    for (bool inputFirst : {true, false})
    {
        ModuleTestBench bench(44100.0f, 64);
        AudioPair audio(bench);
        MidiPair midi(bench);
        CloneMap map;
        // Declared after the bench, so the clones are destroyed before it and the prototypes it
        // holds.
        std::vector<std::unique_ptr<ug_base>> clones;
        auto clone = [&](ug_base& prototype)
        {
            ug_base* made = prototype.CloneModule(map);
            // The entry is added only after CloneModule returns, so the first half of a pair is
            // cloned while the map has no entry for its partner. The link can be completed only
            // when the second half is cloned.
            map[&prototype] = made;
            clones.emplace_back(made);
            return made;
        };
        std::vector<ug_base*> order = {&audio.input, &audio.output, &midi.input, &midi.output};
        if (!inputFirst)
        {
            // Swapping within each pair makes the output half the first to be cloned, so both
            // orders are covered.
            std::swap(order[0], order[1]);
            std::swap(order[2], order[3]);
        }
        for (ug_base* prototype : order)
        {
            clone(*prototype);
        }
        auto* input = dynamic_cast<ug_feedback_delay*>(map[&audio.input]);
        auto* output = dynamic_cast<ug_feedback_delay_out*>(map[&audio.output]);
        auto* midiInput = dynamic_cast<ug_feedback_delay_midi*>(map[&midi.input]);
        auto* midiOutput = dynamic_cast<ug_feedback_delay_midi_out*>(map[&midi.output]);
        // A cast gives null if a clone has the wrong type, so this must pass before the pointers
        // are used below.
        ASSERT_TRUE(input && output && midiInput && midiOutput);
        EXPECT_EQ(input->partner, output) << inputFirst;
        EXPECT_EQ(output->partner, input) << inputFirst;
        EXPECT_EQ(midiInput->partner, midiOutput) << inputFirst;
        EXPECT_EQ(midiOutput->partner, midiInput) << inputFirst;
        EXPECT_EQ(audio.input.partner, &audio.output) << "the prototypes keep each other";
        EXPECT_EQ(audio.output.partner, &audio.input);
        // The input clone's output pins must stand for the pins of the output clone, not for those
        // of the prototype it was copied from.
        EXPECT_EQ(input->pins[ug_feedback_delay::kAudioOut]->GetProxy(),
                  output->pins[ug_feedback_delay_out::kAudioOut]);
        EXPECT_EQ(input->pins[ug_feedback_delay::kDelayTimeOut]->GetProxy(),
                  output->pins[ug_feedback_delay_out::kDelayTimeOut]);
        EXPECT_EQ(midiInput->pins[ug_feedback_delay_midi::kMidiOut]->GetProxy(),
                  midiOutput->pins[ug_feedback_delay_midi_out::kMidiOut]);
        // Unlink the clones from the prototypes' chains before they go.
        for (ug_base* prototype : order)
        {
            prototype->nextClone = nullptr;
        }
    }
}
