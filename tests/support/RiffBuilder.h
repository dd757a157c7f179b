#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Hand-assembled RIFF bytes for tests: a chunk is its id, a little-endian size and the data, padded to an
// even length. Sizes can be overridden to build damaged files.
namespace riff_builder
{
using Bytes = std::vector<uint8_t>;

inline void PutLE(Bytes& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(i < 8 ? uint8_t(value >> (8 * i)) : 0); // wider fields are zero-filled
}

inline void PutId(Bytes& out, const std::string& id)
{
    for (size_t i = 0; i < 4; ++i)
        out.push_back(i < id.size() ? uint8_t(id[i]) : uint8_t(' '));
}

// id + size + data (+ pad byte). A declaredSize other than -1 is written in place of the real size.
inline Bytes Chunk(const std::string& id, const Bytes& data, int64_t declaredSize = -1, bool pad = true)
{
    Bytes out;
    PutId(out, id);
    PutLE(out, declaredSize < 0 ? data.size() : uint64_t(declaredSize), 4);
    out.insert(out.end(), data.begin(), data.end());
    if (pad && (data.size() & 1))
        out.push_back(0);
    return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A LIST (or, with outerId "RIFF", a RIFF chunk) of the given type around already-built chunks.
inline Bytes List(const std::string& type, const Bytes& body, const std::string& outerId = "LIST")
{
    Bytes data;
    PutId(data, type);
    data.insert(data.end(), body.begin(), body.end());
    return Chunk(outerId, data);
}

inline Bytes Riff(const std::string& form, const Bytes& body)
{
    return List(form, body, "RIFF");
}

inline Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}
} // namespace riff_builder
