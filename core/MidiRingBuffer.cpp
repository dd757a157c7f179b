/*
 * Stores time-stamped messages in a byte ring and hands them back without copying. Write appends a
 * header and the bytes, splitting them at the buffer's end. Read steps over the header and returns
 * pointers into the ring, and Skip must then be given Read's result before the next PeekTime or
 * Read, since until then the read position points at message bytes.
 */
#include "core/MidiRingBuffer.h"

#include <algorithm>
#include <cstring>

void MidiRingBuffer::Init(int32_t size)
{
    // Rounds up to a multiple of 4, so 10 becomes 12. As record sizes are multiples of 4 too, a
    // header word never straddles the buffer's end.
    capacity = size > 0 ? (size + 3) & ~3 : 0;
    buffer.reset(capacity > 0 ? new uint8_t[capacity]() : nullptr);
    readPos = 0;
    writePos = 0;
}

void MidiRingBuffer::Free()
{
    buffer.reset();
    capacity = 0;
    readPos = 0;
    writePos = 0;
}

int32_t MidiRingBuffer::FreeSpace() const
{
    if (capacity == 0)
    {
        return 0;
    }
    if (writePos < readPos)
    {
        return readPos - writePos - 1;
    }
    // With capacity 32 and both positions 0 this gives 31; after a 3-byte message, which takes 16,
    // it gives 15, so a second one is refused.
    return capacity - writePos + readPos - 1;
}

void MidiRingBuffer::WriteWord(int32_t position, uint32_t word)
{
    std::memcpy(buffer.get() + position % capacity, &word, 4);
}

uint32_t MidiRingBuffer::ReadWord(int32_t position) const
{
    uint32_t word = 0;
    std::memcpy(&word, buffer.get() + position % capacity, 4);
    return word;
}

bool MidiRingBuffer::Write(int64_t time, const void* bytes, int32_t n)
{
    // With no buffer the free space is 0 and even an empty message needs 16, so the modulo
    // operations below never see a zero capacity.
    if (n < 0 || (n > 0 && bytes == nullptr) || RecordSize(n) > FreeSpace())
    {
        return false;
    }
    const auto t = static_cast<uint64_t>(time);
    WriteWord(writePos, static_cast<uint32_t>(t));
    WriteWord(writePos + 4, static_cast<uint32_t>(t >> 32));
    WriteWord(writePos + 8, static_cast<uint32_t>(n));

    const int32_t start = (writePos + 12) % capacity;
    // With capacity 32, write position 16 and n = 6, the data starts at 28: 4 bytes go there, 2 at
    // the front, and the position becomes (16 + 20) % 32 = 4.
    const int32_t first = std::min(n, capacity - start);
    const auto* source = static_cast<const uint8_t*>(bytes);
    if (first > 0)
    {
        std::memcpy(buffer.get() + start, source, first);
    }
    if (n > first)
    {
        std::memcpy(buffer.get(), source + first, n - first);
    }
    writePos = (writePos + RecordSize(n)) % capacity;
    return true;
}

int64_t MidiRingBuffer::PeekTime() const
{
    if (IsEmpty())
    {
        return 0;
    }
    // Both halves are held unsigned in 64 bits, so the shift is valid and negative times come back
    // intact.
    const uint64_t low = ReadWord(readPos);
    const uint64_t high = ReadWord(readPos + 4);
    return static_cast<int64_t>(low | (high << 32));
}

int32_t MidiRingBuffer::Read(Record& out)
{
    out = Record{};
    if (IsEmpty())
    {
        return 0;
    }
    out.time = PeekTime();
    out.length = static_cast<int32_t>(ReadWord(readPos + 8));
    readPos = (readPos + 12) % capacity;

    out.firstLength = std::min(out.length, capacity - readPos);
    out.first = buffer.get() + readPos;
    out.secondLength = out.length - out.firstLength;
    if (out.secondLength > 0)
    {
        out.second = buffer.get();
    }
    // At least 4 even for a message of length 0, so a result of 0 means the ring was empty.
    return DataAreaSize(out.length);
}

void MidiRingBuffer::Skip(int32_t count)
{
    if (capacity > 0)
    {
        readPos = (readPos + count) % capacity;
    }
}
