/*
 * Draws small scenes through the device context and the Gdiplus layer into in-memory bitmaps, then
 * checks the pixels, measurements and return values that come back. Where the result is known to
 * the pixel, a Canvas supplies a bitmap with a device context already drawing into it, a Picture
 * holds the expected result built without the drawing code, and SamePixels compares the two. Where
 * it depends on fonts or anti-aliasing, the tests count lit pixels, find their extent or compare
 * drawings with one another. Expected and drawn pictures both start black, so a stray pixel
 * outside the drawn shape also counts as a difference.
 */
#include "platform/gfx/Gdi.h"
#include "platform/gfx/GdiPlus.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// These are in the bitmap's pixel order, for comparing with CBitmap::GetPixel. Drawing calls take
// RGB(...) values instead, so don't pass these constants to the device context.
constexpr uint32_t kRed = 0xFF0000; // as a pixel 0x00RRGGBB
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kBlue = 0x0000FF;
constexpr uint32_t kWhite = 0xFFFFFF;

// The expected picture, built pixel by pixel in the test.
struct Picture
{
    int32_t width;
    int32_t height;
    std::vector<uint32_t> pixels;

    // The default fill of 0 matches a new DIB section, which the tests take to be black without
    // clearing it. Widening w before the multiplication keeps the product out of 32-bit
    // arithmetic.
    Picture(int32_t w, int32_t h, uint32_t fill = 0) : width(w), height(h), pixels(size_t(w) * h, fill) {}
    // Points outside the picture are dropped, so an expected shape may run over the edge just as a
    // clipped drawing does.
    void Set(int32_t x, int32_t y, uint32_t p)
    {
        if (x >= 0 && y >= 0 && x < width && y < height)
            pixels[size_t(y) * width + x] = p;
    }
    // Right and bottom are exclusive, like a GDI rectangle: Fill(1, 1, 6, 5, p) sets x 1 to 5 and
    // y 1 to 4. If r <= l or b <= t, nothing is set.
    void Fill(int32_t l, int32_t t, int32_t r, int32_t b, uint32_t p)
    {
        for (int32_t y = t; y < b; ++y)
            for (int32_t x = l; x < r; ++x)
                Set(x, y, p);
    }
};

// Lists every differing pixel (at most a few) so a failure shows where the drawing went wrong.
::testing::AssertionResult SamePixels(const CBitmap& bm, const Picture& want)
{
    // The sizes must agree before the loops run, because want's size drives the coordinates read
    // from bm.
    if (bm.Width() != want.width || bm.Height() != want.height)
        return ::testing::AssertionFailure() << "size " << bm.Width() << "x" << bm.Height();
    std::string diffs;
    int count = 0;
    for (int32_t y = 0; y < want.height; ++y)
        for (int32_t x = 0; x < want.width; ++x)
        {
            const uint32_t got = bm.GetPixel(x, y);
            const uint32_t expected = want.pixels[size_t(y) * want.width + x];
            // count++ is reached only for a differing pixel, so count ends as the full total while
            // just the first eight are listed. The values print in decimal: red 0xFF0000 appears
            // as 16711680.
            if (got != expected && count++ < 8)
                diffs += "(" + std::to_string(x) + "," + std::to_string(y) + ") got " + std::to_string(got) +
                         " want " + std::to_string(expected) + "\n";
        }
    if (count == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << count << " pixels differ\n" << diffs;
}

// The bitmap is declared before the device context that has it selected, so it is destroyed after
// it. Swapping the two members would leave dc holding a pointer to a dead bitmap during its own
// destruction.
struct Canvas
{
    CBitmap bitmap;
    CDC dc;
    Canvas(int32_t w, int32_t h)
    {
        bitmap.CreateDIBSection(w, h);
        dc.CreateCompatibleDC();
        dc.SelectObject(&bitmap);
    }
};

} // namespace

TEST(GdiPrimitives, RectangleFramesWithPenAndFillsInsideRightAndBottomExclusive)
{
    Canvas c(8, 8);
    CPen pen(PS_SOLID, 1, RGB(255, 0, 0));
    CBrush brush(RGB(0, 0, 255));
    c.dc.SelectObject(&pen);
    c.dc.SelectObject(&brush);
    c.dc.Rectangle(1, 1, 6, 5);

    Picture want(8, 8);
    want.Fill(1, 1, 6, 5, kRed);
    // The one-pixel frame takes x 1 and 5 and y 1 and 4, which leaves x 2 to 4 and y 2 to 3 for
    // the brush.
    want.Fill(2, 2, 5, 4, kBlue);
    EXPECT_TRUE(SamePixels(c.bitmap, want));
}

TEST(GdiPrimitives, RectangleWithNullPenFillsOnePixelLess)
{
    Canvas c(8, 8);
    CBrush brush(RGB(0, 255, 0));
    // The argument true asks for the stock pen that draws nothing, so the brush alone decides what
    // is painted.
    c.dc.SelectObject(GetStockPen(true));
    c.dc.SelectObject(&brush);
    c.dc.Rectangle(1, 1, 6, 5);

    Picture want(8, 8);
    // Without a frame, the fill also stops one pixel short at the right and bottom: x 1 to 4 and y
    // 1 to 3, 12 pixels rather than the 20 that frame and fill cover together with a real pen.
    want.Fill(1, 1, 5, 4, kGreen);
    EXPECT_TRUE(SamePixels(c.bitmap, want));
}

TEST(GdiPrimitives, LinesLeaveOutTheirEndPoint)
{
    Canvas c(10, 10);
    CPen pen(PS_SOLID, 1, RGB(255, 255, 255));
    c.dc.SelectObject(&pen);
    c.dc.MoveTo(1, 1);
    c.dc.LineTo(6, 1); // horizontal: 1..5
    // The first line left (6,1) unpainted but moved the current position there, so this one paints
    // the corner and the two join without a gap.
    c.dc.LineTo(6, 4); // vertical: starts at the corner, ends before y 4
    const CPoint diagonal[] = {{0, 9}, {4, 5}};
    c.dc.Polyline(diagonal, 2);

    Picture want(10, 10);
    want.Fill(1, 1, 6, 2, kWhite);
    want.Fill(6, 1, 7, 4, kWhite);
    // The diagonal from (0,9) to (4,5) paints (0,9), (1,8), (2,7) and (3,6); its end point (4,5)
    // stays black.
    for (int i = 0; i < 4; ++i)
        want.Set(i, 9 - i, kWhite);
    EXPECT_TRUE(SamePixels(c.bitmap, want));
    // Polyline neither starts from the current position nor moves it, so the position is still the
    // end of the last LineTo.
    EXPECT_EQ(c.dc.GetCurrentPosition(), (CPoint{6, 4}));
}

TEST(GdiPrimitives, ViewportOriginAndClipPlaceEveryPrimitive)
{
    Canvas c(16, 16);
    c.dc.SetViewportOrg(4, 2);
    c.dc.IntersectClipRect(0, 0, 6, 6); // device (4,2)-(10,8)
    // In device terms this is (2,0)-(7,5), and the clip cuts it to (4,2)-(7,5).
    c.dc.FillSolidRect(CRect{-2, -2, 3, 3}, RGB(255, 0, 0));
    // Logical (5,5) is device (9,7), the last pixel inside the clip; x 6 in the next call is the
    // first one outside.
    c.dc.SetPixel(5, 5, RGB(0, 255, 0));
    EXPECT_EQ(c.dc.SetPixel(6, 0, RGB(0, 255, 0)), CLR_INVALID); // clipped away
    CPen pen(PS_SOLID, 1, RGB(0, 0, 255));
    c.dc.SelectObject(&pen);
    c.dc.MoveTo(3, 4);
    // The line runs over device x 7 to 15 on row 6, and the clip keeps 7 to 9.
    c.dc.LineTo(12, 4);

    Picture want(16, 16);
    want.Fill(4, 2, 7, 5, kRed);
    want.Set(9, 7, kGreen);
    want.Fill(7, 6, 10, 7, kBlue);

    EXPECT_TRUE(SamePixels(c.bitmap, want));
    CRect box;
    EXPECT_EQ(c.dc.GetClipBox(&box), SIMPLEREGION);
    // The clip box comes back in logical coordinates, so the viewport origin has been taken off
    // again.
    EXPECT_EQ(box, (CRect{0, 0, 6, 6}));
    // This rectangle shares only the pixel (5,5) with the clip, which is enough to be visible. The
    // next one starts at the clip's exclusive right edge and shares none.
    EXPECT_TRUE(c.dc.RectVisible(CRect{5, 5, 20, 20}));
    EXPECT_FALSE(c.dc.RectVisible(CRect{6, 0, 20, 20}));
}

TEST(GdiPrimitives, ClipRegionWithAHoleSparesTheHole)
{
    Canvas c(8, 8);
    CRgn outer(CRect{1, 1, 7, 7});
    CRgn hole(CRect{3, 3, 5, 5});
    CRgn ring;
    // Taking the 2x2 hole from the 6x6 square leaves 32 pixels that no single rectangle can
    // describe, hence COMPLEXREGION.
    EXPECT_EQ(ring.CombineRgn(outer, hole, RGN_DIFF), COMPLEXREGION);
    c.dc.SelectClipRgn(&ring);
    c.dc.FillSolidRect(CRect{0, 0, 8, 8}, RGB(255, 255, 255));

    Picture want(8, 8);
    want.Fill(1, 1, 7, 7, kWhite);
    want.Fill(3, 3, 5, 5, 0);
    EXPECT_TRUE(SamePixels(c.bitmap, want));

    // Selecting a null region removes the clip, so the clip box grows back to the whole bitmap.
    c.dc.SelectClipRgn(nullptr);
    CRect box;
    EXPECT_EQ(c.dc.GetClipBox(&box), SIMPLEREGION);
    EXPECT_EQ(box, (CRect{0, 0, 8, 8}));
}

TEST(GdiRegions, CombineModesCoverTheRightPixels)
{
    const CRgn a(CRect{0, 0, 4, 4});
    const CRgn b(CRect{2, 2, 6, 6});
    struct Row
    {
        int mode;
        int32_t x, y;
        bool inside;
    };
    // The squares overlap in x and y 2 to 3. (3,3) is in both, (1,1) and (0,3) only in a, and
    // (5,5) only in b. (5,0) is in neither although it lies within the union's bounding box, so it
    // catches a union stored merely as that box.
    const Row rows[] = {
        {RGN_AND, 3, 3, true}, {RGN_AND, 1, 1, false}, {RGN_OR, 1, 1, true},    {RGN_OR, 5, 5, true},
        {RGN_OR, 5, 0, false}, {RGN_DIFF, 1, 1, true}, {RGN_DIFF, 3, 3, false}, {RGN_XOR, 3, 3, false},
        {RGN_XOR, 5, 5, true}, {RGN_XOR, 0, 3, true},
    };
    for (const Row& row : rows)
    {
        CRgn r;
        r.CombineRgn(a, b, row.mode);
        EXPECT_EQ(r.PtInRegion(row.x, row.y), row.inside)
            << "mode " << row.mode << " at " << row.x << "," << row.y;
    }
    CRgn u;
    u.CombineRgn(a, b, RGN_OR);
    CRect box;
    u.GetRgnBox(&box);
    EXPECT_EQ(box, (CRect{0, 0, 6, 6}));
    CRgn same;
    same.CombineRgn(b, a, RGN_OR);
    // The operands were given in the opposite order, so equality has to depend on the area covered
    // and not on how the region was put together.
    EXPECT_TRUE(u.EqualRgn(same));
    // Combining a region with itself as an operand works in place.
    u.CombineRgn(u, a, RGN_DIFF);
    EXPECT_FALSE(u.PtInRegion(1, 1));
    EXPECT_TRUE(u.PtInRegion(5, 5));
}

TEST(GdiBlits, BitBltCopiesClipsAndCombines)
{
    Canvas src(4, 4);
    src.dc.FillSolidRect(CRect{0, 0, 4, 4}, RGB(255, 0, 0));
    // This paints over the right half, leaving columns 0 and 1 red and 2 and 3 green, so a wrong
    // source offset shows up as a wrong colour.
    src.dc.FillSolidRect(CRect{2, 0, 4, 4}, RGB(0, 255, 0));

    Canvas dst(8, 8);
    dst.dc.FillSolidRect(CRect{0, 0, 8, 8}, RGB(0, 0, 255));
    dst.dc.IntersectClipRect(0, 0, 8, 5);
    // The copy is aimed at (3,3)-(7,7), but the clip ends at y 5, so only its first two rows
    // arrive.
    dst.dc.BitBlt(3, 3, 4, 4, &src.dc, 0, 0, SRCCOPY);
    // SRCPAINT ORs source and destination: 0x00FF00 | 0x0000FF gives 0x00FFFF.
    dst.dc.BitBlt(0, 0, 2, 2, &src.dc, 2, 0, SRCPAINT); // green | blue

    Picture want(8, 8, kBlue);
    want.Fill(3, 3, 5, 5, kRed);
    want.Fill(5, 3, 7, 5, kGreen);
    want.Fill(0, 0, 2, 2, kGreen | kBlue);
    EXPECT_TRUE(SamePixels(dst.bitmap, want));
}

TEST(GdiBlits, OverlappingBlitWithinOneBitmapReadsTheOriginal)
{
    Canvas c(6, 1);
    for (int x = 0; x < 6; ++x)
        c.bitmap.SetPixel(x, 0, uint32_t(x + 1));
    // The pixels 1 2 3 4 5 6 must become 1 1 2 3 4 5. A plain left-to-right copy would read pixels
    // it had just written and spread the 1 over the whole row.
    c.dc.BitBlt(1, 0, 5, 1, &c.dc, 0, 0, SRCCOPY);
    Picture want(6, 1);
    for (int x = 0; x < 6; ++x)
        want.Set(x, 0, uint32_t(x == 0 ? 1 : x));
    EXPECT_TRUE(SamePixels(c.bitmap, want));
}

TEST(GdiBlits, AlphaBlendUsesConstantAndPremultipliedSourceAlpha)
{
    Canvas src(2, 1);
    src.bitmap.Pixels()[0] = 0x00FF0000; // red, no per-pixel alpha
    src.bitmap.Pixels()[1] = 0x80800000; // half red premultiplied, alpha 128
    Canvas dst(2, 1);
    dst.dc.FillSolidRect(CRect{0, 0, 2, 1}, RGB(0, 0, 255));

    // Alpha format 0 means the source's top byte is not used as alpha; here it is 0 and would make
    // the red vanish. The constant 128 gives red 255*128/255 = 0x80 and keeps blue 255*127/255 =
    // 0x7F.
    dst.dc.AlphaBlend(0, 0, 1, 1, &src.dc, 0, 0, 1, 1, BLENDFUNCTION{AC_SRC_OVER, 0, 128, 0});
    // A constant of 255 leaves the pixel's own alpha of 128 in charge. Red 0x80 is already
    // multiplied by it and is added as it is, while blue is scaled by 127/255, so the result
    // equals the first pixel's.
    dst.dc.AlphaBlend(1, 0, 1, 1, &src.dc, 1, 0, 1, 1, BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA});
    EXPECT_EQ(dst.bitmap.GetPixel(0, 0), 0x80007Fu);
    EXPECT_EQ(dst.bitmap.GetPixel(1, 0), 0x80007Fu);
    // A source rectangle outside the source is refused, as GDI does.
    EXPECT_FALSE(dst.dc.AlphaBlend(0, 0, 1, 1, &src.dc, 1, 0, 2, 1, BLENDFUNCTION{}));
}

TEST(GdiBitmap, SavedPngReadsBackPixelForPixel)
{
    Canvas c(5, 3);
    c.dc.FillSolidRect(CRect{1, 0, 4, 2}, RGB(10, 20, 30));
    c.bitmap.SetPixel(4, 2, 0xABCDEF);
    // The process id keeps test processes running at the same time from sharing one file.
    const fs::path file = fs::temp_directory_path() / ("kv_gdi_" + std::to_string(::getpid()) + ".png");
    ASSERT_TRUE(c.bitmap.SaveAsPng(file.wstring()));
    CBitmap back;
    ASSERT_TRUE(back.LoadPng(file.wstring()));
    fs::remove(file);
    Picture want(5, 3);
    // RGB(10, 20, 30) is 0x0A141E as a pixel. Its three channels differ, so swapping red and blue
    // on the way through the file would be noticed.
    want.Fill(1, 0, 4, 2, 0x0A141E);
    want.Set(4, 2, 0xABCDEF);
    EXPECT_TRUE(SamePixels(back, want));
    EXPECT_FALSE(back.SaveAsPng(L"/nonexistent-folder/x.png"));
}

TEST(GdiDeviceContext, SaveAndRestoreBringBackObjectsOriginAndClip)
{
    Canvas c(4, 4);
    CPen pen(PS_SOLID, 1, RGB(1, 2, 3));
    // The state is saved before anything is changed, so restoring this level must bring back the
    // defaults of a new device context.
    const int saved = c.dc.SaveDC();
    c.dc.SelectObject(&pen);
    c.dc.SetViewportOrg(2, 2);
    c.dc.IntersectClipRect(0, 0, 1, 1);
    c.dc.SetTextColor(RGB(9, 9, 9));
    ASSERT_TRUE(c.dc.RestoreDC(saved));
    EXPECT_EQ(c.dc.GetCurrentPen(), GetStockPen());
    EXPECT_EQ(c.dc.GetViewportOrg(), (CPoint{0, 0}));
    EXPECT_EQ(c.dc.GetTextColor(), 0u);
    CRect box;
    c.dc.GetClipBox(&box);
    EXPECT_EQ(box, (CRect{0, 0, 4, 4}));
    // -1 means the most recently saved state. The restore above has already used up the only one,
    // so there is nothing left to restore.
    EXPECT_FALSE(c.dc.RestoreDC(-1));
}

TEST(GdiText, TextIsDrawnInItsColourWithinTheMeasuredBox)
{
    Canvas c(80, 30);
    CFont font;
    // A negative height asks for the em size, here 14 pixels, rather than the height of the whole
    // character cell.
    ASSERT_TRUE(font.CreateFont(-14, FW_NORMAL, false, false, L"Arial"));
    c.dc.SelectObject(&font);
    c.dc.SetTextColor(RGB(255, 255, 255));
    c.dc.SetBkMode(TRANSPARENT);
    const CSize size = c.dc.GetTextExtent(L"Hello");
    EXPECT_GT(size.cx, 20);
    EXPECT_LT(size.cx, 50);
    EXPECT_GE(size.cy, 14);
    EXPECT_LE(size.cy, 18);
    c.dc.TextOut(5, 5, L"Hello");

    int lit = 0;
    int outside = 0;
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 80; ++x)
        {
            const uint32_t p = c.bitmap.GetPixel(x, y);
            if (p == 0)
                continue;
            // Grey anti-aliasing only: the three channels stay equal for white text.
            EXPECT_EQ(p & 0xFF, (p >> 8) & 0xFF);
            ++lit;
            // The measured box starts at (5,5). One extra column is allowed on the right for
            // anti-aliased edges, but none on the other sides.
            if (x < 5 || x >= 5 + size.cx + 1 || y < 5 || y >= 5 + size.cy)
                ++outside;
        }
    EXPECT_GT(lit, 40);
    EXPECT_EQ(outside, 0);
}

TEST(GdiText, AlignmentAndOpaqueBackground)
{
    Canvas c(100, 20);
    c.dc.SetBkMode(OPAQUE);
    c.dc.SetBkColor(RGB(0, 255, 0));
    // With TA_RIGHT the x given to TextOut is the right edge, so the box covers x 90 - size.cx to
    // 89. The checks below probe just inside and just outside it.
    c.dc.SetTextAlign(TA_RIGHT);
    const CSize size = c.dc.GetTextExtent(L"Right");
    c.dc.TextOut(90, 2, L"Right");
    // The opaque box ends at the alignment point and spans the text's height.
    EXPECT_EQ(c.bitmap.GetPixel(90 - size.cx, 2), kGreen);
    EXPECT_EQ(c.bitmap.GetPixel(90 - size.cx - 1, 2), 0u);
    EXPECT_EQ(c.bitmap.GetPixel(90, 2), 0u);
    EXPECT_EQ(c.bitmap.GetPixel(89, 2 + size.cy), 0u);
}

TEST(GdiText, DrawTextCentresWrapsAndMeasures)
{
    // No bitmap is selected here: measuring text needs only the device context and its font.
    CDC dc;
    dc.CreateCompatibleDC();
    const CSize word = dc.GetTextExtent(L"word");
    const CSize line = dc.GetTextExtent(L"x");

    // The box is two pixels wider than one word, too narrow for a second, so three words take
    // three lines. The width stays as given because no line exceeds it.
    CRect calc{0, 0, word.cx + 2, 0};
    dc.DrawText(L"word word word", &calc, DT_WORDBREAK | DT_CALCRECT);
    EXPECT_EQ(calc.Height(), 3 * line.cy);
    EXPECT_EQ(calc.Width(), word.cx + 2);

    CRect single{0, 0, 0, 0};
    // In the text, && stands for one ampersand and a single & only marks the next letter, so the
    // measured string is "a&b c".
    dc.DrawText(L"a&&b &c", &single, DT_SINGLELINE | DT_CALCRECT);
    EXPECT_EQ(single.Width(), dc.GetTextExtent(L"a&b c").cx);

    Canvas c(60, 20);
    c.dc.SetTextColor(RGB(255, 255, 255));
    c.dc.SetBkMode(TRANSPARENT);
    CRect box{0, 0, 60, 20};
    c.dc.DrawText(L"i", &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    // These starting values lie outside the canvas, so a maxX still at -1 means nothing was drawn,
    // which the assertion below catches before the middle is worked out.
    int minX = 60, maxX = -1;
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 60; ++x)
            if (c.bitmap.GetPixel(x, y) != 0)
            {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            }
    ASSERT_GE(maxX, 0);
    EXPECT_NEAR((minX + maxX) / 2.0, 30.0, 2.0);
}

TEST(GdiFonts, WindowsFacesMapToInstalledMetricCompatibleOnes)
{
    struct Row
    {
        const wchar_t* face;
        const wchar_t* drawnWith;
    };
    // The lower-case row requires the lookup to ignore case, and the last row requires a face that
    // is not a Windows one to keep its own name.
    const Row rows[] = {
        {L"Arial", L"Liberation Sans"},
        {L"arial", L"Liberation Sans"},
        {L"MS Shell Dlg", L"Liberation Sans"},
        {L"MS Sans Serif", L"Liberation Sans"},
        {L"Times New Roman", L"Liberation Serif"},
        {L"Courier New", L"Liberation Mono"},
        {L"DejaVu Sans", L"DejaVu Sans"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(MapFaceName(row.face), row.drawnWith) << std::wstring(row.face).size();

    const auto& families = EnumerateFontFamilies();
    EXPECT_NE(std::find(families.begin(), families.end(), L"Liberation Sans"), families.end());
    // The Windows name must be offered in the list as well, next to the font that actually draws
    // it.
    EXPECT_NE(std::find(families.begin(), families.end(), L"Arial"), families.end());
}

TEST(GdiFonts, CharactersTheFaceLacksComeFromAnInstalledFontThatHasThem)
{
    const auto& families = EnumerateFontFamilies();
    if (std::find(families.begin(), families.end(), L"Droid Sans Fallback") == families.end())
        GTEST_SKIP() << "no CJK font installed (tools/setup-deps.sh installs fonts-droid-fallback)";
    CFont font;
    ASSERT_TRUE(font.CreateFont(-16, FW_NORMAL, false, false, L"Arial"));
    // Each text alone, white on black: its pixels.
    auto draw = [&font](const std::wstring& text)
    {
        // A new canvas per call gives results of the same size and background, so comparing two
        // vectors compares just the glyphs.
        Canvas c(40, 30);
        c.dc.SelectObject(&font);
        c.dc.SetTextColor(RGB(255, 255, 255));
        c.dc.SetBkMode(TRANSPARENT);
        c.dc.TextOut(4, 4, text);
        std::vector<uint32_t> pixels;
        for (int32_t y = 0; y < 30; ++y)
            for (int32_t x = 0; x < 40; ++x)
                pixels.push_back(c.bitmap.GetPixel(x, y));
        return pixels;
    };
    // A code point no font has: the face's empty box.
    const std::vector<uint32_t> box = draw(L"\U0010FFFD");
    const std::vector<std::wstring> cjk = {L"\u65E5", L"\u672C", L"\u8A9E"}; // 日本語
    std::vector<std::vector<uint32_t>> drawn;
    for (const std::wstring& c : cjk)
    {
        drawn.push_back(draw(c));
        EXPECT_TRUE(drawn.back() != box) << "U+" << std::hex << uint32_t(c[0]) << " is no box";
        // Differing from the box is not enough, since a blank drawing would differ too; the glyph
        // must also light more than 20 pixels.
        EXPECT_GT(std::count_if(drawn.back().begin(), drawn.back().end(), [](uint32_t p) { return p != 0; }),
                  20);
    }
    EXPECT_TRUE(drawn[0] != drawn[1] && drawn[1] != drawn[2] && drawn[0] != drawn[2]) << "three glyphs";

    // Measured with the font that draws them: a CJK character is about an em wide; Latin text around it
    // keeps its own advance.
    CDC dc;
    dc.CreateCompatibleDC();
    dc.SelectObject(&font);
    const int32_t one = dc.GetTextExtent(cjk[0]).cx;
    EXPECT_GE(one, 12);
    EXPECT_LE(one, 20);
    const int32_t latin = dc.GetTextExtent(L"File ").cx;
    // Each CJK character adds one advance to the Latin width; the tolerance of 2 leaves room for
    // rounding.
    EXPECT_NEAR(dc.GetTextExtent(L"File \u65E5\u672C\u8A9E").cx, latin + 3 * one, 2);
}

TEST(GdiPlusPaths, AntiAliasedLineStaysInsideTheClipAndShadesItsEdges)
{
    Canvas c(20, 20);
    c.dc.SetViewportOrg(2, 0);
    c.dc.IntersectClipRect(0, 0, 10, 20); // device columns 2..11
    Gdiplus::Graphics g(&c.dc);
    g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    Gdiplus::Pen pen(Gdiplus::Color(255, 255, 255), 1.0f);
    // In device coordinates the line goes from (2,0) to (19,7), so it would leave the clip at x 12
    // if the Graphics object did not take over the origin and clip of its device context.
    const Gdiplus::PointF points[] = {{0, 0}, {17, 7}};
    EXPECT_EQ(g.DrawLines(&pen, points, 2), Gdiplus::Ok);

    int full = 0;
    int partial = 0;
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 20; ++x)
        {
            const uint32_t p = c.bitmap.GetPixel(x, y);
            if (p == 0)
                continue;
            EXPECT_TRUE(x >= 2 && x < 12) << "drawn outside the clip at " << x << "," << y;
            (p == kWhite ? full : partial)++;
        }
    EXPECT_GT(partial, 0); // anti-aliased: some pixels only partly covered
    // A single point makes no segment, so the call must report an error rather than succeed
    // without drawing.
    EXPECT_EQ(g.DrawLines(&pen, points, 1), Gdiplus::InvalidParameter);
}
