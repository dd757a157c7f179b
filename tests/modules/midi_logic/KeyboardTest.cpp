/*
 * Drives ug_midi_keyboard inside a ModuleTestBench and compares the MIDI bytes and times leaving
 * its MIDI Out pin with expected ones. Key moves arrive by two routes: Notify posts a message to
 * the module's handle, and one test calls QueueNoteOn and QueueNoteOff directly. Either way the
 * pin has to be recorded first, and the bench has to run again after the keys before MidiSent can
 * read the notes back.
 */
#include "modules/midi_logic/ug_midi_keyboard.h"

#include "core/Datatype.h"
#include "engine/DspEvent.h"
#include "engine/queues/QueueMessageHeader.h"
#include "support/ModuleTestBench.h"
#include "support/PinTableCheck.h"
#include "support/SentEvents.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace
{
// What the panel keyboard sends when a key moves: "noti" with the code and the note number.
void Notify(ModuleTestBench& bench, ug_base& module, int32_t code, int32_t value)
{
    // Two 32-bit values back to back in host byte order: code at offset 0, value at offset 4.
    std::vector<uint8_t> payload(8);
    std::memcpy(payload.data(), &code, 4);
    std::memcpy(payload.data() + 4, &value, 4);
    bench.SendToDsp(module.handle, QueueMessageId::noti, payload);
}
} // namespace

TEST(ug_midi_keyboard, PinTableAndRegistration)
{
    ug_midi_keyboard keyboard;
    ExpectPinTable(keyboard, {
                                 {L"Channel", 0, DT_ENUM, L"0", kMidiChannelList, 0x3, L"MIDI Channel"},
                                 {L"MIDI Out", 1, DT_MIDI, L"", L"", 0, L""},
                             });
    EXPECT_EQ(ug_midi_keyboard::kRegistration.nameStringId, 464);
    EXPECT_EQ(ug_midi_keyboard::kRegistration.groupStringId, 32828);
    EXPECT_EQ(ug_midi_keyboard::kRegistration.flags, 0x1180u);
}

TEST(ug_midi_keyboard, KeyEventsBecomeNotesOnTheChosenChannel)
{
    using Bytes = std::vector<uint8_t>;
    struct Key
    {
        // 3 is a press and 4 a release; the table also feeds 1, 2 and 5, which must stay silent.
        int32_t code;
        int32_t value;
    };
    struct Case
    {
        const char* what;
        // Zero-based pin value: 9 gives status 0x99, and -1 (All) ends up on the same channel as
        // 0.
        int16_t channel;
        std::vector<Key> keys;
        // Status plus channel, note, velocity: 0x5A for a press, 0x40 for a release. Note 200
        // becomes 200 - 128 = 72, or 0x48.
        std::vector<Bytes> expected;
    } cases[] = {
        {"default channel 1", 0, {{3, 60}}, {{0x90, 0x3C, 0x5A}}},
        {"All sends on channel 1", -1, {{3, 64}}, {{0x90, 0x40, 0x5A}}},
        {"channel 10: press then release in order",
         9,
         {{3, 60}, {4, 60}},
         {{0x99, 0x3C, 0x5A}, {0x89, 0x3C, 0x40}}},
        {"channel 16", 15, {{4, 127}}, {{0x8F, 0x7F, 0x40}}},
        {"release with a negative value sends nothing", 0, {{4, -1}}, {}},
        {"a note number past 127 keeps its low seven bits", 0, {{3, 200}}, {{0x90, 0x48, 0x5A}}},
        {"other codes send no notes", 0, {{1, 60}, {2, 60}, {5, 60}}, {}},
        {"chord and release keep the key order",
         0,
         {{3, 60}, {3, 64}, {3, 67}, {4, 64}},
         {{0x90, 60, 0x5A}, {0x90, 64, 0x5A}, {0x90, 67, 0x5A}, {0x80, 64, 0x40}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ModuleTestBench bench(44100.0f, 64);
        auto& keyboard = bench.Add<ug_midi_keyboard>();
        bench.SetInput(keyboard, L"Channel", c.channel);
        bench.Record(keyboard, L"MIDI Out");
        // The module is asleep before any key moves, so the messages themselves have to wake it.
        bench.Run(256);
        EXPECT_TRUE(keyboard.asleep);
        // Every note of a case is expected at this one time, even a whole chord.
        const int64_t at = bench.Now();
        for (const Key& key : c.keys)
        {
            Notify(bench, keyboard, key.code, key.value);
        }
        bench.Run(256);
        std::vector<SentMidi> expected;
        for (const Bytes& bytes : c.expected)
        {
            expected.push_back({at, bytes});
        }
        EXPECT_EQ(MidiSent(bench, keyboard, L"MIDI Out"), expected);
        EXPECT_TRUE(keyboard.asleep);
    }
}

TEST(ug_midi_keyboard, ChannelIsTakenWhenTheKeyMoves)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& keyboard = bench.Add<ug_midi_keyboard>();
    bench.Record(keyboard, L"MIDI Out");
    bench.Run(64);
    // The channel changes between two queued notes with no run in between. Status 0x90 followed by
    // 0x84 shows that each note keeps the channel set when it was queued, not the one in force
    // when it is sent.
    keyboard.QueueNoteOn(60);
    keyboard.midiChannel = 4;
    keyboard.QueueNoteOff(60);
    bench.Run(64);
    const auto sent = MidiSent(bench, keyboard, L"MIDI Out");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{0x90, 0x3C, 0x5A}));
    EXPECT_EQ(sent[1].bytes, (std::vector<uint8_t>{0x84, 0x3C, 0x40}));
}

TEST(ug_midi_keyboard, MoreKeysAtOneMomentThanTheQueueHoldsAreAllSentInOrder)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& keyboard = bench.Add<ug_midi_keyboard>();
    bench.Record(keyboard, L"MIDI Out");
    bench.Run(64);
    const int64_t at = bench.Now();
    // More than two full queues, so a single filling cannot hold them all.
    constexpr int kKeys = ug_midi_keyboard::kQueueCapacity * 2 + 5;
    for (int k = 0; k < kKeys; ++k)
    {
        // Alternating codes and a moving note number expose a lost or swapped event: k = 5 is a
        // release of note 5.
        Notify(bench, keyboard, k % 2 == 0 ? 3 : 4, k % 128);
    }
    bench.Run(64);
    const auto sent = MidiSent(bench, keyboard, L"MIDI Out");
    // Fatal on a mismatch, because the loop below indexes sent up to kKeys - 1.
    ASSERT_EQ(sent.size(), static_cast<size_t>(kKeys));
    for (int k = 0; k < kKeys; ++k)
    {
        EXPECT_EQ(sent[k].time, at);
        EXPECT_EQ(sent[k].bytes[0], k % 2 == 0 ? 0x90 : 0x80);
        EXPECT_EQ(sent[k].bytes[1], k % 128);
    }
}
