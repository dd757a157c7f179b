#pragma once

#include "core/Datatype.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class MpBlob;

// Conversions between values, their text forms and their byte images. The typed templates
// (GUI variables, patch parameters, DSP pins) reach them through one overload per value type
// (WideTextToValue, ValueToWString, ValueRawSize, ValueToRaw, RawToValue below).
//
// Byte images: enum and int 4 bytes little-endian, float 4 bytes IEEE, double 8 bytes IEEE, bool
// one byte 0 or 1, text its UTF-16 code units without terminator, blob its bytes.
//
// None of these reports failure: a text without a number reads as 0.

// A heap copy of a value's byte image, owned by the caller; an empty value gives an empty copy.
using RawBytes = std::vector<uint8_t>;

// The byte image of a fixed-size value held in place: the audio thread converts values with it
// without touching the heap. The bytes are those ValueToRaw gives.
struct FixedRawBytes
{
    static constexpr int32_t kCapacity = 8;

    uint8_t bytes[kCapacity] = {};
    int32_t size = 0;

    const uint8_t* data() const { return bytes; }
};

// --- Text to value ------------------------------------------------------------------------------
// Wide text stops at its first NUL. Narrow text is UTF-8.

// The longest prefix "white space, sign, digits, point, digits, exponent" read as a double and
// stored as float; 0 when there is none.
void WideTextToFloat(std::wstring_view text, float& value);
void WideTextToDouble(std::wstring_view text, double& value);

// White space, an optional sign and the longest run of decimal digits; 0 when there are none.
// Beyond the int32 range the value holds at the nearest limit.
void WideTextToInt(std::wstring_view text, int32_t& value);

// The int32 of WideTextToInt cut to its low 16 bits ("70000" gives 4464).
void WideTextToShort(std::wstring_view text, int16_t& value);

// True when WideTextToInt is not 0: "1" and "-3" are true, "true" and "" false.
void WideTextToBool(std::wstring_view text, bool& value);

// The characters up to the first NUL.
void WideTextToWString(std::wstring_view text, std::wstring& value);

// A blob has no text form: the blob keeps its value.
void WideTextToBlob(std::wstring_view text, MpBlob& value);

void NarrowTextToFloat(std::string_view text, float& value);
void NarrowTextToDouble(std::string_view text, double& value);
void NarrowTextToInt(std::string_view text, int32_t& value);
void NarrowTextToShort(std::string_view text, int16_t& value);
void NarrowTextToBool(std::string_view text, bool& value);
void NarrowTextToWString(std::string_view text, std::wstring& value);

// Empties the blob.
void NarrowTextToBlob(std::string_view text, MpBlob& value);

// Reads a decimal int32 by WideTextToInt's rules and answers how many characters the number took
// (leading white space and sign included); 0 when there were no digits, and then value is 0.
size_t ReadDecimalInt(std::wstring_view text, int32_t& value);

// --- Text byte images ---------------------------------------------------------------------------

// 2 x the number of UTF-16 code units (a character past U+FFFF takes two).
int32_t WStringRawSize(const std::wstring& text);

// The text's UTF-16 code units (a std::wstring holds UTF-32 here, so they are made, not shared).
std::u16string WStringRawData(const std::wstring& text);

// The UTF-16LE bytes without terminator. WStringToRaw writes into the given buffer and reuses its
// capacity, so a caller that keeps the buffer allocates only when a longer text arrives.
RawBytes WStringRawCopy(const std::wstring& text);
void WStringToRaw(const std::wstring& text, RawBytes& bytes, int32_t& size);

// Zero-terminated wide text, by pointer to the pointer or directly: 2 x its UTF-16 code units
// before the NUL. A null pointer counts as empty text.
int32_t WCharsRawSize(const wchar_t* const* text);
int32_t WCharsRawSizeDirect(const wchar_t* text);
RawBytes WCharsRawCopy(const wchar_t* text);

// count / 2 UTF-16LE code units (an odd last byte is ignored); empty for a count of 0 or less.
std::wstring RawToWString(const void* bytes, int32_t count);

// Kept for callers that never check the count; a negative count gives an empty text here too
// rather than reading far past the bytes.
std::wstring RawToWStringUnchecked(const void* bytes, int32_t count);

// --- Blob byte images ---------------------------------------------------------------------------

int32_t BlobRawSize(const MpBlob& blob);
const void* BlobRawData(const MpBlob& blob);
RawBytes BlobRawCopy(const MpBlob& blob);
void BlobToRaw(const MpBlob& blob, RawBytes& bytes, int32_t& size);
MpBlob RawToBlob(const void* bytes, int32_t count);

// Always "<Blob>".
std::wstring BlobToText(const MpBlob& blob);

// --- Overloads for the typed templates ----------------------------------------------------------
// int32_t also serves enum values (their id); int16_t is the enum of DSP pins.

inline void WideTextToValue(std::wstring_view text, int32_t& value)
{
    WideTextToInt(text, value);
}
inline void WideTextToValue(std::wstring_view text, int16_t& value)
{
    WideTextToShort(text, value);
}
inline void WideTextToValue(std::wstring_view text, bool& value)
{
    WideTextToBool(text, value);
}
inline void WideTextToValue(std::wstring_view text, float& value)
{
    WideTextToFloat(text, value);
}
inline void WideTextToValue(std::wstring_view text, double& value)
{
    WideTextToDouble(text, value);
}
inline void WideTextToValue(std::wstring_view text, std::wstring& value)
{
    WideTextToWString(text, value);
}
inline void WideTextToValue(std::wstring_view text, MpBlob& value)
{
    WideTextToBlob(text, value);
}

inline void NarrowTextToValue(std::string_view text, int32_t& value)
{
    NarrowTextToInt(text, value);
}
inline void NarrowTextToValue(std::string_view text, int16_t& value)
{
    NarrowTextToShort(text, value);
}
inline void NarrowTextToValue(std::string_view text, bool& value)
{
    NarrowTextToBool(text, value);
}
inline void NarrowTextToValue(std::string_view text, float& value)
{
    NarrowTextToFloat(text, value);
}
inline void NarrowTextToValue(std::string_view text, double& value)
{
    NarrowTextToDouble(text, value);
}
inline void NarrowTextToValue(std::string_view text, std::wstring& value)
{
    NarrowTextToWString(text, value);
}
inline void NarrowTextToValue(std::string_view text, MpBlob& value)
{
    NarrowTextToBlob(text, value);
}

// Text forms: integers in decimal, float and double in general notation with 6 significant
// digits, bool "0" or "1", text itself, a blob "<Blob>".
std::wstring ValueToWString(int32_t value);
std::wstring ValueToWString(int16_t value);
std::wstring ValueToWString(bool value);
std::wstring ValueToWString(float value);
std::wstring ValueToWString(double value);
std::wstring ValueToWString(const std::wstring& value);
std::wstring ValueToWString(const MpBlob& value);
// A character pointer would silently pick the bool overloads: pass a std::wstring.
std::wstring ValueToWString(const wchar_t*) = delete;
std::wstring ValueToWString(const char*) = delete;

// Size of the byte image: 4, 2, 1, 4, 8, 2 x UTF-16 units, blob size.
constexpr int32_t ValueRawSize(int32_t)
{
    return 4;
}
constexpr int32_t ValueRawSize(int16_t)
{
    return 2;
}
constexpr int32_t ValueRawSize(bool)
{
    return 1;
}
constexpr int32_t ValueRawSize(float)
{
    return 4;
}
constexpr int32_t ValueRawSize(double)
{
    return 8;
}
int32_t ValueRawSize(const std::wstring& value);
int32_t ValueRawSize(const MpBlob& value);
int32_t ValueRawSize(const wchar_t*) = delete;
int32_t ValueRawSize(const char*) = delete;

// The byte image as a new copy.
RawBytes ValueToRaw(int32_t value);
RawBytes ValueToRaw(int16_t value);
RawBytes ValueToRaw(bool value);
RawBytes ValueToRaw(float value);
RawBytes ValueToRaw(double value);
RawBytes ValueToRaw(const std::wstring& value);
RawBytes ValueToRaw(const MpBlob& value);
RawBytes ValueToRaw(const wchar_t*) = delete;
RawBytes ValueToRaw(const char*) = delete;

// The same byte image in place, for the fixed-size kinds.
FixedRawBytes ValueToFixedRaw(int32_t value);
FixedRawBytes ValueToFixedRaw(int16_t value);
FixedRawBytes ValueToFixedRaw(bool value);
FixedRawBytes ValueToFixedRaw(float value);
FixedRawBytes ValueToFixedRaw(double value);
FixedRawBytes ValueToFixedRaw(const wchar_t*) = delete;
FixedRawBytes ValueToFixedRaw(const char*) = delete;

// Reads a byte image of size bytes. A fixed-size value is read from its first bytes and is left
// unchanged (false) when fewer bytes than its size arrive; text and blob take any size (a
// negative size is empty). A bool is true for any non-zero byte.
bool RawToValue(const void* bytes, int32_t size, int32_t& value);
bool RawToValue(const void* bytes, int32_t size, int16_t& value);
bool RawToValue(const void* bytes, int32_t size, bool& value);
bool RawToValue(const void* bytes, int32_t size, float& value);
bool RawToValue(const void* bytes, int32_t size, double& value);
bool RawToValue(const void* bytes, int32_t size, std::wstring& value);
bool RawToValue(const void* bytes, int32_t size, MpBlob& value);

// --- Parameter fields ---------------------------------------------------------------------------
// The numbered fields of a patch parameter whose type does not depend on the parameter's own
// datatype.

enum ParameterField : int32_t
{
    FT_VALUE = 0,
    FT_SHORT_NAME = 1,
    FT_LONG_NAME = 2,
    FT_MENU_ITEMS = 3,
    FT_MENU_SELECTION = 4,
    FT_RANGE_LO = 5,
    FT_RANGE_HI = 6,
    FT_ENUM_LIST = 7,
    FT_FILE_EXTENSION = 8,
    FT_IGNORE_PROGRAM_CHANGE = 9,
    FT_PRIVATE = 10,
    FT_AUTOMATION = 11,
    FT_AUTOMATION_SYSEX = 12,
    FT_DEFAULT = 13,
    FT_GRAB = 14,
    FT_NORMALIZED = 15,
    FT_FIELD_16 = 16,
    FT_VST_PARAMETER_INDEX = 17,
};

// The datatype code of a field: text for 1, 2, 3, 7, 8, 12; int for 4, 11, 17; bool for 9, 10,
// 14, 16; float for 15; -1 (the parameter's own datatype decides) for 0, 5, 6, 13 and any other.
int32_t ParameterFieldDatatype(int32_t field);

// The fixed byte size of a field: -1 (variable) for the text fields except 8, which is 0; 4 for
// the int and float fields; 1 for the bool fields; -1 for the rest.
int32_t ParameterFieldSize(int32_t field);
