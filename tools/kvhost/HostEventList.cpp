/*
 * Gathers a block's messages in separate arrays for short MIDI and SysEx, with order_ remembering
 * how they were interleaved. Build then lays out the event list with pointers into those arrays.
 * Pointers are taken only there, because growing a vector in Add can move its elements.
 */
#include "tools/kvhost/HostEventList.h"

void HostEventList::Clear()
{
    midi_.clear();
    sysex_.clear();
    sysexData_.clear();
    order_.clear();
    storage_.clear();
}

void HostEventList::Add(const std::vector<uint8_t>& bytes, VstInt32 delta)
{
    if (bytes.empty())
        return;
    if (bytes[0] == 0xF0)
    {
        sysexData_.push_back(bytes);
        VstMidiSysexEvent e{};
        e.type = kVstSysExType;
        e.byteSize = sizeof(VstMidiSysexEvent);
        e.deltaFrames = delta;
        e.dumpBytes = static_cast<VstInt32>(bytes.size());
        sysex_.push_back(e);
        // Numbering starts at 1 so that the sign can tell the two arrays apart; an index of 0
        // would have none.
        order_.push_back(-static_cast<int>(sysex_.size()));
        return;
    }
    VstMidiEvent e{};
    e.type = kVstMidiType;
    e.byteSize = sizeof(VstMidiEvent);
    e.deltaFrames = delta;
    for (size_t i = 0; i < bytes.size() && i < 3; ++i)
        e.midiData[i] = static_cast<char>(bytes[i]);
    midi_.push_back(e);
    order_.push_back(static_cast<int>(midi_.size()));
}

VstEvents* HostEventList::Build()
{
    if (order_.empty())
        return nullptr;
    storage_.assign(VstEventsSize(static_cast<VstInt32>(order_.size())), 0);
    auto* events = reinterpret_cast<VstEvents*>(storage_.data());
    events->numEvents = static_cast<VstInt32>(order_.size());
    VstEvent** list = VstEventPointers(events);
    for (size_t i = 0; i < order_.size(); ++i)
    {
        const int k = order_[i];
        if (k > 0)
        {
            list[i] = reinterpret_cast<VstEvent*>(&midi_[k - 1]);
            continue;
        }
        VstMidiSysexEvent& s = sysex_[-k - 1];
        // The dump's address is filled in now that sysexData_ has stopped growing. For k = -2 the
        // index is 1, the second dump.
        s.sysexDump = reinterpret_cast<char*>(sysexData_[-k - 1].data());
        list[i] = reinterpret_cast<VstEvent*>(&s);
    }
    return events;
}
