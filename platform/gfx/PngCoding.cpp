/*
 * Converts between PNG bytes and top-down pixel arrays, with libpng reading from and writing to
 * memory through small callbacks. The file functions wrap the memory ones: decoding loads the
 * whole file first, and encoding finishes the PNG before the file is opened. Decoding lets libpng
 * transform the rows to one byte order, then UnpackRows packs them into words or coverage bytes. A
 * libpng error jumps back to the setjmp in DecodePngMemory or Encode, which frees the libpng
 * structs, empties the output and returns false.
 */
#include "platform/gfx/PngCoding.h"

#include "platform/win32/FileSystem.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace
{
// A cursor over bytes the caller owns; position never passes size, which the subtraction in
// ReadFromMemory relies on.
struct MemoryReader
{
    const uint8_t* data;
    size_t size;
    size_t position;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count)
{
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    // Comparing with what is left, rather than adding count to position, cannot overflow.
    // png_error does not return, so the copy below runs only when the bytes are there.
    if (count > reader->size - reader->position)
        png_error(png, "read past the end of the PNG bytes");
    std::memcpy(out, reader->data + reader->position, count);
    reader->position += count;
}

// Appends each piece libpng hands over, so the vector grows into the complete PNG in order.
void WriteToVector(png_structp png, png_bytep data, png_size_t count)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + count);
}

// The bytes are already in the vector, so there is nothing to flush. A null callback would make
// libpng use its own flush, which takes the io pointer for a FILE*.
void FlushNothing(png_structp) {}

// libpng's default handlers print; a damaged skin image is reported by its caller instead.
void OnPngError(png_structp png, png_const_charp)
{
    // libpng requires its error handler not to return; the value 1 makes setjmp come back nonzero
    // and enter the cleanup branch.
    png_longjmp(png, 1);
}
void OnPngWarning(png_structp, png_const_charp) {}

// Expects 8-bit rows already in blue-first order with alpha turned into transparency, as the
// transforms in DecodePngMemory leave them. Fills just one of the two buffers.
void UnpackRows(png_bytepp rows, int32_t width, int32_t height, int colourType, PngImage& out,
                bool coverageMap)
{
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (coverageMap)
        out.coverage.assign(count, 0);
    else
        out.pixels.assign(count, 0);
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* p = rows[y];
        const size_t base = static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int32_t x = 0; x < width; ++x)
        {
            uint32_t colour = 0;
            uint8_t cover = 0;
            switch (colourType)
            {
                case PNG_COLOR_TYPE_GRAY:
                    // The multiplication copies the grey level into all three channels: 0x80
                    // becomes 0x00808080, whose zero top byte means opaque.
                    colour = p[x] * 0x010101u;
                    cover = p[x];
                    break;
                case PNG_COLOR_TYPE_GRAY_ALPHA: // bytes G, T after the alpha inversion
                    colour = (uint32_t(p[2 * x + 1]) << 24) | p[2 * x] * 0x010101u;
                    cover = p[2 * x];
                    break;
                case PNG_COLOR_TYPE_RGB: // bytes B, G, R
                    colour = (uint32_t(p[3 * x + 2]) << 16) | (uint32_t(p[3 * x + 1]) << 8) | p[3 * x];
                    cover = p[3 * x];
                    break;
                case PNG_COLOR_TYPE_RGB_ALPHA: // bytes B, G, R, T
                    // Bytes 10 20 30 00 (hex) become 0x00302010, an opaque pixel, and its coverage
                    // is the green byte, 0x20.
                    colour = (uint32_t(p[4 * x + 3]) << 24) | (uint32_t(p[4 * x + 2]) << 16) |
                             (uint32_t(p[4 * x + 1]) << 8) | p[4 * x];
                    cover = p[4 * x + 1];
                    break;
                default:
                    break;
            }
            if (coverageMap)
                out.coverage[base + x] = cover;
            else
                out.pixels[base + x] = colour;
        }
    }
}

} // namespace

bool DecodePngMemory(const void* data, size_t size, PngImage& out, bool coverageMap)
{
    out = PngImage{};
    // The size test comes before png_sig_cmp because that call reads eight bytes.
    if (data == nullptr || size < 8 || png_sig_cmp(static_cast<png_const_bytep>(data), 0, 8) != 0)
        return false;

    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr)
    {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    MemoryReader reader{static_cast<const uint8_t*>(data), size, 0};

    // Must be in place before any call below that can fail, since OnPngError jumps to it. Reaching
    // this branch means the image was refused partway, so both structs are freed here.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_read_struct(&png, &info, nullptr);
        out = PngImage{};
        return false;
    }
    // Set before reading so that an oversized header raises an error before row memory is
    // allocated for it.
    png_set_user_limits(png, kMaxPngSide, kMaxPngSide);
    // The reader allocates what a text, profile or palette-suggestion chunk claims before reading it,
    // so a damaged length would become a huge allocation; no skin needs those chunks: they are skipped.
    static const png_byte kSkipped[] = "iCCP\0sPLT\0tEXt\0zTXt\0iTXt\0eXIf\0pCAL\0sCAL";
    // Each name takes five bytes, four letters and a NUL, the last NUL being the string's own: 40
    // / 5 = 8 chunk names.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, int(sizeof kSkipped / 5));
    png_set_read_fn(png, &reader, ReadFromMemory);
    // Reads the whole image in one call. The transforms cut 16-bit samples to 8, widen 1, 2 and
    // 4-bit ones, turn palettes into RGB and transparency entries into alpha, put blue first and
    // store 255 - alpha.
    png_read_png(png, info,
                 PNG_TRANSFORM_STRIP_16 | PNG_TRANSFORM_PACKING | PNG_TRANSFORM_EXPAND | PNG_TRANSFORM_BGR |
                     PNG_TRANSFORM_INVERT_ALPHA,
                 nullptr);

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colourType = 0;
    // These values describe the rows after the transforms, so a palette image shows up here as RGB
    // or RGBA with depth 8.
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, nullptr, nullptr, nullptr);
    png_bytepp rows = png_get_rows(png, info);
    const bool known = colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA ||
                       colourType == PNG_COLOR_TYPE_RGB || colourType == PNG_COLOR_TYPE_RGB_ALPHA;
    bool ok = false;
    if (rows != nullptr && known && bitDepth == 8 && width > 0 && height > 0)
    {
        out.width = static_cast<int32_t>(width);
        out.height = static_cast<int32_t>(height);
        // The rows belong to the libpng structs, so they have to be unpacked before the destroy
        // call below.
        UnpackRows(rows, out.width, out.height, colourType, out, coverageMap);
        ok = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok)
        out = PngImage{};
    return ok;
}

bool DecodePngFile(const std::wstring& path, PngImage& out, bool coverageMap)
{
    out = PngImage{};
    std::vector<uint8_t> bytes;
    // A skin image is small; anything past this is not one.
    constexpr size_t kMaxFileBytes = size_t(1) << 28;
    // A failed read skips the decoding and leaves the image empty from the reset above.
    return ReadFileBytes(path, kMaxFileBytes, bytes) &&
           DecodePngMemory(bytes.data(), bytes.size(), out, coverageMap);
}

namespace
{

// A non-null coverage selects one grey byte per pixel and pixels is then not read; otherwise
// pixels must be non-null, which both callers check.
bool Encode(int32_t width, int32_t height, const uint32_t* pixels, const uint8_t* coverage,
            std::vector<uint8_t>& out)
{
    out.clear();
    if (width < 1 || height < 1 || width > kMaxPngSide || height > kMaxPngSide)
        return false;
    const bool grey = coverage != nullptr;
    // Created before setjmp so that an error jump does not skip its destructor; one row is reused
    // for the whole image.
    std::vector<uint8_t> row(static_cast<size_t>(width) * (grey ? 1 : 4));

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr)
    {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        // Drops the part of the PNG that was written before the error.
        out.clear();
        return false;
    }
    png_set_write_fn(png, &out, WriteToVector, FlushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < height; ++y)
    {
        const size_t base = static_cast<size_t>(y) * static_cast<size_t>(width);
        if (grey)
        {
            std::memcpy(row.data(), coverage + base, static_cast<size_t>(width));
        }
        else
        {
            for (int32_t x = 0; x < width; ++x)
            {
                const uint32_t p = pixels[base + x];
                // PNG stores red first and alpha rather than transparency: 0x00FF8000 is written
                // as FF 80 00 FF, and a top byte of 255 gives alpha 0.
                row[4 * x] = static_cast<uint8_t>(p >> 16);
                row[4 * x + 1] = static_cast<uint8_t>(p >> 8);
                row[4 * x + 2] = static_cast<uint8_t>(p);
                row[4 * x + 3] = static_cast<uint8_t>(255 - (p >> 24));
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool EncodePngMemory(int32_t width, int32_t height, const uint32_t* pixels, std::vector<uint8_t>& out)
{
    // With null pixels Encode is not reached, so out keeps its earlier contents.
    return pixels != nullptr && Encode(width, height, pixels, nullptr, out);
}

bool EncodePngCoverageMemory(int32_t width, int32_t height, const uint8_t* coverage,
                             std::vector<uint8_t>& out)
{
    return coverage != nullptr && Encode(width, height, nullptr, coverage, out);
}

bool EncodePngFile(const std::wstring& path, int32_t width, int32_t height, const uint32_t* pixels)
{
    std::vector<uint8_t> bytes;
    // Encoding comes before fopen because "wb" empties an existing file; a picture that cannot be
    // encoded leaves that file as it was.
    if (!EncodePngMemory(width, height, pixels, bytes))
        return false;
    FILE* f = std::fopen(ToNativePath(path).c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, since buffered bytes may fail to reach the disk only then.
    return std::fclose(f) == 0 && written;
}
