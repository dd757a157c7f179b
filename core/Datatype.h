#pragma once

#include <cstdint>
#include <string>

class MpBlob;

// The type of a pin, parameter or value. Codes 7 and 9 are unassigned: nothing is ever created
// with them, and every switch over datatypes treats them like any code it does not handle.
enum Datatype : int32_t
{
    DT_ENUM = 0,   // int32 entry id of an enumeration list (16-bit in DSP pins)
    DT_TEXT = 1,   // wide string; UTF-16 on the wire
    DT_MIDI = 2,   // no stored value: MIDI travels as timed events
    DT_DOUBLE = 3, // double
    DT_BOOL = 4,   // bool, one byte 0 or 1
    DT_AUDIO = 5,  // a block of float samples; its static value is a float
    DT_FLOAT = 6,  // float
    DT_INT = 8,    // int32
    DT_BLOB = 10,  // MpBlob
};

// The datatype code that holds a value type: int32 pins report DT_INT, 16-bit enum pins DT_ENUM.
template<typename T>
struct DatatypeOf;

template<>
struct DatatypeOf<int32_t>
{
    static constexpr int32_t value = DT_INT;
};
template<>
struct DatatypeOf<int16_t>
{
    static constexpr int32_t value = DT_ENUM;
};
template<>
struct DatatypeOf<float>
{
    static constexpr int32_t value = DT_FLOAT;
};
template<>
struct DatatypeOf<double>
{
    static constexpr int32_t value = DT_DOUBLE;
};
template<>
struct DatatypeOf<bool>
{
    static constexpr int32_t value = DT_BOOL;
};
template<>
struct DatatypeOf<std::wstring>
{
    static constexpr int32_t value = DT_TEXT;
};
template<>
struct DatatypeOf<MpBlob>
{
    static constexpr int32_t value = DT_BLOB;
};

// True for the codes that have a meaning (0 to 6, 8 and 10).
constexpr bool IsKnownDatatype(int32_t code)
{
    return (code >= DT_ENUM && code <= DT_FLOAT) || code == DT_INT || code == DT_BLOB;
}

// The word that module descriptions use for a code ("enum", "string", "midi", "bool", "float",
// "int", "blob"); codes 3 and 5 have none, so they give an empty text, as do unknown codes.
std::wstring DatatypeName(int32_t code);

// The code of a module-description word (exact, case-sensitive); the default when the text is
// empty or names no datatype.
int32_t DatatypeFromName(const std::wstring& name, int32_t defaultValue = -1);
