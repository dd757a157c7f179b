#pragma once

#include "modules/samples_io/WaveFile.h"
#include "platform/mfc/CFile.h"

#include <atomic>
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
    // Bytes of the data every start plays before the stream must deliver (whole frames); a file whose
    // data fits is held whole and never streamed.
    static constexpr size_t kHeadBytes = 512 * 1024;

    // Loader thread: reads the heads of a checked file, which stays open for the streams.
    WaveFileData(std::unique_ptr<CFile> file, const WaveFileInfo& info);
    WaveFileData(const WaveFileData&) = delete;
    WaveFileData& operator=(const WaveFileData&) = delete;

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

// One player's read of a file: the shared heads and a bounded ring of chunks that the loader thread
// fills ahead of the audio thread. The audio thread never reads the file; it asks for a new place
// without waiting (a start or a loop's return) and finds the chunks there a little later.
class WaveStream
{
public:
    static constexpr size_t kChunks = 8;
    static constexpr size_t kChunkBytes = 64 * 1024;

    // Loader thread: primes the ring with the bytes after the head.
    explicit WaveStream(std::shared_ptr<WaveFileData> data);
    WaveStream(const WaveStream&) = delete;
    WaveStream& operator=(const WaveStream&) = delete;

    const WaveFileData& Data() const { return *data; }

    // Loader thread: fills free chunks from the place last asked for; true when it added any.
    bool Fill();

    // Audio thread, without blocking or allocating.
    // The bytes at `position` (of the data chunk) ready to convert, or 0 while the loader has not
    // yet read them. Chunks before `position` are handed back; `released` says so (wake the loader).
    size_t BytesAt(uint64_t position, const uint8_t*& bytes, bool& released);
    // The read jumps to `position` (a start or a loop's return): the stream is asked for what follows
    // what memory holds from there, unless it is already on its way.
    void JumpTo(uint64_t position);

private:
    struct Chunk
    {
        uint32_t serial = 0;
        uint64_t position = 0;
        size_t bytes = 0;
        uint8_t* data = nullptr;
    };
    // Place and serial in one word, so that the loader never sees one without the other.
    static uint64_t Pack(uint64_t position, uint32_t serial) { return position << 24 | (serial & 0xFFFFFF); }
    void Ask(uint64_t position);

    std::shared_ptr<WaveFileData> data; // its file is read by the loader thread only
    std::vector<uint8_t> storage;
    Chunk chunks[kChunks];
    size_t chunkBytes = 0;            // whole frames
    std::atomic<uint64_t> written{0}; // chunks published, loader
    std::atomic<uint64_t> taken{0};   // chunks handed back, audio thread
    std::atomic<uint64_t> wanted{0};  // Pack(position, serial), audio thread

    // Loader thread.
    uint32_t fillSerial = 0;
    uint64_t fillPosition = 0;
    // Audio thread: the serial of the last place asked for and the place the stream goes on from.
    uint32_t serial = 0;
    uint64_t streamPosition = 0;
};
