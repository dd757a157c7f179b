#pragma once

#include "modules/samples_io/WaveFileData.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// One player's read of a file: the shared heads and a bounded ring of chunks that the loader thread
// fills ahead of the audio thread. The audio thread never reads the file; it asks for a new place
// without waiting (a start or a loop's return) and finds the chunks there a little later: a jump lands in
// memory (a head), and the ring refills with what follows it while the head plays.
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
    // yet read them. Chunks before `position` or of an older place are handed back, also while the
    // bytes are held in memory, so that the ring refills ahead of the read; `wake` is set when the
    // loader has work (room in the ring or a new place).
    size_t BytesAt(uint64_t position, const uint8_t*& bytes, bool& wake);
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
    size_t RingBytesAt(uint64_t position, const uint8_t*& bytes, bool& wake);
    // Hands back the chunks of older places at the front of the ring; true when it dropped any.
    bool DropStale();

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
    bool asked = false; // a place asked for that the loader has not been woken for
};
