/*
 * Checks a filter that passes or drops MIDI messages by channel, note and velocity range. Each
 * case sets the six limits, sends one message and expects either exactly that message at its
 * original time or nothing at all. Both ends of a range belong to it, and each range applies only
 * to the messages it has a meaning for. A last test confirms that the module is asleep before and
 * after handling a message.
 */
#include "modules/midi_logic/ug_midi_filter.h"

#include "core/Datatype.h"
#include "engine/DspEvent.h"
#include "support/ModuleTestBench.h"
#include "support/PinTableCheck.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

TEST(ug_midi_filter, PinTableAndRegistration)
{
    ug_midi_filter filter;
    ExpectPinTable(filter, {
                               {L"MIDI In", 0, DT_MIDI, L"", L"", 0, L"MIDI Input Plug"},
                               {L"MIDI Out", 1, DT_MIDI, L"", L"", 0, L"MIDI Output Plug"},
                               {L"Channel Lo", 0, DT_ENUM, L"1", L"range 1,16", 0x1, L"MIDI Channel Low"},
                               {L"Channel Hi", 0, DT_ENUM, L"16", L"range 1,16", 0x1, L"MIDI Channel Hi"},
                               {L"Note Lo", 0, DT_ENUM, L"0", L"range 0,127", 0x1, L"Note Low"},
                               {L"Note Hi", 0, DT_ENUM, L"127", L"range 0,127", 0x1, L"Note Hi"},
                               {L"Velocity Lo", 0, DT_ENUM, L"0", L"range 0,127", 0x1, L"Velocity Low"},
                               {L"Velocity Hi", 0, DT_ENUM, L"127", L"range 0,127", 0x1, L"Velocity Hi"},
                           });
    EXPECT_EQ(ug_midi_filter::kRegistration.nameStringId, 492);
    EXPECT_EQ(ug_midi_filter::kRegistration.groupStringId, 292);
    EXPECT_EQ(ug_midi_filter::kRegistration.flags, 0x1100u);
}

TEST(ug_midi_filter, PassesOnlyMessagesInsideTheRanges)
{
    // A complete system exclusive message. It carries no channel, so the channel range must not
    // affect it, even when that range is empty.
    const std::vector<uint8_t> sysex12 = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40,
                                          0x00, 0x7F, 0x00, 0x41, 0x00, 0xF7};
    struct Case
    {
        const char* what;
        // Channel limits count from 1 while the status nibble counts from 0: 0x92 is channel 3 and
        // 0xC4 is channel 5. A crossed range such as 3 to 2 is not swapped round; no channel is
        // both at least 3 and at most 2, so every channel message is dropped.
        int16_t channelLo, channelHi, noteLo, noteHi, velocityLo, velocityHi;
        std::vector<uint8_t> message;
        bool passes;
    } cases[] = {
        {"defaults: note on", 1, 16, 0, 127, 0, 127, {0x90, 0x3C, 0x64}, true},
        {"defaults: channel 16 controller", 1, 16, 0, 127, 0, 127, {0xBF, 0x07, 0x64}, true},
        {"defaults: sysex", 1, 16, 0, 127, 0, 127, sysex12, true},
        {"defaults: clock", 1, 16, 0, 127, 0, 127, {0xF8}, true},
        {"channel 3 below Lo 4", 4, 16, 0, 127, 0, 127, {0x92, 0x3C, 0x64}, false},
        {"channel 4 at Lo 4", 4, 16, 0, 127, 0, 127, {0x93, 0x3C, 0x64}, true},
        {"channel 5 above Hi 4", 1, 4, 0, 127, 0, 127, {0xC4, 0x05}, false},
        {"crossed channel range drops channel messages", 3, 2, 0, 127, 0, 127, {0x92, 0x3C, 0x64}, false},
        {"crossed channel range drops channel 2", 3, 2, 0, 127, 0, 127, {0xE1, 0x00, 0x40}, false},
        {"crossed channel range keeps clock", 3, 2, 0, 127, 0, 127, {0xF8}, true},
        {"crossed channel range keeps sysex", 3, 2, 0, 127, 0, 127, sysex12, true},
        {"velocity below Lo", 1, 16, 0, 127, 100, 127, {0x90, 0x3C, 0x40}, false},
        {"velocity at Lo", 1, 16, 0, 127, 100, 127, {0x90, 0x3C, 100}, true},
        {"velocity above Hi", 1, 16, 0, 127, 0, 100, {0x90, 0x3C, 101}, false},
        {"note on with velocity 0 ignores the velocity range",
         1,
         16,
         0,
         127,
         100,
         127,
         {0x90, 0x3C, 0x00},
         true},
        {"note off ignores the velocity range", 1, 16, 0, 127, 100, 127, {0x80, 0x3C, 0x40}, true},
        {"note on below Note Lo", 1, 16, 60, 72, 0, 127, {0x90, 0x3B, 0x64}, false},
        {"note on at Note Lo", 1, 16, 60, 72, 0, 127, {0x90, 0x3C, 0x64}, true},
        {"note on at Note Hi", 1, 16, 60, 72, 0, 127, {0x90, 0x48, 0x64}, true},
        {"note off above Note Hi", 1, 16, 60, 72, 0, 127, {0x80, 0x49, 0x00}, false},
        {"velocity-0 note on outside the notes", 1, 16, 60, 72, 100, 127, {0x90, 0x49, 0x00}, false},
        {"controller ignores note range", 1, 16, 60, 72, 0, 127, {0xB0, 0x07, 0x64}, true},
        {"poly aftertouch ignores note range", 1, 16, 60, 72, 0, 127, {0xA0, 0x10, 0x64}, true},
        {"pitch bend ignores velocity range", 1, 16, 0, 127, 100, 127, {0xE0, 0x00, 0x10}, true},
        {"high bit of the note byte is masked", 1, 16, 60, 72, 0, 127, {0x90, 0xBC, 0x64}, true},
        {"short note on reads a missing velocity as 0", 1, 16, 0, 127, 100, 127, {0x90, 0x3C}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ModuleTestBench bench;
        auto& filter = bench.Add<ug_midi_filter>();
        // All limits are set before the message is sent, including those a case leaves at the
        // defaults.
        bench.SetInput(filter, L"Channel Lo", c.channelLo);
        bench.SetInput(filter, L"Channel Hi", c.channelHi);
        bench.SetInput(filter, L"Note Lo", c.noteLo);
        bench.SetInput(filter, L"Note Hi", c.noteHi);
        bench.SetInput(filter, L"Velocity Lo", c.velocityLo);
        bench.SetInput(filter, L"Velocity Hi", c.velocityHi);
        bench.Record(filter, L"MIDI Out");
        bench.SendMidi(filter, L"MIDI In", c.message, 37);
        bench.Run(512);
        std::vector<ModuleTestBench::Heard> midi;
        for (const auto& heard : bench.Events(filter, L"MIDI Out"))
        {
            // The recording may hold other kinds of event, so only MIDI ones are counted.
            if (heard.type == UET_EVENT_MIDI)
            {
                midi.push_back(heard);
            }
        }
        if (c.passes)
        {
            // ASSERT stops the test here on a wrong count, because the next lines read midi[0].
            ASSERT_EQ(midi.size(), 1u);
            // The filter must not delay the message; 37 lies inside the block, so a time rounded
            // to a block start would show.
            EXPECT_EQ(midi[0].time, 37);
            // The bytes must leave unaltered. Note byte 0xBC is compared with the range as 0x3C
            // (60) but still goes out as 0xBC, and the two-byte note on is not padded.
            EXPECT_EQ(midi[0].bytes, c.message);
        }
        else
        {
            EXPECT_TRUE(midi.empty());
        }
    }
}

TEST(ug_midi_filter, SleepsBetweenMessages)
{
    ModuleTestBench bench;
    auto& filter = bench.Add<ug_midi_filter>();
    bench.Record(filter, L"MIDI Out");
    // At 600 the message belongs to the second run of 512 samples, so it is already queued while
    // the first run passes.
    bench.SendMidi(filter, L"MIDI In", {0x90, 0x3C, 0x64}, 600);
    bench.Run(512);
    // A message waiting for a later time must not keep the module awake.
    EXPECT_TRUE(filter.asleep);
    bench.Run(512);
    // The message at 600 has been handled by now, and the module must have gone back to sleep in
    // the same run.
    EXPECT_TRUE(filter.asleep);
    // Every recorded event is counted here, not only MIDI, so the output must carry nothing
    // besides the one message.
    ASSERT_EQ(bench.Events(filter, L"MIDI Out").size(), 1u);
    EXPECT_EQ(bench.Events(filter, L"MIDI Out")[0].time, 600);
}
