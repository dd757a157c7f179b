#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class ByteSource;

// RIFF WAVE files: the checks and sample conversion of the players, and the header of the recorders.
// Nothing here touches a file itself; readers hand in a ByteSource, writers take the header bytes.

// The "fmt " chunk's leading 16 bytes.
struct WaveFormat
{
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
};

enum class WaveSampleType
{
    kPcm8,
    kPcm16,
    kPcm24,
    kPcm32,
    kFloat32,
};

inline constexpr uint16_t kWaveFormatPcm = 1;
inline constexpr uint16_t kWaveFormatFloat = 3;
inline constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

// What a player needs of a checked file. Sizes and positions are in bytes of the data chunk.
struct WaveFileInfo
{
    WaveFormat format;
    WaveSampleType sampleType = WaveSampleType::kPcm16;
    uint64_t dataOffset = 0; // from the start of the file
    uint64_t dataSize = 0;   // whole frames only
    bool hasLoop = false;
    bool loopForever = false;
    uint64_t loopStart = 0;
    uint64_t loopEnd = 0;

    uint32_t BytesPerFrame() const { return format.blockAlign; }
};

enum class WaveReadResult
{
    kOk,
    kNotRiff, // treated like a file that could not be opened
    kInvalid, // message says why
};

// Checks the file and fills info. A loop the file names but cannot hold ("smpl" too short for its
// loop records, start not before end, past the data) is dropped and the file plays once.
WaveReadResult ReadWaveFile(ByteSource& source, WaveFileInfo& info, std::wstring& message);

// Bytes of one sample of the type.
int32_t WaveSampleBytes(WaveSampleType type);

// Converts count samples to floats (full scale = +-1.0). 8-bit PCM is (byte - 127) / 256, so 255 gives
// exactly +0.5 as the players have always read it. Float samples that are NaN or infinite become 0.
void ConvertWaveSamples(WaveSampleType type, const uint8_t* bytes, size_t count, float* out);

inline constexpr size_t kWaveHeaderBytes = 44;
// RIFF sizes are 32 bits and the RIFF size is the data size + 36: a recording stops before that wraps.
inline constexpr uint64_t kMaxWaveDataBytes = 0xFFFFFFFFull - 36;

// The 44-byte header of a file of PCM 16-bit or IEEE float 32-bit samples.
std::array<uint8_t, kWaveHeaderBytes> WaveHeader(bool isFloat, uint16_t channels, uint32_t sampleRate,
                                                 uint32_t dataBytes);

// A signal value as a 16-bit sample: limited to +-0.999, scaled by 32768 and rounded, so 10 V is full
// scale and the largest sample is 32735.
int16_t WaveSample16(float value);
