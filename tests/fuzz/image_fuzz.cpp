// Any bytes as a PNG (as colours or as a coverage map) or a BMP, chosen by the first byte: refused, or
// an image of a sane size whose every pixel lies in what the decoder handed back.
#include "FuzzSupport.h"

#include "platform/gfx/BmpDecoder.h"
#include "platform/gfx/PngCoding.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
void Put(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// A bitmap file with the 40-byte header, a palette of `colours` entries (plus three bit-field masks
// for compression 3) and rows padded to four bytes; a negative height is top-down.
std::vector<uint8_t> Bmp(int32_t width, int32_t height, int bits, uint32_t compression, uint32_t colours)
{
    const uint32_t extra = compression == 3 ? 12 : 0;
    const uint32_t rowBytes = (uint32_t(width) * uint32_t(bits) + 31) / 32 * 4;
    const uint32_t rows = uint32_t(height < 0 ? -height : height);
    const uint32_t offset = 14 + 40 + extra + colours * 4;
    std::vector<uint8_t> out{'B', 'M'};
    Put(out, offset + rowBytes * rows, 4);
    Put(out, 0, 4);
    Put(out, offset, 4);
    Put(out, 40, 4);
    Put(out, uint32_t(width), 4);
    Put(out, uint32_t(height), 4);
    Put(out, 1, 2);
    Put(out, uint32_t(bits), 2);
    Put(out, compression, 4);
    Put(out, rowBytes * rows, 4);
    Put(out, 2835, 4);
    Put(out, 2835, 4);
    Put(out, colours, 4);
    Put(out, 0, 4);
    if (compression == 3)
    {
        Put(out, 0x00FF0000, 4);
        Put(out, 0x0000FF00, 4);
        Put(out, 0x000000FF, 4);
    }
    for (uint32_t c = 0; c < colours; ++c)
        Put(out, c * 0x00102030u, 4);
    for (uint32_t i = 0; i < rowBytes * rows; ++i)
        out.push_back(uint8_t(i * 37));
    return out;
}
} // namespace

// Small PNGs from our encoder (colours and coverage) and bitmaps of each depth and layout.
void WriteSeeds(fuzz_support::SeedWriter& seeds)
{
    const uint32_t pixels[6] = {0x00FF0000, 0x8000FF00, 0xFF0000FF, 0x00FFFFFF, 0x00000000, 0x40808080};
    const uint8_t coverage[6] = {0, 51, 102, 153, 204, 255};
    std::vector<uint8_t> png;
    if (EncodePngMemory(3, 2, pixels, png))
        seeds.Add("colour.png", 0, png);
    png.clear();
    if (EncodePngCoverageMemory(3, 2, coverage, png))
        seeds.Add("coverage.png", 1, png);
    seeds.Add("bits1.bmp", 2, Bmp(9, 2, 1, 0, 2));
    seeds.Add("bits4.bmp", 2, Bmp(5, 3, 4, 0, 16));
    seeds.Add("bits8.bmp", 2, Bmp(3, 2, 8, 0, 4));
    seeds.Add("bits16.bmp", 2, Bmp(3, 2, 16, 0, 0));
    seeds.Add("bits24.bmp", 2, Bmp(3, 2, 24, 0, 0));
    seeds.Add("bits32_top_down_fields.bmp", 2, Bmp(2, -2, 32, 3, 0));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int kind = data[0] % 3;
    ++data;
    --size;
    if (kind == 2)
    {
        BmpImage image;
        if (DecodeBmpMemory(data, size, image))
        {
            if (image.width <= 0 || image.height <= 0 || image.width > kMaxBmpSide ||
                image.height > kMaxBmpSide ||
                image.pixels.size() != size_t(image.width) * size_t(image.height))
                std::abort();
        }
        return 0;
    }
    PngImage image;
    if (DecodePngMemory(data, size, image, kind == 1))
    {
        const size_t count = kind == 1 ? image.coverage.size() : image.pixels.size();
        if (image.width <= 0 || image.height <= 0 || image.width > kMaxPngSide ||
            image.height > kMaxPngSide || count != size_t(image.width) * size_t(image.height))
            std::abort();
    }
    return 0;
}
