/*
 * Multi-byte numbers go out low byte first through Put, and the larger pieces are built on it:
 * Fmt, Smpl and Encode make chunk bodies, Riff frames them with ids, sizes and padding, and
 * WaveFile joins the parts into one image. Declared sizes and loop counts can be set apart from
 * the real content, so a test can build headers that disagree with the bytes. WriteBytes and
 * ReadBytes carry images to and from disk, and Le32 and Le16 pick numbers back out of them.
 */
#pragma once

// Builds RIFF WAVE files byte by byte for the tests, independently of the reader's own structures.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace wavetest
{
using Bytes = std::vector<uint8_t>;

// Appends the low `bytes` bytes of v and drops the rest: Put(b, 0x1234, 2) adds 0x34, then 0x12.
// `bytes` must not exceed 4, the width of v.
inline void Put(Bytes& b, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void PutText(Bytes& b, const char* text)
{
    b.insert(b.end(), text, text + std::strlen(text));
}

struct Chunk
{
    // Written as it stands, without a length check, so it needs exactly four characters, blanks
    // included ("fmt ").
    std::string id;
    Bytes body;
    int64_t declaredSize = -1; // -1: the body's size
};

// "RIFF" <size> <form> and the chunks, each padded to an even size.
inline Bytes Riff(const char* form, const std::vector<Chunk>& chunks, int64_t declaredRiffSize = -1)
{
    Bytes body;
    PutText(body, form);
    for (const Chunk& c : chunks)
    {
        PutText(body, c.id.c_str());
        Put(body, static_cast<uint32_t>(c.declaredSize >= 0 ? c.declaredSize : c.body.size()), 4);
        body.insert(body.end(), c.body.begin(), c.body.end());
        // Padding follows the real body size, not the declared one, and is not counted in the
        // chunk's size field.
        if (c.body.size() % 2 != 0)
            body.push_back(0);
    }
    Bytes file;
    PutText(file, "RIFF");
    // Counts the form and the padded chunks but not the eight bytes before them: "WAVE" with one
    // 3-byte chunk gives 4 + 8 + 3 + 1 = 16.
    Put(file, static_cast<uint32_t>(declaredRiffSize >= 0 ? declaredRiffSize : body.size()), 4);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

inline Chunk Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, int blockAlign = -1)
{
    // Derived for 16-bit stereo: 2 * (16 / 8) = 4. An override also changes the byte rate written
    // below.
    const uint32_t align = blockAlign >= 0 ? static_cast<uint32_t>(blockAlign) : channels * (bits / 8u);
    Bytes b;
    Put(b, tag, 2);
    Put(b, channels, 2);
    Put(b, rate, 4);
    Put(b, rate * align, 4);
    Put(b, align, 2);
    Put(b, bits, 2);
    return {"fmt ", b};
}

struct Loop
{
    uint32_t start;
    uint32_t end;
    uint32_t playCount;
};

// "smpl" with the loops; declaredLoops stands in the header (the loop records may be fewer).
inline Chunk Smpl(const std::vector<Loop>& loops, int declaredLoops = -1)
{
    Bytes b;
    for (int i = 0; i < 7; ++i)
        Put(b, 0, 4);
    // The header is 36 bytes and each loop record 24, so two loops make a body of 84 bytes.
    Put(b, static_cast<uint32_t>(declaredLoops >= 0 ? declaredLoops : loops.size()), 4);
    Put(b, 0, 4);
    for (const Loop& l : loops)
    {
        Put(b, 0, 4); // cue point
        Put(b, 0, 4); // type
        Put(b, l.start, 4);
        Put(b, l.end, 4);
        Put(b, 0, 4); // fraction
        Put(b, l.playCount, 4);
    }
    return {"smpl", b};
}

// Signal values (full scale +-1) as samples of the format.
inline Bytes Encode(const std::vector<float>& values, uint16_t tag, uint16_t bits)
{
    Bytes b;
    for (float v : values)
    {
        // Float samples are copied bit for bit as four bytes whatever `bits` says, so the format
        // chunk agrees only with 32.
        if (tag == 3)
        {
            uint32_t u = 0;
            std::memcpy(&u, &v, 4);
            Put(b, u, 4);
        }
        else if (bits == 8)
        {
            b.push_back(static_cast<uint8_t>(std::lround(v * 256.0f + 127.0f)));
        }
        else
        {
            const double scale = std::ldexp(1.0, bits - 1);
            // At 16 bits, 1.0 scales to 32768 and is limited to 32767, while -1.0 stays at -32768
            // and is stored as 00 80.
            const double limited = std::min(std::max(static_cast<double>(v) * scale, -scale), scale - 1);
            Put(b, static_cast<uint32_t>(static_cast<int64_t>(std::llround(limited))), bits / 8);
        }
    }
    return b;
}

// A whole file: interleaved values in the format, optional chunks before "data" and after it.
inline Bytes WaveFile(const std::vector<float>& interleaved, uint16_t channels, uint32_t rate, uint16_t tag,
                      uint16_t bits, const std::vector<Chunk>& before = {},
                      const std::vector<Chunk>& after = {})
{
    std::vector<Chunk> chunks{Fmt(tag, channels, rate, bits)};
    chunks.insert(chunks.end(), before.begin(), before.end());
    chunks.push_back({"data", Encode(interleaved, tag, bits)});
    chunks.insert(chunks.end(), after.begin(), after.end());
    return Riff("WAVE", chunks);
}

inline void WriteBytes(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The caller must make sure that at + 3 lies inside b, since nothing checks it here.
inline uint32_t Le32(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

inline uint16_t Le16(const Bytes& b, size_t at)
{
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
} // namespace wavetest
