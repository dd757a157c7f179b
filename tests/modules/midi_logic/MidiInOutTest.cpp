/*
 * Checks the MIDI input module, which passes on messages queued through QueueMidi, and the MIDI
 * output module, which takes messages in without visible effect. Queued messages wait in a ring,
 * pendingMidi, and are sent during a later block in ring order. The input tests fill the ring
 * between runs and compare what MidiSent has gathered, covering timing, a full ring, wrapping and
 * refused input.
 */
#include "modules/midi_logic/ug_midi_in.h"
#include "modules/midi_logic/ug_midi_out.h"

#include "core/Datatype.h"
#include "engine/DspEvent.h"
#include "support/ModuleTestBench.h"
#include "support/PinTableCheck.h"
#include "support/SentEvents.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
// Runs are made in multiples of this length, so Run(kBlock) processes one block and the tests can
// tell which block a message left in.
constexpr int32_t kBlock = 64;
} // namespace

TEST(ug_midi_in, PinTableAndRegistration)
{
    ug_midi_in in;
    ExpectPinTable(in, {{L"MIDI Data", 1, DT_MIDI, L"", L"", 0, L""}});
    EXPECT_EQ(ug_midi_in::kRegistration.nameStringId, 416);
    EXPECT_EQ(ug_midi_in::kRegistration.groupStringId, 292);
    EXPECT_EQ(ug_midi_in::kRegistration.flags, 0x1100u);
    ug_midi_out out;
    ExpectPinTable(out, {{L"MIDI In", 0, DT_MIDI, L"0", L"", 0, L""}});
    EXPECT_EQ(ug_midi_out::kRegistration.nameStringId, 430);
    EXPECT_EQ(ug_midi_out::kRegistration.groupStringId, 292);
    EXPECT_EQ(ug_midi_out::kRegistration.flags, 0x1100u);
}

// Times are relative to the start of the second block (the ring is filled between blocks).
TEST(ug_midi_in, EmitsInRingOrderNeverEarlyAndNeverBeforeTheMessageAhead)
{
    struct Queued
    {
        int64_t time;
        uint8_t note;
    };
    struct Case
    {
        const char* what;
        std::vector<Queued> queued;
        // A late message leaves at the block start, so -100 becomes 0. A message also waits for
        // the one ahead: 20 followed by 10 gives 20 and 20.
        std::vector<std::pair<int64_t, uint8_t>> expected; // (time, note) in order
    } cases[] = {
        {"late, due and next-block messages",
         {{-100, 1}, {5, 2}, {kBlock + 1, 3}},
         {{0, 1}, {5, 2}, {kBlock + 1, 3}}},
        {"reverse order leaves in ring order at the first one's time",
         {{20, 1}, {10, 2}},
         {{20, 1}, {20, 2}}},
        {"due exactly at the block's end waits for the next block", {{kBlock, 1}}, {{kBlock, 1}}},
        {"same time keeps order", {{7, 1}, {7, 2}, {7, 3}}, {{7, 1}, {7, 2}, {7, 3}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ModuleTestBench bench(44100.0f, kBlock);
        auto& in = bench.Add<ug_midi_in>();
        bench.Record(in, L"MIDI Data");
        bench.Run(kBlock);
        const int64_t start = bench.Now();
        for (const Queued& q : c.queued)
        {
            const uint8_t bytes[3] = {0x90, q.note, 0x64};
            ASSERT_TRUE(in.QueueMidi(start + q.time, bytes, 3));
        }
        bench.Run(kBlock);
        std::vector<SentMidi> expectedFirstBlock;
        for (const auto& [time, note] : c.expected)
        {
            // Blocks cover 0 to kBlock - 1, so a message due at exactly kBlock must not appear
            // yet.
            if (time < kBlock)
            {
                expectedFirstBlock.push_back({start + time, {0x90, note, 0x64}});
            }
        }
        EXPECT_EQ(MidiSent(bench, in, L"MIDI Data"), expectedFirstBlock);
        bench.Run(kBlock);
        std::vector<SentMidi> expectedAll;
        for (const auto& [time, note] : c.expected)
        {
            expectedAll.push_back({start + time, {0x90, note, 0x64}});
        }
        // The recording keeps growing, so the second comparison takes the full list, including
        // what the first block sent.
        EXPECT_EQ(MidiSent(bench, in, L"MIDI Data"), expectedAll);
        EXPECT_TRUE(in.pendingMidi.IsEmpty());
    }
}

TEST(ug_midi_in, MessageThatDoesNotFitIsLostWholeAndTheQueuedOnesStay)
{
    ModuleTestBench bench(44100.0f, kBlock);
    auto& in = bench.Add<ug_midi_in>();
    bench.Record(in, L"MIDI Data");
    bench.Run(kBlock);
    const int64_t start = bench.Now();
    // A three-byte record takes 16 bytes and one byte of the ring stays free: 63 fit in 1024.
    int accepted = 0;
    // The 64th attempt must fail: 63 * 16 = 1008 bytes leave 16, of which only 15 may be used.
    for (int k = 0; k < 64; ++k)
    {
        const uint8_t bytes[3] = {0xB0, static_cast<uint8_t>(k), 0x01};
        accepted += in.QueueMidi(start + 1, bytes, 3) ? 1 : 0;
    }
    EXPECT_EQ(accepted, 63);
    // A longer message must be refused too, without disturbing the records already queued.
    const std::vector<uint8_t> sysex(40, 0x11);
    EXPECT_FALSE(in.QueueMidi(start + 1, sysex.data(), static_cast<int32_t>(sysex.size())));
    bench.Run(kBlock);
    const auto sent = MidiSent(bench, in, L"MIDI Data");
    ASSERT_EQ(sent.size(), 63u);
    for (int k = 0; k < 63; ++k)
    {
        // Each message carries its index, so a lost, repeated or reordered record shows up.
        EXPECT_EQ(sent[k], (SentMidi{start + 1, {0xB0, static_cast<uint8_t>(k), 0x01}}));
    }
}

TEST(ug_midi_in, MessageThatWrapsAtTheRingEndLeavesWhole)
{
    ModuleTestBench bench(44100.0f, kBlock);
    auto& in = bench.Add<ug_midi_in>();
    bench.Record(in, L"MIDI Data");
    bench.Run(kBlock);
    // 62 records of 16 bytes end at 992: the next header fills 992..1004 and the bytes wrap.
    for (int k = 0; k < 62; ++k)
    {
        const uint8_t bytes[3] = {0xF8, 0, 0};
        ASSERT_TRUE(in.QueueMidi(bench.Now(), bytes, 1));
    }
    // Sending these empties the ring but leaves its position at 992, which is what makes the next
    // record wrap.
    bench.Run(kBlock);
    std::vector<uint8_t> sysex(40);
    for (size_t k = 0; k < sysex.size(); ++k)
    {
        // Every byte differs from its neighbours, so a swapped or shifted part is noticed. Of the
        // 40 bytes, 20 fit between 1004 and 1024 and 20 continue at the ring's start.
        sysex[k] = static_cast<uint8_t>(k);
    }
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    const int64_t at = bench.Now() + 3;
    ASSERT_TRUE(in.QueueMidi(at, sysex.data(), static_cast<int32_t>(sysex.size())));
    bench.Run(kBlock);
    const auto sent = MidiSent(bench, in, L"MIDI Data");
    ASSERT_EQ(sent.size(), 63u);
    EXPECT_EQ(sent.back(), (SentMidi{at, sysex}));
}

TEST(ug_midi_in, EmptyOrMissingMessageIsRefused)
{
    ug_midi_in in;
    const uint8_t bytes[1] = {0xF8};
    // Zero length and a null pointer are separate cases: the first has valid data, the second a
    // plausible length of 3.
    EXPECT_FALSE(in.QueueMidi(0, bytes, 0));
    EXPECT_FALSE(in.QueueMidi(0, nullptr, 3));
    EXPECT_TRUE(in.pendingMidi.IsEmpty());
}

TEST(ug_midi_out, MidiReachingItChangesNothingAndItNeverSleeps)
{
    ModuleTestBench bench(44100.0f, kBlock);
    auto& out = bench.Add<ug_midi_out>();
    bench.SendMidi(out, L"MIDI In", {0x90, 0x3C, 0x64}, 10);
    bench.SendMidi(out, L"MIDI In", {0xF0, 0x7E, 0x00, 0x09, 0x01, 0xF7}, 20);
    bench.Run(4 * kBlock);
    // Neither a short message nor a system exclusive one may cause a message or a host call.
    EXPECT_TRUE(bench.Messages().empty());
    EXPECT_TRUE(bench.HostCalls().empty());
    EXPECT_FALSE(out.asleep);
    EXPECT_TRUE(out.IsInRunList());
    // Staying awake is not enough; the events that arrived must also have been taken from the
    // queue.
    EXPECT_TRUE(out.EventQueueEmpty());
}
