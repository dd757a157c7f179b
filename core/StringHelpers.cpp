#include "core/StringHelpers.h"

#include "platform/win32/FileSystem.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cstring>
#include <cwchar>
#include <limits>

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
            result.push_back(static_cast<wchar_t>(kReplacementChar));
            ++i;
            continue;
        }
        // A malformed sequence consumes only the bytes that belong to it; the next byte starts afresh.
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < extra; ++k, ++j)
        {
            if (j >= length || (p[j] & 0xC0) != 0x80)
            {
                ok = false;
                break;
            }
            code = (code << 6) | (p[j] & 0x3F);
        }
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

std::u16string WStringToUtf16(const std::wstring& text)
{
    std::u16string result;
    result.reserve(text.size());
    for (wchar_t c : text)
    {
        auto code = static_cast<uint32_t>(c);
        if (code > 0x10FFFF)
        {
            code = kReplacementChar;
        }
        if (code >= 0x10000)
        {
            code -= 0x10000;
            result.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            result.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        }
        else
        {
            result.push_back(static_cast<char16_t>(code));
        }
    }
    return result;
}

std::wstring Utf16ToWString(const char16_t* units, size_t count)
{
    std::wstring result;
    if (units == nullptr)
    {
        return result;
    }
    result.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        const char16_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF)
        {
            const char32_t code =
                0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            result.push_back(static_cast<wchar_t>(code));
            ++i;
        }
        else
        {
            result.push_back(static_cast<wchar_t>(unit));
        }
    }
    return result;
}

std::wstring Utf16ToWString(const std::u16string& units)
{
    return Utf16ToWString(units.data(), units.size());
}

// --- Four-character codes and bits -------------------------------------------------------------

int32_t WStringToFourCC(const std::wstring& text)
{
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

bool IsDenormal(float value)
{
    const auto bits = std::bit_cast<uint32_t>(value);
    return (bits & 0x7F800000u) == 0 && (bits & 0x007FFFFFu) != 0;
}

int64_t MillisecondsToSamples(int32_t milliseconds, int32_t sampleRate)
{
    const int64_t ms = milliseconds;
    const int64_t rate = sampleRate;
    return (ms / 1000) * rate + ((ms % 1000) * rate) / 1000;
}

int64_t SamplesToMilliseconds(int64_t samples, int32_t sampleRate)
{
    if (sampleRate <= 0)
    {
        return 0;
    }
    const int64_t rate = sampleRate;
    return (samples / rate) * 1000 + ((samples % rate) * 1000 + rate / 2) / rate;
}

// --- Numbers and text ---------------------------------------------------------------------------

namespace
{
bool IsWhite(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

bool IsDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

size_t SkipWhite(const std::wstring& text)
{
    size_t i = 0;
    while (i < text.size() && IsWhite(text[i]))
    {
        ++i;
    }
    return i;
}

struct NumberPrefix
{
    std::string text; // without a '+' sign, ready for from_chars
    bool negative = false;
    bool valid = false;
    int64_t magnitude = 0; // decimal exponent of the leading digit, to tell overflow from underflow
};

// The longest prefix "sign digits . digits exponent" after leading white space.
NumberPrefix ScanNumber(const std::wstring& text)
{
    NumberPrefix result;
    size_t i = SkipWhite(text);
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-'))
    {
        result.negative = text[i] == L'-';
        ++i;
    }
    std::string body;
    int64_t integerDigits = 0;
    int64_t leadingFractionZeros = 0;
    bool nonZeroSeen = false;
    bool anyDigit = false;
    while (i < text.size() && IsDigit(text[i]))
    {
        if (text[i] != L'0' || nonZeroSeen)
        {
            nonZeroSeen = true;
            ++integerDigits;
        }
        body.push_back(static_cast<char>(text[i]));
        anyDigit = true;
        ++i;
    }
    if (i < text.size() && text[i] == L'.')
    {
        body.push_back('.');
        ++i;
        while (i < text.size() && IsDigit(text[i]))
        {
            if (!nonZeroSeen)
            {
                if (text[i] == L'0')
                {
                    ++leadingFractionZeros;
                }
                else
                {
                    nonZeroSeen = true;
                }
            }
            body.push_back(static_cast<char>(text[i]));
            anyDigit = true;
            ++i;
        }
    }
    if (!anyDigit)
    {
        return result;
    }
    int64_t exponent = 0;
    if (i < text.size() && (text[i] == L'e' || text[i] == L'E'))
    {
        size_t j = i + 1;
        bool negativeExponent = false;
        if (j < text.size() && (text[j] == L'+' || text[j] == L'-'))
        {
            negativeExponent = text[j] == L'-';
            ++j;
        }
        if (j < text.size() && IsDigit(text[j]))
        {
            body.push_back('e');
            if (negativeExponent)
            {
                body.push_back('-');
            }
            while (j < text.size() && IsDigit(text[j]))
            {
                body.push_back(static_cast<char>(text[j]));
                if (exponent < 100000)
                {
                    exponent = exponent * 10 + (text[j] - L'0');
                }
                ++j;
            }
            if (negativeExponent)
            {
                exponent = -exponent;
            }
        }
    }
    result.magnitude = (integerDigits > 0 ? integerDigits - 1 : -(leadingFractionZeros + 1)) + exponent;
    result.text = (result.negative ? "-" : "") + body;
    result.valid = true;
    return result;
}

template<class T>
T ParseFloating(const std::wstring& text)
{
    const NumberPrefix number = ScanNumber(text);
    if (!number.valid)
    {
        return T(0);
    }
    T value = T(0);
    const char* first = number.text.data();
    const auto [ptr, ec] = std::from_chars(first, first + number.text.size(), value);
    (void)ptr;
    if (ec == std::errc::result_out_of_range)
    {
        // As the C library does: overflow gives a signed huge value, underflow a signed zero.
        const T big = number.magnitude > 0 ? std::numeric_limits<T>::infinity() : T(0);
        return number.negative ? -big : big;
    }
    if (ec != std::errc())
    {
        return T(0);
    }
    return value;
}

int DigitValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
    {
        return c - L'0';
    }
    if (c >= L'a' && c <= L'z')
    {
        return c - L'a' + 10;
    }
    if (c >= L'A' && c <= L'Z')
    {
        return c - L'A' + 10;
    }
    return 99;
}

std::wstring Widen(const char* first, const char* last)
{
    return std::wstring(first, last);
}

// A minus sign before a text made only of zeros and a decimal point is dropped when the value is
// above -1, so that a small negative value never shows as minus zero.
void DropNegativeZero(std::string& text, double value)
{
    if (text.empty() || text[0] != '-' || !(value > -1.0))
    {
        return;
    }
    if (text.find_first_not_of("0.", 1) == std::string::npos)
    {
        text.erase(0, 1);
    }
}

std::string FormatGeneral(double value, int significantDigits)
{
    char buffer[64];
    const auto [ptr, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, significantDigits);
    return ec == std::errc() ? std::string(buffer, ptr) : std::string();
}

std::string FormatFixed(double value, int decimals)
{
    // Enough for the largest double (309 integer digits) with its decimals.
    std::string buffer(static_cast<size_t>(decimals) + 330, '\0');
    const auto [ptr, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                         std::chars_format::fixed, decimals);
    return ec == std::errc() ? std::string(buffer.data(), ptr) : std::string();
}

constexpr int kMaxDecimals = 1000;
} // namespace

double StringToDouble(const std::wstring& text)
{
    return ParseFloating<double>(text);
}

float StringToFloat(const std::wstring& text)
{
    return ParseFloating<float>(text);
}

int32_t StringToInt(const std::wstring& text, int base)
{
    if (base < 0 || base == 1 || base > 36)
    {
        return 0;
    }
    size_t i = SkipWhite(text);
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-'))
    {
        negative = text[i] == L'-';
        ++i;
    }
    const auto hexPrefixAt = [&](size_t at)
    {
        return at + 2 < text.size() && text[at] == L'0' && (text[at + 1] == L'x' || text[at + 1] == L'X') &&
               DigitValue(text[at + 2]) < 16;
    };
    if (base == 0)
    {
        if (hexPrefixAt(i))
        {
            base = 16;
            i += 2;
        }
        else if (i < text.size() && text[i] == L'0')
        {
            base = 8;
        }
        else
        {
            base = 10;
        }
    }
    else if (base == 16 && hexPrefixAt(i))
    {
        i += 2;
    }
    // Accumulate as a negative number so that INT32_MIN parses; out-of-range text is held at the limit.
    int64_t value = 0;
    bool saturated = false;
    for (; i < text.size(); ++i)
    {
        const int digit = DigitValue(text[i]);
        if (digit >= base)
        {
            break;
        }
        if (!saturated)
        {
            value = value * base + digit;
            if (value > int64_t{INT32_MAX} + 1)
            {
                saturated = true;
            }
        }
    }
    if (negative)
    {
        return saturated ? INT32_MIN : static_cast<int32_t>(std::max(-value, int64_t{INT32_MIN}));
    }
    return saturated || value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

std::wstring IntToWString(int32_t value)
{
    char buffer[16];
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return Widen(buffer, ptr);
}

std::wstring FloatToWString(float value, int precision)
{
    std::string text =
        precision < 0 ? FormatGeneral(value, 3) : FormatFixed(value, std::min(precision, kMaxDecimals));
    DropNegativeZero(text, value);
    return Widen(text.data(), text.data() + text.size());
}

std::wstring DoubleToWString(double value)
{
    const std::string text = FormatGeneral(value, 6);
    return Widen(text.data(), text.data() + text.size());
}

std::string DoubleToString(double value, int significantDigits)
{
    const int digits = significantDigits < 0 ? 6 : std::min(significantDigits, kMaxDecimals);
    std::string text = FormatGeneral(value, digits);
    if (text.find('e') != std::string::npos)
    {
        text = FormatFixed(value, digits);
    }
    return text;
}

int32_t FindNamedValue(const std::wstring& text, const NamedValue* table, size_t count, int32_t defaultValue)
{
    if (text.empty() || table == nullptr)
    {
        return defaultValue;
    }
    for (size_t i = 0; i < count; ++i)
    {
        if (table[i].name != nullptr && text == table[i].name)
        {
            return table[i].value;
        }
    }
    return defaultValue;
}

// --- Paths --------------------------------------------------------------------------------------

namespace
{
bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// Index of the '.' that starts the extension, or npos. The first character is never examined.
size_t ExtensionDot(const std::wstring& name)
{
    for (size_t i = name.size(); i-- > 1;)
    {
        if (IsSeparator(name[i]))
        {
            return std::wstring::npos;
        }
        if (name[i] == L'.')
        {
            return i;
        }
    }
    return std::wstring::npos;
}
} // namespace

bool FileExists(const std::wstring& path)
{
    return !path.empty() && FileIsReadable(path);
}

std::wstring StripPath(const std::wstring& path)
{
    const size_t last = path.find_last_of(L"\\/");
    return last == std::wstring::npos ? path : path.substr(last + 1);
}

std::wstring StripExtension(const std::wstring& name)
{
    const size_t dot = ExtensionDot(name);
    return dot == std::wstring::npos ? name : name.substr(0, dot);
}

std::wstring GetExtensionLower(const std::wstring& name)
{
    const std::wstring lower = ToLower(name);
    const size_t dot = ExtensionDot(lower);
    return dot == std::wstring::npos ? std::wstring() : lower.substr(dot + 1);
}

void SplitPath(const std::wstring& path, std::wstring& folder, std::wstring& title, std::wstring& extension)
{
    extension = GetExtensionLower(path);
    const std::wstring withoutExtension = StripExtension(path);
    title = StripPath(withoutExtension);
    folder = path.substr(0, withoutExtension.size() - title.size());
}

std::wstring CombinePathAndFile(const std::wstring& folder, const std::wstring& file)
{
    std::wstring result = folder;
    if (!result.empty() && !IsSeparator(result.back()))
    {
        // Keep the folder's own style: a folder written with '/' goes on with '/'.
        const size_t last = result.find_last_of(L"\\/");
        result.push_back(last != std::wstring::npos && result[last] == L'/' ? L'/' : L'\\');
    }
    if (!file.empty() && IsSeparator(file.front()))
    {
        result.append(file, 1);
    }
    else
    {
        result.append(file);
    }
    return result;
}

// --- Trimming, case and replacing ---------------------------------------------------------------

namespace
{
// Case mapping that does not depend on the process locale: ASCII, Latin-1, Latin Extended-A,
// basic Greek and Cyrillic, which covers the names that reach the lookups that ignore case.
wchar_t LowerChar(wchar_t c)
{
    const auto u = static_cast<uint32_t>(c);
    if (u < 0x80)
    {
        return (u >= 'A' && u <= 'Z') ? static_cast<wchar_t>(u + 32) : c;
    }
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

bool IsAsciiPunctuation(wchar_t c)
{
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}
} // namespace

std::wstring Left(const std::wstring& text, size_t n)
{
    return text.substr(0, std::min(n, text.size()));
}

std::wstring Right(const std::wstring& text, size_t n)
{
    const size_t count = std::min(n, text.size());
    return text.substr(text.size() - count);
}

std::wstring TrimLeft(const std::wstring& text)
{
    return text.substr(SkipWhite(text));
}

std::wstring TrimRight(const std::wstring& text)
{
    size_t end = text.size();
    while (end > 0 && IsWhite(text[end - 1]))
    {
        --end;
    }
    return text.substr(0, end);
}

std::wstring Trim(const std::wstring& text)
{
    return TrimRight(TrimLeft(text));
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

std::wstring ReplaceAll(const std::wstring& text, const std::wstring& find, const std::wstring& replacement)
{
    if (find.empty())
    {
        return text;
    }
    std::wstring result;
    result.reserve(text.size());
    size_t from = 0;
    for (size_t at = text.find(find); at != std::wstring::npos; at = text.find(find, from))
    {
        result.append(text, from, at - from);
        result.append(replacement);
        from = at + find.size();
    }
    result.append(text, from);
    return result;
}

std::wstring ToTitleCase(const std::wstring& text)
{
    std::wstring result = text;
    bool startOfWord = true;
    for (wchar_t& c : result)
    {
        c = startOfWord ? UpperChar(c) : LowerChar(c);
        startOfWord = c == L' ';
    }
    return result;
}

std::wstring RemoveSpaces(const std::wstring& text)
{
    std::wstring result;
    for (wchar_t c : text)
    {
        if (c != L' ')
        {
            result.push_back(c);
        }
    }
    return result;
}

std::wstring UnderscoresToSpaces(const std::wstring& text)
{
    std::wstring result = text;
    std::replace(result.begin(), result.end(), L'_', L' ');
    return result;
}

std::wstring RemoveQuotesAndBackslashes(const std::wstring& text)
{
    std::wstring result;
    for (wchar_t c : text)
    {
        if (c != L'"' && c != L'\\')
        {
            result.push_back(c);
        }
    }
    return result;
}

std::wstring MakeIdentifier(const std::wstring& text)
{
    std::wstring result;
    for (wchar_t c : Trim(text))
    {
        if (IsAsciiPunctuation(c) && c != L'"' && c != L'\'' && c != L'-' && c != L'_' && c != L'`')
        {
            continue;
        }
        result.push_back(c == L' ' || c == L'-' ? L'_' : c);
    }
    return result;
}

// --- Diagnostics --------------------------------------------------------------------------------

std::wstring EventTypeName(int eventType)
{
    switch (eventType)
    {
        case 1:
            return L"UET_SUSPEND";
        case 4:
            return L"UET_IO_FUNC";
        case 5:
            return L"UET_UI_NOTIFY";
        case 6:
            return L"UET_PROG_CHANGE";
        case 23:
            return L"UET_DEACTIVATE_VOICE";
        case 100:
            return L"UET_EVENT_SETPIN";
        case 101:
            return L"UET_EVENT_STREAMING_START";
        case 102:
            return L"UET_EVENT_STREAMING_STOP";
        case 103:
            return L"UET_EVENT_MIDI";
        default:
            return L"UnKnowen";
    }
}
