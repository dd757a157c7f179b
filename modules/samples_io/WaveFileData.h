#pragma once

#include "modules/samples_io/WaveFile.h"
#include "platform/mfc/CFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// What the players keep of one checked WAVE file: the first bytes of its data and of its loop, so that
// a start or a loop's return plays at once, and the open file the loader streams the rest from. Made
// by the loader thread and never changed after; every voice that plays the file shares it.
class WaveFileData
{
public:
    // Bytes of the data every start and every loop's return plays before the stream must deliver (whole
    // frames; the head reaches this far past a loop start inside it); a file whose data fits is held
    // whole and never streamed.
    static constexpr size_t kHeadBytes = 512 * 1024;

    // Loader thread: reads the heads of a checked file, which stays open for the streams.
    WaveFileData(std::unique_ptr<CFile> file, const WaveFileInfo& info);
    WaveFileData(const WaveFileData&) = delete;
    WaveFileData& operator=(const WaveFileData&) = delete;

    // The bytes cut down to whole frames.
    static uint64_t WholeFrames(uint64_t bytes, uint64_t frameBytes) { return bytes - bytes % frameBytes; }

    const WaveFileInfo& Info() const { return info; }
    bool Whole() const { return head.size() == info.dataSize; }
    // The first byte after what the heads hold, going on from a jump to `position` (0 or the loop
    // start): where the stream must be by the time the head is played.
    uint64_t StreamFrom(uint64_t position) const;
    // Bytes at `position` held in memory, or 0.
    size_t HeldAt(uint64_t position, const uint8_t*& bytes) const;

    // Loader thread: reads data bytes at `position`; what the file cannot give reads as zeros.
    void ReadData(uint64_t position, uint8_t* out, size_t count);

    // Whether this is the open file `other` names too (the same file, unchanged since).
    bool SameFileAs(const CFile& other) const;
    // A file the project carries (a sealed copy in memory): it cannot change, so its name is enough.
    bool Carried() const { return identified && identity.sealed; }

private:
    WaveFileInfo info;
    std::unique_ptr<CFile> file; // loader thread only
    std::vector<uint8_t> head;
    std::vector<uint8_t> loopHead; // from the loop start, when the head does not hold it
    CFile::Identity identity;
    bool identified = false;
};
