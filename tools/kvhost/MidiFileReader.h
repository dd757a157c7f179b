#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A timed MIDI message for the command-line host: its time in seconds from the start of the render.
struct TimedMidi
{
    double seconds = 0.0;
    std::vector<uint8_t> bytes;
};

// Reads a Standard MIDI File (formats 0 and 1) into messages ordered by time, following the tempo map.
// Meta events other than tempo are dropped; SysEx messages are kept whole with their F0 status.
// Throws std::runtime_error with a readable message for a damaged file.
std::vector<TimedMidi> ReadStandardMidiFile(const std::string& path);
std::vector<TimedMidi> ParseStandardMidiFile(const std::vector<uint8_t>& data);

// Parses a short note list "key:start:length[:velocity],..." (seconds; velocity 1..127, default 100)
// into note-on and note-off messages on channel 1.
std::vector<TimedMidi> ParseNoteList(const std::string& text);
