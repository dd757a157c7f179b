#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

// Free functions over wide strings: four-character codes, number <-> text, code-page conversions,
// path splitting, trimming and case. All are reentrant and keep no state. Number <-> text never
// follows the process locale: hosts set LC_NUMERIC to whatever their user prefers.
//
// wchar_t is 32 bits here, so a std::wstring holds one code point per element; the UTF-16 forms
// that reach files and chunks are made with WStringToUtf16 / Utf16ToWString.

// --- Four-character codes and bits -------------------------------------------------------------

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

// Sets or clears the mask bits; returns true when the word did not change.
template<class T>
bool SetFlagBits(T& flags, std::type_identity_t<T> mask, bool set)
{
    const T before = flags;
    if (set)
    {
        flags = static_cast<T>(flags | mask);
    }
    else
    {
        flags = static_cast<T>(flags & ~mask);
    }
    return flags == before;
}

// True for a non-zero value whose exponent bits are all zero.
bool IsDenormal(float value);

// (ms / 1000) * rate + ((ms % 1000) * rate) / 1000 in 64-bit arithmetic, exact for long times.
int64_t MillisecondsToSamples(int32_t milliseconds, int32_t sampleRate);

// (samples / rate) * 1000 + ((samples % rate) * 1000 + rate / 2) / rate.
int64_t SamplesToMilliseconds(int64_t samples, int32_t sampleRate);

// --- Numbers and text ---------------------------------------------------------------------------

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

// --- Conversions --------------------------------------------------------------------------------
// The ANSI code page is UTF-8 on this platform; code page 1252 is the real Windows-1252 table.
// Conversions never fail: a character the target lacks becomes '?'; malformed UTF-8 reads as U+FFFD
// and a lone surrogate is written to UTF-8 as U+FFFD.
// The const char* forms stop at the first zero byte; the std::string forms convert every byte.

std::wstring AnsiToWString(const char* text);
std::wstring AnsiToWString(const std::string& text);
std::wstring AnsiStringToWString(const std::string& text);
std::wstring Cp1252ToWString(const char* text);
std::wstring Cp1252ToWString(const std::string& text);
std::wstring Utf8ToWString(const char* text);
std::wstring Utf8ToWString(const std::string& text);

std::string WStringToAnsiString(const std::wstring& text);
std::string WStringToUtf8(const std::wstring& text);
std::string WStringToCp1252(const std::wstring& text);

// Fixed-size host and plug-in buffers. An empty source writes a single terminator; a text that does
// not fit is cut to n - 1 bytes (never inside a UTF-8 sequence) and terminated. Returns the number
// of bytes written before the terminator; nothing is written when n <= 0 or buffer is null.
int WStringToAnsiBuffer(const std::wstring& text, char* buffer, int n);
int WStringToCp1252Buffer(const std::wstring& text, char* buffer, int n);

// Copies at most n - 1 characters and always terminates (when n > 0).
void WStringToWCharBuffer(const std::wstring& text, wchar_t* buffer, size_t n);

// The text up to its first NUL character.
std::wstring CStringToWString(const std::wstring& text);
std::wstring WStringToCString(const std::wstring& text);

// UTF-16 for bytes on disk and on the wire. Characters past U+FFFF become surrogate pairs and pairs
// are joined again; a lone surrogate stays a single code unit of the same value both ways.
std::u16string WStringToUtf16(const std::wstring& text);
std::wstring Utf16ToWString(const char16_t* units, size_t count);
std::wstring Utf16ToWString(const std::u16string& units);

// --- Paths --------------------------------------------------------------------------------------
// Both '\' and '/' separate; stored texts keep whichever they have.

// False for an empty path; else true when the file opens for reading.
bool FileExists(const std::wstring& path);

// The text after the last separator, or the whole text.
std::wstring StripPath(const std::wstring& path);

// The text before the last '.' of the file-name part; unchanged when that part has none. The first
// character is never examined, so ".wav" is kept whole.
std::wstring StripExtension(const std::wstring& name);

// The lower-cased text after the last '.' of the file-name part, or empty.
std::wstring GetExtensionLower(const std::wstring& name);

// folder keeps its trailing separator; title has neither folder nor extension; extension is lower case.
void SplitPath(const std::wstring& path, std::wstring& folder, std::wstring& title, std::wstring& extension);

// Joins with one separator between a non-empty folder and the file: '\', or '/' when that is the
// folder's last separator. One leading separator of the file is dropped.
std::wstring CombinePathAndFile(const std::wstring& folder, const std::wstring& file);

// --- Trimming, case and replacing ---------------------------------------------------------------

std::wstring Left(const std::wstring& text, size_t n);
std::wstring Right(const std::wstring& text, size_t n);
std::wstring TrimLeft(const std::wstring& text);
std::wstring TrimRight(const std::wstring& text);
std::wstring Trim(const std::wstring& text);
std::wstring ToLower(const std::wstring& text);
std::wstring ToUpper(const std::wstring& text);

// Every occurrence, searching on after each inserted replacement. An empty find changes nothing.
std::wstring ReplaceAll(const std::wstring& text, const std::wstring& find, const std::wstring& replacement);

// Upper case at the start and after a space, lower case elsewhere.
std::wstring ToTitleCase(const std::wstring& text);
std::wstring RemoveSpaces(const std::wstring& text);
std::wstring UnderscoresToSpaces(const std::wstring& text);
std::wstring RemoveQuotesAndBackslashes(const std::wstring& text);

// Trims, drops ASCII punctuation except " ' - _ `, then turns spaces and hyphens into underscores.
std::wstring MakeIdentifier(const std::wstring& text);

// --- Diagnostics --------------------------------------------------------------------------------

// The constant's name of a DSP event type, "UnKnowen" for any other code.
std::wstring EventTypeName(int eventType);
