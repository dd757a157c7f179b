#pragma once

#include "platform/vst/VstAbi.h"

#include <cstdint>
#include <vector>

// One block's MIDI as a host hands it to effProcessEvents: short messages and SysEx dumps in the order
// they were added, each at its frame within the block.
class HostEventList
{
public:
    void Clear();
    // Messages of one to three bytes become MIDI events (extra bytes dropped); a message starting F0 a
    // SysEx event carrying all of its bytes. An empty message is ignored.
    void Add(const std::vector<uint8_t>& bytes, VstInt32 delta);
    bool Empty() const { return order_.empty(); }
    // The host's event list, or null when nothing was added; valid until the next Clear or Add.
    VstEvents* Build();

private:
    std::vector<VstMidiEvent> midi_;
    std::vector<VstMidiSysexEvent> sysex_;
    std::vector<std::vector<uint8_t>> sysexData_;
    std::vector<int> order_; // +n: midi_[n-1], -n: sysex_[n-1]
    std::vector<uint8_t> storage_;
};
