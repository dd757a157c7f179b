/*
 * Checks skin images from their sources to the pixels they draw. Image records are written into
 * memory archives in the layout of a chosen file version and read back, while other images come
 * from PNG or bitmap files in a temporary folder, with an optional text description beside them.
 * Whatever the source, frame, handle and last frame have to end up inside the image. The drawing
 * tests set pixels or coverage directly, draw on a small memory bitmap and compare single pixels.
 * Colour pixels carry transparency, not opacity, in their top byte, so 0 there means solid.
 */
#include "gui/SkinBitmap.h"

#include "core/FileVersion.h"
#include "platform/gfx/PngCoding.h"
#include "platform/mfc/ArchiveString.h"
#include "platform/mfc/CArchive.h"
#include "platform/mfc/CException.h"
#include "platform/mfc/CMemFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// Archive bytes written by a store-side lambda.
std::vector<uint8_t> ArchiveBytes(const std::function<void(CArchive&)>& write)
{
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        write(ar);
        // Closing flushes the archive's buffer into the memory file; without it the bytes taken
        // below could stop short. They are copied into the vector, so they outlive the file.
        ar.Close();
    }
    return std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength());
}

// Reads one image record at a file version; the image is held by the returned pointer.
AnimBitmapPtr ReadRecord(std::vector<uint8_t> bytes, int32_t version)
{
    // Serialize chooses the record layout by the version in force, so this scope has to stay alive
    // around the call. The bytes are a parameter held by value, which keeps the buffer under the
    // memory file valid for the whole read.
    FileVersionScope scope(version);
    CMemFile file(bytes.data(), bytes.size());
    CArchive ar(&file, CArchive::load);
    AnimBitmapPtr image(new CAnimBitmap);
    image->Serialize(ar);
    return image;
}

std::vector<uint8_t> Png(int32_t w, int32_t h, uint32_t pixel)
{
    std::vector<uint32_t> pixels(size_t(w) * h, pixel);
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(EncodePngMemory(w, h, pixels.data(), bytes));
    return bytes;
}

// The paddings differ from one another so that a swapped order shows in the sums: left 1 and right
// 2 make a 10 wide frame 13, top 3 and bottom 4 make its height 17.
struct Geometry
{
    int32_t segments = 5, mouse = -1, rangeEnd = 50, rangeStart = 0;
    CRect handle{0, 0, 10, 10};
    CSize frame{10, 10};
    int32_t lastFrame = -1, type = 1;
    int32_t padding[4] = {1, 2, 3, 4};
};

// The fields carry no tags, so their order here has to match the order in which Serialize reads
// them. One field too many or too few would shift everything after it.
void WriteGeometry(CArchive& ar, const Geometry& g, bool padding)
{
    ar << g.segments << g.mouse << g.rangeEnd << g.rangeStart;
    ar << g.handle.left << g.handle.top << g.handle.right << g.handle.bottom;
    ar << g.frame.cx << g.frame.cy << g.lastFrame << g.type;
    if (padding)
        for (int32_t p : g.padding)
            ar << p;
}

// The record as a file of `version` stores it, the image as PNG bytes.
std::vector<uint8_t> PngRecord(int32_t version, const std::vector<uint8_t>& png, int32_t kind = 0,
                               const Geometry& g = {})
{
    // The kind sits between name and length from 95163 on, and the padding closes the record from
    // 95061 on. Written for an earlier version, the kind would be taken for the PNG length.
    return ArchiveBytes(
        [&](CArchive& ar)
        {
            ar << int32_t(1) << int32_t(1); // height, width: replaced by the PNG's
            WriteWString(ar, L"knob");
            if (version >= 95163)
                ar << kind;
            ar << int32_t(png.size());
            ar.Write(png.data(), png.size());
            WriteGeometry(ar, g, version >= 95061);
        });
}

// The device context has the bitmap selected, so the bitmap is declared first: members are
// destroyed in reverse order, and the context goes before what it draws on.
struct Tile
{
    CBitmap bitmap;
    CDC dc;
    explicit Tile(int32_t w = 16, int32_t h = 16, uint32_t fill = 0)
    {
        bitmap.CreateDIBSection(w, h);
        bitmap.Fill(fill);
        dc.CreateCompatibleDC();
        dc.SelectObject(&bitmap);
    }
};

} // namespace

TEST(SkinImageRecord, FileVersionDecidesBetweenRawPixelsPngKindAndPadding)
{
    // 94960: raw pixels follow the size.
    auto raw = ReadRecord(ArchiveBytes(
                              [](CArchive& ar)
                              {
                                  ar << int32_t(1) << int32_t(2);
                                  WriteWString(ar, L"raw");
                                  // The first number is the pixel count, which has to equal the
                                  // stored height 1 times width 2. Another integer stands between
                                  // it and the pixels.
                                  ar << int32_t(2) << int32_t(0) << uint32_t(0x11223344)
                                     << uint32_t(0x00ABCDEF);
                                  WriteGeometry(ar, Geometry{}, false);
                              }),
                          94960);
    EXPECT_EQ(raw->Width(), 2);
    EXPECT_EQ(raw->Height(), 1);
    EXPECT_EQ(raw->GetPixel(0, 0), 0x11223344u);
    EXPECT_EQ(raw->GetPixel(1, 0), 0x00ABCDEFu);
    EXPECT_EQ(raw->m_paddingLeft, 0);

    // 94961: PNG bytes replace the stored size; no kind yet.
    auto png = ReadRecord(PngRecord(94961, Png(3, 20, 0x00FF0000)), 94961);
    EXPECT_EQ(png->Width(), 3);
    EXPECT_EQ(png->Height(), 20);
    EXPECT_EQ(png->GetPixel(2, 19), 0x00FF0000u);
    EXPECT_EQ(png->Kind(), 0);

    // 95163: the kind is read, and kind 1 decodes a coverage map.
    auto coverage = ReadRecord(PngRecord(95163, Png(2, 2, 0x00102030), 1), 95163);
    EXPECT_EQ(coverage->Kind(), 1);
    // A coverage level is the mean of the three channels: (0x10 + 0x20 + 0x30) / 3 = 0x20. Such an
    // image keeps no colour pixels.
    EXPECT_EQ(coverage->GetGreyLevel(1, 1), 0x20);
    EXPECT_TRUE(coverage->Pixels().empty());

    // Padding from 95061 on, in the order left, right, top, bottom.
    auto v95060 = ReadRecord(PngRecord(95060, Png(10, 10, 0)), 95060);
    EXPECT_EQ(v95060->GetPaddedFrameSize(), (CSize{10, 10}));
    auto v95061 = ReadRecord(PngRecord(95061, Png(10, 10, 0)), 95061);
    EXPECT_EQ(v95061->GetPaddingOrigin(), (CPoint{1, 3}));
    EXPECT_EQ(v95061->GetPaddedFrameSize(), (CSize{13, 17}));
}

TEST(SkinImageRecord, DamagedPixelsLeaveAnEmptyImageAndTheFieldsAfterThemStillRead)
{
    Geometry g;
    // The segment count comes after the pixels in the record, so getting 7 back shows that the
    // reader stopped exactly where the damaged pixel data ends.
    g.segments = 7;
    struct Row
    {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t version;
    };
    std::vector<uint8_t> png = Png(4, 4, 0);
    // The raw row stores 3 pixels for a 2 x 2 image, so the reader has to consume the 3 that are
    // there, not the 4 the size calls for. The cut PNG ends at byte 30, inside its header chunk,
    // which runs to byte 33.
    const std::vector<Row> rows = {
        {"raw count differs from width x height",
         ArchiveBytes(
             [&](CArchive& ar)
             {
                 ar << int32_t(2) << int32_t(2);
                 WriteWString(ar, L"x");
                 ar << int32_t(3) << int32_t(0) << uint32_t(1) << uint32_t(2) << uint32_t(3);
                 WriteGeometry(ar, g, false);
             }),
         94000},
        {"PNG bytes cut short", PngRecord(95163, std::vector<uint8_t>(png.begin(), png.begin() + 30), 0, g),
         95163},
        {"PNG length zero", PngRecord(95163, {}, 0, g), 95163},
    };
    for (const Row& row : rows)
    {
        AnimBitmapPtr image = ReadRecord(row.bytes, row.version);
        EXPECT_FALSE(image->HasPixels()) << row.name;
        EXPECT_EQ(image->m_segmentCount, 7) << row.name;
    }

    // A stored length beyond the archive is a short read, not an allocation of that size.
    auto huge = ArchiveBytes(
        [](CArchive& ar)
        {
            ar << int32_t(1) << int32_t(1);
            WriteWString(ar, L"x");
            // The length claims 2147483647 bytes, but the archive ends right after it.
            ar << int32_t(0) << int32_t(0x7FFFFFFF);
        });
    try
    {
        ReadRecord(huge, 95163);
        ADD_FAILURE() << "a short record must raise";
    }
    catch (const CArchiveException& e)
    {
        EXPECT_EQ(e.m_cause, CArchiveException::endOfFile);
    }
}

TEST(SkinImageRecord, StoredGeometryIsHeldInsideTheImage)
{
    struct Row
    {
        const char* name;
        CSize frame;
        int32_t lastFrame;
        CRect handle;
        CSize wantFrame;
        int32_t wantLast;
        CRect wantHandle;
    };
    // The image is 40 x 400 with frames stacked downwards, so a 40 x 40 frame allows last frames 0
    // to 400 / 40 - 1 = 9. A frame of 100 x 1000 is cut to the whole image, which leaves frame 0
    // alone. The handle is intersected with the image: -5 to 50 across becomes 0 to 40, and 390 to
    // 500 down becomes 390 to 400.
    const Row rows[] = {
        {"as stored when it fits", {40, 40}, 9, {0, 0, 10, 10}, {40, 40}, 9, {0, 0, 10, 10}},
        {"frame wider and taller than the image",
         {100, 1000},
         3,
         {0, 0, 10, 10},
         {40, 400},
         0,
         {0, 0, 10, 10}},
        {"zero frame", {0, 0}, 0, {0, 0, 10, 10}, {1, 1}, 0, {0, 0, 10, 10}},
        {"last frame past the image", {40, 40}, 100, {0, 0, 10, 10}, {40, 40}, 9, {0, 0, 10, 10}},
        {"negative last frame", {40, 40}, -1, {0, 0, 10, 10}, {40, 40}, 0, {0, 0, 10, 10}},
        {"handle outside", {40, 40}, 0, {-5, 390, 50, 500}, {40, 40}, 0, {0, 390, 40, 400}},
    };
    for (const Row& row : rows)
    {
        Geometry g;
        g.frame = row.frame;
        g.lastFrame = row.lastFrame;
        g.handle = row.handle;
        AnimBitmapPtr image = ReadRecord(PngRecord(95163, Png(40, 400, 0), 0, g), 95163);
        EXPECT_EQ(image->m_frameSize, row.wantFrame) << row.name;
        EXPECT_EQ(image->m_lastFrame, row.wantLast) << row.name;
        EXPECT_EQ(image->m_handleRect, row.wantHandle) << row.name;
        // Whatever frame a control asks for, its rectangle stays inside the image.
        for (int32_t n : {-3, 0, row.wantLast, 50})
        {
            // No row allows a last frame above 9, so -3 and 50 are out of range throughout and
            // still have to give a rectangle within 40 x 400.
            const CRect r = image->GetFrameRect(n);
            EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= 40 && r.bottom <= 400)
                << row.name << " frame " << n;
        }
    }
}

TEST(SkinImageGamma, TablesAndTheReturnTo8Bits)
{
    const int32_t* g = GammaTable();
    const int32_t* m = GammaMidpoints();
    EXPECT_EQ(g[0], 0);
    // Linear light runs from 0 to 16384 over the 256 levels, which is too coarse for the darkest
    // ones: neighbouring levels there can share one entry.
    EXPECT_EQ(g[255], 16384);
    EXPECT_EQ(g[3], 1);
    EXPECT_EQ(m[0], 0);
    EXPECT_EQ(m[4], 1);
    EXPECT_EQ(LinearTo8Bit(1), 3);
    EXPECT_EQ(LinearTo8Bit(0), 0);
    EXPECT_EQ(LinearTo8Bit(16384), 255);
    // Where levels share a linear value, the way back gives the lowest of them, so just the first
    // of a run returns to itself. Level 3 is the first whose entry is 1, and LinearTo8Bit(1) is 3.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(LinearTo8Bit(g[i]), i > 0 && g[i] == g[i - 1] ? LinearTo8Bit(g[i - 1]) : i) << i;
}

TEST(SkinImageDrawing, BlendsAndTintByTransparencyAndCoverage)
{
    struct Row
    {
        const char* name;
        uint32_t source;   // colour pixel 0xTTRRGGBB, or coverage in the low byte for tints
        uint32_t under;    // tile pixel
        int mode;          // 0 blended, 1 gamma, 2 tinted with green
        uint32_t expected; // tile pixel afterwards
    };
    // In the plain blend 0x80 of transparency splits 255 into 128 for the source and 127 for the
    // tile, as the red and the white row show. Mixed in linear light, half of full red comes back
    // as 0xBA, since half the light is a much higher 8-bit level than half of 255. A tint reads
    // its byte the other way round: 255 covers fully and 0 leaves the tile alone.
    const Row rows[] = {
        {"half-transparent red over black", 0x80FF0000, 0x000000, 0, 0x800000},
        {"the same in linear light", 0x80FF0000, 0x000000, 1, 0xBA0000},
        {"half-transparent black over white", 0x80000000, 0xFFFFFF, 0, 0x7F7F7F},
        {"opaque copies", 0x00123456, 0xFFFFFF, 0, 0x123456},
        {"opaque copies in linear light too", 0x00123456, 0xFFFFFF, 1, 0x123456},
        {"fully transparent leaves the tile", 0xFF123456, 0x445566, 0, 0x445566},
        {"full coverage writes the colour", 255, 0x445566, 2, 0x00FF00},
        {"no coverage leaves the tile", 0, 0x445566, 2, 0x445566},
        {"half coverage blends in linear light", 128, 0x000000, 2, 0x00BA00},
    };
    for (const Row& row : rows)
    {
        CAnimBitmap image;
        if (row.mode == 2)
            image.SetCoverage(1, 1, {static_cast<uint8_t>(row.source)});
        else
            image.SetPixels(1, 1, {row.source});
        // Each row gets a new tile in its own background colour, so no result carries over.
        Tile tile(4, 4, row.under);
        if (row.mode == 0)
            image.DrawBlended(tile.dc, 1, 1, 1, 1, 0, 0);
        else if (row.mode == 1)
            image.DrawBlendedGamma(tile.dc, 1, 1, 1, 1, 0, 0);
        else
            image.DrawTinted(tile.dc, 1, 1, 1, 1, 0, 0, RGB(0, 255, 0));
        EXPECT_EQ(tile.bitmap.GetPixel(1, 1), row.expected) << row.name;
        // Just one pixel at (1, 1) is drawn, so its neighbour has to keep the background.
        EXPECT_EQ(tile.bitmap.GetPixel(0, 0), row.under) << row.name;
    }
}

TEST(SkinImageDrawing, ClipBoxViewportOriginAndImageBoundsLimitWhatIsWritten)
{
    // A 10 x 1 strip whose pixel values are their column numbers.
    std::vector<uint32_t> strip(10);
    // Values count from 1 so that 0 in the tile means not written. Their top byte is 0, which
    // makes them opaque and lets them arrive unchanged.
    for (uint32_t i = 0; i < 10; ++i)
        strip[i] = i + 1;
    CAnimBitmap image;
    image.SetPixels(10, 1, strip);

    struct Row
    {
        const char* name;
        int32_t x, y, w, h, sx, sy;
        std::vector<uint32_t> row0; // tile row 2 (logical row 0 with origin (0, 2)) from column 0
    };
    // In the first row the image would start at logical 15, and the clip begins at 20, so 5 source
    // columns are skipped and value 6 lands in tile column 2. In the last row source columns -2
    // and -1 do not exist. The target moves along with the cut, so value 1 lands in column 4, not
    // in column 2.
    const std::vector<Row> rows = {
        {"starting 5 left of the clip draws from source column 5",
         15,
         0,
         10,
         1,
         0,
         0,
         {0, 0, 6, 7, 8, 9, 10, 0, 0, 0, 0, 0}},
        {"entirely left of the clip draws nothing", 5, 0, 10, 1, 0, 0, std::vector<uint32_t>(12, 0)},
        {"a source rectangle past the image is cut to it",
         20,
         0,
         50,
         5,
         7,
         0,
         {0, 0, 8, 9, 10, 0, 0, 0, 0, 0, 0, 0}},
        {"a negative source start is cut to the image",
         20,
         0,
         4,
         1,
         -2,
         0,
         {0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0}},
    };
    for (const Row& row : rows)
    {
        Tile tile(12, 4);
        tile.dc.SetViewportOrg(-18, 2); // logical x 18 is tile column 0
        // The clip is given in logical coordinates, so the origin has to be set first. Logical 20
        // to 30 then becomes tile columns 2 to 11, and logical row 0 becomes tile row 2.
        tile.dc.IntersectClipRect(20, 0, 30, 1);
        image.DrawBlended(tile.dc, row.x, row.y, row.w, row.h, row.sx, row.sy);
        std::vector<uint32_t> got;
        for (int32_t x = 0; x < 12; ++x)
            got.push_back(tile.bitmap.GetPixel(x, 2));
        EXPECT_EQ(got, row.row0) << row.name;
        for (int32_t y : {0, 1, 3})
            for (int32_t x = 0; x < 12; ++x)
                EXPECT_EQ(tile.bitmap.GetPixel(x, y), 0u)
                    << row.name << " wrote outside its clip at " << x << "," << y;
    }
}

TEST(SkinImageDrawing, GdiCopyBlacksOutEveryTransparentPixel)
{
    CAnimBitmap image;
    // The copy has no partial transparency: a top byte of 1 already turns the pixel black, just as
    // 0xFF does.
    image.SetPixels(3, 1, {0x00112233, 0x01445566, 0xFF778899});
    CBitmap* gdi = image.MakeGdiBitmap();
    ASSERT_NE(gdi, nullptr);
    EXPECT_EQ(gdi->GetPixel(0, 0), 0x112233u);
    EXPECT_EQ(gdi->GetPixel(1, 0), 0u);
    EXPECT_EQ(gdi->GetPixel(2, 0), 0u);
    // A second call hands back the same bitmap instead of making another.
    EXPECT_EQ(image.MakeGdiBitmap(), gdi);
}

TEST(SkinImageDescription, KeysValuesAndCommentsSetTheGeometry)
{
    struct Row
    {
        const char* line;
        std::function<bool(const CAnimBitmap&)> check;
    };
    // Keys and values are case-sensitive, so "Type slider" and "mouse_response Rotary" do not
    // select anything. A semicolon starts a comment at any point tested. Padding is given here as
    // top, bottom, left, right, unlike the left, right, top, bottom of the stored record: 1 2 3 4
    // turns the 10 x 10 frame into 17 x 13. A lone number after handle_range changes nothing,
    // whereas the gap in "10,,20" counts as a 0. Digits are read up to the first other character,
    // so "8x" is 8.
    const std::vector<Row> rows = {
        {"type slider", [](const CAnimBitmap& b) { return b.m_type == 0; }},
        {"type bargraph", [](const CAnimBitmap& b) { return b.m_type == 3; }},
        {"type animated", [](const CAnimBitmap& b) { return b.m_type == 1; }},
        {"type wobbly", [](const CAnimBitmap& b) { return b.m_type == 1; }},
        {"; type slider", [](const CAnimBitmap& b) { return b.m_type == 1; }},
        {"type slider ; comment", [](const CAnimBitmap& b) { return b.m_type == 0; }},
        {"padding 1 2 3 4",
         [](const CAnimBitmap& b)
         {
             return b.m_paddingTop == 1 && b.m_paddingBottom == 2 && b.m_paddingLeft == 3 &&
                    b.m_paddingRight == 4 && b.GetPaddedFrameSize() == CSize{17, 13};
         }},
        {"mouse_response rotary", [](const CAnimBitmap& b) { return b.m_mouseResponse == 3; }},
        {"orientation horizontal", [](const CAnimBitmap& b) { return b.m_mouseResponse == 1; }},
        {"tiled true", [](const CAnimBitmap& b) { return b.m_mouseResponse == 0; }},
        {"mouse_response step", [](const CAnimBitmap& b) { return b.m_mouseResponse == 4; }},
        {"mouse_response Rotary", [](const CAnimBitmap& b) { return b.m_mouseResponse == -1; }},
        {"handle_range 10",
         [](const CAnimBitmap& b) {
             return b.GetHandleRange() == CPoint{0, 50};
         }},
        {"handle_range 10,,20",
         [](const CAnimBitmap& b) {
             return b.GetHandleRange() == CPoint{10, 0};
         }},
        {"segment 3 9",
         [](const CAnimBitmap& b) {
             return b.GetHandleRange() == CPoint{3, 9};
         }},
        {"handle_rect 1,2,3,4",
         [](const CAnimBitmap& b) {
             return b.m_handleRect == CRect{1, 2, 3, 4};
         }},
        {"segment_count 12", [](const CAnimBitmap& b) { return b.m_segmentCount == 12; }},
        {"line_end_length 8x", [](const CAnimBitmap& b) { return b.m_segmentCount == 8; }},
        {"Type slider", [](const CAnimBitmap& b) { return b.m_type == 1; }},
    };
    for (const Row& row : rows)
    {
        CAnimBitmap image;
        int32_t tx = -1, ty = -1;
        bool frameGiven = false;
        image.ReadDescription({row.line}, tx, ty, frameGiven);
        EXPECT_TRUE(row.check(image)) << row.line;
        // The flag reports a frame_size line, and none of these rows has one.
        EXPECT_FALSE(frameGiven) << row.line;
    }

    CAnimBitmap image;
    int32_t tx = -1, ty = -1;
    bool frameGiven = false;
    // Numbers may be parted by spaces, commas or both. The transparent pixel and the flag come
    // back through the reference arguments, not through the image.
    image.ReadDescription({"frame_size 40, 40", "transparent_pixel 2 3", "type slider", "type knob"}, tx, ty,
                          frameGiven);
    EXPECT_TRUE(frameGiven);
    EXPECT_EQ(image.m_frameSize, (CSize{40, 40}));
    EXPECT_EQ(tx, 2);
    EXPECT_EQ(ty, 3);
    EXPECT_EQ(image.m_type, 1); // later lines override earlier ones
}

// Found by fuzzing the description text: sizes near the int limit summed past it.
TEST(SkinImageDescription, PaddedFrameSizeOfExtremeSizesStaysInRange)
{
    struct Row
    {
        std::vector<std::string> lines;
        CSize padded;
    };
    // Each sum is held at the int32_t limits. In the first row the width is 37 + 3 + 4 = 44, while
    // the height 40 + 1 + 2147483647 stops at 2147483647. The smallest value is written as
    // -2147483647 - 1 because the literal 2147483648 does not fit an int.
    const Row rows[] = {
        {{"frame_size 37, 40", "padding 1 2147483647 3 4"}, {44, 2147483647}},
        {{"frame_size 2147483647 2147483647", "padding 2147483647 1 2147483647 1"}, {2147483647, 2147483647}},
        {{"frame_size -2147483648 5", "padding 0 0 -2147483648 -1"}, {-2147483647 - 1, 5}},
        {{"frame_size 40 40", "padding 1 2 3 4"}, {47, 43}},
    };
    for (const Row& row : rows)
    {
        CAnimBitmap image;
        int32_t tx = -1, ty = -1;
        bool frameGiven = false;
        image.ReadDescription(row.lines, tx, ty, frameGiven);
        EXPECT_EQ(image.GetPaddedFrameSize(), row.padded) << row.lines[0] << " / " << row.lines[1];
    }
}

// A skin's texts read alike from a file and from the bytes of an embedded one.
TEST(SkinTextLines, LineEndsAreCutAndOnlyTheFirstLinesAreRead)
{
    struct Row
    {
        const char* what;
        std::string text;
        std::vector<std::string> lines;
    };
    // A CR is dropped when it stands right before the line feed and kept elsewhere. A final line
    // without an end still counts, but a closing line feed does not open another, empty line.
    const Row rows[] = {
        {"LF", "a 1\nb 2\n", {"a 1", "b 2"}},
        {"CR LF, a last line without an end", "a 1\r\nb 2\r\nc", {"a 1", "b 2", "c"}},
        {"empty lines kept, a lone CR is an empty line", "\n\r\nx\n", {"", "", "x"}},
        {"CR inside a line stays", "a\rb\n", {"a\rb"}},
        {"nothing", "", {}},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(SkinTextLines(std::vector<uint8_t>(row.text.begin(), row.text.end())), row.lines)
            << row.what;
        std::istringstream stream(row.text);
        EXPECT_EQ(SkinTextLines(stream), row.lines) << row.what;
    }
    std::string many;
    // Five lines more than the limit are written, each holding its own number. The last one kept
    // is therefore numbered one below the limit, and the surplus is dropped without an error.
    for (size_t i = 0; i < kMaxSkinTextLines + 5; ++i)
        many += std::to_string(i) + "\r\n";
    const std::vector<std::string> lines = SkinTextLines(std::vector<uint8_t>(many.begin(), many.end()));
    ASSERT_EQ(lines.size(), kMaxSkinTextLines);
    EXPECT_EQ(lines.back(), std::to_string(kMaxSkinTextLines - 1));
}

namespace
{

// Gives each test a folder of its own, named after the process and the test, so that parallel runs
// do not share files. SetUp clears it first in case an earlier run left one of the same name, and
// TearDown removes it again.
class SkinImageFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder =
            fs::temp_directory_path() / ("kv_skinimg_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::wstring Path(const char* name) const { return (folder / name).wstring(); }
    // The stream is a temporary, so the file is written out and closed by the end of the statement
    // and can be loaded right after.
    void WriteText(const char* name, const std::string& text) const { std::ofstream(folder / name) << text; }
    void WritePng(const char* name, int32_t w, int32_t h, uint32_t pixel) const
    {
        std::vector<uint32_t> pixels(size_t(w) * h, pixel);
        // This assertion records the failure and leaves this helper, but the calling test goes on.
        ASSERT_TRUE(EncodePngFile(Path(name), w, h, pixels.data()));
    }
    // A 24-bit bitmap from rows given top first.
    void WriteBmp(const char* name, int32_t w, const std::vector<std::vector<uint32_t>>& rows) const
    {
        const int32_t h = int32_t(rows.size());
        // Rows are padded to a multiple of four bytes: three pixels take 9 bytes and a stride of
        // 12, two take 6 and a stride of 8.
        const int32_t stride = (w * 3 + 3) / 4 * 4;
        std::vector<uint8_t> b(54 + size_t(stride) * h, 0);
        auto put32 = [&](size_t at, uint32_t v)
        {
            for (int i = 0; i < 4; ++i)
                b[at + i] = uint8_t(v >> (8 * i));
        };
        b[0] = 'B', b[1] = 'M';
        put32(2, uint32_t(b.size()));
        // Pixel data starts after 54 bytes, made up of the 14 of the file header and the 40 of the
        // info header.
        put32(10, 54);
        put32(14, 40);
        put32(18, uint32_t(w));
        put32(22, uint32_t(h));
        b[26] = 1;
        b[28] = 24;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
            {
                // A positive height means rows are stored bottom first, so row 0 goes to the end
                // of the data. Each pixel is stored as blue, green, red.
                const size_t at = 54 + size_t(h - 1 - y) * stride + 3 * x;
                const uint32_t p = rows[y][x];
                b[at] = uint8_t(p), b[at + 1] = uint8_t(p >> 8), b[at + 2] = uint8_t(p >> 16);
            }
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }

    fs::path folder;
};

} // namespace

TEST_F(SkinImageFiles, FrameSizeFromTheDescriptionIsHeldToTheImage)
{
    WritePng("knob.png", 40, 400, 0x00102030);
    struct Row
    {
        const char* description;
        CSize frame;
        int32_t lastFrame;
    };
    // With no frame_size the frame is the whole image. Otherwise the last frame follows from the
    // whole frames that fit: 400 / 60 gives 6, so the last is 5. A height of 0 is raised to 1, but
    // the last frame stays 0 rather than becoming 399.
    const Row rows[] = {
        {"frame_size 40, 40\n", {40, 40}, 9},  {"frame_size 60 60\n", {40, 60}, 5},
        {"type knob\n", {40, 400}, 0},         {"frame_size 40 0\n", {40, 1}, 0},
        {"frame_size 40 900\n", {40, 400}, 0},
    };
    for (const Row& row : rows)
    {
        WriteText("knob.txt", row.description);
        AnimBitmapPtr image(new CAnimBitmap(L"knob", 0));
        // Load returns true on failure, so false is the good result here. It picks up knob.txt
        // from beside the image, which is why the text is rewritten before each load.
        ASSERT_FALSE(image->Load(Path("knob.png"))) << row.description;
        EXPECT_EQ(image->m_frameSize, row.frame) << row.description;
        EXPECT_EQ(image->m_lastFrame, row.lastFrame) << row.description;
    }
    AnimBitmapPtr missing(new CAnimBitmap(L"none", 0));
    EXPECT_TRUE(missing->Load(Path("none.png")));
}

TEST_F(SkinImageFiles, WindowsBitmapTransparencyFromMaskOrColourKey)
{
    const std::vector<std::vector<uint32_t>> pixels = {{0x0000FF, 0x112233, 0x0000FF},
                                                       {0x445566, 0x0000FF, 0x778899}};
    WriteBmp("plain.bmp", 3, pixels);

    struct Row
    {
        const char* name;
        int32_t tx, ty;
        std::vector<uint32_t> firstRow;
    };
    // The key is the position of a pixel whose colour is to vanish, not the colour itself. Every
    // pixel of that colour becomes 0xFF000000, losing its colour too, so (2, 0) goes along with
    // (0, 0).
    const Row rows[] = {
        {"opaque without a key", -1, -1, {0x0000FF, 0x112233, 0x0000FF}},
        {"top-left colour keyed out", 0, 0, {0xFF000000, 0x112233, 0xFF000000}},
        {"key outside the image keys nothing", 5, 9, {0x0000FF, 0x112233, 0x0000FF}},
    };
    for (const Row& row : rows)
    {
        AnimBitmapPtr image(new CAnimBitmap(L"plain", 0));
        ASSERT_FALSE(image->LoadFile(Path("plain.bmp"), row.tx, row.ty)) << row.name;
        EXPECT_EQ(
            (std::vector<uint32_t>{image->GetPixel(0, 0), image->GetPixel(1, 0), image->GetPixel(2, 0)}),
            row.firstRow)
            << row.name;
    }

    // A mask's red level is the transparency; where a smaller mask ends everything is transparent.
    WriteBmp("masked.bmp", 3, pixels);
    // The mask is found by its name, the image's name with "_mask" added. It measures 2 x 1, so
    // column 2 and the whole second row of the image lie outside it.
    WriteBmp("masked_mask.bmp", 2, {{0xFFFFFF, 0x000000}});
    AnimBitmapPtr masked(new CAnimBitmap(L"masked", 0));
    ASSERT_FALSE(masked->LoadFile(Path("masked.bmp"), 0, 0));
    // The mask takes the place of the key at (0, 0) that was passed as well: a keyed pixel would
    // read 0xFF000000, while a masked one keeps its colour below the transparency.
    EXPECT_EQ(masked->GetPixel(0, 0), 0xFF0000FFu);
    EXPECT_EQ(masked->GetPixel(1, 0), 0x00112233u);
    EXPECT_EQ(masked->GetPixel(2, 0), 0xFF0000FFu);
    EXPECT_EQ(masked->GetPixel(0, 1), 0xFF445566u);

    // As a coverage map each pixel is the mean of its channels.
    AnimBitmapPtr coverage(new CAnimBitmap(L"plain", 1));
    ASSERT_FALSE(coverage->LoadFile(Path("plain.bmp"), -1, -1));
    EXPECT_EQ(coverage->GetGreyLevel(1, 0), (0x11 + 0x22 + 0x33) / 3);

    WriteText("broken.bmp", "BM not really");
    AnimBitmapPtr broken(new CAnimBitmap(L"broken", 0));
    // A bitmap that cannot be read is reported as a failure, unlike the PNG below. After a PNG
    // load, HasPixels has to be asked as well.
    EXPECT_TRUE(broken->LoadFile(Path("broken.bmp"), -1, -1));
    // An undecodable PNG is not a failure, but it holds nothing.
    WriteText("broken.png", "not a png");
    EXPECT_FALSE(broken->LoadFile(Path("broken.png"), -1, -1));
    EXPECT_FALSE(broken->HasPixels());
}
