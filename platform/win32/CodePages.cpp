/*
 * Converts text between wide strings, one code point per element, and UTF-8, code page 1252 and
 * UTF-16, and maps letter case without the process locale. The public byte functions hand a
 * pointer and length, measured first for zero-terminated text, to private decoders that work
 * through it one character at a time. The byte-buffer forms encode the whole text into a string
 * and then cut it to size. Both UTF-16 writers share one template that hands out units, so they
 * agree on surrogates. No state is kept between calls.
 */
#include "platform/win32/CodePages.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{
constexpr char32_t kReplacementChar = 0xFFFD;
constexpr char kDefaultChar = '?';

// Windows-1252 0x80-0x9F. The five bytes the code page leaves undefined map to their own value,
// as the system's converter does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

wchar_t Cp1252ByteToChar(unsigned char byte)
{
    // Outside 0x80-0x9F the code page agrees with the first 256 code points, so 0xE9 passes
    // through, while 0x80 becomes 0x20AC, the first table entry. The parameter is unsigned because
    // a signed char would make 0x80 negative and miss the range.
    if (byte >= 0x80 && byte < 0xA0)
    {
        return static_cast<wchar_t>(kCp1252High[byte - 0x80]);
    }
    return static_cast<wchar_t>(byte);
}

char CharToCp1252Byte(wchar_t c)
{
    const auto code = static_cast<uint32_t>(c);
    if (code < 0x80 || (code >= 0xA0 && code <= 0xFF))
    {
        return static_cast<char>(code);
    }
    // Searches the decoding table in reverse: 0x20AC sits at index 0 and gives 0x80. The five
    // undefined bytes survive a round trip because the table holds their own values; other codes
    // in 0x80-0x9F, such as 0x80 itself, find no entry and become '?'.
    for (int i = 0; i < 32; ++i)
    {
        if (kCp1252High[i] == code)
        {
            return static_cast<char>(0x80 + i);
        }
    }
    return kDefaultChar;
}

std::wstring DecodeUtf8(const char* bytes, size_t length)
{
    std::wstring result;
    // No sequence yields more characters than it has bytes, so this covers the whole result.
    result.reserve(length);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < length)
    {
        const unsigned char lead = p[i];
        if (lead < 0x80)
        {
            result.push_back(static_cast<wchar_t>(lead));
            ++i;
            continue;
        }
        // The lead byte sets how many continuation bytes follow, the first payload bits, and the
        // smallest code that needs this length. For E2 82 AC, extra is 2 and code goes from 0x2 to
        // 0x82 to 0x20AC.
        int extra = 0;
        char32_t code = 0;
        char32_t minimum = 0;
        if ((lead & 0xE0) == 0xC0)
        {
            extra = 1;
            code = lead & 0x1F;
            minimum = 0x80;
        }
        else if ((lead & 0xF0) == 0xE0)
        {
            extra = 2;
            code = lead & 0x0F;
            minimum = 0x800;
        }
        else if ((lead & 0xF8) == 0xF0)
        {
            extra = 3;
            code = lead & 0x07;
            minimum = 0x10000;
        }
        else
        {
            // A stray continuation byte, or a lead of 0xF8 and above, is replaced on its own.
            result.push_back(static_cast<wchar_t>(kReplacementChar));
            ++i;
            continue;
        }
        // A malformed sequence consumes only the bytes that belong to it; the next byte starts afresh.
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < extra; ++k, ++j)
        {
            // On a mismatch j stays on the offending byte: E2 82 41 gives one U+FFFD and then 'A'.
            if (j >= length || (p[j] & 0xC0) != 0x80)
            {
                ok = false;
                break;
            }
            code = (code << 6) | (p[j] & 0x3F);
        }
        // Bytes of the right shape can still be refused: C0 80 decodes to 0, below the minimum of
        // 0x80, and gives one U+FFFD for both bytes. Without the minimum, one character could be
        // spelled in several ways.
        if (!ok || code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        {
            result.push_back(static_cast<wchar_t>(kReplacementChar));
            i = j;
            continue;
        }
        result.push_back(static_cast<wchar_t>(code));
        i = j;
    }
    return result;
}

void AppendUtf8(std::string& out, uint32_t code)
{
    // A lone surrogate has no UTF-8 form; hosts would choke on its 3-byte encoding.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    {
        code = kReplacementChar;
    }
    // The top bits go into the lead byte and six bits into each byte after it: 0x20AC gives E2 82
    // AC.
    if (code < 0x80)
    {
        out.push_back(static_cast<char>(code));
    }
    else if (code < 0x800)
    {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
    else if (code < 0x10000)
    {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
    else
    {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

std::wstring DecodeCp1252(const char* bytes, size_t length)
{
    std::wstring result;
    result.reserve(length);
    for (size_t i = 0; i < length; ++i)
    {
        result.push_back(Cp1252ByteToChar(static_cast<unsigned char>(bytes[i])));
    }
    return result;
}

// Writes as much of encoded as fits in n bytes with a terminator, never splitting a UTF-8 sequence.
int CopyToBuffer(const std::string& encoded, char* buffer, int n, bool utf8)
{
    if (buffer == nullptr || n <= 0)
    {
        return 0;
    }
    size_t count = encoded.size();
    // One byte is kept for the terminator. encoded[count] is the first byte left out; while it is
    // a continuation byte, the cut lies inside a sequence and moves back. Bytes 61 E2 82 AC with n
    // = 3 start at count 2, see 82, step to 1, see E2 and stop, leaving just 61.
    if (count > static_cast<size_t>(n - 1))
    {
        count = static_cast<size_t>(n - 1);
        while (utf8 && count > 0 && count < encoded.size() &&
               (static_cast<unsigned char>(encoded[count]) & 0xC0) == 0x80)
        {
            --count;
        }
    }
    if (count > 0)
    {
        std::memcpy(buffer, encoded.data(), count);
    }
    buffer[count] = '\0';
    return static_cast<int>(count);
}
} // namespace

std::wstring AnsiToWString(const char* text)
{
    return Utf8ToWString(text);
}

std::wstring AnsiToWString(const std::string& text)
{
    return Utf8ToWString(text);
}

std::wstring AnsiStringToWString(const std::string& text)
{
    return Utf8ToWString(text);
}

std::wstring Cp1252ToWString(const char* text)
{
    if (text == nullptr)
    {
        return {};
    }
    return DecodeCp1252(text, std::strlen(text));
}

std::wstring Cp1252ToWString(const std::string& text)
{
    return DecodeCp1252(text.data(), text.size());
}

std::wstring Utf8ToWString(const char* text)
{
    if (text == nullptr)
    {
        return {};
    }
    return DecodeUtf8(text, std::strlen(text));
}

std::wstring Utf8ToWString(const std::string& text)
{
    return DecodeUtf8(text.data(), text.size());
}

std::string WStringToAnsiString(const std::wstring& text)
{
    return WStringToUtf8(text);
}

std::string WStringToUtf8(const std::wstring& text)
{
    std::string result;
    result.reserve(text.size());
    for (wchar_t c : text)
    {
        AppendUtf8(result, static_cast<uint32_t>(c));
    }
    return result;
}

std::string WStringToCp1252(const std::wstring& text)
{
    std::string result;
    result.reserve(text.size());
    for (wchar_t c : text)
    {
        result.push_back(CharToCp1252Byte(c));
    }
    return result;
}

int WStringToAnsiBuffer(const std::wstring& text, char* buffer, int n)
{
    return CopyToBuffer(WStringToAnsiString(text), buffer, n, true);
}

int WStringToCp1252Buffer(const std::wstring& text, char* buffer, int n)
{
    // Each character is one byte here, so the cut may fall anywhere.
    return CopyToBuffer(WStringToCp1252(text), buffer, n, false);
}

void WStringToWCharBuffer(const std::wstring& text, wchar_t* buffer, size_t n)
{
    if (buffer == nullptr || n == 0)
    {
        return;
    }
    const size_t count = std::min(text.size(), n - 1);
    if (count > 0)
    {
        std::wmemcpy(buffer, text.data(), count);
    }
    buffer[count] = L'\0';
}

std::wstring CStringToWString(const std::wstring& text)
{
    return std::wstring(text.c_str());
}

std::wstring WStringToCString(const std::wstring& text)
{
    return std::wstring(text.c_str());
}

namespace
{
// Calls put with each UTF-16 unit of the text.
template<typename Put>
void EncodeUtf16(const std::wstring& text, Put put)
{
    for (wchar_t c : text)
    {
        auto code = static_cast<uint32_t>(c);
        if (code > 0x10FFFF)
        {
            code = kReplacementChar;
        }
        if (code >= 0x10000)
        {
            // 0x1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower
            // ten, 0x200, give 0xDE00.
            code -= 0x10000;
            put(static_cast<char16_t>(0xD800 + (code >> 10)));
            put(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        }
        else
        {
            put(static_cast<char16_t>(code));
        }
    }
}
} // namespace

std::u16string WStringToUtf16(const std::wstring& text)
{
    std::u16string result;
    result.reserve(text.size());
    EncodeUtf16(text, [&result](char16_t unit) { result.push_back(unit); });
    return result;
}

size_t WStringToUtf16(const std::wstring& text, char16_t* out, size_t capacity)
{
    size_t count = 0;
    EncodeUtf16(text,
                [&](char16_t unit)
                {
                    // Counting goes on after out is full, so a result above capacity tells the
                    // room needed and means that only the first capacity units were stored. With
                    // capacity 0 nothing is written and out may be null.
                    if (count < capacity)
                    {
                        out[count] = unit;
                    }
                    ++count;
                });
    return count;
}

void AssignUtf16(std::wstring& text, const char16_t* units, size_t count)
{
    text.clear();
    if (units == nullptr)
    {
        return;
    }
    for (size_t i = 0; i < count; ++i)
    {
        const char16_t unit = units[i];
        // A high surrogate joins only with a low one right after it, and i + 1 < count keeps the
        // look-ahead inside the input. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, and the
        // extra ++i then steps over the low half.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF)
        {
            const char32_t code =
                0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            text.push_back(static_cast<wchar_t>(code));
            ++i;
        }
        else
        {
            text.push_back(static_cast<wchar_t>(unit));
        }
    }
}

std::wstring Utf16ToWString(const char16_t* units, size_t count)
{
    std::wstring result;
    if (units != nullptr)
    {
        result.reserve(count);
    }
    AssignUtf16(result, units, count);
    return result;
}

std::wstring Utf16ToWString(const std::u16string& units)
{
    return Utf16ToWString(units.data(), units.size());
}

// --- Case ---------------------------------------------------------------------------------------
// Case mapping that does not depend on the process locale: ASCII, Latin-1, Latin Extended-A,
// basic Greek and Cyrillic, which covers the names that reach the lookups that ignore case.

wchar_t LowerChar(wchar_t c)
{
    const auto u = static_cast<uint32_t>(c);
    if (u < 0x80)
    {
        return (u >= 'A' && u <= 'Z') ? static_cast<wchar_t>(u + 32) : c;
    }
    // In these blocks a capital sits 0x20 below its small letter. The exceptions are codes without
    // a case pair: 0xD7 is the multiplication sign and 0x3A2 is unassigned.
    if ((u >= 0xC0 && u <= 0xDE && u != 0xD7) || (u >= 0x391 && u <= 0x3AB && u != 0x3A2) ||
        (u >= 0x410 && u <= 0x42F))
    {
        return static_cast<wchar_t>(u + 0x20);
    }
    if (u >= 0x400 && u <= 0x40F)
    {
        return static_cast<wchar_t>(u + 0x50);
    }
    if (u == 0x178)
    {
        return static_cast<wchar_t>(0xFF);
    }
    if ((u >= 0x100 && u <= 0x12F) || (u >= 0x132 && u <= 0x137) || (u >= 0x14A && u <= 0x177))
    {
        return static_cast<wchar_t>(u | 1);
    }
    // Here the parity is the other way round: the odd code is the capital, so 0x139 becomes 0x13A.
    if ((u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E))
    {
        return (u & 1) ? static_cast<wchar_t>(u + 1) : c;
    }
    return c;
}

wchar_t UpperChar(wchar_t c)
{
    const auto u = static_cast<uint32_t>(c);
    if (u < 0x80)
    {
        return (u >= 'a' && u <= 'z') ? static_cast<wchar_t>(u - 32) : c;
    }
    if ((u >= 0xE0 && u <= 0xFE && u != 0xF7) || (u >= 0x3B1 && u <= 0x3CB && u != 0x3C2) ||
        (u >= 0x430 && u <= 0x44F))
    {
        return static_cast<wchar_t>(u - 0x20);
    }
    // Final sigma shares its capital with the ordinary small sigma. LowerChar turns 0x3A3 into
    // 0x3C3, so upper and then lower does not bring 0x3C2 back.
    if (u == 0x3C2)
    {
        return static_cast<wchar_t>(0x3A3);
    }
    if (u >= 0x450 && u <= 0x45F)
    {
        return static_cast<wchar_t>(u - 0x50);
    }
    if (u == 0xFF)
    {
        return static_cast<wchar_t>(0x178);
    }
    if ((u >= 0x100 && u <= 0x12F) || (u >= 0x132 && u <= 0x137) || (u >= 0x14A && u <= 0x177))
    {
        return static_cast<wchar_t>(u & ~1u);
    }
    if ((u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E))
    {
        return (u & 1) ? c : static_cast<wchar_t>(u - 1);
    }
    return c;
}

std::wstring ToLower(const std::wstring& text)
{
    std::wstring result = text;
    for (wchar_t& c : result)
    {
        c = LowerChar(c);
    }
    return result;
}

std::wstring ToUpper(const std::wstring& text)
{
    std::wstring result = text;
    for (wchar_t& c : result)
    {
        c = UpperChar(c);
    }
    return result;
}
