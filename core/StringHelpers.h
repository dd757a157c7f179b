#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

// Free functions over wide strings: trimming, case and replacing, with a few bit and time helpers.
// All are reentrant and keep no state. Most callers use them together with the four-character
// codes, number text, code-page conversions and path helpers, so this header brings those too.

#include "core/FourCC.h"
#include "core/NumberText.h"
#include "core/PathHelpers.h"
#include "platform/win32/CodePages.h"

// --- Bits and times -----------------------------------------------------------------------------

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

// True for a non-zero value whose exponent bits are all zero: the whole subnormal range of both signs.
// Tested on the bits, since the engine runs with denormals-are-zero, under which x != 0 is false for
// them. The field is the single-precision one (bits 23 to 30): testing bits 20 to 30, as a double's
// exponent field would suggest, misses every subnormal from 2^-129 up. Every denormal test of the
// modules (detector, cleaner, the monitor's count) goes through this one rule.
bool IsDenormal(float value);

// (ms / 1000) * rate + ((ms % 1000) * rate) / 1000 in 64-bit arithmetic, exact for long times.
int64_t MillisecondsToSamples(int32_t milliseconds, int32_t sampleRate);

// (samples / rate) * 1000 + ((samples % rate) * 1000 + rate / 2) / rate.
int64_t SamplesToMilliseconds(int64_t samples, int32_t sampleRate);

// --- Trimming, case and replacing ---------------------------------------------------------------

std::wstring Left(const std::wstring& text, size_t n);
std::wstring Right(const std::wstring& text, size_t n);
std::wstring TrimLeft(const std::wstring& text);
std::wstring TrimRight(const std::wstring& text);
std::wstring Trim(const std::wstring& text);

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
