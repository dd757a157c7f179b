#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Every proper prefix of the bytes, shortest first (truncation tests).
inline std::vector<std::vector<uint8_t>> TruncatedCopies(const std::vector<uint8_t>& bytes)
{
    std::vector<std::vector<uint8_t>> copies;
    copies.reserve(bytes.size());
    for (size_t n = 0; n < bytes.size(); ++n)
    {
        copies.emplace_back(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
    }
    return copies;
}
