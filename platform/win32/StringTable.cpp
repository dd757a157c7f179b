/*
 * Looks up built-in texts by number in a small constant table, searched from the front, and
 * returns a copy of the match.
 */
#include "platform/win32/StringTable.h"

#include <cstddef>

namespace
{
struct StringEntry
{
    uint32_t id;
    const wchar_t* text;
};

constexpr StringEntry kStrings[] = {
    {494, L"VST Input"},  {495, L"VST Output"},       {32819, L"Oscillator"},
    {32820, L"Waveform"}, {32822, L"Phase Dist Osc"},
};

constexpr size_t kBufferCharacters = 100;
} // namespace

std::wstring LoadStringResource(uint32_t id)
{
    for (const StringEntry& entry : kStrings)
    {
        if (entry.id == id)
        {
            std::wstring text = entry.text;
            // One of the 100 places is left for a terminating zero, hence 99.
            if (text.size() > kBufferCharacters - 1)
            {
                text.resize(kBufferCharacters - 1);
            }
            return text;
        }
    }
    return {};
}
