#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Four-character codes (message ids, plug-in ids) and the byte order of 32-bit words.

// The first character lands in the most significant byte: MakeFourCC('s','e','t','p') == 0x73657470.
constexpr int32_t MakeFourCC(char c0, char c1, char c2, char c3)
{
    const auto byte = [](char c) { return static_cast<uint32_t>(static_cast<unsigned char>(c)); };
    return static_cast<int32_t>((byte(c0) << 24) | (byte(c1) << 16) | (byte(c2) << 8) | byte(c3));
}

// The first four characters of the text (padded with spaces) packed as MakeFourCC does.
int32_t WStringToFourCC(const std::wstring& text);

// The four bytes, most significant first; the text ends at the first zero byte.
std::wstring FourCCToWString(int32_t code);

// Reverses the byte order of each of count 32-bit words in place.
void SwapBytes32InPlace(uint32_t* words, size_t count);
void SwapBytes32InPlace(int32_t* words, size_t count);
