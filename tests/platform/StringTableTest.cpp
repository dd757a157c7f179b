/*
 * Checks LoadStringResource against five known ids and five without text, such as 32821 in the gap
 * between two names, for which an empty string must come back.
 */
#include "platform/win32/StringTable.h"

#include <gtest/gtest.h>

TEST(StringTable, HoldsExactlyTheModuleNamesAndNothingElse)
{
    const std::pair<uint32_t, std::wstring> cases[] = {
        {494, L"VST Input"},
        {495, L"VST Output"},
        {32819, L"Oscillator"},
        {32820, L"Waveform"},
        {32822, L"Phase Dist Osc"},
        {0, L""},
        {493, L""},
        {496, L""},
        {32821, L""},
        {0xFFFFFFFFu, L""},
    };
    for (const auto& [id, text] : cases)
    {
        EXPECT_EQ(LoadStringResource(id), text) << id;
    }
}
