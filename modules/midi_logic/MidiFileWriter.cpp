/*
 * Turns timed channel messages into a one-track MIDI file on disk. Create writes headers with a
 * track length of zero, Append stores each message behind its delta time and keeps trackByteCount
 * in step with the bytes written, and Finish adds the end marker, rewrites the headers with that
 * count and closes. The encoders are static and touch no file.
 */
#include "modules/midi_logic/MidiFileWriter.h"

#include "core/FourCC.h"
#include "engine/MidiFileHeaders.h"
#include "platform/mfc/CException.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

MidiFileWriter::~MidiFileWriter()
{
    // The result of Finish is lost here, so a caller that must know about a failed write has to
    // call Finish itself.
    if (file.IsOpen())
    {
        Finish();
    }
}

namespace
{
// A 16-bit field of the header chunk in file order (most significant byte first) in memory.
uint16_t BigEndian16(uint16_t value)
{
    // Built from single bytes, the layout does not depend on the host: kDivision is stored as E7,
    // then 28.
    const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)};
    uint16_t stored = 0;
    std::memcpy(&stored, bytes, 2);
    return stored;
}
} // namespace

std::array<uint8_t, MidiFileWriter::kHeaderBytes> MidiFileWriter::Headers(uint32_t trackBytes)
{
    MidiFileHeader header;
    header.chunkId = static_cast<uint32_t>(MakeFourCC('M', 'T', 'h', 'd'));
    header.length = 6;
    // The 16-bit fields are set after this swap because BigEndian16 already puts them in file
    // order.
    header.SwapToBigEndian();
    header.format = 0;
    header.trackCount = BigEndian16(1);
    header.division = BigEndian16(kDivision);
    MidiChunkHeader track;
    track.chunkId = static_cast<uint32_t>(MakeFourCC('M', 'T', 'r', 'k'));
    track.length = trackBytes;
    track.SwapToBigEndian();
    std::array<uint8_t, kHeaderBytes> bytes{};
    // The struct may be padded after its last field, so 14 bytes are copied rather than its
    // sizeof; the asserts stop the build if the layout changes.
    static_assert(offsetof(MidiFileHeader, division) + 2 == kHeaderChunkBytes);
    static_assert(sizeof(MidiChunkHeader) == kTrackHeaderBytes);
    std::memcpy(bytes.data(), &header, kHeaderChunkBytes);
    std::memcpy(bytes.data() + kHeaderChunkBytes, &track, kTrackHeaderBytes);
    return bytes;
}

int32_t MidiFileWriter::EncodeVariableLength(uint32_t value, uint8_t* out)
{
    // The mask limits the value to four groups of seven bits, which is what groups can hold.
    value &= kMaxDelta;
    uint8_t groups[4];
    int32_t count = 0;
    do
    {
        groups[count++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    // The groups were collected lowest first and are written back to front: 200 gives 0x48 and
    // 0x01, stored as 81 48. Zero still gives one byte, 00.
    for (int32_t i = 0; i < count; ++i)
    {
        const uint8_t group = groups[count - 1 - i];
        out[i] = i + 1 < count ? static_cast<uint8_t>(group | 0x80) : group;
    }
    return count;
}

int32_t MidiFileWriter::EncodeEvent(uint32_t delta, const uint8_t* message, int32_t size, uint8_t* out)
{
    // The size is tested first, so message[0] is not read from an empty message. A first byte
    // without bit 7 is refused too, as running status is not resolved here.
    if (size <= 0 || (message[0] & 0xF0) == 0xF0 || (message[0] & 0x80) == 0)
    {
        return 0;
    }
    uint8_t type = message[0] & 0xF0;
    const uint8_t d1 = size > 1 ? message[1] : 0;
    const uint8_t d2 = size > 2 ? message[2] : 0;
    // A note-on with velocity 0 means note-off and is stored as one. A missing data byte counts as
    // 0, so a note-on cut to two bytes ends up here as well.
    if (type == 0x90 && d2 == 0)
    {
        type = 0x80;
    }
    int32_t n = EncodeVariableLength(delta, out);
    out[n++] = type;
    out[n++] = d1;
    // Program change and channel pressure carry one data byte. The longest result is 7 bytes: four
    // of delta, a status and two of data.
    if (type != 0xC0 && type != 0xD0)
    {
        out[n++] = d2;
    }
    return n;
}

bool MidiFileWriter::WriteBytes(const void* bytes, size_t count)
{
    try
    {
        file.Write(bytes, count);
        return true;
    }
    catch (const CException&)
    {
        return false;
    }
}

MidiFileWriter::Result MidiFileWriter::Create(const std::wstring& filePath)
{
    path = filePath;
    trackByteCount = 0;
    lastEventMs = 0;
    eventCount = 0;
    if (!file.Open(filePath, CFile::modeCreate | CFile::modeWrite | CFile::typeBinary))
    {
        return Result::kOpenFailed;
    }
    // Real headers, not zeros: a take cut short still starts as a MIDI file, so it may be overwritten.
    const auto headers = Headers(0);
    return WriteBytes(headers.data(), headers.size()) ? Result::kOk : Result::kWriteFailed;
}

MidiFileWriter::Result MidiFileWriter::Append(int64_t milliseconds, const uint8_t* message, int32_t size)
{
    if (!file.IsOpen())
    {
        return Result::kOk;
    }
    uint8_t bytes[8];
    // This trial run turns away unrecorded messages before the loop below can write filler for
    // them.
    if (EncodeEvent(0, message, size, bytes) == 0)
    {
        return Result::kOk;
    }
    // A message that comes late gets delta 0 instead of a negative one.
    int64_t delta = std::max<int64_t>(milliseconds - lastEventMs, 0);
    while (delta > kMaxDelta)
    {
        // An empty text event carries the part of a long silence that one delta cannot hold.
        int32_t n = EncodeVariableLength(kMaxDelta, bytes);
        bytes[n++] = 0xFF;
        bytes[n++] = 0x01;
        bytes[n++] = 0x00;
        if (!WriteBytes(bytes, static_cast<size_t>(n)))
        {
            return Result::kWriteFailed;
        }
        trackByteCount += n;
        delta -= kMaxDelta;
        // Count and time move with each filler written, so they still match the file if a later
        // write fails. A gap of 268435456 ms becomes one filler of 268435455 and a delta of 1.
        lastEventMs += kMaxDelta;
    }
    const int32_t n = EncodeEvent(static_cast<uint32_t>(delta), message, size, bytes);
    if (n == 0)
    {
        return Result::kOk;
    }
    if (!WriteBytes(bytes, static_cast<size_t>(n)))
    {
        return Result::kWriteFailed;
    }
    trackByteCount += n;
    // The time must not go back: after 1000, a message at 990 leaves it at 1000, and one at 1010
    // then gets delta 10.
    lastEventMs = std::max(lastEventMs, milliseconds);
    ++eventCount;
    return Result::kOk;
}

MidiFileWriter::Result MidiFileWriter::Finish()
{
    if (!file.IsOpen())
    {
        return Result::kOk;
    }
    bool ok = true;
    static const uint8_t kEndOfTrack[] = {0x00, 0xFF, 0x2F, 0x00};
    if (WriteBytes(kEndOfTrack, sizeof kEndOfTrack))
    {
        trackByteCount += static_cast<int32_t>(sizeof kEndOfTrack);
    }
    else
    {
        ok = false;
    }
    const auto headers = Headers(static_cast<uint32_t>(trackByteCount));
    try
    {
        // The headers have a fixed size, so this overwrites those from Create and leaves the track
        // data alone.
        file.SeekToBegin();
        file.Write(headers.data(), headers.size());
    }
    catch (const CException&)
    {
        ok = false;
    }
    // Closing has its own try block so that it is still attempted after a failed write; Abort then
    // lets go of the file without throwing.
    try
    {
        file.Close();
    }
    catch (const CException&)
    {
        ok = false;
        file.Abort();
    }
    return ok ? Result::kOk : Result::kWriteFailed;
}
