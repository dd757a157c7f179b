#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Our own decoder of Windows bitmap files: 1, 4, 8, 16, 24 and 32 bits per pixel, uncompressed or with
// bit-field masks, bottom-up or top-down. Compressed (RLE, JPEG, PNG) bitmaps are refused. Every size
// and offset is checked against the file before a pixel is read.

struct BmpImage
{
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels; // 0x00RRGGBB, rows from the top
};

inline constexpr int32_t kMaxBmpSide = 16384;

// False, with an empty image, when the bytes are not a bitmap this decoder reads. Never throws.
bool DecodeBmpMemory(const void* data, size_t size, BmpImage& out);
bool DecodeBmpFile(const std::wstring& path, BmpImage& out);
