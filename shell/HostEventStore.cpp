#include "shell/HostEventStore.h"

#include <cstring>

int32_t HostEventStore::MidiMessageLength(uint8_t status)
{
    if (status < 0x80)
    {
        return 3; // no running status between modules: passed on as the host gave it
    }
    if (status < 0xC0 || (status >= 0xE0 && status < 0xF0) || status == 0xF2)
    {
        return 3;
    }
    if (status < 0xE0 || status == 0xF1 || status == 0xF3)
    {
        return 2;
    }
    return 1;
}

void HostEventStore::Take(const VstEvents* events)
{
    if (events == nullptr || events->numEvents <= 0)
    {
        return;
    }
    VstEvent* const* list = VstEventPointers(const_cast<VstEvents*>(events));
    for (VstInt32 i = 0; i < events->numEvents; ++i)
    {
        const VstEvent* event = list[i];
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
        // A negative delta plays at the block start.
        record.delta = event->deltaFrames < 0 ? 0 : event->deltaFrames;
        if (event->type == kVstMidiType)
        {
            const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
            std::memcpy(record.bytes, midi->midiData, sizeof(record.bytes));
            record.length = MidiMessageLength(record.bytes[0]);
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
