#include "core/WireText.h"

#include "platform/win32/MessageBox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<uint8_t> Utf16Bytes(const std::u16string& text)
{
    std::vector<uint8_t> bytes;
    for (char16_t unit : text)
    {
        bytes.push_back(uint8_t(unit));
        bytes.push_back(uint8_t(unit >> 8));
    }
    return bytes;
}
} // namespace

// Reading into a text's room: characters past its capacity are dropped whole (a pair is one character),
// and the string never grows.
TEST(WireText, AssigningWithinCapacityKeepsWholeCharactersAndNeverGrows)
{
    struct Row
    {
        std::u16string units;
        size_t room;
        std::wstring expected;
        bool whole;
    };
    const std::u16string pair = u"\xD83D\xDE00"; // one character beyond the basic plane
    const Row rows[] = {
        {u"abc", 8, L"abc", true},
        {std::u16string(20, u'x'), 16, std::wstring(16, L'x'), false},
        {std::u16string(15, u'x') + pair, 16, std::wstring(15, L'x') + L"\U0001F600", true},
        {std::u16string(16, u'x') + pair, 16, std::wstring(16, L'x'), false},
        {u"a\xD800" u"b", 8, L"a\xD800" L"b", true}, // a lone high half passes as itself
    };
    for (const Row& row : rows)
    {
        std::wstring text;
        text.reserve(row.room);
        ASSERT_EQ(text.capacity(), row.room);
        EXPECT_EQ(AssignUtf16WithinCapacity(text, row.units.data(), row.units.size()), row.whole);
        EXPECT_EQ(text, row.expected);
        EXPECT_EQ(text.capacity(), row.room);
    }
}

// A value past the longest text a wire carries is cut to its first characters (never half a pair), with
// one message; shorter values pass untouched and silently.
TEST(WireText, ATextPastTheLongestIsCutWithAMessage)
{
    MessageBoxSink::Clear();
    std::vector<uint8_t> cut;
    const std::vector<uint8_t> fits = Utf16Bytes(std::u16string(kMaxWireTextLength, u'a'));
    EXPECT_FALSE(CutWireText(fits.data(), int32_t(fits.size()), cut));
    EXPECT_EQ(MessageBoxSink::Count(), 0u);

    const std::u16string pairs = std::u16string(kMaxWireTextLength - 1, u'a') + u"\xD83D\xDE00\xD83D\xDE00";
    const std::vector<uint8_t> longer = Utf16Bytes(pairs);
    ASSERT_TRUE(CutWireText(longer.data(), int32_t(longer.size()), cut));
    EXPECT_EQ(cut, Utf16Bytes(pairs.substr(0, kMaxWireTextLength + 1))); // the last character is a pair
    EXPECT_EQ(MessageBoxSink::Count(), 1u);
    MessageBoxSink::Clear();
}
