/*
 * Turns the bytes of a Windows bitmap into rows of 0x00RRGGBB pixels running from the top. The
 * file entry point loads the bytes and hands them to the memory one, which wraps Decode and
 * empties the result when it fails. Decode settles header, masks, palette and data extent in that
 * order, and only then fills the output, so its pixel loop indexes without further checks.
 */
#include "platform/gfx/BmpDecoder.h"

#include "platform/win32/FileSystem.h"

#include <bit>

namespace
{

uint32_t U16(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
}
uint32_t U32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The 8-bit value of a masked field, scaled from its own width.
uint32_t Channel(uint32_t value, uint32_t mask)
{
    // A 5-bit field holding 16 gives (16 * 255 + 15) / 31 = 132, rounded to nearest. The 64-bit
    // arithmetic keeps a mask of up to 32 bits from overflowing. An absent mask reads as 0, which
    // also avoids a division by zero.
    if (mask == 0)
        return 0;
    const int bits = std::popcount(mask);
    const uint64_t v = (value & mask) >> std::countr_zero(mask);
    const uint64_t max = (uint64_t(1) << bits) - 1;
    return static_cast<uint32_t>((v * 255 + max / 2) / max);
}

bool Decode(const uint8_t* d, size_t size, BmpImage& out)
{
    constexpr size_t kFileHeader = 14;
    if (size < kFileHeader + 12 || d[0] != 'B' || d[1] != 'M')
        return false;
    const uint32_t dataOffset = U32(d + 10);
    const uint32_t headerSize = U32(d + 14);
    if (headerSize < 12 || kFileHeader + headerSize > size)
        return false;
    const uint8_t* h = d + kFileHeader;
    int64_t width = 0;
    int64_t height = 0;
    uint32_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t colourCount = 0;
    // These defaults serve uncompressed 32-bit pixels; 16-bit and bit-field images replace them
    // below.
    uint32_t masks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
    size_t paletteEntry = 4;
    if (headerSize == 12) // OS/2 core header
    {
        width = U16(h + 4);
        height = static_cast<int16_t>(U16(h + 6));
        bitCount = U16(h + 10);
        paletteEntry = 3;
    }
    else
    {
        if (headerSize < 40)
            return false;
        width = static_cast<int32_t>(U32(h + 4));
        height = static_cast<int32_t>(U32(h + 8));
        bitCount = U16(h + 14);
        compression = U32(h + 16);
        colourCount = U32(h + 32);
    }
    // The sign of the height carries the row order. Being 64-bit, even the lowest 32-bit value can
    // be negated.
    const bool topDown = height < 0;
    if (topDown)
        height = -height;
    if (width < 1 || height < 1 || width > kMaxBmpSide || height > kMaxBmpSide)
        return false;

    if (compression == 3) // bit fields: in the header from version 4 on, else right after it
    {
        if (bitCount != 16 && bitCount != 32)
            return false;
        // With a 40-byte header both branches give offset 54.
        const size_t at = headerSize >= 52 ? kFileHeader + 40 : kFileHeader + headerSize;
        if (at + 12 > size)
            return false;
        for (int i = 0; i < 3; ++i)
            masks[i] = U32(d + at + 4 * i);
    }
    else if (compression != 0)
    {
        return false;
    }
    else if (bitCount == 16)
    {
        // Uncompressed 16-bit pixels hold five bits per channel.
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
    }

    std::vector<uint32_t> palette;
    if (bitCount <= 8)
    {
        if (bitCount != 1 && bitCount != 4 && bitCount != 8)
            return false;
        const uint32_t maxColours = 1u << bitCount;
        // A count of zero means a full table, and a larger count is cut to what the index bits can
        // address.
        const uint32_t n = colourCount == 0 || colourCount > maxColours ? maxColours : colourCount;
        const size_t at = kFileHeader + headerSize;
        if (at + n * paletteEntry > size)
            return false;
        for (uint32_t i = 0; i < n; ++i)
        {
            const uint8_t* e = d + at + i * paletteEntry;
            palette.push_back((uint32_t(e[2]) << 16) | (uint32_t(e[1]) << 8) | e[0]);
        }
        // Full length matters: the pixel loop looks up indices unchecked.
        palette.resize(maxColours, 0); // indices past the stored table draw black
    }
    else if (bitCount != 16 && bitCount != 24 && bitCount != 32)
    {
        return false;
    }

    // Rows are padded to four bytes: 3 pixels of 24 bits need 9 bytes and occupy 12.
    const uint64_t rowBytes = ((uint64_t(width) * bitCount + 31) / 32) * 4;
    // The offset is tested first so that the subtraction cannot wrap.
    if (dataOffset > size || rowBytes * uint64_t(height) > size - dataOffset)
        return false;

    out.width = static_cast<int32_t>(width);
    out.height = static_cast<int32_t>(height);
    out.pixels.assign(size_t(width) * size_t(height), 0);
    for (int64_t y = 0; y < height; ++y)
    {
        const int64_t stored = topDown ? y : height - 1 - y;
        const uint8_t* row = d + dataOffset + stored * rowBytes;
        uint32_t* dst = out.pixels.data() + y * width;
        for (int64_t x = 0; x < width; ++x)
        {
            switch (bitCount)
            {
                case 1:
                    // The leftmost pixel sits in the highest bit.
                    dst[x] = palette[(row[x / 8] >> (7 - x % 8)) & 1];
                    break;
                case 4:
                    // Even columns take the high half of the byte, odd ones the low half.
                    dst[x] = palette[(row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF];
                    break;
                case 8:
                    dst[x] = palette[row[x]];
                    break;
                case 16:
                {
                    const uint32_t v = U16(row + 2 * x);
                    dst[x] =
                        (Channel(v, masks[0]) << 16) | (Channel(v, masks[1]) << 8) | Channel(v, masks[2]);
                    break;
                }
                case 24:
                    dst[x] = (uint32_t(row[3 * x + 2]) << 16) | (uint32_t(row[3 * x + 1]) << 8) | row[3 * x];
                    break;
                default:
                {
                    const uint32_t v = U32(row + 4 * x);
                    dst[x] =
                        (Channel(v, masks[0]) << 16) | (Channel(v, masks[1]) << 8) | Channel(v, masks[2]);
                    break;
                }
            }
        }
    }
    return true;
}

} // namespace

bool DecodeBmpMemory(const void* data, size_t size, BmpImage& out)
{
    out = BmpImage{};
    if (data == nullptr)
        return false;
    if (!Decode(static_cast<const uint8_t*>(data), size, out))
    {
        // Callers get an empty image on failure, never a partial one.
        out = BmpImage{};
        return false;
    }
    return true;
}

bool DecodeBmpFile(const std::wstring& path, BmpImage& out)
{
    // Cleared here too, because a failed read returns before DecodeBmpMemory runs.
    out = BmpImage{};
    std::vector<uint8_t> bytes;
    constexpr size_t kMaxFileBytes = size_t(1) << 30;
    return ReadFileBytes(path, kMaxFileBytes, bytes) && DecodeBmpMemory(bytes.data(), bytes.size(), out);
}
