/*
 * Checks WAVE files for playback, converts their samples to floats, and builds the header and
 * 16-bit samples for recording. ReadWaveFile finds the chunks through a RiffChunkReader, validates
 * the format step by step and leaves the sample type, data range and optional loop in a
 * WaveFileInfo. The sample type it picks then selects the branch in ConvertWaveSamples. Multi-byte
 * file values are put together and taken apart byte by byte in little-endian order, so the reading
 * and header code does not depend on the host's byte order.
 */
#include "modules/samples_io/WaveFile.h"

#include "core/RiffChunkReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
const wchar_t kNotValid[] = L"This is not a valid WAVE file format";
const wchar_t kConvertTo16Bit[] =
    L"This WAVE file format is not supported.  Convert it to 16 bit uncompressed mono or stereo.";

uint16_t Read16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Read32(const uint8_t* p)
{
    // The bytes are widened before shifting, since a top byte of 0x80 or more shifted as an int
    // would reach the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v)
{
    // Low half first: 0x12345678 is stored as 78 56 34 12.
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

std::wstring Widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

WaveReadResult Invalid(std::wstring& message, const std::wstring& text)
{
    message = text;
    return WaveReadResult::kInvalid;
}

// "smpl": 36 bytes of header with the loop count at 28, then 24 bytes per loop (start at 8, end at 12,
// play count at 20, in frames).
void ReadLoop(const std::vector<uint8_t>& smpl, WaveFileInfo& info)
{
    constexpr size_t kHeader = 36;
    constexpr size_t kLoopRecord = 24;
    // At least 60 bytes are needed, the header and one record. Only the first loop is read, even
    // when the count is higher.
    if (smpl.size() < kHeader + kLoopRecord || Read32(&smpl[28]) == 0)
    {
        return;
    }
    const uint8_t* loop = &smpl[kHeader];
    const uint64_t frameBytes = info.BytesPerFrame();
    // The product is formed in 64 bits, so a large frame number cannot wrap and slip past the
    // range check. With 16-bit stereo, 4 bytes per frame, a loop from frame 100 to 200 becomes
    // bytes 400 to 800.
    const uint64_t start = frameBytes * Read32(loop + 8);
    const uint64_t end = frameBytes * Read32(loop + 12);
    // An end equal to the data size is accepted, so a loop may run to the last frame.
    if (start >= end || end > info.dataSize)
    {
        return;
    }
    info.hasLoop = true;
    info.loopStart = start;
    info.loopEnd = end;
    // A play count of 0 stands for an endless loop.
    info.loopForever = Read32(loop + 20) == 0;
}
} // namespace

WaveReadResult ReadWaveFile(ByteSource& source, WaveFileInfo& info, std::wstring& message)
{
    // Nothing from an earlier file survives. When a later check fails, info may already hold some
    // format fields, so it is meaningful only with kOk.
    info = WaveFileInfo{};
    message.clear();
    uint8_t head[4] = {};
    // Tested ahead of the chunk reader so that a file of another kind gives kNotRiff with an empty
    // message rather than kInvalid.
    if (source.ReadAt(0, head, 4) != 4 || std::memcmp(head, "RIFF", 4) != 0)
    {
        return WaveReadResult::kNotRiff;
    }

    RiffChunkReader reader;
    uint32_t formType = 0;
    // The reader returns true on failure, with the reason in ErrorText; ReadChunks below does the
    // same.
    if (reader.OpenFile(source, formType))
    {
        return Invalid(message, kNotValid + std::wstring(L" (") + Widen(reader.ErrorText()) + L")");
    }
    if (formType != RiffFourCC("WAVE"))
    {
        return Invalid(message, kNotValid);
    }
    std::vector<uint8_t> fmt;
    std::vector<uint8_t> smpl;
    uint32_t dataSize = 0;
    uint32_t dataOffset = 0;
    reader.AddChunkSpec(RiffChunkSpec(L"Format", "WAVE", "fmt ", &fmt, nullptr, 1));
    // Only the size and file position of the samples are asked for; the format and loop chunks are
    // small and are read into memory.
    reader.AddChunkSpec(RiffChunkSpec(L"Data", "WAVE", "data", nullptr, &dataSize, 1, &dataOffset));
    reader.AddChunkSpec(RiffChunkSpec(L"LoopInfo", "WAVE", "smpl", &smpl, nullptr, 1));
    if (reader.ReadChunks())
    {
        return Invalid(message, kNotValid + std::wstring(L" (") + Widen(reader.ErrorText()) + L")");
    }

    // Both keep their initial empty and zero values when the chunk is absent, and real data cannot
    // start at offset 0, where the RIFF header is. A data chunk of size 0 still passes, and a
    // missing "smpl" chunk just means no loop.
    if (fmt.empty() || dataOffset == 0)
    {
        return Invalid(message, kNotValid);
    }
    // The six fields read below take up exactly bytes 0 to 15.
    if (fmt.size() < 16)
    {
        return Invalid(message, kNotValid + std::wstring(L" (the format chunk is too short)"));
    }
    WaveFormat& f = info.format;
    f.formatTag = Read16(&fmt[0]);
    f.channels = Read16(&fmt[2]);
    f.sampleRate = Read32(&fmt[4]);
    f.byteRate = Read32(&fmt[8]);
    f.blockAlign = Read16(&fmt[12]);
    f.bitsPerSample = Read16(&fmt[14]);
    // An extensible format names its real tag in the first word of its sub-format.
    if (f.formatTag == kWaveFormatExtensible && fmt.size() >= 26)
    {
        // f refers to info.format, so callers also see the real tag. An extensible chunk shorter
        // than 26 bytes keeps its own tag and is refused below as unsupported.
        f.formatTag = Read16(&fmt[24]);
    }

    if (f.channels == 0)
    {
        return Invalid(message, kNotValid + std::wstring(L" (no channels)"));
    }
    if (f.channels > 2)
    {
        return Invalid(message, L"Multichannel WAVE file format is not supported");
    }
    if (f.formatTag == kWaveFormatPcm)
    {
        switch (f.bitsPerSample)
        {
            case 8:
                info.sampleType = WaveSampleType::kPcm8;
                break;
            case 16:
                info.sampleType = WaveSampleType::kPcm16;
                break;
            case 24:
                info.sampleType = WaveSampleType::kPcm24;
                break;
            case 32:
                info.sampleType = WaveSampleType::kPcm32;
                break;
            default:
                return Invalid(message, kConvertTo16Bit);
        }
    }
    else if (f.formatTag == kWaveFormatFloat)
    {
        // Samples of another width must never be streamed as 32-bit floats.
        if (f.bitsPerSample != 32)
        {
            return Invalid(message, kConvertTo16Bit);
        }
        info.sampleType = WaveSampleType::kFloat32;
    }
    else
    {
        return Invalid(message, L"This WAVE file format is not supported.  Convert it to PCM or Float.");
    }
    // Samples must be tightly packed, as ConvertWaveSamples steps by the sample size alone: 24-bit
    // stereo needs a block align of 6. The check also proves blockAlign nonzero, which the
    // remainder below divides by.
    if (f.blockAlign != f.channels * WaveSampleBytes(info.sampleType))
    {
        return Invalid(message, kNotValid + std::wstring(L" (the block align does not match the channels "
                                                         L"and sample size)"));
    }
    if (f.sampleRate == 0)
    {
        return Invalid(message, kNotValid + std::wstring(L" (the sample rate is 0)"));
    }

    info.dataOffset = dataOffset;
    // A partial frame at the end is cut off: 1003 bytes at 4 per frame become 1000.
    info.dataSize = dataSize - dataSize % f.blockAlign;
    // Must come last, because the loop is scaled by the block align and checked against the data
    // size.
    ReadLoop(smpl, info);
    return WaveReadResult::kOk;
}

int32_t WaveSampleBytes(WaveSampleType type)
{
    switch (type)
    {
        case WaveSampleType::kPcm8:
            return 1;
        case WaveSampleType::kPcm16:
            return 2;
        case WaveSampleType::kPcm24:
            return 3;
        case WaveSampleType::kPcm32:
        case WaveSampleType::kFloat32:
            return 4;
    }
    // Reached only by a value outside the enum; each named type returns above.
    return 2;
}

// count is in samples, not frames, so a stereo block needs two per frame, and the output keeps the
// file's interleaving. bytes must hold count times WaveSampleBytes(type).
void ConvertWaveSamples(WaveSampleType type, const uint8_t* bytes, size_t count, float* out)
{
    switch (type)
    {
        case WaveSampleType::kPcm8:
            for (size_t i = 0; i < count; ++i)
            {
                out[i] = (static_cast<float>(bytes[i]) - 127.0f) * (1.0f / 256.0f);
            }
            break;
        case WaveSampleType::kPcm16:
            for (size_t i = 0; i < count; ++i)
            {
                // The cast to int16_t restores the sign: 0x8000 becomes -32768 and gives exactly
                // -1.0, while 0x7FFF gives just under 1.
                out[i] = static_cast<float>(static_cast<int16_t>(Read16(bytes + 2 * i))) * (1.0f / 32768.0f);
            }
            break;
        case WaveSampleType::kPcm24:
            for (size_t i = 0; i < count; ++i)
            {
                const uint8_t* p = bytes + 3 * i;
                // The three bytes go into the top of the word so that the file's sign bit becomes
                // the int's. Shifting back by 8 then extends it: FF FF FF becomes 0xFFFFFF00,
                // which is -256, and then -1.
                const auto v =
                    static_cast<int32_t>(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
                out[i] = static_cast<float>(v >> 8) * (1.0f / 8388608.0f);
            }
            break;
        case WaveSampleType::kPcm32:
            for (size_t i = 0; i < count; ++i)
            {
                // Rounding to float can reach full scale: the largest input, 2147483647, comes out
                // as exactly 1.0.
                out[i] = static_cast<float>(static_cast<double>(static_cast<int32_t>(Read32(bytes + 4 * i))) *
                                            (1.0 / 2147483648.0));
            }
            break;
        case WaveSampleType::kFloat32:
            for (size_t i = 0; i < count; ++i)
            {
                // A file may hold NaN or infinities; they must never reach the host. All exponent bits
                // set marks both, so one mask keeps the loop branch-free.
                const uint32_t bits = Read32(bytes + 4 * i);
                const uint32_t finite = (bits & 0x7F800000u) == 0x7F800000u ? 0u : 0xFFFFFFFFu;
                // A NaN such as 0x7FC00000 becomes 0, while 0x3F800000 (1.0) is kept bit for bit.
                // Finite values beyond full scale pass through unlimited.
                const uint32_t kept = bits & finite;
                std::memcpy(&out[i], &kept, 4);
            }
            break;
    }
}

std::array<uint8_t, kWaveHeaderBytes> WaveHeader(bool isFloat, uint16_t channels, uint32_t sampleRate,
                                                 uint32_t dataBytes)
{
    const uint32_t bits = isFloat ? 32 : 16;
    std::array<uint8_t, kWaveHeaderBytes> h{};
    std::memcpy(&h[0], "RIFF", 4);
    // The RIFF size leaves out its own 8 bytes of tag and size, hence 44 - 8 = 36. Callers keep
    // dataBytes within kMaxWaveDataBytes, or this sum wraps.
    Put32(&h[4], dataBytes + 36);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    Put32(&h[16], 16);
    Put16(&h[20], isFloat ? kWaveFormatFloat : kWaveFormatPcm);
    Put16(&h[22], channels);
    Put32(&h[24], sampleRate);
    // Bytes per second: 16 bits, 2 channels and 44100 Hz give 176400.
    Put32(&h[28], bits * channels * sampleRate / 8);
    Put16(&h[32], channels * (bits / 8));
    Put16(&h[34], bits);
    std::memcpy(&h[36], "data", 4);
    Put32(&h[40], dataBytes);
    return h;
}

int16_t WaveSample16(float value)
{
    // NaN compares false both ways and is written as silence.
    const float limited =
        value > 0.999f ? 0.999f : (value < -0.999f ? -0.999f : (value == value ? value : 0.0f));
    // The limit above keeps the result within 16 bits; an unlimited 1.0 would scale to 32768, one
    // more than int16_t holds. Infinities are limited the same way, and 0.5 becomes 16384.
    return static_cast<int16_t>(std::lround(limited * 32768.0f));
}
