/*
 * Converts between text and four-character codes, and reverses the bytes of 32-bit words.
 */
#include "core/FourCC.h"

int32_t WStringToFourCC(const std::wstring& text)
{
    // The four appended spaces keep indexes 0 to 3 valid even for an empty text. Each character
    // then keeps only its low eight bits.
    const std::wstring padded = text + L"    ";
    return MakeFourCC(static_cast<char>(padded[0]), static_cast<char>(padded[1]),
                      static_cast<char>(padded[2]), static_cast<char>(padded[3]));
}

std::wstring FourCCToWString(int32_t code)
{
    std::wstring result;
    const auto bits = static_cast<uint32_t>(code);
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const auto byte = static_cast<unsigned char>(bits >> shift);
        // Only a zero byte ends the text; padding spaces are kept, so "ab" comes back as four
        // characters.
        if (byte == 0)
        {
            break;
        }
        result.push_back(static_cast<wchar_t>(byte));
    }
    return result;
}

void SwapBytes32InPlace(uint32_t* words, size_t count)
{
    if (words == nullptr)
    {
        return;
    }
    for (size_t i = 0; i < count; ++i)
    {
        words[i] = __builtin_bswap32(words[i]);
    }
}

void SwapBytes32InPlace(int32_t* words, size_t count)
{
    if (words == nullptr)
    {
        return;
    }
    for (size_t i = 0; i < count; ++i)
    {
        words[i] = static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(words[i])));
    }
}
