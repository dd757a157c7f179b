/*
 * Holds time-stamped MIDI messages in a ring and sends them when their time comes. A producer
 * calls QueueMidi, and ProcessWithEvents takes out what is due in the current sub-block before it
 * runs the base's processing. The constructor sets up the ring and the destructor frees it.
 */
#include "modules/midi_logic/ug_midi_in.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/UPlug.h"

#include <algorithm>
#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"MIDI Data", kPinOutput, DT_MIDI, L"", L"", 0, L""},
};
static_assert(std::size(kPins) == ug_midi_in::kPinCount);
} // namespace

const LibraryModuleRecord ug_midi_in::kRegistration = {L"MIDI In", 416, StringId::kGroupMidi,
                                                       &ModuleFrame::Factory<ug_midi_in>,
                                                       kModuleFlagListsOwnPins | kModuleFlagStructureView};

ug_midi_in::ug_midi_in()
{
    pendingMidi.Init(kRingBytes);
}

ug_midi_in::~ug_midi_in()
{
    pendingMidi.Free();
}

void ug_midi_in::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins, {ValueMember(kMidiData, &midiOut)});
}

bool ug_midi_in::QueueMidi(int64_t time, const void* bytes, int32_t count)
{
    if (bytes == nullptr || count <= 0)
    {
        return false;
    }
    return pendingMidi.Write(time, bytes, count);
}

// Messages leave in ring order, never before their own time and never before the one sent ahead of
// them; a late one leaves at the sub-block's first sample.
void ug_midi_in::ProcessWithEvents(int32_t bufferOffset, int32_t sampleCount)
{
    const int64_t start = clock;
    const int64_t end = start + sampleCount;
    int64_t lastSent = start;
    // With start 1000 and 64 samples, stamps 990, 1020, 1010 leave at 1000, 1020, 1020. A stamp of
    // 1064 equals end and waits, and everything queued behind it waits too.
    while (!pendingMidi.IsEmpty())
    {
        const int64_t t = std::max(pendingMidi.PeekTime(), lastSent);
        if (t >= end)
        {
            break;
        }
        MidiRingBuffer::Record record;
        const int32_t area = pendingMidi.Read(record);
        SendMidiFromPlug(&midiOut, t, record.first, record.firstLength, record.second, record.secondLength);
        // Releases the record only after the send, which still needs both of its pieces.
        pendingMidi.Skip(area);
        lastSent = t;
    }
    ug_base::ProcessWithEvents(bufferOffset, sampleCount);
}
