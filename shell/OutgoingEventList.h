#pragma once

#include "platform/vst/VstAbi.h"

#include <cstdint>
#include <vector>

// The MIDI of one block on its way to the host: event records, SysEx dumps and the pointer list the
// host reads, all sized once at construction and reused every block, so sending MIDI never allocates
// on the audio thread. The host may read the list only during sendVstEventsToHost; the next block
// overwrites it. What does not fit in a block is dropped.
class OutgoingEventList
{
public:
    static constexpr int32_t kMaxEvents = 1024;
    static constexpr int32_t kMaxSysex = 128;
    static constexpr int32_t kSysexBytes = 64 * 1024;

    OutgoingEventList();

    void Clear();
    // A short message of up to four bytes; bytes a short message lacks read 0xFF, as hosts expect.
    bool AddMidi(int32_t delta, const uint8_t* first, int32_t firstLength, const uint8_t* second,
                 int32_t secondLength);
    // A SysEx message whose bytes may come in two pieces (a record that wrapped around a ring).
    bool AddSysex(int32_t delta, const uint8_t* first, int32_t firstLength, const uint8_t* second,
                  int32_t secondLength);

    int32_t Count() const { return count_; }
    int32_t Dropped() const { return dropped_; }
    // The list in the host's layout; valid until the next Clear.
    VstEvents* List();

private:
    std::vector<VstMidiEvent> midi_;
    std::vector<VstMidiSysexEvent> sysex_;
    std::vector<char> dumps_;
    std::vector<VstEvent*> pointers_; // in block order, whatever their kind
    std::vector<uint8_t> list_;       // VstEvents header followed by kMaxEvents pointers
    int32_t count_ = 0;
    int32_t midiUsed_ = 0;
    int32_t sysexUsed_ = 0;
    int32_t dumpUsed_ = 0;
    int32_t dropped_ = 0;
};
