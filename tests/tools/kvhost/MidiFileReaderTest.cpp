/*
 * Feeds hand-made byte vectors and note strings to the two MIDI parsers and compares the timed
 * messages they return, so no file is read from disk. Both parsers yield the same kind of list, a
 * time in seconds with the raw message bytes, and the tests check its order as well as its
 * contents. Input that can't be parsed must end in a std::runtime_error.
 */
#include "tools/kvhost/MidiFileReader.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace
{
// Builds a format 1 file in memory. The track bodies go in unchecked, so a test can hand over a
// broken one.
std::vector<uint8_t> Smf(uint16_t division, std::initializer_list<std::vector<uint8_t>> tracks)
{
    std::vector<uint8_t> file = {'M',
                                 'T',
                                 'h',
                                 'd',
                                 0,
                                 0,
                                 0,
                                 6,
                                 0,
                                 1,
                                 0,
                                 static_cast<uint8_t>(tracks.size()),
                                 static_cast<uint8_t>(division >> 8),
                                 static_cast<uint8_t>(division)};
    for (const auto& body : tracks)
    {
        // The chunk length is taken from the body, so a damaged track is wrong in its contents and
        // not in its size.
        uint32_t n = static_cast<uint32_t>(body.size());
        file.insert(file.end(),
                    {'M', 'T', 'r', 'k', uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        file.insert(file.end(), body.begin(), body.end());
    }
    return file;
}
} // namespace

TEST(MidiFileReader, FollowsTheTempoMapAcrossTracksAndRunningStatus)
{
    // Track 0: tempo 1 s per quarter at tick 0, then 0.5 s per quarter at tick 96.
    // Track 1: note on at tick 96 (running status for the second note), note off at tick 192.
    auto file = Smf(96, {{0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x60, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
                          0x00, 0xFF, 0x2F, 0x00},
                         {0x60, 0x90, 60,   100,  0x00, 64,   90,   0x60, 0x80, 60,  0,
                          0x00, 0xF0, 0x03, 0x7E, 0x01, 0xF7, 0x00, 0xFF, 0x2F, 0x00}});
    std::vector<TimedMidi> events = ParseStandardMidiFile(file);
    ASSERT_EQ(events.size(), 4u);
    // Tick 96 is one quarter at the first tempo, 0x0F4240 = 1,000,000 microseconds.
    EXPECT_DOUBLE_EQ(events[0].seconds, 1.0);
    EXPECT_EQ(events[0].bytes, (std::vector<uint8_t>{0x90, 60, 100}));
    EXPECT_EQ(events[1].bytes, (std::vector<uint8_t>{0x90, 64, 90}));
    // The second quarter runs at 0x07A120 = 500,000 microseconds: 1.0 + 0.5. Using one tempo
    // throughout would give 2.0 or 1.0.
    EXPECT_DOUBLE_EQ(events[2].seconds, 1.5);
    EXPECT_EQ(events[2].bytes, (std::vector<uint8_t>{0x80, 60, 0}));
    // The length byte 0x03 belongs to the file format and is left out of the message.
    EXPECT_EQ(events[3].bytes, (std::vector<uint8_t>{0xF0, 0x7E, 0x01, 0xF7}));
}

TEST(MidiFileReader, DamagedFilesAreRefusedWithAMessage)
{
    const std::vector<std::vector<uint8_t>> damaged = {
        {},
        {'M', 'T', 'h', 'x', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96},
        Smf(96, {{0x00, 0x90, 60}}),               // track ends inside a message
        Smf(96, {{0x00, 60, 100}}),                // data byte with no running status
        Smf(0, {{0x00, 0xFF, 0x2F, 0x00}}),        // zero division
        Smf(96, {{0xFF, 0xFF, 0xFF, 0xFF, 0x7F}}), // endless variable-length number
    };
    for (const auto& file : damaged)
        EXPECT_THROW(ParseStandardMidiFile(file), std::runtime_error);
}

TEST(NoteList, ExpandsNotesIntoOnAndOffMessagesInTimeOrder)
{
    // The fields are key, start, duration and an optional velocity. Key 64 is listed first but
    // starts at 0.5, after key 60 has ended at 0.25; without a velocity it gets 100, and its note
    // off falls at 0.5 + 1 = 1.5.
    std::vector<TimedMidi> events = ParseNoteList("64:0.5:1,60:0:0.25:127");
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].bytes, (std::vector<uint8_t>{0x90, 60, 127}));
    EXPECT_DOUBLE_EQ(events[1].seconds, 0.25);
    EXPECT_EQ(events[1].bytes, (std::vector<uint8_t>{0x80, 60, 64}));
    EXPECT_EQ(events[2].bytes, (std::vector<uint8_t>{0x90, 64, 100}));
    EXPECT_DOUBLE_EQ(events[3].seconds, 1.5);

    // In turn: too few fields (twice), a key above 127, a negative start, velocity 0, a key that
    // is no number, and one field too many.
    for (const char* bad : {"60", "60:0", "128:0:1", "60:-1:1", "60:0:1:0", "x:0:1", "60:0:1:2:3"})
        EXPECT_THROW(ParseNoteList(bad), std::runtime_error) << bad;
}
