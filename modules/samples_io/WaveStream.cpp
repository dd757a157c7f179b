#include "modules/samples_io/WaveStream.h"

#include <algorithm>

WaveStream::WaveStream(std::shared_ptr<WaveFileData> shared) : data(std::move(shared))
{
    const uint64_t frameBytes = std::max<uint32_t>(data->Info().BytesPerFrame(), 1);
    chunkBytes = static_cast<size_t>(WaveFileData::WholeFrames(kChunkBytes, frameBytes));
    streamPosition = data->StreamFrom(0);
    fillPosition = streamPosition;
    wanted.store(Pack(streamPosition, 0), std::memory_order_relaxed);
    if (!data->Whole())
    {
        storage.resize(kChunks * chunkBytes);
        for (size_t i = 0; i < kChunks; ++i)
        {
            chunks[i].data = storage.data() + i * chunkBytes;
        }
        Fill();
    }
}

bool WaveStream::Fill()
{
    if (storage.empty())
    {
        return false;
    }
    const uint64_t dataSize = data->Info().dataSize;
    bool added = false;
    uint64_t next = written.load(std::memory_order_relaxed);
    while (next - taken.load(std::memory_order_acquire) < kChunks)
    {
        const uint64_t ask = wanted.load(std::memory_order_acquire);
        const auto askSerial = static_cast<uint32_t>(ask & 0xFFFFFF);
        if (askSerial != fillSerial)
        {
            fillSerial = askSerial;
            fillPosition = ask >> 24;
        }
        if (fillPosition >= dataSize)
        {
            break;
        }
        Chunk& chunk = chunks[next % kChunks];
        chunk.serial = fillSerial;
        chunk.position = fillPosition;
        chunk.bytes = static_cast<size_t>(std::min<uint64_t>(chunkBytes, dataSize - fillPosition));
        data->ReadData(fillPosition, chunk.data, chunk.bytes);
        fillPosition += chunk.bytes;
        written.store(++next, std::memory_order_release);
        added = true;
    }
    return added;
}

void WaveStream::Ask(uint64_t position)
{
    serial = (serial + 1) & 0xFFFFFF;
    streamPosition = position;
    wanted.store(Pack(position, serial), std::memory_order_release);
    asked = true;
}

bool WaveStream::DropStale()
{
    // The loader takes each new place before the chunk it reads next, so chunks of older places lead.
    bool dropped = false;
    uint64_t front = taken.load(std::memory_order_relaxed);
    const uint64_t end = written.load(std::memory_order_acquire);
    while (front < end && chunks[front % kChunks].serial != serial)
    {
        taken.store(++front, std::memory_order_release);
        dropped = true;
    }
    return dropped;
}

void WaveStream::JumpTo(uint64_t position)
{
    const uint64_t from = data->StreamFrom(position);
    if (!storage.empty() && from != streamPosition)
    {
        Ask(from);
    }
}

size_t WaveStream::BytesAt(uint64_t position, const uint8_t*& bytes, bool& wake)
{
    size_t ready = data->HeldAt(position, bytes);
    if (storage.empty())
    {
        return ready;
    }
    if (ready != 0)
    {
        // While memory serves the read, the ring fills with what follows the held bytes (a read that
        // runs on into a loop's head, rather than jumping there, asks for it here).
        if (position + ready != streamPosition)
        {
            Ask(position + ready);
        }
        wake |= DropStale();
    }
    else
    {
        ready = RingBytesAt(position, bytes, wake);
    }
    wake |= asked;
    asked = false;
    return ready;
}

size_t WaveStream::RingBytesAt(uint64_t position, const uint8_t*& bytes, bool& wake)
{
    // A read that is not where the stream goes (a jump into the middle, a gap after the loader fell
    // behind) asks for its own place.
    if (position < streamPosition || position >= streamPosition + kChunks * chunkBytes)
    {
        Ask(position);
    }
    uint64_t front = taken.load(std::memory_order_relaxed);
    const uint64_t end = written.load(std::memory_order_acquire);
    while (front < end)
    {
        const Chunk& chunk = chunks[front % kChunks];
        if (chunk.serial == serial && chunk.position <= position && position < chunk.position + chunk.bytes)
        {
            const auto at = static_cast<size_t>(position - chunk.position);
            bytes = chunk.data + at;
            streamPosition = position;
            return chunk.bytes - at;
        }
        if (chunk.serial == serial && chunk.position > position)
        {
            Ask(position); // the stream is past the read: what it holds is dropped below
        }
        // Stale (an older place) or already played.
        taken.store(++front, std::memory_order_release);
        wake = true;
    }
    return 0;
}
