/*
 * Forwards or drops whole MIDI messages by channel, note and velocity. The base delivers messages
 * to OnMidiData, which asks Passes and sends the accepted ones out unaltered. Passes depends only
 * on the message and the pin-bound ranges, so no state carries over from one message to the next.
 */
#include "modules/midi_logic/ug_midi_filter.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/UPlug.h"

#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"MIDI In", kPinInput, DT_MIDI, L"", L"", 0, L"MIDI Input Plug"},
    {L"MIDI Out", kPinOutput, DT_MIDI, L"", L"", 0, L"MIDI Output Plug"},
    {L"Channel Lo", kPinInput, DT_ENUM, L"1", L"range 1,16", kPinFlagNonLinear, L"MIDI Channel Low"},
    {L"Channel Hi", kPinInput, DT_ENUM, L"16", L"range 1,16", kPinFlagNonLinear, L"MIDI Channel Hi"},
    {L"Note Lo", kPinInput, DT_ENUM, L"0", L"range 0,127", kPinFlagNonLinear, L"Note Low"},
    {L"Note Hi", kPinInput, DT_ENUM, L"127", L"range 0,127", kPinFlagNonLinear, L"Note Hi"},
    {L"Velocity Lo", kPinInput, DT_ENUM, L"0", L"range 0,127", kPinFlagNonLinear, L"Velocity Low"},
    {L"Velocity Hi", kPinInput, DT_ENUM, L"127", L"range 0,127", kPinFlagNonLinear, L"Velocity Hi"},
};
static_assert(std::size(kPins) == ug_midi_filter::kPinCount);
} // namespace

const LibraryModuleRecord ug_midi_filter::kRegistration = {
    L"MIDI Filter", 492, StringId::kGroupMidi, &ModuleFrame::Factory<ug_midi_filter>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView};

void ug_midi_filter::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins,
             {ValueMember(kMidiOut, &midiOut), ValueMember(kChannelLo, &channelLo),
              ValueMember(kChannelHi, &channelHi), ValueMember(kNoteLo, &noteLo),
              ValueMember(kNoteHi, &noteHi), ValueMember(kVelocityLo, &velocityLo),
              ValueMember(kVelocityHi, &velocityHi)});
}

bool ug_midi_filter::Passes(int32_t size, const unsigned char* bytes) const
{
    if (size <= 0 || bytes == nullptr)
    {
        return false;
    }
    const unsigned char status = bytes[0];
    // Tested before the channel, because the low four bits of a system status name the message,
    // not a channel.
    if ((status & 0xF0) == 0xF0)
    {
        return true;
    }
    const int channel = status & 0x0F;
    // The pins count channels from 1 and the status byte from 0. With Lo 3 and Hi 4, the low bits
    // 2 and 3 pass; with Lo above Hi no channel message does.
    if (channel < channelLo - 1 || channel > channelHi - 1)
    {
        return false;
    }
    const int note = size > 1 ? (bytes[1] & 0x7F) : 0;
    const int velocity = size > 2 ? (bytes[2] & 0x7F) : 0;
    const bool noteInRange = note >= noteLo && note <= noteHi;
    switch (status & 0xF0)
    {
        case 0x80:
            // Velocity Lo and Hi do not apply to releases, since a dropped note off would leave
            // its note sounding.
            return noteInRange;
        case 0x90:
            // A note on with velocity 0 is a note off: only its note is tested.
            if (velocity != 0 && (velocity < velocityLo || velocity > velocityHi))
            {
                return false;
            }
            return noteInRange;
        // Controllers, bends and the other kinds have no note range to meet; the channel test
        // alone decides.
        default:
            return true;
    }
}

void ug_midi_filter::OnMidiData(int32_t size, const unsigned char* bytes)
{
    if (Passes(size, bytes))
    {
        SendMidiFromPlug(&midiOut, clock, bytes, size);
    }
}
