/*
 * Moves values between three forms: typed value, text and byte image. Integer text goes through
 * one scanner, ReadDecimal, and short and bool are derived from its int32 result; floating-point
 * text goes through StringToDouble, with narrow text widened first. Fixed-size images are plain
 * memory copies, while strings are encoded to UTF-16 code units. The overloads near the end give
 * the typed templates one name per operation and forward to these helpers. The last two functions
 * map parameter field numbers to a datatype and a size.
 */
#include "core/TypedValue.h"

#include "core/StringHelpers.h"

#include <bit>
#include <climits>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "byte images are copied as little-endian memory");

namespace
{
// A fixed set that does not depend on the locale, and that takes a negative char without the
// undefined behaviour of the C library's isspace.
template<typename CharT>
bool IsSpace(CharT c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// strtol's rules in base 10 with a 32-bit long: white space, sign, digits; saturates at the limits.
// Answers the characters taken, 0 when there were no digits.
template<typename CharT>
size_t ReadDecimal(std::basic_string_view<CharT> text, int32_t& value)
{
    // Set before scanning, so that text without digits leaves 0 and not the caller's old value.
    value = 0;
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i]))
    {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    {
        negative = text[i] == '-';
        ++i;
    }
    const size_t digitsStart = i;
    // Magnitude kept below 2^32 so the saturation test never overflows.
    int64_t magnitude = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
    {
        // Tested before the multiplication, so the magnitude can grow to at most 42949672959 and
        // then stays put. By then it is beyond both int32 limits, so the clamping below still
        // picks the right one.
        if (magnitude <= INT64_C(0xFFFFFFFF))
        {
            magnitude = magnitude * 10 + (text[i] - '0');
        }
        // Advances even when the digit is no longer added, so the answer covers the whole run:
        // "99999999999" gives INT32_MAX and 11 characters.
        ++i;
    }
    // A lone sign or blank text ends here and answers 0, although characters were passed over.
    if (i == digitsStart)
    {
        return 0;
    }
    // Negated in 64 bits, so "-2147483648" is reached exactly without overflow.
    const int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT32_MAX)
    {
        value = INT32_MAX;
    }
    else if (signedValue < INT32_MIN)
    {
        value = INT32_MIN;
    }
    else
    {
        value = static_cast<int32_t>(signedValue);
    }
    return i;
}

std::wstring_view UpToNul(std::wstring_view text)
{
    const size_t nul = text.find(L'\0');
    return nul == std::wstring_view::npos ? text : text.substr(0, nul);
}

// Narrow text only ever contributes ASCII to a number, so widening byte by byte is enough.
std::wstring WidenBytes(std::string_view text)
{
    std::wstring wide;
    wide.reserve(text.size());
    for (char c : text)
    {
        // The step through unsigned char stops bytes from 0x80 up being sign-extended where char
        // is signed: 0xE9 becomes 0x00E9.
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    return wide;
}

RawBytes Utf16Bytes(const std::u16string& units)
{
    RawBytes bytes(units.size() * 2);
    if (!units.empty())
    {
        std::memcpy(bytes.data(), units.data(), bytes.size());
    }
    return bytes;
}

template<typename T>
RawBytes FixedBytes(T value)
{
    // The image's length follows from T, so callers must pass exactly the type whose size the
    // format promises.
    RawBytes bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

template<typename T>
FixedRawBytes FixedInPlace(T value)
{
    // A type larger than the buffer fails to compile instead of writing past it.
    static_assert(sizeof(T) <= FixedRawBytes::kCapacity);
    FixedRawBytes raw;
    std::memcpy(raw.bytes, &value, sizeof(T));
    raw.size = static_cast<int32_t>(sizeof(T));
    return raw;
}

template<typename T>
bool ReadFixed(const void* bytes, int32_t size, T& value)
{
    // The type's size is cast to signed so that a negative size counts as too small; compared as
    // unsigned it would look huge. Surplus bytes are ignored.
    if (bytes == nullptr || size < static_cast<int32_t>(sizeof(T)))
    {
        return false;
    }
    // Copied rather than read through a cast pointer, since the bytes may not be aligned for T.
    std::memcpy(&value, bytes, sizeof(T));
    return true;
}

int32_t Utf16UnitCount(std::wstring_view text)
{
    int64_t units = 0;
    for (wchar_t c : text)
    {
        // Beyond U+10FFFF the encoder writes one replacement unit.
        const auto code = static_cast<uint32_t>(c);
        // Must agree with the branches of WStringToRaw, which sizes its buffer from this count and
        // writes without further checks. "a" followed by U+1F600 counts 1 + 2 = 3 units.
        units += code > 0xFFFF && code <= 0x10FFFF ? 2 : 1;
    }
    return static_cast<int32_t>(units);
}
} // namespace

// --- Text to value ------------------------------------------------------------------------------

void WideTextToFloat(std::wstring_view text, float& value)
{
    double d = 0.0;
    WideTextToDouble(text, d);
    value = static_cast<float>(d);
}

void WideTextToDouble(std::wstring_view text, double& value)
{
    // The copy gives StringToDouble a string that ends at the first NUL.
    value = StringToDouble(std::wstring(UpToNul(text)));
}

void WideTextToInt(std::wstring_view text, int32_t& value)
{
    // The character count can be dropped because ReadDecimal has already stored 0 when it found no
    // digits.
    ReadDecimal(UpToNul(text), value);
}

void WideTextToShort(std::wstring_view text, int16_t& value)
{
    int32_t wide = 0;
    WideTextToInt(text, wide);
    // Saturation to int32 comes first, then the cut: "40000" gives -25536, and "3000000000"
    // becomes 0x7FFFFFFF and so -1.
    value = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(wide) & 0xFFFFu));
}

void WideTextToBool(std::wstring_view text, bool& value)
{
    int32_t i = 0;
    WideTextToInt(text, i);
    // The integer scan stops at a decimal point, so "0.5" reads as 0 and gives false.
    value = i != 0;
}

void WideTextToWString(std::wstring_view text, std::wstring& value)
{
    value = std::wstring(UpToNul(text));
}

void NarrowTextToFloat(std::string_view text, float& value)
{
    WideTextToFloat(WidenBytes(text), value);
}

void NarrowTextToDouble(std::string_view text, double& value)
{
    WideTextToDouble(WidenBytes(text), value);
}

void NarrowTextToInt(std::string_view text, int32_t& value)
{
    const size_t nul = text.find('\0');
    // Scanned as bytes without widening, so no temporary string is built.
    ReadDecimal(nul == std::string_view::npos ? text : text.substr(0, nul), value);
}

void NarrowTextToShort(std::string_view text, int16_t& value)
{
    int32_t wide = 0;
    NarrowTextToInt(text, wide);
    value = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(wide) & 0xFFFFu));
}

void NarrowTextToBool(std::string_view text, bool& value)
{
    int32_t i = 0;
    NarrowTextToInt(text, i);
    value = i != 0;
}

void NarrowTextToWString(std::string_view text, std::wstring& value)
{
    const size_t nul = text.find('\0');
    // Cutting before decoding cannot split a character, as UTF-8 has no zero byte inside a
    // multi-byte sequence.
    value = Utf8ToWString(std::string(nul == std::string_view::npos ? text : text.substr(0, nul)));
}

size_t ReadDecimalInt(std::wstring_view text, int32_t& value)
{
    // Text is not cut at a NUL first, but a NUL is neither space nor digit and ends the scan
    // anyway. "  -7x" gives -7 and answers 4.
    return ReadDecimal(text, value);
}

// --- Text byte images ---------------------------------------------------------------------------

int32_t WStringRawSize(const std::wstring& text)
{
    return 2 * Utf16UnitCount(text);
}

std::u16string WStringRawData(const std::wstring& text)
{
    return WStringToUtf16(text);
}

RawBytes WStringRawCopy(const std::wstring& text)
{
    return Utf16Bytes(WStringToUtf16(text));
}

void WStringToRaw(const std::wstring& text, RawBytes& bytes, int32_t& size)
{
    // Encoded straight into the caller's buffer: no temporary text, and resize keeps the capacity.
    bytes.resize(static_cast<size_t>(WStringRawSize(text)));
    size_t at = 0;
    const auto put = [&](uint32_t unit)
    {
        // Low byte first, written by value, to match the little-endian units that WStringRawCopy
        // copies from memory.
        bytes[at++] = static_cast<uint8_t>(unit & 0xFF);
        bytes[at++] = static_cast<uint8_t>(unit >> 8);
    };
    for (wchar_t c : text)
    {
        const auto code = static_cast<uint32_t>(c);
        if (code > 0x10FFFF)
        {
            put(0xFFFD); // not a character: the replacement character, as WStringToUtf16 gives
        }
        else if (code > 0xFFFF)
        {
            // Splits the 20 bits above 0x10000 into a surrogate pair: U+1F600 leaves 0xF600,
            // giving 0xD83D and 0xDE00, stored as 3D D8 00 DE.
            const uint32_t v = code - 0x10000;
            put(0xD800 + (v >> 10));
            put(0xDC00 + (v & 0x3FF));
        }
        else
        {
            put(code);
        }
    }
    size = static_cast<int32_t>(bytes.size());
}

int32_t WCharsRawSize(const wchar_t* const* text)
{
    // Checks the outer pointer; the text pointer it leads to may be null too, which the direct
    // form handles.
    return text == nullptr ? 0 : WCharsRawSizeDirect(*text);
}

int32_t WCharsRawSizeDirect(const wchar_t* text)
{
    // The null test must come first, because a wstring_view cannot be built from a null pointer.
    return text == nullptr ? 0 : 2 * Utf16UnitCount(text);
}

RawBytes WCharsRawCopy(const wchar_t* text)
{
    return text == nullptr ? RawBytes() : WStringRawCopy(text);
}

std::wstring RawToWString(const void* bytes, int32_t count)
{
    // A negative count has to be turned away before the cast to size_t below, where it would
    // become an enormous length.
    if (bytes == nullptr || count <= 0)
    {
        return {};
    }
    // The bytes may sit at any alignment inside a message or a chunk.
    std::u16string units(static_cast<size_t>(count) / 2, u'\0');
    // A count of 1 passes the first test but yields no whole unit, so there is nothing to copy.
    if (!units.empty())
    {
        std::memcpy(units.data(), bytes, units.size() * 2);
    }
    return Utf16ToWString(units);
}

std::wstring RawToWStringUnchecked(const void* bytes, int32_t count)
{
    return RawToWString(bytes, count);
}

// --- Overloads for the typed templates ----------------------------------------------------------

std::wstring ValueToWString(int32_t value)
{
    return IntToWString(value);
}

std::wstring ValueToWString(int16_t value)
{
    return IntToWString(value);
}

std::wstring ValueToWString(bool value)
{
    // The same digits that WideTextToBool reads back as true and false.
    return value ? L"1" : L"0";
}

std::wstring ValueToWString(float value)
{
    return DoubleToWString(value);
}

std::wstring ValueToWString(double value)
{
    return DoubleToWString(value);
}

std::wstring ValueToWString(const std::wstring& value)
{
    return value;
}

int32_t ValueRawSize(const std::wstring& value)
{
    return WStringRawSize(value);
}

RawBytes ValueToRaw(int32_t value)
{
    return FixedBytes(value);
}

RawBytes ValueToRaw(int16_t value)
{
    return FixedBytes(value);
}

RawBytes ValueToRaw(bool value)
{
    // Written as an explicit 0 or 1, so the image stays one byte whatever size the platform gives
    // bool.
    return RawBytes{static_cast<uint8_t>(value ? 1 : 0)};
}

RawBytes ValueToRaw(float value)
{
    return FixedBytes(value);
}

RawBytes ValueToRaw(double value)
{
    return FixedBytes(value);
}

FixedRawBytes ValueToFixedRaw(int32_t value)
{
    return FixedInPlace(value);
}

FixedRawBytes ValueToFixedRaw(int16_t value)
{
    return FixedInPlace(value);
}

FixedRawBytes ValueToFixedRaw(bool value)
{
    return FixedInPlace(static_cast<uint8_t>(value ? 1 : 0));
}

FixedRawBytes ValueToFixedRaw(float value)
{
    return FixedInPlace(value);
}

FixedRawBytes ValueToFixedRaw(double value)
{
    return FixedInPlace(value);
}

RawBytes ValueToRaw(const std::wstring& value)
{
    return WStringRawCopy(value);
}

bool RawToValue(const void* bytes, int32_t size, int32_t& value)
{
    return ReadFixed(bytes, size, value);
}

bool RawToValue(const void* bytes, int32_t size, int16_t& value)
{
    return ReadFixed(bytes, size, value);
}

bool RawToValue(const void* bytes, int32_t size, bool& value)
{
    // Read through an integer because a bool holding a byte other than 0 or 1 would be undefined
    // behaviour.
    uint8_t byte = 0;
    if (!ReadFixed(bytes, size, byte))
    {
        return false;
    }
    value = byte != 0;
    return true;
}

bool RawToValue(const void* bytes, int32_t size, float& value)
{
    return ReadFixed(bytes, size, value);
}

bool RawToValue(const void* bytes, int32_t size, double& value)
{
    return ReadFixed(bytes, size, value);
}

bool RawToValue(const void* bytes, int32_t size, std::wstring& value)
{
    // Unlike the fixed-size overloads, this one overwrites value in every case: null or empty
    // input gives empty text and still answers true.
    value = RawToWString(bytes, size);
    return true;
}

// --- Parameter fields ---------------------------------------------------------------------------

int32_t ParameterFieldDatatype(int32_t field)
{
    switch (field)
    {
        case FT_SHORT_NAME:
        case FT_LONG_NAME:
        case FT_MENU_ITEMS:
        case FT_ENUM_LIST:
        case FT_FILE_EXTENSION:
        case FT_AUTOMATION_SYSEX:
            return DT_TEXT;
        case FT_MENU_SELECTION:
        case FT_AUTOMATION:
        case FT_VST_PARAMETER_INDEX:
            return DT_INT;
        case FT_IGNORE_PROGRAM_CHANGE:
        case FT_PRIVATE:
        case FT_GRAB:
        case FT_FIELD_16:
            return DT_BOOL;
        case FT_NORMALIZED:
            return DT_FLOAT;
        // FT_VALUE, FT_RANGE_LO, FT_RANGE_HI and FT_DEFAULT land here with the unknown numbers, so
        // -1 does not prove that a field is invalid.
        default:
            return -1;
    }
}

int32_t ParameterFieldSize(int32_t field)
{
    switch (field)
    {
        // Has the text datatype yet a fixed size of 0, so a size cannot be worked out from
        // ParameterFieldDatatype alone. A new field needs a decision in both switches.
        case FT_FILE_EXTENSION:
            return 0;
        case FT_MENU_SELECTION:
        case FT_AUTOMATION:
        case FT_VST_PARAMETER_INDEX:
        case FT_NORMALIZED:
            return 4;
        case FT_IGNORE_PROGRAM_CHANGE:
        case FT_PRIVATE:
        case FT_GRAB:
        case FT_FIELD_16:
            return 1;
        // Covers the other text fields as well as those typed by the parameter;
        // ParameterFieldDatatype tells the two apart, with DT_TEXT for FT_SHORT_NAME and -1 for
        // FT_VALUE.
        default:
            return -1;
    }
}
