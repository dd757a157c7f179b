/*
 * Answers questions about a host control id from one constant table in which the id is the row
 * index. The datatype, name and automation id getters go through FindHostControlInfo and turn its
 * null into their own fallback, so they accept an id that has not been range-checked. The name
 * search runs the other way by a linear scan, and the per-module question is settled by a switch
 * without the table.
 */
#include "core/HostControls.h"

#include "core/AutomationId.h"
#include "core/Datatype.h"

namespace
{
// Row order must follow the enum, because rows are fetched by index and the id column is read only
// by the name search. Leaving a row out would shift the later ones and leave the last with a null
// name, which the string code below cannot take; the placeholder at 13 therefore keeps 14 to 24 in
// place.
const HostControlInfo kHostControls[HC_COUNT] = {
    {L"PatchCommands", HC_PATCH_COMMANDS, DT_INT, kAutomationIdNone},
    {L"MidiChannelIn", HC_MIDI_CHANNEL_IN, DT_INT, kAutomationIdNone},
    {L"ProgramNamesList", HC_PROGRAM_NAMES_LIST, DT_TEXT, kAutomationIdNone},
    {L"Program", HC_PROGRAM, DT_INT, kAutomationIdNone},
    {L"ProgramName", HC_PROGRAM_NAME, DT_TEXT, kAutomationIdNone},
    {L"Voice/Trigger", HC_VOICE_TRIGGER, DT_FLOAT, MakeAutomationId(AT_VOICE_TRIGGER, 0)},
    {L"Voice/Gate", HC_VOICE_GATE, DT_FLOAT, MakeAutomationId(AT_VOICE_GATE, 0)},
    {L"Voice/Pitch", HC_VOICE_PITCH, DT_FLOAT, MakeAutomationId(AT_VOICE_PITCH, 0)},
    {L"Voice/VelocityKeyOn", HC_VOICE_VELOCITY_KEY_ON, DT_FLOAT,
     MakeAutomationId(AT_VOICE_VELOCITY_KEY_ON, 0)},
    {L"Voice/VelocityKeyOff", HC_VOICE_VELOCITY_KEY_OFF, DT_FLOAT,
     MakeAutomationId(AT_VOICE_VELOCITY_KEY_OFF, 0)},
    {L"Voice/Aftertouch", HC_VOICE_AFTERTOUCH, DT_FLOAT, MakeAutomationId(AT_VOICE_AFTERTOUCH, 0)},
    {L"Voice/VirtualVoiceId", HC_VOICE_VIRTUAL_VOICE_ID, DT_INT,
     MakeAutomationId(AT_VOICE_VIRTUAL_VOICE_ID, 0)},
    {L"Voice/Active", HC_VOICE_ACTIVE, DT_FLOAT, MakeAutomationId(AT_VOICE_ACTIVE, 0)},
    {L"XXXXXXXXXX", HC_UNUSED_13, DT_FLOAT, kAutomationIdNone},
    {L"VoiceAllocationMode", HC_VOICE_ALLOCATION_MODE, DT_INT, kAutomationIdNone},
    {L"Bender", HC_BENDER, DT_FLOAT, MakeAutomationId(AT_BENDER, 0)},
    // The hold pedal is MIDI controller 64.
    {L"HoldPedal", HC_HOLD_PEDAL, DT_FLOAT, MakeAutomationId(AT_CC, 64)},
    {L"Channel Pressure", HC_CHANNEL_PRESSURE, DT_FLOAT, MakeAutomationId(AT_CHANNEL_PRESSURE, 0)},
    {L"Time/BPM", HC_TIME_BPM, DT_FLOAT, MakeAutomationId(AT_BPM, 0)},
    {L"Time/SongPosition", HC_TIME_SONG_POSITION, DT_FLOAT, MakeAutomationId(AT_SONG_POSITION, 0)},
    {L"Time/TransportPlaying", HC_TIME_TRANSPORT_PLAYING, DT_BOOL, MakeAutomationId(AT_TRANSPORT_PLAYING, 0)},
    {L"Polyphony", HC_POLYPHONY, DT_INT, kAutomationIdNone},
    {L"ReserveVoices", HC_RESERVE_VOICES, DT_INT, kAutomationIdNone},
    {L"Oversampling/Rate", HC_OVERSAMPLING_RATE, DT_ENUM, kAutomationIdNone},
    {L"Oversampling/Filter", HC_OVERSAMPLING_FILTER, DT_ENUM, kAutomationIdNone},
};
} // namespace

const HostControlInfo* FindHostControlInfo(int32_t id)
{
    // Both ends are tested before indexing: -1 and 25 give null, 24 gives the last row.
    return id >= 0 && id < HC_COUNT ? &kHostControls[id] : nullptr;
}

int32_t HostControlDatatype(int32_t id)
{
    const HostControlInfo* info = FindHostControlInfo(id);
    return info ? info->datatype : -1;
}

std::wstring HostControlName(int32_t id)
{
    const HostControlInfo* info = FindHostControlInfo(id);
    return info ? std::wstring(info->name) : std::wstring();
}

int32_t HostControlAutomationId(int32_t id)
{
    // Valid rows without a source, such as HC_POLYPHONY, give the same result as an unknown id, so
    // this cannot serve as a validity test.
    const HostControlInfo* info = FindHostControlInfo(id);
    return info ? info->automationId : kAutomationIdNone;
}

bool HostControlIsPerModule(int32_t id)
{
    // Ids outside the table also end in the default and count as not per module.
    switch (id)
    {
        case HC_VOICE_ALLOCATION_MODE:
        case HC_POLYPHONY:
        case HC_RESERVE_VOICES:
        case HC_OVERSAMPLING_RATE:
        case HC_OVERSAMPLING_FILTER:
            return true;
        default:
            return false;
    }
}

int32_t HostControlIdFromName(const std::wstring& name)
{
    if (name.empty())
    {
        return HC_NONE;
    }
    for (const HostControlInfo& row : kHostControls)
    {
        if (name == row.name)
        {
            return row.id;
        }
    }
    return HC_NONE;
}
