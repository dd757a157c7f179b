#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Number <-> text. Never follows the process locale: hosts set LC_NUMERIC to whatever their user
// prefers.

// White space as the C locale has it, and the index of the first other character.
bool IsWhiteSpace(wchar_t c);
size_t SkipWhiteSpace(const std::wstring& text);

// Leading white space is skipped, then the longest prefix "sign digits . digits exponent" is
// converted; 0 when there is none.
double StringToDouble(const std::wstring& text);
float StringToFloat(const std::wstring& text);

// Leading white space, an optional sign, then the longest run of digits of the base; 0 when none.
int32_t StringToInt(const std::wstring& text, int base = 10);

std::wstring IntToWString(int32_t value);

// precision < 0: general notation with 3 significant digits; otherwise fixed with that many
// decimals. A small negative value that rounds to zero never shows as "-0.00".
std::wstring FloatToWString(float value, int precision = -1);

// General notation with 6 significant digits (a C++ stream's default).
std::wstring DoubleToWString(double value);

// Narrow text with the given significant digits (6 when negative); fixed notation with that many
// decimals when the general form would use an exponent.
std::string DoubleToString(double value, int significantDigits = -1);

struct NamedValue
{
    const wchar_t* name;
    int32_t value;
};

// The value of the first row whose name equals the text exactly; the default when the text is
// empty or no row matches.
int32_t FindNamedValue(const std::wstring& text, const NamedValue* table, size_t count, int32_t defaultValue);
