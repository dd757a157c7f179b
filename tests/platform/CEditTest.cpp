// The edit box with text in any script: the caret walks the text in the order it is drawn, the text is
// drawn the same wherever the caret stands, and the selection shows where Pango lays its characters.

#include "platform/gfx/Gdi.h"
#include "platform/windows/CommonControls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
constexpr int32_t kWidth = 220;
constexpr int32_t kHeight = 22;
constexpr uint32_t kHighlight = 0x3399FF; // the selection's background, as the surface holds it

// Hebrew and Arabic words between Latin ones, and the same the other way round.
const std::wstring kMixed = L"abc \u05D0\u05D1\u05D2 \u0645\u0631\u062D\u0628\u0627 def";
const std::wstring kRightToLeft = L"\u05E9\u05DC\u05D5\u05DD 123 abc \u05E2\u05D5\u05DC\u05DD";

struct EditFixture
{
    EditFixture() { font.CreateFont(-13, FW_NORMAL, false, false, L"Arial"); }
    std::vector<uint32_t> Draw(const CEdit& edit, bool focused) const
    {
        CBitmap bitmap;
        bitmap.CreateDIBSection(kWidth, kHeight);
        CDC dc;
        dc.CreateCompatibleDC();
        CBitmap* before = dc.SelectObject(&bitmap);
        edit.Draw(dc, CRect{0, 0, kWidth, kHeight}, focused);
        dc.SelectObject(before);
        std::vector<uint32_t> pixels;
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x)
                pixels.push_back(bitmap.GetPixel(x, y));
        return pixels;
    }
    // The edit's text drawn once, whole, by the drawing layer, where the edit draws its text.
    std::vector<uint32_t> Reference(const std::wstring& text) const
    {
        CEdit empty;
        empty.SetFont(const_cast<CFont*>(&font));
        CBitmap bitmap;
        bitmap.CreateDIBSection(kWidth, kHeight);
        CDC dc;
        dc.CreateCompatibleDC();
        CBitmap* before = dc.SelectObject(&bitmap);
        empty.Draw(dc, CRect{0, 0, kWidth, kHeight}, false);
        dc.SelectObject(const_cast<CFont*>(&font));
        dc.SetBkMode(TRANSPARENT);
        const CSize extent = dc.GetTextExtent(text);
        dc.TextOut(2, std::max(1, (kHeight - extent.cy) / 2), text);
        dc.SelectObject(before);
        std::vector<uint32_t> pixels;
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x)
                pixels.push_back(bitmap.GetPixel(x, y));
        return pixels;
    }
    // The caret's column: the one column where the focused picture differs from the unfocused one.
    static std::vector<int32_t> ChangedColumns(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
    {
        std::vector<int32_t> columns;
        for (int32_t x = 0; x < kWidth; ++x)
            for (int32_t y = 0; y < kHeight; ++y)
                if (a[size_t(y * kWidth + x)] != b[size_t(y * kWidth + x)])
                {
                    columns.push_back(x);
                    break;
                }
        return columns;
    }
    CFont font;
};

// Walks the caret with one arrow from `from` until it stops; answers the caret's drawn column at each
// stop and checks on the way that the text is drawn as a whole, whatever the caret's place.
std::vector<int32_t> Walk(const EditFixture& f, CEdit& edit, uint32_t arrow, int32_t from)
{
    const std::vector<uint32_t> whole = f.Reference(edit.GetWindowText());
    edit.SetSel(from, from);
    std::vector<int32_t> columns;
    for (size_t step = 0; step <= edit.GetWindowText().size() + 1; ++step)
    {
        const std::vector<uint32_t> plain = f.Draw(edit, false);
        EXPECT_TRUE(plain == whole) << "the text is drawn as a whole with the caret before "
                                    << edit.GetCaret();
        const std::vector<int32_t> caret = EditFixture::ChangedColumns(plain, f.Draw(edit, true));
        EXPECT_EQ(caret.size(), 1u) << "one caret column, before " << edit.GetCaret();
        columns.push_back(caret.empty() ? -1 : caret[0]);
        if (edit.DefaultKey(arrow, false) == CEdit::KeyOutcome::nothing)
            break;
    }
    return columns;
}
} // namespace

TEST(CEditText, ArrowsWalkMixedDirectionTextInDrawnOrderWithoutRedrawingTheText)
{
    const EditFixture f;
    for (const std::wstring& text : {kMixed, kRightToLeft, std::wstring(L"plain latin")})
    {
        CEdit edit;
        edit.SetFont(const_cast<CFont*>(&f.font));
        edit.SetWindowText(text);
        // From the drawn left end, Right steps one character at a time to the drawn right end, and Left
        // comes back the same way.
        const TextLayout layout(f.font.Font(), text);
        int32_t leftmost = 0;
        for (size_t i = 0; i <= text.size(); ++i)
            if (layout.CaretX(i) < layout.CaretX(size_t(leftmost)))
                leftmost = int32_t(i);
        const std::vector<int32_t> right = Walk(f, edit, VK_RIGHT, leftmost);
        const int32_t rightEnd = edit.GetCaret();
        const std::vector<int32_t> left = Walk(f, edit, VK_LEFT, rightEnd);
        ASSERT_EQ(right.size(), text.size() + 1) << "a stop before each character and one at the end";
        EXPECT_TRUE(std::is_sorted(right.begin(), right.end()) &&
                    std::adjacent_find(right.begin(), right.end()) == right.end())
            << "Right moves the caret rightwards at every step";
        EXPECT_EQ(std::vector<int32_t>(left.rbegin(), left.rend()), right) << "Left retraces it";
        EXPECT_EQ(edit.GetCaret(), leftmost);
    }
}

TEST(CEditText, ShiftSelectsAndTheSelectionShowsWherePangoLaysItsCharacters)
{
    const EditFixture f;
    CEdit edit;
    edit.SetFont(const_cast<CFont*>(&f.font));
    edit.SetWindowText(kMixed);
    const std::vector<uint32_t> plain = f.Draw(edit, false);
    const TextLayout layout(f.font.Font(), kMixed);
    const struct
    {
        const char* what;
        int32_t from;
        std::vector<uint32_t> keys;
        int32_t start;
        int32_t end;
    } cases[] = {
        {"Shift+End from the start", 0, {VK_END}, 0, int32_t(kMixed.size())},
        {"Shift+Home from the end", int32_t(kMixed.size()), {VK_HOME}, 0, int32_t(kMixed.size())},
        // Into the Hebrew word: logically contiguous, drawn in two pieces.
        {"Shift+Right into a right-to-left word", 2, {VK_RIGHT, VK_RIGHT, VK_RIGHT}, 2, -1},
        {"Shift+Right and back", 2, {VK_RIGHT, VK_LEFT}, 2, 2},
    };
    for (const auto& c : cases)
    {
        edit.SetSel(c.from, c.from);
        for (uint32_t key : c.keys)
            EXPECT_EQ(edit.DefaultKey(key, true), CEdit::KeyOutcome::caretMoved) << c.what;
        EXPECT_EQ(edit.GetSelStart(), c.start) << c.what;
        if (c.end >= 0)
        {
            EXPECT_EQ(edit.GetSelEnd(), c.end) << c.what;
        }
        const std::vector<uint32_t> shown = f.Draw(edit, false);
        // The model: every column inside Pango's ranges has the highlight behind the text, every other
        // pixel inside the box is as the text without a selection draws it.
        const auto ranges = layout.RangesOf(size_t(edit.GetSelStart()), size_t(edit.GetSelEnd()));
        const int32_t textX = 2;
        size_t highlighted = 0;
        for (int32_t x = 1; x < kWidth - 1; ++x)
        {
            const bool inside =
                std::any_of(ranges.begin(), ranges.end(),
                            [&](const auto& r) { return x >= textX + r.first && x < textX + r.second; });
            for (int32_t y = 2; y < kHeight - 2; ++y)
            {
                const size_t i = size_t(y * kWidth + x);
                if (!inside)
                {
                    EXPECT_EQ(shown[i], plain[i]) << c.what << " at " << x << "," << y;
                }
                highlighted += shown[i] == kHighlight ? 1 : 0;
            }
        }
        if (edit.GetSelStart() == edit.GetSelEnd())
        {
            EXPECT_EQ(highlighted, 0u) << c.what;
        }
        else
        {
            EXPECT_GT(highlighted, 0u) << c.what << ": the selection shows";
        }
    }
    // Three characters crossing into the Hebrew word are drawn in two places.
    edit.SetSel(2, 5);
    EXPECT_EQ(layout.RangesOf(2, 5).size(), 2u);
    // Without Shift a selection collapses to its edge on the arrow's side.
    edit.SetSel(0, 3);
    EXPECT_EQ(edit.DefaultKey(VK_LEFT, false), CEdit::KeyOutcome::caretMoved);
    EXPECT_EQ(edit.GetSelEnd(), 0);
}

TEST(CEditText, TypingAndPastingTakeAnyScriptAndRefuseWhatNoTextHolds)
{
    CEdit edit;
    edit.SetWindowText(L"ab");
    edit.SetSel(1, 1);
    for (uint32_t c : {0x5D0u, 0x1F600u, 0x65E5u})
        EXPECT_TRUE(edit.DefaultChar(c)) << std::hex << c;
    for (uint32_t c : {0x1Fu, 0x7Fu, 0x85u, 0xD800u, 0xDFFFu, 0x110000u})
        EXPECT_FALSE(edit.DefaultChar(c)) << std::hex << c;
    EXPECT_EQ(edit.GetWindowText(), L"a\u05D0\U0001F600\u65E5b");
    EXPECT_EQ(edit.GetCaret(), 4);

    const struct
    {
        const wchar_t* pasted;
        const wchar_t* text;
        int32_t caret;
        bool changed;
    } pastes[] = {
        {L"\u05E9\u05DC\u05D5\u05DD", L"x\u05E9\u05DC\u05D5\u05DDy", 5, true},
        {L"\u041C\u0438\u0440\r\nsecond line", L"x\u041C\u0438\u0440y", 4, true}, // the first line only
        {L"a\tb\x01", L"xaby", 3, true},                                          // controls dropped
        {L"\nnothing on the first line", L"xy", 1, false},
        {L"\U0001F600", L"x\U0001F600y", 2, true},
    };
    for (const auto& p : pastes)
    {
        edit.SetWindowText(L"xy");
        edit.SetSel(1, 1);
        EXPECT_EQ(edit.Paste(p.pasted), p.changed);
        EXPECT_EQ(edit.GetWindowText(), p.text);
        EXPECT_EQ(edit.GetCaret(), p.caret);
    }
    edit.SetWindowText(L"replace me");
    edit.SetSel(0, 7);
    EXPECT_TRUE(edit.Paste(L"\u65E5\u672C"));
    EXPECT_EQ(edit.GetWindowText(), L"\u65E5\u672C me");
    EXPECT_FALSE(edit.Paste(L"\r\n")) << "an empty clipboard keeps the selection";
    EXPECT_EQ(edit.GetWindowText(), L"\u65E5\u672C me");
    edit.SetReadOnly(true);
    EXPECT_FALSE(edit.Paste(L"more"));
    EXPECT_EQ(edit.GetWindowText(), L"\u65E5\u672C me");

    const struct
    {
        uint32_t key;
        bool shift;
        bool control;
        bool paste;
    } keys[] = {{'V', false, true, true}, {VK_INSERT, true, false, true},   {'V', false, false, false},
                {'V', true, true, false}, {VK_INSERT, false, false, false}, {VK_INSERT, true, true, false}};
    for (const auto& k : keys)
        EXPECT_EQ(CEdit::IsPasteKey(k.key, k.shift, k.control), k.paste) << k.key << k.shift << k.control;
}

// With a limit in UTF-16 units, typing stops at it and a paste takes what fits (a character past the Basic
// Multilingual Plane counts two); a selection typed or pasted over gives its room back, and a text set from
// outside is shown whole.
TEST(CEditText, TypingAndPastingStopAtTheLimit)
{
    CEdit edit;
    edit.SetLimitText(6);
    edit.SetWindowText(L"abcd");
    edit.SetSel(4, 4);
    EXPECT_TRUE(edit.DefaultChar('e'));
    EXPECT_FALSE(edit.DefaultChar(0x1F600u)) << "two units, one of room";
    EXPECT_TRUE(edit.DefaultChar('f'));
    EXPECT_FALSE(edit.DefaultChar('g')) << "at the limit";
    EXPECT_EQ(edit.GetWindowText(), L"abcdef");
    EXPECT_TRUE(edit.DefaultChar(CEdit::kBackspace)) << "deleting is always possible";
    EXPECT_FALSE(edit.Paste(L"\U0001F600")) << "one unit of room";
    EXPECT_TRUE(edit.Paste(L"xyz"));
    EXPECT_EQ(edit.GetWindowText(), L"abcdex");
    edit.SetSel(0, 3);
    EXPECT_TRUE(edit.Paste(L"\U0001F600\U0001F600"));
    EXPECT_EQ(edit.GetWindowText(), L"\U0001F600dex") << "the selection's three units hold one of them";
    EXPECT_EQ(edit.GetCaret(), 1);

    edit.SetWindowText(L"longer than six");
    EXPECT_EQ(edit.GetWindowText(), L"longer than six");
    edit.SetSel(0, 0);
    EXPECT_FALSE(edit.DefaultChar('a'));
    edit.SetLimitText(0);
    EXPECT_TRUE(edit.DefaultChar('a')) << "no limit";
}

TEST(CEditText, ALongTextScrollsSoThatTheCaretStaysInTheBox)
{
    const EditFixture f;
    CEdit edit;
    edit.SetFont(const_cast<CFont*>(&f.font));
    edit.SetWindowText(
        L"a text much longer than its box is wide \u05E9\u05DC\u05D5\u05DD and more of it at the end");
    for (int32_t caret : {int32_t(edit.GetWindowText().size()), 30, 0})
    {
        edit.SetSel(caret, caret);
        const std::vector<int32_t> columns =
            EditFixture::ChangedColumns(f.Draw(edit, false), f.Draw(edit, true));
        ASSERT_EQ(columns.size(), 1u) << caret;
        EXPECT_GT(columns[0], 0) << caret;
        EXPECT_LT(columns[0], kWidth - 1) << caret;
    }
}
