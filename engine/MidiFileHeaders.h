#pragma once

#include <cstdint>

// Chunk headers of a Standard MIDI File. The id is packed with the first character in the high byte
// (MakeFourCC), so turning the two words big-endian puts the id's characters in file order.
struct MidiChunkHeader
{
    uint32_t chunkId = 0;
    uint32_t length = 0;

    // Turns chunk id and length between the machine's byte order and big-endian, in place.
    void SwapToBigEndian();
};

struct MidiFileHeader
{
    uint32_t chunkId = 0;
    uint32_t length = 0;
    uint16_t format = 0;
    uint16_t trackCount = 0;
    uint16_t division = 0;

    // Turns chunk id and length between the machine's byte order and big-endian, in place.
    void SwapToBigEndian();
};
