/*
 * Checks that an EnumPositions, built once from a list text, converts between normalized positions
 * and enum values exactly as the functions that take the text on each call. A second test covers a
 * range with more positions than int32 can count, where the two are not compared.
 */
#include "core/TypedValueNormalized.h"

#include "core/EnumList.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <limits>
#include <string>

// The positions read once from the list give what walking the list text gives, for every list form.
TEST(EnumPositions, AgreeWithTheListWalkForEveryListForm)
{
    const wchar_t* lists[] = {L"",         L"Off",         L"Off=0,2x=2,3x=3", L"a=5,b,c=1,d", L"a,b,",
                              L",a",       L"x=4,y=4,z=4", L"range 0,127",     L"range -3,12", L"range 5,5",
                              L"range 9,2"};
    const float ns[] = {0.0f,
                        1e-7f,
                        0.2f,
                        0.25f,
                        1.0f / 3.0f,
                        0.5f,
                        0.74f,
                        0.999f,
                        1.0f,
                        -0.1f,
                        2.0f,
                        std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity()};
    // Some of these are in no list, such as 128, which lies just past "range 0,127"; both ways
    // must still give the same answer.
    const int32_t values[] = {-3, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 12, 127, 128, INT32_MIN};
    for (const wchar_t* list : lists)
    {
        SCOPED_TRACE(std::string(list, list + std::wcslen(list)));
        const EnumPositions positions(list);
        for (float n : ns)
        {
            EXPECT_EQ(positions.NormalizedToValue(n), NormalizedToEnumValue(list, n)) << n;
        }
        for (int32_t v : values)
        {
            EXPECT_EQ(positions.ValueToNormalized(v), static_cast<float>(EnumValueToNormalized(list, v)))
                << v;
        }
    }
}

// Positions past int32 in the widest range stay positive (the list walk counts them in int32).
TEST(EnumPositions, WidestRangeKeepsItsUpperHalf)
{
    const EnumPositions positions(L"range -2147483648,2147483647");
    EXPECT_EQ(positions.Count(), INT64_C(4294967296));
    // Value 0 is position 2147483648 of 0 to 4294967295, so the exact quotient is slightly above
    // one half and float rounding brings it to 0.5.
    EXPECT_FLOAT_EQ(positions.ValueToNormalized(0), 0.5f);
    EXPECT_EQ(positions.ValueToNormalized(INT32_MAX), 1.0f);
    EXPECT_EQ(positions.ValueToNormalized(INT32_MIN), 0.0f);
}
