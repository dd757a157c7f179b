/*
 * Checks reading of WAVE files held in memory, conversion of their samples to float, and the
 * header and 16-bit samples used for writing. The helpers from WaveTestFiles.h build files chunk
 * by chunk, so a test can break one field and leave the rest valid. Read parses a file into a
 * WaveFileInfo of offsets and sizes; Converted then uses that info to fetch the samples from the
 * same bytes. It therefore needs a successful Read of that file first.
 */
#include "modules/samples_io/WaveFile.h"

#include "WaveTestFiles.h"
#include "core/RiffChunkReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

using namespace wavetest;

namespace
{
WaveReadResult Read(const Bytes& file, WaveFileInfo& info, std::wstring& message)
{
    MemoryByteSource source(file.data(), file.size());
    return ReadWaveFile(source, info, message);
}

std::vector<float> Converted(const WaveFileInfo& info, const Bytes& file)
{
    // Counts single samples, not frames: a stereo file yields two per frame, still interleaved.
    const size_t count = info.dataSize / WaveSampleBytes(info.sampleType);
    std::vector<float> out(count);
    // The data offset counts from the start of the file, so the info must come from these very
    // bytes.
    ConvertWaveSamples(info.sampleType, file.data() + info.dataOffset, count, out.data());
    return out;
}
} // namespace

TEST(WaveFileReader, AcceptedFormatsReadBackTheirSamples)
{
    struct Case
    {
        const char* name;
        uint16_t tag;
        uint16_t bits;
        uint16_t channels;
        WaveSampleType type;
        float tolerance;
    };
    // For 8, 16 and 24 bits the tolerance is one step of the format, such as 1/256 for 8 bits;
    // float samples must come back exactly.
    const Case cases[] = {
        {"pcm 8 mono", 1, 8, 1, WaveSampleType::kPcm8, 1.0f / 256},
        {"pcm 16 stereo", 1, 16, 2, WaveSampleType::kPcm16, 1.0f / 32768},
        {"pcm 24 mono", 1, 24, 1, WaveSampleType::kPcm24, 1.0f / 8388608},
        {"pcm 32 stereo", 1, 32, 2, WaveSampleType::kPcm32, 1e-7f},
        {"float mono", 3, 32, 1, WaveSampleType::kFloat32, 0.0f},
        {"float stereo", 3, 32, 2, WaveSampleType::kFloat32, 0.0f},
    };
    // The values stay within half of full scale because 8-bit samples reach no further than
    // -127/256 and 0.5. Six of them also make three whole stereo frames.
    const std::vector<float> values = {0.0f, 0.25f, -0.25f, 0.49f, -0.45f, 0.125f};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Bytes file = WaveFile(values, c.channels, 22050, c.tag, c.bits);
        WaveFileInfo info;
        std::wstring message;
        ASSERT_EQ(Read(file, info, message), WaveReadResult::kOk)
            << std::string(message.begin(), message.end());
        EXPECT_EQ(info.sampleType, c.type);
        EXPECT_EQ(info.format.channels, c.channels);
        EXPECT_EQ(info.format.sampleRate, 22050u);
        // 12 bytes of RIFF header, 8 + 16 of the fmt chunk and 8 of the data chunk's header make
        // 44.
        EXPECT_EQ(info.dataOffset, 44u);
        EXPECT_EQ(info.dataSize, values.size() * c.bits / 8);
        EXPECT_FALSE(info.hasLoop);
        const std::vector<float> back = Converted(info, file);
        ASSERT_EQ(back.size(), values.size());
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_NEAR(back[i], values[i], c.tolerance) << "sample " << i;
    }
}

TEST(WaveFileReader, EightBitSamplesAreCentredOn127)
{
    // The expected values follow (byte - 127) / 256: 0 gives -127/256 = -0.49609375, and 255 gives
    // 128/256 = 0.5, so the range is not symmetric.
    const uint8_t bytes[] = {0, 127, 128, 255};
    float out[4] = {};
    ConvertWaveSamples(WaveSampleType::kPcm8, bytes, 4, out);
    EXPECT_FLOAT_EQ(out[0], -0.49609375f);
    EXPECT_FLOAT_EQ(out[1], 0.0f);
    EXPECT_FLOAT_EQ(out[2], 1.0f / 256);
    EXPECT_FLOAT_EQ(out[3], 0.5f);
}

TEST(WaveFileReader, NonFiniteFloatSamplesReadAsSilenceAndFiniteOnesUnchanged)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // An exponent of all ones with a non-zero mantissa is a NaN, and the clear top mantissa bit
    // makes it a signalling one. The next pattern is a quiet NaN with the sign bit set.
    uint32_t signallingNan = 0x7F800001u;
    uint32_t negativeNan = 0xFFC00000u;
    float sNan = 0.0f;
    float nNan = 0.0f;
    // Copying the bits avoids a numeric conversion of the integer, which would give a large finite
    // number instead of the NaN.
    std::memcpy(&sNan, &signallingNan, 4);
    std::memcpy(&nNan, &negativeNan, 4);
    const float max = std::numeric_limits<float>::max();
    const float denormal = std::numeric_limits<float>::denorm_min();
    const float in[] = {nan, inf, -inf, sNan, nNan, max, -max, denormal, -0.0f, 1e30f, 0.25f};
    // Whatever is not finite becomes positive zero; the largest values, the denormal and negative
    // zero must pass through unchanged.
    const float expected[] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, max, -max, denormal, -0.0f, 1e30f, 0.25f};
    constexpr size_t kCount = std::size(in);
    uint8_t bytes[4 * kCount];
    std::memcpy(bytes, in, sizeof bytes);
    float out[kCount];
    ConvertWaveSamples(WaveSampleType::kFloat32, bytes, kCount, out);
    // Compares bits because == takes -0.0 and 0.0 as equal and would not notice a lost sign.
    for (size_t i = 0; i < kCount; ++i)
        EXPECT_EQ(std::memcmp(&out[i], &expected[i], 4), 0) << "sample " << i << " read as " << out[i];
}

TEST(WaveFileReader, ChunksBeforeDataAreSkippedAndOddSizesPadded)
{
    // The body is 4 + 4 + 4 + 3 = 15 bytes, so a pad byte follows it in the file. A reader that
    // forgot the pad would look for the next chunk one byte too early and miss both fact and data.
    const Chunk list{"LIST", {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 3, 0, 0, 0, 'a', 'b', 'c'}};
    const Chunk fact{"fact", {4, 0, 0, 0}};
    const Bytes file = WaveFile({0.5f, -0.5f}, 1, 44100, 1, 16, {list, fact});
    WaveFileInfo info;
    std::wstring message;
    ASSERT_EQ(Read(file, info, message), WaveReadResult::kOk);
    EXPECT_EQ(info.dataSize, 4u);
    EXPECT_EQ(Converted(info, file), (std::vector<float>{0.5f, -0.5f}));
}

TEST(WaveFileReader, ExtensibleFormatUsesItsSubFormatTag)
{
    // The tag 0xFFFE says that the real format stands in the extension, which is appended below in
    // field order. Put takes the value and its width in bytes.
    Chunk fmt = Fmt(0xFFFE, 2, 48000, 24);
    Put(fmt.body, 22, 2);      // extension size
    Put(fmt.body, 24, 2);      // valid bits
    Put(fmt.body, 3, 4);       // channel mask
    Put(fmt.body, 1, 2);       // sub-format: PCM
    // The fields so far fill 26 bytes, and the remaining 14 get an arbitrary filler. The file must
    // still be accepted, so the reader has to go by the first two bytes of the sub-format.
    fmt.body.resize(40, 0x11); // the rest of the GUID
    const Bytes file = Riff("WAVE", {fmt, {"data", Encode({0.5f, -0.5f}, 1, 24)}});
    WaveFileInfo info;
    std::wstring message;
    ASSERT_EQ(Read(file, info, message), WaveReadResult::kOk);
    EXPECT_EQ(info.sampleType, WaveSampleType::kPcm24);
}

TEST(WaveFileReader, MalformedFilesAreRefusedWithAMessage)
{
    const Bytes data = Encode({0.1f, 0.2f, 0.3f, 0.4f}, 1, 16);
    // 44 header bytes and 8 data bytes, all zero, so not even the RIFF mark is there.
    Bytes placeholder(44 + data.size(), 0); // a recording that was never completed
    Bytes fmt14 = Fmt(1, 1, 44100, 16).body;
    // A plain PCM fmt body has 16 bytes; cutting it to 14 loses the bits per sample.
    fmt14.resize(14);
    // Ends after six bytes: the RIFF mark is complete, but its size field is not. That makes it
    // kInvalid, where a file without the mark is kNotRiff.
    Bytes riffOnly;
    PutText(riffOnly, "RIFF");
    Put(riffOnly, 4, 2);

    struct Case
    {
        const char* name;
        Bytes file;
        WaveReadResult result;
        const wchar_t* message; // contained in the message
    };
    // The cases below keep pointers into this string, so it has to outlive them.
    const std::wstring notValid = L"This is not a valid WAVE file format";
    // Most cases damage one thing in a file that is otherwise well formed. For example, 16-bit
    // stereo needs a block align of 4 and is given 3, and the last two declare sizes of 1 << 20
    // and 1 << 30 bytes that the file does not hold.
    const Case cases[] = {
        {"zero placeholder", placeholder, WaveReadResult::kNotRiff, L""},
        {"empty", {}, WaveReadResult::kNotRiff, L""},
        {"header cut short", riffOnly, WaveReadResult::kInvalid, notValid.c_str()},
        {"other form", Riff("AVI ", {Fmt(1, 1, 44100, 16), {"data", data}}), WaveReadResult::kInvalid,
         notValid.c_str()},
        {"no fmt", Riff("WAVE", {{"data", data}}), WaveReadResult::kInvalid, notValid.c_str()},
        {"no data", Riff("WAVE", {Fmt(1, 1, 44100, 16)}), WaveReadResult::kInvalid, notValid.c_str()},
        {"fmt of 14 bytes", Riff("WAVE", {{"fmt ", fmt14}, {"data", data}}), WaveReadResult::kInvalid,
         L"too short"},
        {"no channels", Riff("WAVE", {Fmt(1, 0, 44100, 16, 2), {"data", data}}), WaveReadResult::kInvalid,
         L"no channels"},
        {"three channels", Riff("WAVE", {Fmt(1, 3, 44100, 16), {"data", data}}), WaveReadResult::kInvalid,
         L"Multichannel WAVE file format is not supported"},
        {"pcm 12 bit", Riff("WAVE", {Fmt(1, 1, 44100, 12, 2), {"data", data}}), WaveReadResult::kInvalid,
         L"Convert it to 16 bit uncompressed mono or stereo."},
        {"float 64 bit", Riff("WAVE", {Fmt(3, 1, 44100, 64), {"data", data}}), WaveReadResult::kInvalid,
         L"Convert it to 16 bit uncompressed mono or stereo."},
        {"adpcm", Riff("WAVE", {Fmt(2, 1, 44100, 4, 1), {"data", data}}), WaveReadResult::kInvalid,
         L"Convert it to PCM or Float."},
        {"block align 3 for 16-bit stereo", Riff("WAVE", {Fmt(1, 2, 44100, 16, 3), {"data", data}}),
         WaveReadResult::kInvalid, L"block align"},
        {"block align 0", Riff("WAVE", {Fmt(1, 1, 44100, 16, 0), {"data", data}}), WaveReadResult::kInvalid,
         L"block align"},
        {"sample rate 0", Riff("WAVE", {Fmt(1, 1, 0, 16), {"data", data}}), WaveReadResult::kInvalid,
         L"sample rate"},
        {"data longer than the file", Riff("WAVE", {Fmt(1, 1, 44100, 16), {"data", data, 1 << 20}}),
         WaveReadResult::kInvalid, notValid.c_str()},
        {"riff longer than the file", Riff("WAVE", {Fmt(1, 1, 44100, 16), {"data", data}}, 1 << 30),
         WaveReadResult::kInvalid, notValid.c_str()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WaveFileInfo info;
        std::wstring message;
        EXPECT_EQ(Read(c.file, info, message), c.result);
        EXPECT_NE(message.find(c.message), std::wstring::npos) << std::string(message.begin(), message.end());
    }
}

TEST(WaveFileReader, LoopsTheDataCannotHoldAreDropped)
{
    // 100 stereo 16-bit frames: 400 bytes of data.
    const std::vector<float> values(200, 0.25f);
    struct Case
    {
        const char* name;
        Chunk smpl;
        bool kept;
        uint64_t start;
        uint64_t end;
        bool forever;
    };
    // The fixed part of a smpl chunk takes 36 bytes and each loop record 24, so 50 bytes leave 14
    // of the one record declared.
    Chunk shortSmpl = Smpl({{10, 20, 0}});
    shortSmpl.body.resize(50); // declares a loop, holds only part of it
    // Loop points are given in frames and expected in bytes: at 4 bytes a frame, 10 to 20 becomes
    // 40 to 80. The end is exclusive, so 100 is still valid for 100 frames and 101 is not. A play
    // count of 0 means forever. If more loops are declared than present, the first is still used
    // as long as its record is whole.
    const Case cases[] = {
        {"valid, forever", Smpl({{10, 20, 0}}), true, 40, 80, true},
        {"valid, counted", Smpl({{0, 100, 3}}), true, 0, 400, false},
        {"only the first loop counts", Smpl({{5, 6, 0}, {1, 2, 0}}), true, 20, 24, true},
        {"no loop records", Smpl({}), false, 0, 0, false},
        {"count says one, chunk too short", shortSmpl, false, 0, 0, false},
        {"count says two, one record", Smpl({{10, 20, 0}}, 2), true, 40, 80, true},
        {"start equals end", Smpl({{20, 20, 0}}), false, 0, 0, false},
        {"start after end", Smpl({{30, 20, 0}}), false, 0, 0, false},
        {"end past the data", Smpl({{10, 101, 0}}), false, 0, 0, false},
        {"far past the data", Smpl({{0xFFFFFFF0u, 0xFFFFFFFFu, 0}}), false, 0, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The smpl chunk goes after the data, so the reader has to carry on past the samples to
        // find it.
        const Bytes file = WaveFile(values, 2, 44100, 1, 16, {}, {c.smpl});
        WaveFileInfo info;
        std::wstring message;
        // A loop that is dropped does not make the file invalid; it still reads as kOk and plays
        // without one.
        ASSERT_EQ(Read(file, info, message), WaveReadResult::kOk);
        EXPECT_EQ(info.hasLoop, c.kept);
        if (c.kept)
        {
            EXPECT_EQ(info.loopStart, c.start);
            EXPECT_EQ(info.loopEnd, c.end);
            EXPECT_EQ(info.loopForever, c.forever);
        }
    }
}

TEST(WaveFileReader, DataEndingInsideAFrameKeepsWholeFrames)
{
    Bytes data = Encode({0.5f, 0.5f, 0.25f, 0.25f}, 1, 16);
    // Seven bytes hold one whole 4-byte stereo frame and part of a second, so the size is rounded
    // down to 4.
    data.resize(7);
    const Bytes file = Riff("WAVE", {Fmt(1, 2, 44100, 16), {"data", data}});
    WaveFileInfo info;
    std::wstring message;
    ASSERT_EQ(Read(file, info, message), WaveReadResult::kOk);
    EXPECT_EQ(info.dataSize, 4u);
}

TEST(WaveFileWriter, HeaderFieldsOfAStereoFloatFile)
{
    // 8000 is the size of the data in bytes. The RIFF size counts what follows its own field: 36
    // more header bytes plus 8000 is 8036. A frame of two floats is 8 bytes, which gives 44100 * 8
    // = 352800 bytes a second.
    const auto h = WaveHeader(true, 2, 44100, 8000);
    const Bytes b(h.begin(), h.end());
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(Le32(b, 4), 8036u);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(Le32(b, 16), 16u);
    EXPECT_EQ(Le16(b, 20), 3u);
    EXPECT_EQ(Le16(b, 22), 2u);
    EXPECT_EQ(Le32(b, 24), 44100u);
    EXPECT_EQ(Le32(b, 28), 352800u);
    EXPECT_EQ(Le16(b, 32), 8u);
    EXPECT_EQ(Le16(b, 34), 32u);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(Le32(b, 40), 8000u);

    // The 16-bit form, with no data yet: tag 1 instead of 3, 2 bytes a frame and 48000 * 2 = 96000
    // bytes a second.
    const auto pcm = WaveHeader(false, 1, 48000, 0);
    const Bytes p(pcm.begin(), pcm.end());
    EXPECT_EQ(Le16(p, 20), 1u);
    EXPECT_EQ(Le32(p, 28), 96000u);
    EXPECT_EQ(Le16(p, 32), 2u);
    EXPECT_EQ(Le16(p, 34), 16u);
}

TEST(WaveFileWriter, SixteenBitSamplesAreLimitedAndRounded)
{
    struct Case
    {
        float value;
        int16_t sample;
    };
    // Samples are scaled by 32768 and limited to 32735 on both sides, so 1.0 does not overflow
    // int16_t. 0.5 gives 16384, and 1/65536 gives 0.5, which rounds up to 1. Infinities end at the
    // limits, while NaN, which no comparison would limit, must come out as 0.
    const Case cases[] = {
        {0.0f, 0},
        {0.5f, 16384},
        {-0.5f, -16384},
        {2.0f, 32735},
        {-2.0f, -32735},
        {1.0f, 32735},
        {0.999f, 32735},
        {1.0f / 65536, 1},
        {std::numeric_limits<float>::infinity(), 32735},
        {-std::numeric_limits<float>::infinity(), -32735},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WaveSample16(c.value), c.sample) << c.value;
}
