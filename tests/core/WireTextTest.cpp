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

// A value past the longest text a wire carries is cut to its first characters (never half a pair), with
// one message; shorter values pass untouched and silently.
TEST(WireText, ATextPastTheLongestIsCutWithAMessage)
{
    MessageBoxSink::Clear();
    std::vector<uint8_t> cut;
    const std::vector<uint8_t> fits = Utf16Bytes(std::u16string(kMaxWireTextLength, u'a'));
    EXPECT_FALSE(CutWireText(fits.data(), int32_t(fits.size()), cut));
    EXPECT_EQ(MessageBoxSink::Count(), 0u);

    // The limit falls inside a pair: the pair goes whole.
    const std::u16string pairs = std::u16string(kMaxWireTextLength - 1, u'a') + u"\xD83D\xDE00\xD83D\xDE00";
    const std::vector<uint8_t> longer = Utf16Bytes(pairs);
    ASSERT_TRUE(CutWireText(longer.data(), int32_t(longer.size()), cut));
    EXPECT_EQ(cut, Utf16Bytes(pairs.substr(0, kMaxWireTextLength - 1)));
    EXPECT_EQ(MessageBoxSink::Count(), 1u);

    const std::vector<uint8_t> oneMore = Utf16Bytes(std::u16string(kMaxWireTextLength + 1, u'b'));
    ASSERT_TRUE(CutWireText(oneMore.data(), int32_t(oneMore.size()), cut));
    EXPECT_EQ(cut, Utf16Bytes(std::u16string(kMaxWireTextLength, u'b')));
    EXPECT_EQ(MessageBoxSink::Count(), 2u);
    MessageBoxSink::Clear();
}
