/*
 * Converts between milliseconds and sample counts, tests float bits, and builds edited copies of
 * wide strings. The text functions leave their argument alone and return a new string, so calls
 * nest: MakeIdentifier starts from Trim, which chains TrimLeft and TrimRight. ReplaceAll matches
 * whole substrings, while the other edits decide character by character.
 */
#include "core/StringHelpers.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cwchar>

bool IsDenormal(float value)
{
    const auto bits = std::bit_cast<uint32_t>(value);
    // The second test keeps zero out: 0x80000000 (-0.0) has no fraction bits and gives false,
    // while 0x00000001 gives true.
    return (bits & 0x7F800000u) == 0 && (bits & 0x007FFFFFu) != 0;
}

int64_t MillisecondsToSamples(int32_t milliseconds, int32_t sampleRate)
{
    const int64_t ms = milliseconds;
    const int64_t rate = sampleRate;
    // The fraction is cut, not rounded: 1 ms at 44100 gives 44100 / 1000 = 44 samples.
    return (ms / 1000) * rate + ((ms % 1000) * rate) / 1000;
}

int64_t SamplesToMilliseconds(int64_t samples, int32_t sampleRate)
{
    if (sampleRate <= 0)
    {
        return 0;
    }
    const int64_t rate = sampleRate;
    // Adding rate / 2 rounds a non-negative count to the nearest millisecond: 44 samples at 44100
    // give 66050 / 44100 = 1, where cutting would give 0.
    return (samples / rate) * 1000 + ((samples % rate) * 1000 + rate / 2) / rate;
}

// --- Trimming, case and replacing ---------------------------------------------------------------

namespace
{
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
    // The clamped count keeps this unsigned subtraction from wrapping when n exceeds the length.
    return text.substr(text.size() - count);
}

std::wstring TrimLeft(const std::wstring& text)
{
    return text.substr(SkipWhiteSpace(text));
}

std::wstring TrimRight(const std::wstring& text)
{
    size_t end = text.size();
    while (end > 0 && IsWhiteSpace(text[end - 1]))
    {
        --end;
    }
    return text.substr(0, end);
}

std::wstring Trim(const std::wstring& text)
{
    return TrimRight(TrimLeft(text));
}

std::wstring ReplaceAll(const std::wstring& text, const std::wstring& find, const std::wstring& replacement)
{
    // An empty find would match at from without moving it on, and the loop below would not end.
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
    // Copies the tail after the last match, or the whole text when there was none. Replacing "aa"
    // by "b" in "aaa" leaves from at 2 and gives "ba".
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
        // Runs are not merged, so "a - b" gives "a___b"; "My-Osc (2)" gives "My_Osc_2".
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
