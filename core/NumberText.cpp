/*
 * Converts between numbers and text with std::from_chars and std::to_chars. Floating-point parsing
 * runs in two stages: a scan copies the numeric prefix of the wide text into a narrow string, and
 * from_chars then converts that string. Integer parsing walks the wide text itself, because it has
 * to handle a base, a hex prefix and clamping. Formatting fills narrow text first, and the wide
 * variants widen it at the end. The functions share no state and need no order of calls.
 */
#include "core/NumberText.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

bool IsWhiteSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

// Returns text.size() when the text is empty or all white space, so callers must check the index
// before reading.
size_t SkipWhiteSpace(const std::wstring& text)
{
    size_t i = 0;
    while (i < text.size() && IsWhiteSpace(text[i]))
    {
        ++i;
    }
    return i;
}

namespace
{

bool IsDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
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
    size_t i = SkipWhiteSpace(text);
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
        // Leading zeros are copied but not counted: "007" gives one integer digit.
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
            // Counts only zeros ahead of the first non-zero digit of the whole number: "0.00012"
            // gives 3, "1.0002" gives 0.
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
    // A lone sign or point is no number, and neither is "inf" or "nan"; such text stays invalid
    // and converts to 0.
    if (!anyDigit)
    {
        return result;
    }
    int64_t exponent = 0;
    if (i < text.size() && (text[i] == L'e' || text[i] == L'E'))
    {
        // j looks ahead so that 'e' is copied only when an exponent digit follows: "5e+" converts
        // as 5.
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
                // Stops growing at six digits, so a long run of exponent digits cannot overflow
                // the integer. The body still receives every digit.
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
    // "123.4e5" gives 3 - 1 + 5 = 7, and "0.00012" gives -(3 + 1) + 0 = -4.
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
    // from_chars reports the same error for too large and too small and leaves value unchanged, so
    // the magnitude decides: "1e400" has 400 and gives infinity, "-1e-400" has -400 and gives
    // minus zero.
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
    // Larger than the highest digit of base 36, the largest base accepted, so such a character
    // ends the digit run in StringToInt.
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
    // The comparison is negated so that NaN also returns here.
    if (text.empty() || text[0] != '-' || !(value > -1.0))
    {
        return;
    }
    // With two decimals, -0.004 is formatted as "-0.00" and becomes "0.00", while "-0.01" keeps
    // its sign.
    if (text.find_first_not_of("0.", 1) == std::string::npos)
    {
        text.erase(0, 1);
    }
}

// Drops trailing zeros and switches to an exponent when the number needs more integer digits than
// significantDigits or is very small: with 3 digits, 999 gives "999" and 1000 gives "1e+03". The
// result is empty when the text does not fit the buffer.
std::string FormatGeneral(double value, int significantDigits)
{
    char buffer[64];
    const auto [ptr, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, significantDigits);
    return ec == std::errc() ? std::string(buffer, ptr) : std::string();
}

// decimals must not be negative, because it is cast to size_t for the buffer size; both callers
// see to that.
std::string FormatFixed(double value, int decimals)
{
    // Enough for the largest double (309 integer digits) with its decimals.
    std::string buffer(static_cast<size_t>(decimals) + 330, '\0');
    const auto [ptr, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                         std::chars_format::fixed, decimals);
    return ec == std::errc() ? std::string(buffer.data(), ptr) : std::string();
}

// Caps the requested precision, so FormatFixed allocates at most 1330 characters.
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

// Base 0 takes the base from the text's prefix; otherwise the base must be 2 to 36, or the result
// is 0. Text after the digit run is ignored.
int32_t StringToInt(const std::wstring& text, int base)
{
    if (base < 0 || base == 1 || base > 36)
    {
        return 0;
    }
    size_t i = SkipWhiteSpace(text);
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-'))
    {
        negative = text[i] == L'-';
        ++i;
    }
    // The prefix counts only when a hex digit follows it. In "0xg" the 0 is read as a number by
    // itself, and the result is 0.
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
            // The 0 is not skipped but parsed as the first octal digit, so "0" alone gives 0 and
            // "017" gives 15.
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
        // Past the limit, digits are still consumed but no longer added, so value fits 64 bits
        // however long the text is.
        if (!saturated)
        {
            value = value * base + digit;
            // One above INT32_MAX is let through because it is the magnitude of INT32_MIN:
            // "-2147483648" converts exactly, while "2147483648" is cut to INT32_MAX at the end.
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
    // The longest text, "-2147483648", has 11 characters, so the conversion cannot run out of room
    // and ec needs no check.
    char buffer[16];
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return Widen(buffer, ptr);
}

// 1234.5 gives "1.23e+03" with the default precision and "1234.5" with precision 1.
std::wstring FloatToWString(float value, int precision)
{
    std::string text =
        precision < 0 ? FormatGeneral(value, 3) : FormatFixed(value, std::min(precision, kMaxDecimals));
    DropNegativeZero(text, value);
    return Widen(text.data(), text.data() + text.size());
}

// Unlike FloatToWString, this keeps the sign of a negative zero: -0.0 gives "-0".
std::wstring DoubleToWString(double value)
{
    const std::string text = FormatGeneral(value, 6);
    return Widen(text.data(), text.data() + text.size());
}

std::string DoubleToString(double value, int significantDigits)
{
    const int digits = significantDigits < 0 ? 6 : std::min(significantDigits, kMaxDecimals);
    std::string text = FormatGeneral(value, digits);
    // With the default, 1234567 first gives "1.23457e+06" and is then written again as
    // "1234567.000000", where digits counts decimals instead of significant digits. Infinity and
    // NaN texts hold no 'e' and stay as they are.
    if (text.find('e') != std::string::npos)
    {
        text = FormatFixed(value, digits);
    }
    return text;
}

// Searches in table order and compares case-sensitively. Rows with a null name are skipped, and
// count must not exceed the table's rows.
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
