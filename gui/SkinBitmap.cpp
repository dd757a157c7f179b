/*
 * Loads skin images from archives, files or memory and blends them into the bitmap selected in a
 * device context. An image holds either 32-bit pixels, whose top byte is transparency (0 opaque,
 * 255 clear), or 8-bit coverage that is drawn in a given colour. Loading first drops the old
 * pixels and the cached GDI bitmap, then the PNG, BMP or raw path fills one of the two buffers.
 * The animated image adds a stack of frames, padding and a handle, taken from the archive or from
 * description lines, and ends each successful load by forcing that geometry into the image's
 * bounds. The gamma tables are shared by all images.
 */
#include "gui/SkinBitmap.h"

#include "core/FileVersion.h"
#include "platform/gfx/BmpDecoder.h"
#include "platform/gfx/PngCoding.h"
#include "platform/mfc/ArchiveString.h"
#include "platform/mfc/CArchive.h"
#include "platform/win32/FileSystem.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cwctype>
#include <fstream>
#include <sstream>

namespace
{

// Table g turns an 8-bit level into linear light from 0 to 16384 with an exponent of about 2.2.
// Table m holds the midpoint between each level and the one below it, which LinearTo8Bit searches
// to round to the nearest level.
struct GammaTables
{
    int32_t g[256];
    int32_t m[256];
    GammaTables()
    {
        for (int i = 0; i < 256; ++i)
            g[i] = static_cast<int32_t>(
                std::floor(std::pow(i * 0.003921568859368563, 2.200000047683716) * 16384.0 + 0.5));
        m[0] = 0;
        for (int k = 1; k < 256; ++k)
            m[k] = (g[k - 1] + g[k]) / 2;
    }
};

const GammaTables& Tables()
{
    // Built on the first call and kept until the program ends, so the pointers handed out below
    // stay valid.
    static const GammaTables tables;
    return tables;
}

// Archive byte runs are read in pieces so that a damaged length cannot make us allocate gigabytes
// before the short read is noticed.
std::vector<uint8_t> ReadBytes(CArchive& ar, int64_t count)
{
    std::vector<uint8_t> bytes;
    if (count <= 0)
        return bytes;
    constexpr int64_t kPiece = 1 << 20;
    while (static_cast<int64_t>(bytes.size()) < count)
    {
        // The last piece is only what remains: 2500000 bytes are read as 1048576 twice and then
        // 402848.
        const size_t n =
            static_cast<size_t>(std::min<int64_t>(kPiece, count - static_cast<int64_t>(bytes.size())));
        const size_t at = bytes.size();
        bytes.resize(at + n);
        ar.Read(bytes.data() + at, n);
    }
    return bytes;
}

std::wstring WithoutExtension(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"/\\");
    const size_t dot = path.rfind(L'.');
    // A dot before the last slash belongs to a folder name, so "skins.v2/knob" has no extension
    // and comes back whole.
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash))
        return path;
    return path.substr(0, dot);
}

std::wstring LowerExtension(const std::wstring& path)
{
    // An unchanged length means that there was no extension. Otherwise "Knob.PNG" gives "png", so
    // callers can compare without regard to case.
    const std::wstring stem = WithoutExtension(path);
    if (stem.size() == path.size())
        return {};
    std::wstring ext = path.substr(stem.size() + 1);
    for (auto& c : ext)
        c = static_cast<wchar_t>(std::towlower(c));
    return ext;
}

// Parsing stops at the first character that is not a digit, so "12px" gives 12, and a token
// without a leading number gives 0.
int32_t Number(const std::string& token)
{
    return static_cast<int32_t>(std::strtol(token.c_str(), nullptr, 10));
}

} // namespace

const int32_t* GammaTable()
{
    return Tables().g;
}

const int32_t* GammaMidpoints()
{
    return Tables().m;
}

// Lets a caller pay for building the tables ahead of the first gamma draw.
void InitGammaTables()
{
    Tables();
}

// Finds the largest level whose midpoint lies below v by trying steps of 128 down to 1, which add
// up to at most 255. This relies on m never decreasing. The darkest levels do not survive a round
// trip: 1 and 2 have the linear value 0 and come back as 0.
int32_t LinearTo8Bit(int32_t v)
{
    const int32_t* m = Tables().m;
    int32_t k = 0;
    for (int32_t step = 128; step >= 1; step /= 2)
        if (k + step <= 255 && m[k + step] < v)
            k += step;
    return k;
}

// The GDI copy must go together with the pixels, since MakeGdiBitmap returns an existing copy
// without comparing it. Width and height keep their old values, so whoever fills the buffers sets
// them.
void CSkinBitmap::DropPixels()
{
    m_pixels.clear();
    m_coverage.clear();
    m_gdi.DeleteObject();
}

void CSkinBitmap::FreeGdi()
{
    DropPixels();
}

void CSkinBitmap::SetPixels(int32_t width, int32_t height, std::vector<uint32_t> pixels)
{
    DropPixels();
    // The count must match the size exactly, because Draw computes indexes from width and height
    // alone. On a mismatch the image stays empty.
    if (width > 0 && height > 0 && pixels.size() == static_cast<size_t>(width) * static_cast<size_t>(height))
    {
        m_width = width;
        m_height = height;
        m_pixels = std::move(pixels);
    }
}

void CSkinBitmap::SetCoverage(int32_t width, int32_t height, std::vector<uint8_t> coverage)
{
    DropPixels();
    if (width > 0 && height > 0 &&
        coverage.size() == static_cast<size_t>(width) * static_cast<size_t>(height))
    {
        m_width = width;
        m_height = height;
        m_coverage = std::move(coverage);
    }
}

// Reads only; storing throws. The file version selects the layout: from 94961 the image is an
// embedded PNG, before that a run of raw pixels. The height comes before the width in the archive.
void CSkinBitmap::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
        throw CArchiveException(CArchiveException::writeOnly);
    DropPixels();
    ar >> m_height >> m_width;
    m_name = ReadWString(ar);
    // Archives older than 95163 do not store the kind, so it is reset rather than left over from
    // an earlier load.
    m_kind = kColour;
    if (GetFileVersion() >= 95163)
        ar >> m_kind;
    if (GetFileVersion() >= 94961)
    {
        int32_t length = 0;
        ar >> length;
        const std::vector<uint8_t> png = ReadBytes(ar, length);
        // The decoded PNG's own size replaces the one read above. If decoding fails the size
        // becomes 0 by 0, so it does not describe pixels that are not there.
        PngImage image;
        if (DecodePngMemory(png.data(), png.size(), image, m_kind == kCoverage))
        {
            m_width = image.width;
            m_height = image.height;
            m_pixels = std::move(image.pixels);
            m_coverage = std::move(image.coverage);
        }
        else
        {
            m_width = m_height = 0;
        }
    }
    else
    {
        int32_t count = 0;
        int32_t ignored = 0;
        ar >> count >> ignored;
        if (count >= 1)
        {
            // The run is consumed even when its size turns out wrong, which keeps the fields after
            // it in step. The product is widened first, as a count above 536870911 times 4 would
            // overflow 32 bits.
            const std::vector<uint8_t> raw = ReadBytes(ar, int64_t(count) * 4);
            // A run that does not fill the stated size exactly is damaged: the image holds no pixels.
            if (m_width > 0 && m_height > 0 && int64_t(m_width) * m_height == count)
            {
                m_pixels.resize(static_cast<size_t>(count));
                // Bytes are joined lowest first: 10 20 30 00 in hex becomes 0x00302010.
                for (size_t i = 0; i < m_pixels.size(); ++i)
                    m_pixels[i] = uint32_t(raw[4 * i]) | (uint32_t(raw[4 * i + 1]) << 8) |
                                  (uint32_t(raw[4 * i + 2]) << 16) | (uint32_t(raw[4 * i + 3]) << 24);
            }
        }
        if (m_pixels.empty())
            m_width = m_height = 0;
    }
}

// True means failure: the file cannot be read, or a BMP does not decode. For a PNG the result is
// false either way, so only the buffers tell whether it decoded. The kind must be set beforehand,
// as it decides which buffer is filled.
bool CSkinBitmap::LoadFile(const std::wstring& path, int32_t transparentX, int32_t transparentY)
{
    DropPixels();
    if (!FileIsReadable(path))
        return true;
    if (LowerExtension(path) == L"png")
    {
        PngImage image;
        if (DecodePngFile(path, image, m_kind == kCoverage))
            TakePng(image);
        return false;
    }

    BmpImage mask;
    // For "knob.bmp" the mask is "knob_mask.bmp" beside it. When it decodes, it replaces the
    // colour key.
    const bool maskMode = DecodeBmpFile(WithoutExtension(path) + L"_mask.bmp", mask);
    BmpImage image;
    if (!DecodeBmpFile(path, image))
        return true;
    TakeBmp(image, maskMode ? &mask : nullptr, transparentX, transparentY);
    return false;
}

// The name serves only to tell PNG from BMP by its extension. There is no mask here, so a BMP can
// get its transparency only from the colour key.
bool CSkinBitmap::LoadFileBytes(const std::wstring& name, const std::vector<uint8_t>& bytes,
                                int32_t transparentX, int32_t transparentY)
{
    DropPixels();
    if (LowerExtension(name) == L"png")
    {
        PngImage image;
        if (DecodePngMemory(bytes.data(), bytes.size(), image, m_kind == kCoverage))
            TakePng(image);
        return false;
    }
    BmpImage image;
    if (!DecodeBmpMemory(bytes.data(), bytes.size(), image))
        return true;
    TakeBmp(image, nullptr, transparentX, transparentY);
    return false;
}

// Moves the buffers out of the argument, which must not be used for its pixels afterwards.
void CSkinBitmap::TakePng(PngImage& image)
{
    m_width = image.width;
    m_height = image.height;
    m_pixels = std::move(image.pixels);
    m_coverage = std::move(image.coverage);
}

void CSkinBitmap::TakeBmp(const BmpImage& image, const BmpImage* mask, int32_t transparentX,
                          int32_t transparentY)
{
    const bool maskMode = mask != nullptr;
    m_width = image.width;
    m_height = image.height;
    const size_t count = image.pixels.size();
    if (m_kind == kCoverage)
    {
        // Coverage is the plain average of the three colour bytes, rounded down: 255, 128 and 0
        // give 127.
        m_coverage.resize(count);
        for (size_t i = 0; i < count; ++i)
        {
            const uint32_t p = image.pixels[i];
            m_coverage[i] = static_cast<uint8_t>((((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 3);
        }
        return;
    }
    // A colour key outside the image keys nothing.
    const bool keyed = !maskMode && transparentX >= 0 && transparentY >= 0 && transparentX < m_width &&
                       transparentY < m_height;
    // The key is the colour found at the given position, and each pixel equal to it becomes clear,
    // wherever it lies.
    const uint32_t key = keyed ? image.pixels[size_t(transparentY) * m_width + transparentX] : 0;
    m_pixels.resize(count);
    for (int32_t y = 0; y < m_height; ++y)
        for (int32_t x = 0; x < m_width; ++x)
        {
            const size_t i = size_t(y) * m_width + x;
            const uint32_t p = image.pixels[i];
            if (maskMode)
            {
                // The mask's red level is the transparency; outside a smaller mask all is transparent.
                const bool inside = x < mask->width && y < mask->height;
                const uint32_t t = inside ? (mask->pixels[size_t(y) * mask->width + x] >> 16) & 0xFF : 255;
                // A mask red of 0x40 over 0x112233 gives 0x40112233. The OR needs the top byte of
                // the decoded pixel to be zero.
                m_pixels[i] = (t << 24) | p;
            }
            else if (keyed && p == key)
            {
                m_pixels[i] = 0xFF000000;
            }
            else
            {
                m_pixels[i] = p;
            }
        }
}

// Outside the image, or without colour pixels, the result is 0, which reads as opaque black and
// not as transparent.
uint32_t CSkinBitmap::GetPixel(int32_t x, int32_t y) const
{
    if (m_pixels.empty() || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    return m_pixels[size_t(y) * m_width + x];
}

uint8_t CSkinBitmap::GetGreyLevel(int32_t x, int32_t y) const
{
    if (m_coverage.empty() || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    return m_coverage[size_t(y) * m_width + x];
}

void CSkinBitmap::DrawBlended(CDC& dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx,
                              int32_t sy) const
{
    Draw(dc, x, y, w, h, sx, sy, DrawMode::Blend, 0);
}

void CSkinBitmap::DrawBlendedGamma(CDC& dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx,
                                   int32_t sy) const
{
    Draw(dc, x, y, w, h, sx, sy, DrawMode::BlendGamma, 0);
}

void CSkinBitmap::DrawTinted(CDC& dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy,
                             COLORREF c) const
{
    Draw(dc, x, y, w, h, sx, sy, DrawMode::Tint, c);
}

// Trims the rectangle to the image and then to the clip box, and blends pixel by pixel straight
// into the selected bitmap's memory. Blend works on the stored levels, while the gamma and tint
// modes work in linear light. Without the buffer that the mode needs, or without a selected
// bitmap, nothing is drawn.
void CSkinBitmap::Draw(CDC& dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy,
                       DrawMode mode, COLORREF c) const
{
    const bool tint = mode == DrawMode::Tint;
    if ((tint && m_coverage.empty()) || (!tint && m_pixels.empty()))
        return;
    CBitmap* tile = dc.GetCurrentBitmap();
    if (tile == nullptr || tile->IsNull())
        return;

    // The source rectangle is held inside the image whatever the caller asked for.
    if (sx < 0)
    {
        // The target moves along with the source: sx of -5 shifts x right by 5 and shortens w by
        // 5. x and w must change before sx is reset.
        x -= sx;
        w += sx;
        sx = 0;
    }
    if (sy < 0)
    {
        y -= sy;
        h += sy;
        sy = 0;
    }
    w = std::min(w, m_width - sx);
    h = std::min(h, m_height - sy);
    if (w <= 0 || h <= 0)
        return;

    CRect clip;
    if (dc.GetClipBox(&clip) == NULLREGION)
        return;
    // Cutting at the right and bottom only shortens the rectangle. The left and top cuts below
    // must also advance the source, or the picture would slide.
    h = std::min(h, clip.bottom - y);
    w = std::min(w, clip.right - x);
    if (h <= 0 || w <= 0)
        return;
    if (x < clip.left)
    {
        const int32_t end = x + w;
        if (end <= clip.left)
            return;
        // With x 10, w 30 and a clip starting at 20, w becomes 20 and sx grows by 10. x is set
        // last because both lines above need its old value.
        w -= clip.left - x;
        sx += clip.left - x;
        x = clip.left;
    }
    if (y < clip.top)
    {
        const int32_t end = y + h;
        if (end <= clip.top)
            return;
        h -= clip.top - y;
        sy += clip.top - y;
        y = clip.top;
    }

    const CPoint origin = dc.GetViewportOrg();
    const int32_t* g = GammaTable();
    const uint32_t tintPixel = ColorRefToPixel(c);
    for (int32_t j = 0; j < h; ++j)
    {
        // The clip box and x and y are logical coordinates; adding the viewport origin turns them
        // into positions in the bitmap. The bounds are tested again since the origin can move them
        // outside it.
        const int32_t row = y + j + origin.y;
        if (row < 0 || row >= tile->Height())
            continue;
        uint32_t* out = tile->Pixels() + size_t(row) * tile->Width();
        for (int32_t i = 0; i < w; ++i)
        {
            const int32_t col = x + i + origin.x;
            if (col < 0 || col >= tile->Width())
                continue;
            const size_t at = size_t(sy + j) * m_width + (sx + i);
            uint32_t s;
            int32_t t;
            if (tint)
            {
                const int32_t u = m_coverage[at];
                s = tintPixel;
                // Coverage is opacity, so it is inverted into the transparency that the blending
                // below expects.
                t = 255 - u;
            }
            else
            {
                s = m_pixels[at] & 0x00FFFFFF;
                t = static_cast<int32_t>(m_pixels[at] >> 24);
            }
            if (t == 0)
            {
                out[col] = s;
                continue;
            }
            // Clear pixels must leave here, as dividing by 256 below would not quite reach the
            // background: white over black at 255 would give 1 instead of 0.
            if (t == 255)
                continue;
            const uint32_t d = out[col];
            uint32_t result = 0;
            if (mode == DrawMode::Blend)
            {
                for (int shift = 0; shift <= 16; shift += 8)
                {
                    const int32_t sc = (s >> shift) & 0xFF;
                    const int32_t dc8 = (d >> shift) & 0xFF;
                    // Divided, not shifted: the step towards the tile rounds towards zero, so half
                    // transparent red over black is 128.
                    result |= static_cast<uint32_t>(sc + ((dc8 - sc) * t) / 256) << shift;
                }
            }
            else
            {
                // Scales transparency to 0 to 16384, rounding to nearest, so 128 becomes 8224.
                // White over black then has the linear value 8160 and comes out as 186, where the
                // plain blend gives 128.
                const int32_t weight = (t * 16384 + 127) / 255;
                for (int shift = 0; shift <= 16; shift += 8)
                {
                    const int32_t gs = g[(s >> shift) & 0xFF];
                    const int32_t gd = g[(d >> shift) & 0xFF];
                    result |= static_cast<uint32_t>(LinearTo8Bit(gs + ((gd - gs) * weight) / 16384)) << shift;
                }
            }
            out[col] = result;
        }
    }
}

// Builds the copy on first use and keeps it. The image owns the result, which lasts until the
// pixels are dropped or replaced, so callers must not delete it.
CBitmap* CSkinBitmap::MakeGdiBitmap()
{
    if (!m_gdi.IsNull())
        return &m_gdi;
    if (!HasPixels() || !m_gdi.CreateDIBSection(m_width, m_height))
        return nullptr;
    for (int32_t y = 0; y < m_height; ++y)
        for (int32_t x = 0; x < m_width; ++x)
        {
            uint32_t p;
            if (!m_pixels.empty())
            {
                const uint32_t s = GetPixel(x, y);
                // The copy carries no transparency: a pixel that is even slightly transparent
                // becomes black.
                p = (s >> 24) != 0 ? 0 : s;
            }
            else
            {
                // Multiplying repeats the level in all three colour bytes, so 0x80 becomes
                // 0x808080.
                p = GetGreyLevel(x, y) * 0x010101u;
            }
            m_gdi.SetPixel(x, y, p);
        }
    return &m_gdi;
}

// The object may be gone when this returns, so the caller must not touch it again.
void CAnimBitmap::Release()
{
    if (--m_refCount <= 0)
        delete this;
}

CSize CAnimBitmap::GetPaddedFrameSize() const
{
    // A description or project may give any sizes: summed wide and held to what a size can hold.
    const auto sum = [](int32_t a, int32_t b, int32_t c)
    { return static_cast<int32_t>(std::clamp<int64_t>(int64_t(a) + b + c, INT32_MIN, INT32_MAX)); };
    return {sum(m_frameSize.cx, m_paddingLeft, m_paddingRight),
            sum(m_frameSize.cy, m_paddingTop, m_paddingBottom)};
}

CRect CAnimBitmap::ClampToImage(const CRect& r) const
{
    CRect out;
    out.IntersectRect(r, CRect{0, 0, m_width, m_height});
    return out;
}

CRect CAnimBitmap::GetFrameRect(int32_t n) const
{
    // Frames are stacked from the top down, and a number out of range shows the nearest frame:
    // with a last frame of 3 and a height of 40, asking for 7 gives rows 120 to 160.
    n = std::clamp(n, 0, std::max(0, m_lastFrame));
    // Computed in 64 bits, since a large frame number times a large height could overflow before
    // the test against the image height.
    const int64_t top = int64_t(n) * m_frameSize.cy;
    if (top >= m_height)
        return {};
    return ClampToImage(
        CRect{0, static_cast<int32_t>(top), m_frameSize.cx, static_cast<int32_t>(top + m_frameSize.cy)});
}

void CAnimBitmap::ValidateGeometry()
{
    // An empty image has no valid range from 1 to its width, and clamp needs its lower bound not
    // to exceed the upper one.
    if (!HasPixels())
        return;
    m_frameSize.cx = std::clamp(m_frameSize.cx, 1, m_width);
    m_frameSize.cy = std::clamp(m_frameSize.cy, 1, m_height);
    // Follows the frame height, which is now at least 1 and at most the image height, so the
    // division is valid and the bound is not negative. An image 320 high with frames of 32 allows
    // 9 at most.
    m_lastFrame = std::clamp(m_lastFrame, 0, m_height / m_frameSize.cy - 1);
    CRect handle = m_handleRect;
    // Edges are put in order before clamping, so a handle given from right to left keeps its area
    // and does not become empty.
    if (handle.left > handle.right)
        std::swap(handle.left, handle.right);
    if (handle.top > handle.bottom)
        std::swap(handle.top, handle.bottom);
    m_handleRect = ClampToImage(handle);
    m_paddingLeft = std::max(0, m_paddingLeft);
    m_paddingRight = std::max(0, m_paddingRight);
    m_paddingTop = std::max(0, m_paddingTop);
    m_paddingBottom = std::max(0, m_paddingBottom);
    m_segmentCount = std::max(0, m_segmentCount);
}

void CAnimBitmap::Serialize(CArchive& ar)
{
    CSkinBitmap::Serialize(ar);
    // The order here is the archive's layout: the range end is stored before its start. Padding
    // exists only from version 95061, and older archives leave those fields unchanged.
    ar >> m_segmentCount >> m_mouseResponse >> m_handleRangeEnd >> m_handleRangeStart;
    ar >> m_handleRect.left >> m_handleRect.top >> m_handleRect.right >> m_handleRect.bottom;
    ar >> m_frameSize.cx >> m_frameSize.cy >> m_lastFrame >> m_type;
    if (GetFileVersion() >= 95061)
        ar >> m_paddingLeft >> m_paddingRight >> m_paddingTop >> m_paddingBottom;
    ValidateGeometry();
}

// Splits each line into a key and values and applies the keys it knows. Unknown keys and lines
// with too few values are ignored, and a later line overrides an earlier one. The colour key
// position and whether a frame size was given go back to the caller, which needs them for loading
// the pixels and for FinishGeometry.
void CAnimBitmap::ReadDescription(const std::vector<std::string>& lines, int32_t& transparentX,
                                  int32_t& transparentY, bool& frameSizeGiven)
{
    for (const std::string& line : lines)
    {
        std::vector<std::string> tokens;
        std::string rest = line;
        while (!rest.empty())
        {
            const size_t sep = rest.find_first_of(" \t,");
            std::string token;
            if (sep == std::string::npos)
            {
                token = rest;
                rest.clear();
            }
            else
            {
                token = rest.substr(0, sep);
                // Spaces and tabs after a separator are skipped but commas are not, so "1, 2"
                // gives two tokens while "1,,2" has an empty one between, which reads as 0. An
                // indented line starts with an empty token and therefore matches no key.
                const size_t next = rest.find_first_not_of(" \t", sep + 1);
                rest = next == std::string::npos ? std::string() : rest.substr(next);
            }
            // A semicolon starts a comment only at the beginning of a token; the tokens before it
            // still count.
            if (!token.empty() && token[0] == ';')
                break;
            tokens.push_back(token);
        }
        if (tokens.empty())
            continue;
        const std::string& key = tokens[0];
        const size_t values = tokens.size() - 1;
        auto value = [&](size_t i) { return Number(tokens[i + 1]); };
        if (key == "type" && values >= 1)
        {
            const std::string& word = tokens[1];
            if (word == "slider")
                m_type = kSlider;
            else if (word == "knob" || word == "animated")
                m_type = kKnob;
            else if (word == "button")
                m_type = kButton;
            else if (word == "bargraph")
                m_type = kBarGraph;
        }
        else if (key == "frame_size" && values >= 2)
        {
            m_frameSize = {value(0), value(1)};
            frameSizeGiven = true;
        }
        else if (key == "padding" && values >= 4)
        {
            // The text gives top, bottom, left, right, which is not the order used in the archive.
            m_paddingTop = value(0);
            m_paddingBottom = value(1);
            m_paddingLeft = value(2);
            m_paddingRight = value(3);
        }
        else if (key == "handle_rect" && values >= 4)
        {
            m_handleRect = {value(0), value(1), value(2), value(3)};
        }
        else if ((key == "handle_range" || key == "segment") && values >= 2)
        {
            m_handleRangeStart = value(0);
            m_handleRangeEnd = value(1);
        }
        else if ((key == "orientation" || key == "tiled" || key == "mouse_response") && values >= 1)
        {
            // Only the first letter counts, in lower case, and the three keys share one field:
            // "tiled true" stores 0, as does a vertical orientation, and "tiled false" stores 1.
            // An empty token changes nothing.
            switch (tokens[1].empty() ? '\0' : tokens[1][0])
            {
                case 'v':
                case 't':
                    m_mouseResponse = 0;
                    break;
                case 'h':
                case 'f':
                    m_mouseResponse = 1;
                    break;
                case 'c':
                    m_mouseResponse = 2;
                    break;
                case 'r':
                    m_mouseResponse = 3;
                    break;
                case 's':
                    m_mouseResponse = 4;
                    break;
                default:
                    break;
            }
        }
        else if ((key == "line_end_length" || key == "segment_count") && values >= 1)
        {
            m_segmentCount = value(0);
        }
        else if (key == "transparent_pixel" && values >= 2)
        {
            transparentX = value(0);
            transparentY = value(1);
        }
    }
}

std::vector<std::string> SkinTextLines(std::istream& text)
{
    std::vector<std::string> lines;
    std::string line;
    // The limit is tested first, so no further line is read once it is reached.
    while (lines.size() < kMaxSkinTextLines && std::getline(text, line))
    {
        // Drops the carriage return that a file with Windows line ends leaves behind, which would
        // otherwise stick to the last token.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::string> SkinTextLines(const std::vector<uint8_t>& bytes)
{
    std::istringstream text(std::string(bytes.begin(), bytes.end()));
    return SkinTextLines(text);
}

bool CAnimBitmap::Load(const std::wstring& path)
{
    // The description sits beside the image with the extension .txt. If it cannot be opened there
    // are no lines, and the image becomes a single frame.
    std::ifstream text(ToNativePath(WithoutExtension(path) + L".txt"));
    int32_t transparentX = -1;
    int32_t transparentY = -1;
    bool frameSizeGiven = false;
    // The description is read first because the BMP path needs its colour key while filling the
    // pixels. The starting position of -1 keys nothing.
    ReadDescription(SkinTextLines(text), transparentX, transparentY, frameSizeGiven);
    if (LoadFile(path, transparentX, transparentY))
        return true;
    FinishGeometry(frameSizeGiven);
    return false;
}

bool CAnimBitmap::LoadBytes(const std::wstring& name, const std::vector<uint8_t>& bytes,
                            const std::vector<std::string>& description)
{
    int32_t transparentX = -1;
    int32_t transparentY = -1;
    bool frameSizeGiven = false;
    ReadDescription(description, transparentX, transparentY, frameSizeGiven);
    if (LoadFileBytes(name, bytes, transparentX, transparentY))
        return true;
    FinishGeometry(frameSizeGiven);
    return false;
}

// The number of frames comes from the image height: 320 with frames of 32 gives a last frame of 9.
// A height below 1 is kept out of the division and gets frame 0, and ValidateGeometry then raises
// the height to 1. Without a given size the whole image is one frame.
void CAnimBitmap::FinishGeometry(bool frameSizeGiven)
{
    if (frameSizeGiven)
    {
        m_frameSize.cx = std::min(m_width, m_frameSize.cx);
        m_frameSize.cy = std::min(m_height, m_frameSize.cy);
        m_lastFrame = m_frameSize.cy < 1 ? 0 : m_height / m_frameSize.cy - 1;
    }
    else
    {
        m_frameSize = {m_width, m_height};
        m_lastFrame = 0;
    }
    ValidateGeometry();
}
