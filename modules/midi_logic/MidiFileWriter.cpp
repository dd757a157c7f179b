#include "modules/midi_logic/MidiFileWriter.h"

#include "platform/mfc/CException.h"

#include <algorithm>

MidiFileWriter::~MidiFileWriter()
{
    if (file.IsOpen())
    {
        Finish();
    }
}

std::array<uint8_t, MidiFileWriter::kHeaderBytes> MidiFileWriter::Headers(uint32_t trackBytes)
{
    return {'M',
            'T',
            'h',
            'd',
            0,
            0,
            0,
            6,
            0,
            0, // format 0
            0,
            1, // one track
            static_cast<uint8_t>(kDivision >> 8),
            static_cast<uint8_t>(kDivision & 0xFF),
            'M',
            'T',
            'r',
            'k',
            static_cast<uint8_t>(trackBytes >> 24),
            static_cast<uint8_t>(trackBytes >> 16),
            static_cast<uint8_t>(trackBytes >> 8),
            static_cast<uint8_t>(trackBytes)};
}

int32_t MidiFileWriter::EncodeVariableLength(uint32_t value, uint8_t* out)
{
    value &= kMaxDelta;
    uint8_t groups[4];
    int32_t count = 0;
    do
    {
        groups[count++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    for (int32_t i = 0; i < count; ++i)
    {
        const uint8_t group = groups[count - 1 - i];
        out[i] = i + 1 < count ? static_cast<uint8_t>(group | 0x80) : group;
    }
    return count;
}

int32_t MidiFileWriter::EncodeEvent(uint32_t delta, const uint8_t* message, int32_t size, uint8_t* out)
{
    if (size <= 0 || (message[0] & 0xF0) == 0xF0 || (message[0] & 0x80) == 0)
    {
        return 0;
    }
    uint8_t type = message[0] & 0xF0;
    const uint8_t d1 = size > 1 ? message[1] : 0;
    const uint8_t d2 = size > 2 ? message[2] : 0;
    if (type == 0x90 && d2 == 0)
    {
        type = 0x80;
    }
    int32_t n = EncodeVariableLength(delta, out);
    out[n++] = type;
    out[n++] = d1;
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
    if (EncodeEvent(0, message, size, bytes) == 0)
    {
        return Result::kOk;
    }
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
        file.SeekToBegin();
        file.Write(headers.data(), headers.size());
    }
    catch (const CException&)
    {
        ok = false;
    }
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
