#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// PNG coding through libpng for skin images and saved pictures.
//
// Decoded layouts: colour pixels are 32-bit words 0xTTRRGGBB, rows from the top, where TT is
// transparency (0 opaque, 255 fully transparent, that is 255 - alpha); a coverage map holds one byte
// per pixel in the same order. Every image is reduced to 8 bits per channel and palette images are
// expanded (a transparent palette entry gets transparency 255).
//
// Coverage byte by source colour type: grey -> the grey level, RGB -> blue, RGBA -> green,
// grey + alpha -> the grey level.

struct PngImage
{
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;  // colour decode: width * height words
    std::vector<uint8_t> coverage; // coverage decode: width * height bytes

    bool HasPixels() const { return !pixels.empty() || !coverage.empty(); }
};

// Images larger than this in either direction are refused as damaged.
inline constexpr int32_t kMaxPngSide = 16384;

// False, with an empty image, when the bytes or the file do not decode (truncated, corrupt, too big,
// file missing). Never throws.
bool DecodePngMemory(const void* data, size_t size, PngImage& out, bool coverageMap);
bool DecodePngFile(const std::wstring& path, PngImage& out, bool coverageMap);

// Writes colour pixels (0xTTRRGGBB, as RGBA with alpha = 255 - TT) or a coverage map (as grey).
bool EncodePngMemory(int32_t width, int32_t height, const uint32_t* pixels, std::vector<uint8_t>& out);
bool EncodePngCoverageMemory(int32_t width, int32_t height, const uint8_t* coverage,
                             std::vector<uint8_t>& out);
bool EncodePngFile(const std::wstring& path, int32_t width, int32_t height, const uint32_t* pixels);
