#pragma once

#include <cstdint>
#include <string>

// The 25 fixed kinds of value a module pin or a patch parameter can be bound to instead of being
// set by the user. The id is the row of the table; ids and names reach saved files.
enum HostControl : int32_t
{
    HC_NONE = -1,
    HC_PATCH_COMMANDS = 0,
    HC_MIDI_CHANNEL_IN = 1,
    HC_PROGRAM_NAMES_LIST = 2,
    HC_PROGRAM = 3,
    HC_PROGRAM_NAME = 4,
    HC_VOICE_TRIGGER = 5,
    HC_VOICE_GATE = 6,
    HC_VOICE_PITCH = 7,
    HC_VOICE_VELOCITY_KEY_ON = 8,
    HC_VOICE_VELOCITY_KEY_OFF = 9,
    HC_VOICE_AFTERTOUCH = 10,
    HC_VOICE_VIRTUAL_VOICE_ID = 11,
    HC_VOICE_ACTIVE = 12,
    HC_UNUSED_13 = 13, // a placeholder row, never created
    HC_VOICE_ALLOCATION_MODE = 14,
    HC_BENDER = 15,
    HC_HOLD_PEDAL = 16,
    HC_CHANNEL_PRESSURE = 17,
    HC_TIME_BPM = 18,
    HC_TIME_SONG_POSITION = 19,
    HC_TIME_TRANSPORT_PLAYING = 20,
    HC_POLYPHONY = 21,
    HC_RESERVE_VOICES = 22,
    HC_OVERSAMPLING_RATE = 23,
    HC_OVERSAMPLING_FILTER = 24,
    HC_COUNT = 25,
};

struct HostControlInfo
{
    const wchar_t* name;
    int32_t id;
    int32_t datatype;     // datatype code
    int32_t automationId; // -1 when no automation source feeds it
};

// The table row of an id, or null for an id outside 0 ... 24.
const HostControlInfo* FindHostControlInfo(int32_t id);

// The row's datatype; -1 for an id outside 0 ... 24.
int32_t HostControlDatatype(int32_t id);

// The row's name; empty for an id outside 0 ... 24.
std::wstring HostControlName(int32_t id);

// The row's automation id; -1 for an id outside 0 ... 24.
int32_t HostControlAutomationId(int32_t id);

// Voice allocation mode, polyphony, reserve voices and the two oversampling settings belong to the
// module (usually a container) that carries the pin; every other host control to the whole patch.
bool HostControlIsPerModule(int32_t id);

// The id of the first row whose name equals the text exactly (case-sensitive); -1 for an empty
// text or when none does.
int32_t HostControlIdFromName(const std::wstring& name);
