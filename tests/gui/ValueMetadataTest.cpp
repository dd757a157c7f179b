/*
 * Runs a table of enum list strings through MetaData_enum and checks both conversions and the two
 * bounds of each.
 */
#include "core/MetaData.h"
#include "gui/variable.h"

#include <gtest/gtest.h>

TEST(ValueMetadata, EnumListConversionsAndBounds)
{
    const struct
    {
        const wchar_t* list;
        float x;
        int32_t fromX;
        int32_t value;
        // Goes by position among the entries: in "a,b,c=7" value 1 is second of three, so 1 / 2 =
        // 0.5. The unlisted 3 gives 0.
        float toX;
        int32_t minimum;
        int32_t maximum;
    } cases[] = {
        {L"range 3,6", 0.6f, 5, 5, 2.0f / 3, 3, 6}, {L"only=4", 0.9f, 4, 4, 0.0f, 4, 4},
        {L"only=4", 0.0f, 4, 7, 0.0f, 4, 4},        {L"", 0.5f, 0, 0, 0.0f, 0, 0},
        {L"a,b,c=7", 1.0f, 7, 1, 0.5f, 0, 7},       {L"a,b,c=7", 0.2f, 0, 3, 0.0f, 0, 7},
    };
    for (const auto& c : cases)
    {
        MetaData_enum m(c.list);
        int32_t v = -99;
        EXPECT_TRUE(m.NormalizedToValue(c.x, v));
        EXPECT_EQ(v, c.fromX) << std::wstring(c.list).size();
        EXPECT_FLOAT_EQ(m.ValueToNormalized(c.value), c.toX) << std::wstring(c.list).size();
        EXPECT_EQ(m.MinValue(), c.minimum);
        EXPECT_EQ(m.MaxValue(), c.maximum);
    }
}
