/*
 * Swaps only the two 32-bit header words; MidiFileHeader's three 16-bit fields keep their order.
 */
#include "engine/MidiFileHeaders.h"

#include "core/StringHelpers.h"

void MidiChunkHeader::SwapToBigEndian()
{
    SwapBytes32InPlace(&chunkId, 1);
    SwapBytes32InPlace(&length, 1);
}

void MidiFileHeader::SwapToBigEndian()
{
    SwapBytes32InPlace(&chunkId, 1);
    SwapBytes32InPlace(&length, 1);
}
