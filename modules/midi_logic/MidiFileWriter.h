#pragma once

#include "platform/mfc/CFile.h"

#include <array>
#include <cstdint>
#include <string>

// Writes a Standard MIDI File of format 0: one track, SMPTE time base of 25 frames of 40 ticks, so
// one tick is one millisecond. Channel messages are stored on channel 1 without running status.
// Not for the audio thread: every call may touch the disk.
class MidiFileWriter
{
public:
    static constexpr int32_t kHeaderChunkBytes = 14;
    static constexpr int32_t kTrackHeaderBytes = 8;
    static constexpr int32_t kHeaderBytes = kHeaderChunkBytes + kTrackHeaderBytes;
    // High byte -25: 25 frames per second; low byte 40 ticks per frame.
    static constexpr uint16_t kDivision = 0xE728;
    // The largest delta time a variable-length quantity of four bytes holds.
    static constexpr uint32_t kMaxDelta = 0x0FFFFFFF;

    enum class Result
    {
        kOk,
        kOpenFailed,
        kWriteFailed,
    };

    MidiFileWriter() = default;
    // Completes the file when it is still open.
    ~MidiFileWriter();
    MidiFileWriter(const MidiFileWriter&) = delete;
    MidiFileWriter& operator=(const MidiFileWriter&) = delete;

    // The header chunk and the track chunk header for a track of that many bytes.
    static std::array<uint8_t, kHeaderBytes> Headers(uint32_t trackBytes);
    // Seven bits a byte, most significant group first, bit 7 set in all but the last; 1 to 4 bytes
    // for values up to kMaxDelta (larger values keep their low 28 bits).
    static int32_t EncodeVariableLength(uint32_t value, uint8_t* out);
    // The track bytes of one message (delta time, status, data) as this writer stores it; 0 when the
    // message is not recorded (system messages, empty messages).
    static int32_t EncodeEvent(uint32_t delta, const uint8_t* message, int32_t size, uint8_t* out);

    // Creates or empties the file and writes headers for an empty track; they are completed by
    // Finish. kWriteFailed leaves the file open.
    Result Create(const std::wstring& path);
    // Appends one message at a time in milliseconds since engine time 0. Times never go back; a gap
    // longer than four bytes of delta is bridged with empty text events.
    Result Append(int64_t milliseconds, const uint8_t* message, int32_t size);
    // End of track, the completed headers, close. kWriteFailed when any of it failed.
    Result Finish();

    bool IsOpen() const { return file.IsOpen(); }
    const std::wstring& Path() const { return path; }
    int32_t TrackByteCount() const { return trackByteCount; }
    int32_t EventCount() const { return eventCount; }

private:
    bool WriteBytes(const void* bytes, size_t count);

    CFile file;
    std::wstring path;
    int32_t trackByteCount = 0;
    int64_t lastEventMs = 0;
    int32_t eventCount = 0;
};
