#pragma once

#include "platform/vst/VstAbi.h"

#include <cstdint>
#include <vector>

// The host's MIDI of the coming block, copied out of the host's event list while effProcessEvents runs:
// the host may free or reuse that list as soon as the call returns. Fixed capacity, sized once at
// construction, so taking and replaying events never allocates; what does not fit is dropped.
class HostEventStore
{
public:
    static constexpr int32_t kMaxEvents = 1024;
    static constexpr int32_t kSysexBytes = 64 * 1024;

    struct Record
    {
        int32_t delta = 0; // frames from the block start, never negative
        int32_t length = 0;
        int32_t offset = 0; // where a SysEx dump starts in the arena
        uint8_t bytes[4] = {};
        bool sysex = false;
    };

    HostEventStore() : records_(kMaxEvents), arena_(kSysexBytes) {}

    // Appends the list's MIDI and SysEx events; a host may call more than once before a block. A
    // negative delta is set to 0 in the host's event as well.
    void Take(VstEvents* events);
    void Clear()
    {
        count_ = 0;
        arenaUsed_ = 0;
    }
    int32_t Count() const { return count_; }
    const Record& At(int32_t i) const { return records_[static_cast<size_t>(i)]; }
    const uint8_t* Bytes(const Record& record) const
    {
        return record.sysex ? arena_.data() + record.offset : record.bytes;
    }
    int32_t Dropped() const { return dropped_; }

private:
    std::vector<Record> records_;
    std::vector<uint8_t> arena_;
    int32_t count_ = 0;
    int32_t arenaUsed_ = 0;
    int32_t dropped_ = 0;
};
