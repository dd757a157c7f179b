/*
 * Checks the PNG and BMP decoders, and the PNG encoder, against small images whose stored bytes
 * are under the test's control. PNG input is written directly with libpng and BMP input is
 * assembled byte by byte, so decoding is not judged by the project's own encoder except in the
 * round trip. Decoded colour is a 32-bit value with red, green and blue in the low three bytes;
 * for PNG the top byte is transparency, 0 for opaque. The damaged files are mostly valid ones with
 * a single thing changed, and they must yield false and an empty image.
 */
#include "platform/gfx/BmpDecoder.h"
#include "platform/gfx/PngCoding.h"

#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// libpng calls this for every piece of output. The io pointer is the vector that MakePng handed to
// png_set_write_fn, so that vector must outlive the writing.
void Append(png_structp png, png_bytep data, png_size_t n)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// The row is in packed form, so one byte may hold several pixels. An empty palette or transparency
// list leaves that chunk out of the file.
struct PngSpec
{
    int colourType;
    int bitDepth;
    int width;
    std::vector<uint8_t> row; // one row, as libpng takes it
    std::vector<png_color> palette;
    std::vector<uint8_t> transparency;
};

// A one-row PNG written straight with libpng, so each case controls the stored form exactly.
std::vector<uint8_t> MakePng(const PngSpec& spec)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here with a non-zero value, so this branch is the
    // one place that frees the structures on failure. It must be set up before the calls below
    // that may fail.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "test PNG could not be written";
        return {};
    }
    png_set_write_fn(png, &out, Append, nullptr);
    png_set_IHDR(png, info, spec.width, 1, spec.bitDepth, spec.colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty())
        png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
    if (!spec.transparency.empty())
        png_set_tRNS(png, info, spec.transparency.data(), static_cast<int>(spec.transparency.size()),
                     nullptr);
    // This writes the header, palette and transparency chunks, so all of them have to be set
    // before it; pixel data can only follow.
    png_write_info(png, info);
    std::vector<uint8_t> row = spec.row;
    png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace

TEST(PngDecoding, EachStoredFormComesOutAsTransparencyAndColourOrCoverage)
{
    struct Row
    {
        const char* name;
        PngSpec spec;
        // Expected result of the colour decode, with transparency in the top byte.
        std::vector<uint32_t> colour;
        // Expected result of the coverage decode, one byte per pixel.
        std::vector<uint8_t> coverage;
    };
    // Coverage is taken from the green channel when the image has transparency, but from the blue
    // one when it has not: (0,128,255) gives 0xFF and AB1256 gives 0x56. Packed pixels start at
    // the high bits, so 0x10 holds the indices 1 and 0, and 0xD0 holds the 2-bit greys 3 and 1,
    // scaled to 0xFF and 0x55. The 16-bit alpha 0x40FF is cut to 0x40, so its transparency is 255
    // - 64 = 0xBF. A palette entry without a transparency byte is opaque.
    const std::vector<Row> rows = {
        {"palette with a transparent entry",
         {PNG_COLOR_TYPE_PALETTE, 8, 2, {0, 1}, {{255, 0, 0}, {0, 0, 255}}, {0}},
         {0xFFFF0000, 0x000000FF},
         {0, 0}},
        {"palette without transparency is opaque RGB",
         {PNG_COLOR_TYPE_PALETTE, 4, 2, {0x10}, {{255, 0, 0}, {0, 128, 255}}, {}},
         {0x000080FF, 0x00FF0000},
         {0xFF, 0x00}},
        {"16-bit RGB keeps the high byte",
         {PNG_COLOR_TYPE_RGB, 16, 1, {0xAB, 0xCD, 0x12, 0x34, 0x56, 0x78}, {}, {}},
         {0x00AB1256},
         {0x56}},
        {"16-bit RGBA: transparency is 255 - alpha",
         {PNG_COLOR_TYPE_RGB_ALPHA, 16, 1, {0x11, 0, 0x22, 0, 0x33, 0, 0x40, 0xFF}, {}, {}},
         {0xBF112233},
         {0x22}},
        {"grey", {PNG_COLOR_TYPE_GRAY, 8, 2, {0x00, 0x7F}, {}, {}}, {0x00000000, 0x007F7F7F}, {0x00, 0x7F}},
        {"2-bit grey is scaled to 8 bits",
         {PNG_COLOR_TYPE_GRAY, 2, 2, {0xD0}, {}, {}},
         {0x00FFFFFF, 0x00555555},
         {0xFF, 0x55}},
        {"grey with alpha", {PNG_COLOR_TYPE_GRAY_ALPHA, 8, 1, {0x20, 0xFF}, {}, {}}, {0x00202020}, {0x20}},
        {"RGBA coverage is the green channel",
         {PNG_COLOR_TYPE_RGB_ALPHA, 8, 1, {1, 2, 3, 255}, {}, {}},
         {0x00010203},
         {2}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t> bytes = MakePng(row.spec);
        PngImage colour;
        // The last argument chooses which of the two buffers is filled; the other one must stay
        // empty, as both halves of this loop check.
        ASSERT_TRUE(DecodePngMemory(bytes.data(), bytes.size(), colour, false));
        EXPECT_EQ(colour.width, row.spec.width);
        EXPECT_EQ(colour.height, 1);
        EXPECT_EQ(colour.pixels, row.colour);
        EXPECT_TRUE(colour.coverage.empty());
        PngImage coverage;
        ASSERT_TRUE(DecodePngMemory(bytes.data(), bytes.size(), coverage, true));
        EXPECT_EQ(coverage.coverage, row.coverage);
        EXPECT_TRUE(coverage.pixels.empty());
    }
}

TEST(PngDecoding, DamagedBytesGiveNoImageAndNoException)
{
    const std::vector<uint8_t> good =
        MakePng({PNG_COLOR_TYPE_RGB, 8, 4, std::vector<uint8_t>(12, 7), {}, {}});
    struct Row
    {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> corrupt = good;
    corrupt[corrupt.size() / 2] ^= 0xFF; // breaks a checksum
    std::vector<uint8_t> huge = good;
    // Byte 16 is the top byte of the width, after the 8-byte signature and the chunk's length and
    // type. The width goes from 4 to 0x7F000004.
    huge[16] = 0x7F; // width far beyond any skin image (the header checksum is fixed below)
    // The checksum covers the chunk's type and 13 data bytes, 17 bytes from offset 12, and is
    // stored high byte first at 29 to 32. Renewing it means the file is refused for its size and
    // not for a bad checksum.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, huge.data() + 12, 17));
    huge[29] = uint8_t(crc >> 24), huge[30] = uint8_t(crc >> 16), huge[31] = uint8_t(crc >> 8),
    huge[32] = uint8_t(crc);
    // The signature and header chunk take 33 bytes, so a cut at 40 falls inside the start of the
    // next chunk. The file one byte short has all its pixel data and lacks only the end of the
    // final checksum, yet it must be refused as well.
    const std::vector<Row> rows = {
        {"cut after the header", std::vector<uint8_t>(good.begin(), good.begin() + 40)},
        {"cut one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"signature only", std::vector<uint8_t>(good.begin(), good.begin() + 8)},
        {"not a PNG", std::vector<uint8_t>(100, 0x42)},
        {"empty", {}},
        {"corrupt data", corrupt},
        {"too large", huge},
    };
    for (const Row& row : rows)
    {
        PngImage image;
        image.width = 5; // stale values must not survive a failed decode
        EXPECT_FALSE(DecodePngMemory(row.bytes.data(), row.bytes.size(), image, false)) << row.name;
        EXPECT_FALSE(image.HasPixels()) << row.name;
        EXPECT_EQ(image.width, 0) << row.name;
    }
    PngImage missing;
    EXPECT_FALSE(DecodePngFile(L"/nonexistent/none.png", missing, false));
}

TEST(PngEncoding, ColourAndCoverageRoundTrip)
{
    // The pixels mix opaque, half and fully transparent values. The blue of 0xFF0000FF must
    // survive although it is invisible, so colour may not be multiplied by alpha on the way.
    const std::vector<uint32_t> pixels = {0x00FF0000, 0x8000FF00, 0xFF0000FF, 0x00123456};
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(EncodePngMemory(2, 2, pixels.data(), bytes));
    PngImage back;
    ASSERT_TRUE(DecodePngMemory(bytes.data(), bytes.size(), back, false));
    EXPECT_EQ(back.width, 2);
    EXPECT_EQ(back.height, 2);
    EXPECT_EQ(back.pixels, pixels);

    const std::vector<uint8_t> coverage = {0, 64, 128, 255};
    // bytes still holds the first PNG, and back the first image. The encoder has to replace the
    // old contents, since appended data would leave the earlier picture at the front.
    ASSERT_TRUE(EncodePngCoverageMemory(4, 1, coverage.data(), bytes));
    ASSERT_TRUE(DecodePngMemory(bytes.data(), bytes.size(), back, true));
    EXPECT_EQ(back.coverage, coverage);

    EXPECT_FALSE(EncodePngMemory(0, 2, pixels.data(), bytes));
}

namespace
{

// Stores the low byte first, as BMP fields require, and drops the bits above 16. The vector must
// already reach past at + 1.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
}
// Low byte first again: 40 is stored as 28 00 00 00 in hexadecimal.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

// A Windows bitmap with a 40-byte header; rows are given as stored (bottom row first unless topDown).
std::vector<uint8_t> MakeBmp(int32_t width, int32_t height, int bits, const std::vector<uint32_t>& palette,
                             const std::vector<uint8_t>& rows, uint32_t compression = 0)
{
    const size_t paletteBytes = palette.size() * 4;
    // 54 is the 14-byte file header plus the 40-byte info header. Fields not set below stay zero.
    std::vector<uint8_t> b(54 + paletteBytes, 0);
    b[0] = 'B', b[1] = 'M';
    Put32(b, 10, uint32_t(54 + paletteBytes));
    Put32(b, 14, 40);
    Put32(b, 18, uint32_t(width));
    // A negative height marks top-down rows; the cast keeps its bit pattern, so -2 is stored as
    // 0xFFFFFFFE.
    Put32(b, 22, uint32_t(height));
    Put16(b, 26, 1);
    Put16(b, 28, uint32_t(bits));
    Put32(b, 30, compression);
    Put32(b, 46, uint32_t(palette.size()));
    for (size_t i = 0; i < palette.size(); ++i)
        Put32(b, 54 + 4 * i, palette[i]);
    // Rows are added as given, so the caller must pad them to a multiple of four bytes.
    b.insert(b.end(), rows.begin(), rows.end());
    // The file size can only be filled in once the rows are attached.
    Put32(b, 2, uint32_t(b.size()));
    return b;
}

} // namespace

TEST(BmpDecoding, PixelFormatsAndRowOrder)
{
    struct Row
    {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t width, height;
        std::vector<uint32_t> pixels; // top row first
    };
    // Colours are stored blue first, so 01 02 03 reads as 0x030201, and a 3-byte row carries one
    // byte of padding. Indices start at the high bits: 0x10 means entries 1 and 0, and 0xA0 begins
    // with the bits 1, 0, 1. The 16-bit value 0x7C1F has red and blue at 31 and green at 0, and 31
    // is widened to 255.
    const std::vector<Row> rows = {
        {"24-bit bottom-up with row padding",
         MakeBmp(1, 2, 24, {}, {0x01, 0x02, 0x03, 0, 0x0A, 0x0B, 0x0C, 0}),
         1,
         2,
         {0x000C0B0A, 0x00030201}},
        {"24-bit top-down",
         MakeBmp(1, -2, 24, {}, {0x01, 0x02, 0x03, 0, 0x0A, 0x0B, 0x0C, 0}),
         1,
         2,
         {0x00030201, 0x000C0B0A}},
        {"32-bit ignores the fourth byte",
         MakeBmp(1, 1, 32, {}, {0x10, 0x20, 0x30, 0x99}),
         1,
         1,
         {0x00302010}},
        {"8-bit palette",
         MakeBmp(2, 1, 8, {0x00FF0000, 0x0000FF00}, {1, 0, 0, 0}),
         2,
         1,
         {0x0000FF00, 0x00FF0000}},
        {"4-bit palette",
         MakeBmp(2, 1, 4, {0x000000FF, 0x00FFFFFF}, {0x10, 0, 0, 0}),
         2,
         1,
         {0x00FFFFFF, 0x000000FF}},
        {"1-bit palette",
         MakeBmp(3, 1, 1, {0x00000000, 0x00FFFFFF}, {0xA0, 0, 0, 0}),
         3,
         1,
         {0x00FFFFFF, 0x00000000, 0x00FFFFFF}},
        {"8-bit index past a short palette is black",
         MakeBmp(1, 1, 8, {0x00FFFFFF}, {5, 0, 0, 0}),
         1,
         1,
         {0}},
        {"16-bit 5-5-5", MakeBmp(1, 1, 16, {}, {0x1F, 0x7C, 0, 0}), 1, 1, {0x00FF00FF}},
    };
    for (const Row& row : rows)
    {
        BmpImage image;
        ASSERT_TRUE(DecodeBmpMemory(row.bytes.data(), row.bytes.size(), image)) << row.name;
        EXPECT_EQ(image.width, row.width) << row.name;
        EXPECT_EQ(image.height, row.height) << row.name;
        EXPECT_EQ(image.pixels, row.pixels) << row.name;
    }
}

TEST(BmpDecoding, DamagedOrUnsupportedFilesAreRefused)
{
    // Two 3-byte pixels make 6 bytes per row, padded to 8, so the two rows need 16 bytes and the
    // file has 70.
    const std::vector<uint8_t> good = MakeBmp(2, 2, 24, {}, std::vector<uint8_t>(16, 1));
    std::vector<uint8_t> shortData(good.begin(), good.end() - 1);
    std::vector<uint8_t> farOffset = good;
    // Adding the 16 bytes of pixel data to this offset gives exactly 2^32, which is 0 in 32 bits,
    // so a bounds check done in that width would let it through.
    Put32(farOffset, 10, 0xFFFFFFF0u);
    std::vector<uint8_t> hugePalette = MakeBmp(1, 1, 8, {0}, {0, 0, 0, 0});
    // 200 entries would take 800 bytes, while the whole file has 62.
    Put32(hugePalette, 46, 200); // more entries than the file holds
    std::vector<uint8_t> badHeader = good;
    // Adding the 14-byte file header to this size exceeds the signed 32-bit range, so the check
    // must not rely on such a sum.
    Put32(badHeader, 14, 0x7FFFFFFF);
    struct Row
    {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The 60 zero bytes are long enough for both headers, so that row tests the missing BM mark
    // rather than the length.
    const std::vector<Row> rows = {
        {"pixel data cut short", shortData},
        {"data offset past the end", farOffset},
        {"palette past the end", hugePalette},
        {"header size past the end", badHeader},
        {"zero width", MakeBmp(0, 1, 24, {}, {0, 0, 0, 0})},
        {"too wide", MakeBmp(100000, 1, 24, {}, {0, 0, 0, 0})},
        {"run-length compressed", MakeBmp(1, 1, 8, {0}, {0, 0, 0, 0}, 1)},
        {"not a bitmap", std::vector<uint8_t>(60, 0)},
        {"empty", {}},
    };
    for (const Row& row : rows)
    {
        BmpImage image;
        EXPECT_FALSE(DecodeBmpMemory(row.bytes.data(), row.bytes.size(), image)) << row.name;
        // A refused file must not leave partly decoded pixels behind.
        EXPECT_TRUE(image.pixels.empty()) << row.name;
    }
}
