#include "shell/HostEventStore.h"

#include <cstring>

void HostEventStore::Take(VstEvents* events)
{
    if (events == nullptr || events->numEvents <= 0)
    {
        return;
    }
    VstEvent* const* list = VstEventPointers(events);
    for (VstInt32 i = 0; i < events->numEvents; ++i)
    {
        VstEvent* event = list[i];
        if (event == nullptr || (event->type != kVstMidiType && event->type != kVstSysExType))
        {
            continue;
        }
        if (count_ >= kMaxEvents)
        {
            ++dropped_;
            continue;
        }
        Record& record = records_[static_cast<size_t>(count_)];
        // A negative delta plays at the block start, and the host's event says so too.
        if (event->deltaFrames < 0)
        {
            event->deltaFrames = 0;
        }
        record.delta = event->deltaFrames;
        if (event->type == kVstMidiType)
        {
            const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
            // All three data bytes go on as the host wrote them, the unused ones of a shorter message too,
            // so that MIDI passed through comes back to the host unchanged.
            std::memcpy(record.bytes, midi->midiData, 3);
            record.length = 3;
            record.sysex = false;
            ++count_;
            continue;
        }
        const auto* sysex = reinterpret_cast<const VstMidiSysexEvent*>(event);
        if (sysex->sysexDump == nullptr || sysex->dumpBytes <= 0)
        {
            continue;
        }
        if (sysex->dumpBytes > kSysexBytes - arenaUsed_)
        {
            ++dropped_;
            continue;
        }
        std::memcpy(arena_.data() + arenaUsed_, sysex->sysexDump, static_cast<size_t>(sysex->dumpBytes));
        record.offset = arenaUsed_;
        record.length = sysex->dumpBytes;
        record.sysex = true;
        arenaUsed_ += sysex->dumpBytes;
        ++count_;
    }
}
