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

// A wire carries at most the longest text's units of a value, never half a pair; a stored value past it is
// told once each time it is stored, shorter ones pass silently.
TEST(WireText, AWireCarriesTheBeginningOfATextPastTheLongestAndTheUserIsTold)
{
    MessageBoxSink::Clear();
    const std::vector<uint8_t> fits = Utf16Bytes(std::u16string(kMaxWireTextLength, u'a'));
    EXPECT_EQ(WireTextBytes(fits.data(), fits.size()), fits.size());
    EXPECT_FALSE(TellLongWireText(fits.data(), int32_t(fits.size())));
    EXPECT_EQ(MessageBoxSink::Count(), 0u);

    // The limit falls inside a pair: the pair goes whole.
    const std::u16string pairs = std::u16string(kMaxWireTextLength - 1, u'a') + u"\xD83D\xDE00\xD83D\xDE00";
    const std::vector<uint8_t> longer = Utf16Bytes(pairs);
    EXPECT_EQ(WireTextBytes(longer.data(), longer.size()), 2 * (kMaxWireTextLength - 1));
    EXPECT_TRUE(TellLongWireText(longer.data(), int32_t(longer.size())));
    ASSERT_EQ(MessageBoxSink::Count(), 1u);
    EXPECT_NE(MessageBoxSink::Messages()[0].text.find(L"A text of 4097 characters"), std::wstring::npos);

    const std::vector<uint8_t> oneMore = Utf16Bytes(std::u16string(kMaxWireTextLength + 1, u'b'));
    EXPECT_EQ(WireTextBytes(oneMore.data(), oneMore.size()), 2 * kMaxWireTextLength);
    EXPECT_TRUE(TellLongWireText(oneMore.data(), int32_t(oneMore.size())));
    EXPECT_EQ(MessageBoxSink::Count(), 2u);
    MessageBoxSink::Clear();
}
