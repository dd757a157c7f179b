// Texts in scripts that need shaping and bidirectional order, drawn through the drawing layer and
// compared with the same string drawn straight with Pango on a cairo image.

#include "platform/gfx/Gdi.h"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr int32_t kWidth = 200;
constexpr int32_t kHeight = 40;
constexpr int32_t kLeft = 6;
constexpr int32_t kBaseline = 26;
constexpr int32_t kEm = 16;

using Grey = std::vector<uint8_t>;

Grey GreyOf(const uint32_t* pixels)
{
    Grey grey(size_t(kWidth) * kHeight);
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = static_cast<uint8_t>((pixels[i] >> 8) & 0xFF);
    return grey;
}

// White text on black, its left end at kLeft and its baseline at kBaseline, laid out by Pango alone in
// Liberation Sans (what Arial is drawn with) at the same em size and with the same font options.
Grey PangoReference(const std::string& utf8)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(map);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* font = pango_font_description_from_string("Liberation Sans");
    pango_font_description_set_absolute_size(font, kEm * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, utf8.c_str(), -1);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, kLeft, kBaseline - double(pango_layout_get_baseline(layout)) / PANGO_SCALE);
    pango_cairo_show_layout(cr, layout);
    cairo_surface_flush(surface);
    const Grey grey = GreyOf(reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface)));
    pango_font_description_free(font);
    g_object_unref(layout);
    g_object_unref(context);
    g_object_unref(map);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return grey;
}

// The same text through the device context: Arial, TextOut on the baseline.
Grey DrawnByGdi(const std::wstring& text)
{
    CBitmap bitmap;
    bitmap.CreateDIBSection(kWidth, kHeight);
    CDC dc;
    dc.CreateCompatibleDC();
    dc.SelectObject(&bitmap);
    CFont font;
    font.CreateFont(-kEm, FW_NORMAL, false, false, L"Arial");
    dc.SelectObject(&font);
    dc.SetTextColor(RGB(255, 255, 255));
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextAlign(TA_LEFT | TA_BASELINE);
    dc.TextOut(kLeft, kBaseline, text);
    return GreyOf(bitmap.Pixels());
}

size_t Inked(const Grey& g)
{
    return size_t(std::count_if(g.begin(), g.end(), [](uint8_t v) { return v > 0x40; }));
}

// Pixels whose grey differs by more than a quarter of the range.
size_t Differing(const Grey& a, const Grey& b)
{
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        n += std::abs(int(a[i]) - int(b[i])) > 0x40;
    return n;
}

std::string Utf8(const std::wstring& text)
{
    return TextToUtf8(text);
}

// The text with its characters in reverse: Pango draws that string in the stored order of the original,
// left to right, as a drawing without bidirectional order would.
std::wstring Reversed(std::wstring text)
{
    std::reverse(text.begin(), text.end());
    return text;
}

// Each letter kept from joining its neighbours (a zero-width non-joiner between them): the isolated
// forms a drawing without shaping shows.
std::wstring Unjoined(const std::wstring& text)
{
    std::wstring out;
    for (wchar_t c : text)
    {
        if (!out.empty() && c != L' ' && out.back() != L' ')
            out += L'\u200C';
        out += c;
    }
    return out;
}

} // namespace

TEST(GdiTextScripts, RightToLeftAndJoinedScriptsReadAsPangoLaysThemOut)
{
    struct Row
    {
        const char* name;
        std::wstring text;
        std::vector<std::wstring> wrongForms; // drawings a reader would not accept
    };
    const std::wstring hebrew = L"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD"; // shalom olam
    const std::wstring arabic = L"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645";
    const std::wstring japanese = L"\u65E5\u672C\u8A9E\u306E\u6587\u5B57"; // no face of Arial's has these
    const std::vector<Row> rows = {
        {"Hebrew", hebrew, {Reversed(hebrew)}},
        {"Arabic", arabic, {Reversed(arabic), Unjoined(arabic)}},
        {"Japanese", japanese, {}},
        {"Latin with Hebrew", L"Cutoff " + hebrew + L" 2", {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const Grey reference = PangoReference(Utf8(row.text));
        const Grey drawn = DrawnByGdi(row.text);
        const size_t inked = Inked(reference);
        ASSERT_GT(inked, 60u) << "the reference shows the text";
        EXPECT_LE(Differing(drawn, reference), inked / 50) << "drawn as Pango lays it out";
        for (const std::wstring& wrong : row.wrongForms)
            EXPECT_GT(Differing(PangoReference(Utf8(wrong)), drawn), inked / 4)
                << "the comparison tells them apart";
    }
}

TEST(GdiTextScripts, MeasuredAndAlignedByTheLaidOutWidth)
{
    // Right-aligned Hebrew ends at the alignment point; its measured width is its inked span (give or
    // take the side bearings).
    const std::wstring hebrew = L"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD";
    CBitmap bitmap;
    bitmap.CreateDIBSection(kWidth, kHeight);
    CDC dc;
    dc.CreateCompatibleDC();
    dc.SelectObject(&bitmap);
    CFont font;
    font.CreateFont(-kEm, FW_NORMAL, false, false, L"Arial");
    dc.SelectObject(&font);
    dc.SetTextColor(RGB(255, 255, 255));
    dc.SetBkMode(TRANSPARENT);
    const CSize size = dc.GetTextExtent(hebrew);
    CRect box{0, 0, 150, kHeight};
    dc.DrawText(hebrew, &box, DT_RIGHT | DT_SINGLELINE | DT_NOPREFIX);
    int32_t minX = kWidth;
    int32_t maxX = -1;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            if ((bitmap.GetPixel(x, y) & 0xFF) > 0x40)
            {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            }
    ASSERT_GE(maxX, 0);
    EXPECT_LE(maxX, 150);
    EXPECT_GE(maxX, 146);
    EXPECT_NEAR(maxX + 1 - minX, size.cx, 3);
}

TEST(GdiTextScripts, WordBreakWrapsTextWithoutSpacesBetweenItsCharacters)
{
    // Japanese has no spaces: the lines break between its characters, and never past the box.
    const std::wstring japanese(24, L'\u65E5');
    CDC dc;
    dc.CreateCompatibleDC();
    CFont font;
    font.CreateFont(-kEm, FW_NORMAL, false, false, L"Arial");
    dc.SelectObject(&font);
    TEXTMETRIC tm;
    ASSERT_TRUE(dc.GetTextMetrics(&tm));
    CRect box{0, 0, 100, 0};
    const int height = dc.DrawText(japanese, &box, DT_WORDBREAK | DT_CALCRECT | DT_NOPREFIX);
    EXPECT_EQ(box.Width(), 100);
    EXPECT_GE(height, 3 * tm.tmHeight);
    EXPECT_EQ(height % tm.tmHeight, 0) << "lines are as high as the selected face's cell";

    // A Latin word too long for the box is not broken.
    CRect narrow{0, 0, 10, 0};
    dc.DrawText(L"Oscillator", &narrow, DT_WORDBREAK | DT_CALCRECT);
    EXPECT_EQ(narrow.Height(), tm.tmHeight);
    EXPECT_EQ(narrow.Width(), dc.GetTextExtent(L"Oscillator").cx);
}

namespace
{

// Latin text as cairo draws it by itself (its own font selection and glyph advances, no shaping): how
// the panels' labels have always looked.
Grey CairoLatin(const char* family, bool bold, int32_t em, const char* text)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_select_font_face(cr, family, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, em);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, kLeft, kBaseline);
    cairo_show_text(cr, text);
    cairo_surface_flush(surface);
    const Grey grey = GreyOf(reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface)));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return grey;
}

} // namespace

TEST(GdiTextScripts, LatinTextKeepsItsGlyphsAdvancesAndBaselineToThePixel)
{
    // Kerning pairs (AV, Wa, Te), a ligature candidate (ffi) and, at 9 and 15 pixels, glyphs whose hinted
    // advance is a pixel away from their rounded outline advance (F, M, W, m).
    const char* text = "AVAWa Tell ffi FMWm 0.25 kHz";
    struct Row
    {
        const wchar_t* face;
        const char* drawnWith;
        bool bold;
        int32_t em;
    };
    const Row rows[] = {
        {L"Arial", "Liberation Sans", false, 9},        {L"Arial", "Liberation Sans", false, 11},
        {L"Arial", "Liberation Sans", true, 9},         {L"Arial", "Liberation Sans", false, 15},
        {L"MS Shell Dlg", "Liberation Sans", true, 13}, {L"Times New Roman", "Liberation Serif", false, 12},
        {L"Courier New", "Liberation Mono", false, 11},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.drawnWith) + (row.bold ? " bold " : " ") + std::to_string(row.em));
        CBitmap bitmap;
        bitmap.CreateDIBSection(kWidth, kHeight);
        CDC dc;
        dc.CreateCompatibleDC();
        dc.SelectObject(&bitmap);
        CFont font;
        font.CreateFont(-row.em, row.bold ? FW_BOLD : FW_NORMAL, false, false, row.face);
        dc.SelectObject(&font);
        dc.SetTextColor(RGB(255, 255, 255));
        dc.SetBkMode(TRANSPARENT);
        dc.SetTextAlign(TA_LEFT | TA_BASELINE);
        dc.TextOut(kLeft, kBaseline, TextFromUtf8(text));
        const Grey reference = CairoLatin(row.drawnWith, row.bold, row.em, text);
        ASSERT_GT(Inked(reference), 60u);
        EXPECT_EQ(Differing(GreyOf(bitmap.Pixels()), reference), 0u);
    }
}

TEST(GdiTextThreads, TextDrawnOnSeveralThreadsAtOnceMatchesTextDrawnAlone)
{
    // Each thread makes its own fonts and device contexts, as the GUI thread and a test thread do; the
    // layouts they make share one font map.
    const std::wstring text = L"Gain \u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627 \u65E5\u672C";
    auto draw = [&text](int32_t em)
    {
        CBitmap bitmap;
        bitmap.CreateDIBSection(kWidth, kHeight);
        CDC dc;
        dc.CreateCompatibleDC();
        dc.SelectObject(&bitmap);
        CFont font;
        font.CreateFont(-em, FW_NORMAL, false, false, L"Arial");
        dc.SelectObject(&font);
        dc.SetTextColor(RGB(255, 255, 255));
        dc.SetBkMode(TRANSPARENT);
        CRect box{0, 0, kWidth, kHeight};
        dc.DrawText(text, &box, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
        return GreyOf(bitmap.Pixels());
    };
    const int32_t sizes[] = {11, 13, 16};
    std::vector<Grey> alone;
    for (int32_t em : sizes)
        alone.push_back(draw(em));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int round = 0; round < 20; ++round)
                {
                    const size_t which = size_t(t + round) % 3;
                    if (draw(sizes[which]) != alone[which])
                        ++mismatches;
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}
