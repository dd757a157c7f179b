#pragma once

#include <cstdint>
#include <memory>

// A byte ring of time-stamped MIDI messages of any length, in arrival order; one writer and one reader,
// both on the audio thread. Every record starts at a multiple of 4:
//   int64 time (low word first), int32 length n, the n bytes, then 1 to 4 bytes of padding,
// so a record takes 12 + n - (n mod 4) + 4 bytes. Each header word sits at the next 4-byte position
// modulo the capacity and the bytes continue modulo the capacity: a record may wrap anywhere.
// One byte is always kept free, so equal positions mean empty.
class MidiRingBuffer
{
public:
    struct Record
    {
        int64_t time = 0;
        int32_t length = 0;
        const uint8_t* first = nullptr; // from the data start to the buffer's end or the message's end
        int32_t firstLength = 0;
        const uint8_t* second = nullptr; // the rest, from the buffer's start; null when not needed
        int32_t secondLength = 0;
    };

    // capacity: a multiple of 4 (rounded up otherwise).
    void Init(int32_t capacity);
    void Free();

    int32_t FreeSpace() const;
    bool IsEmpty() const { return readPos == writePos; }
    // Appends a record; a message that does not fit whole is dropped whole (false).
    bool Write(int64_t time, const void* bytes, int32_t n);
    // The time of the oldest record, 0 when empty.
    int64_t PeekTime() const;
    // Consumes the oldest record's header and describes its bytes, which stay until Skip. Returns the
    // size of the data area to pass to Skip; 0 and a zeroed record when empty.
    int32_t Read(Record& out);
    void Skip(int32_t count);

    static int32_t DataAreaSize(int32_t n) { return n - (n % 4) + 4; }
    static int32_t RecordSize(int32_t n) { return 12 + DataAreaSize(n); }

    int32_t Capacity() const { return capacity; }

private:
    void WriteWord(int32_t position, uint32_t word);
    uint32_t ReadWord(int32_t position) const;

    std::unique_ptr<uint8_t[]> buffer;
    int32_t readPos = 0;
    int32_t writePos = 0;
    int32_t capacity = 0;
};
