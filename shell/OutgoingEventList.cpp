/*
 * Collects MIDI into fixed buffers and lays it out as the pointer list the host reads. The order
 * of use is Clear, then the Add calls in the order the events should appear, then List. Short
 * messages and SysEx keep their records in separate arrays but share one pointer array and count_,
 * which is what preserves their order.
 */
#include "shell/OutgoingEventList.h"

#include <cstring>

namespace
{
// byteSize of the events sent to the host: the whole record, as Linux hosts fill it for the events
// they send us. On x86_64 a VstMidiEvent is 32 bytes and a VstMidiSysexEvent 48 (type, byteSize,
// deltaFrames, flags, dumpBytes, 4 bytes of padding, then the 8-byte resvd1, sysexDump and resvd2),
// so a host that copies byteSize bytes keeps every field.
constexpr VstInt32 kMidiEventByteSize = static_cast<VstInt32>(sizeof(VstMidiEvent));
constexpr VstInt32 kSysexEventByteSize = static_cast<VstInt32>(sizeof(VstMidiSysexEvent));
static_assert(kMidiEventByteSize == 32 && kSysexEventByteSize == 48);
} // namespace

// The buffers get their full size here and are never resized, since the event pointers and
// sysexDump point straight into them.
OutgoingEventList::OutgoingEventList()
    : midi_(kMaxEvents), sysex_(kMaxSysex), dumps_(kSysexBytes), pointers_(kMaxEvents),
      list_(VstEventsSize(kMaxEvents))
{
}

void OutgoingEventList::Clear()
{
    // dropped_ is not reset, so it keeps counting across blocks.
    count_ = 0;
    midiUsed_ = 0;
    sysexUsed_ = 0;
    dumpUsed_ = 0;
}

bool OutgoingEventList::AddMidi(int32_t delta, const uint8_t* first, int32_t firstLength,
                                const uint8_t* second, int32_t secondLength)
{
    if (count_ >= kMaxEvents)
    {
        ++dropped_;
        return false;
    }
    VstMidiEvent& midi = midi_[static_cast<size_t>(midiUsed_++)];
    midi = VstMidiEvent{};
    midi.type = kVstMidiType;
    midi.byteSize = kMidiEventByteSize;
    midi.deltaFrames = delta;
    // The record was just zeroed, so only these two bytes need the filler and the fourth stays 0:
    // a message C0 05 ends up as C0 05 FF 00.
    midi.midiData[1] = static_cast<char>(0xFF);
    midi.midiData[2] = static_cast<char>(0xFF);
    int32_t copied = 0;
    for (int32_t i = 0; i < firstLength && copied < 4; ++i)
    {
        midi.midiData[copied++] = static_cast<char>(first[i]);
    }
    for (int32_t i = 0; second != nullptr && i < secondLength && copied < 4; ++i)
    {
        midi.midiData[copied++] = static_cast<char>(second[i]);
    }
    pointers_[static_cast<size_t>(count_++)] = reinterpret_cast<VstEvent*>(&midi);
    return true;
}

bool OutgoingEventList::AddSysex(int32_t delta, const uint8_t* first, int32_t firstLength,
                                 const uint8_t* second, int32_t secondLength)
{
    const int32_t length = firstLength + (second != nullptr ? secondLength : 0);
    // Checked before anything is copied, so a dump is taken whole or not at all. With 65000 of the
    // 65536 bytes used, 536 are left: a 500-byte message fits and a 600-byte one is dropped.
    if (count_ >= kMaxEvents || sysexUsed_ >= kMaxSysex || length > kSysexBytes - dumpUsed_)
    {
        ++dropped_;
        return false;
    }
    char* dump = dumps_.data() + dumpUsed_;
    std::memcpy(dump, first, static_cast<size_t>(firstLength));
    if (second != nullptr && secondLength > 0)
    {
        std::memcpy(dump + firstLength, second, static_cast<size_t>(secondLength));
    }
    dumpUsed_ += length;

    VstMidiSysexEvent& sysex = sysex_[static_cast<size_t>(sysexUsed_++)];
    sysex = VstMidiSysexEvent{};
    sysex.type = kVstSysExType;
    sysex.byteSize = kSysexEventByteSize;
    sysex.deltaFrames = delta;
    sysex.dumpBytes = length;
    sysex.sysexDump = dump;
    pointers_[static_cast<size_t>(count_++)] = reinterpret_cast<VstEvent*>(&sysex);
    return true;
}

VstEvents* OutgoingEventList::List()
{
    auto* list = reinterpret_cast<VstEvents*>(list_.data());
    list->numEvents = count_;
    list->reserved = 0;
    std::memcpy(VstEventPointers(list), pointers_.data(), sizeof(VstEvent*) * static_cast<size_t>(count_));
    return list;
}
