#pragma once

#include <cstdint>

// An automation id names the source that drives a parameter: (type << 24) | number, with the
// number in the low 24 bits. -1 is none, -2 waits for MIDI learn.

enum AutomationType : int32_t
{
    AT_CC = 2,    // MIDI controller; number 0 ... 127
    AT_RPN = 3,   // 14-bit parameter number
    AT_NRPN = 4,  // 14-bit parameter number
    AT_SYSEX = 5, // the parameter's SysEx template describes the message
    AT_BENDER = 6,
    AT_CHANNEL_PRESSURE = 7,
    AT_BPM = 8,               // host tempo
    AT_TRANSPORT_PLAYING = 9, // host transport; never taught by MIDI learn
    AT_SONG_POSITION = 10,    // host song position in quarter notes
    AT_VOICE_PITCH = 19,      // 19 and above: per voice, the MIDI key in bits 0 to 6
    AT_VOICE_GATE = 20,
    AT_VOICE_VELOCITY_KEY_ON = 21,
    AT_VOICE_VELOCITY_KEY_OFF = 22,
    AT_VOICE_AFTERTOUCH = 23,
    AT_VOICE_TRIGGER = 24,
    AT_VOICE_ACTIVE = 25,
    AT_VOICE_VIRTUAL_VOICE_ID = 27,
};

constexpr int32_t kAutomationIdNone = -1;
constexpr int32_t kAutomationIdLearn = -2;

constexpr int32_t MakeAutomationId(int32_t type, int32_t number)
{
    return static_cast<int32_t>((static_cast<uint32_t>(type) << 24) |
                                (static_cast<uint32_t>(number) & 0xFFFFFFu));
}

// The type (bits 24 to 31) of a real id; -1 for none, learn and any other negative id.
constexpr int32_t AutomationIdType(int32_t id)
{
    return id < 0 ? -1 : static_cast<int32_t>(static_cast<uint32_t>(id) >> 24);
}

// The low 24 bits of a real id; 0 for a negative id.
constexpr int32_t AutomationIdNumber(int32_t id)
{
    return id < 0 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(id) & 0xFFFFFFu);
}

// The per-voice types 19 to 25 and 27; types 11 to 18 and 26 have no source.
constexpr bool IsPerVoiceAutomationId(int32_t id)
{
    return AutomationIdType(id) >= AT_VOICE_PITCH;
}

// Host tempo, transport and song position: a parameter driven by one makes its container listen
// to host time.
constexpr bool IsHostTimeAutomationId(int32_t id)
{
    const int32_t type = AutomationIdType(id);
    return type >= AT_BPM && type <= AT_SONG_POSITION;
}

// A per-voice parameter is indexed by its type alone; its events carry the key in bits 0 to 6.
constexpr int32_t AutomationIdWithoutNumber(int32_t id)
{
    return id < 0 ? id : static_cast<int32_t>(static_cast<uint32_t>(id) & 0xFF000000u);
}

constexpr int32_t AutomationIdForKey(int32_t id, int32_t key)
{
    return AutomationIdWithoutNumber(id) | (key & 0x7F);
}

// The key an event of a per-voice type carries.
constexpr int32_t AutomationIdKey(int32_t id)
{
    return id < 0 ? 0 : (id & 0x7F);
}
