#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>

// A buffer for a text that the other side of the interface writes (a host's name, a guest plug-in's
// parameter or program name). Peers write past the interface's limits (a product name of hundreds of
// bytes, a parameter name of 64 bytes into 8), and nothing tells how far: the buffer is far larger than
// any of them, zero-filled, and is read only up to the limit the caller keeps, terminated or not.
class PeerText
{
public:
    static constexpr size_t kBytes = 4096;

    char* Data() { return m_bytes.data(); }
    // At most `limit` bytes, up to the first terminator.
    std::string Read(size_t limit) const
    {
        return std::string(m_bytes.data(), ::strnlen(m_bytes.data(), std::min(limit, kBytes)));
    }
    // At most `size - 1` bytes and a terminator, into `out`; allocates nothing (any thread may ask).
    void CopyTo(char* out, size_t size) const
    {
        if (out == nullptr || size == 0)
            return;
        const size_t length = ::strnlen(m_bytes.data(), std::min(size - 1, kBytes));
        std::memcpy(out, m_bytes.data(), length);
        out[length] = 0;
    }

private:
    std::array<char, kBytes> m_bytes{};
};

// A record that a peer fills, with room behind it for texts the peer writes past their fields.
template<class Record>
struct PeerRecord
{
    Record record{};
    char slack[PeerText::kBytes]{};
};
