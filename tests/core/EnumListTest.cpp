/*
 * Tests the reading of enumeration lists, texts such as a=5,b or range 0,10 that give integer ids
 * to named entries. Walk steps an it_enum_list from First until IsDone and gathers what it meets,
 * and tables of lists are compared with the result. Later tests cover searching, which moves the
 * same iterator, and the free functions that convert between an id, its text and a position from 0
 * to 1. A walk begins with First, while a find sets the position by itself.
 */
#include "core/EnumList.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
struct Entry
{
    int32_t value;
    std::wstring text;
    bool operator==(const Entry&) const = default;
};

// Also checks that the index rises by one from 0 at each step, whatever ids the entries carry.
std::vector<Entry> Walk(const std::wstring& list)
{
    std::vector<Entry> entries;
    it_enum_list it(list);
    int32_t index = 0;
    for (it.First(); !it.IsDone(); it.Next())
    {
        // EXPECT_EQ evaluates its arguments once, so the increment inside the check is the loop's
        // own step.
        EXPECT_EQ(it.Current().index, index++)
            << "index of entry in '" << std::string(list.begin(), list.end());
        entries.push_back({it.Current().value, it.Current().text});
    }
    return entries;
}

// Cuts each wide character down to a char, which is enough for the ASCII lists traced here.
std::string Narrow(const std::wstring& w)
{
    return std::string(w.begin(), w.end());
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Entry.
// Without it a failure would show the bytes of the struct.
void PrintTo(const Entry& e, std::ostream* os)
{
    *os << "{" << e.value << ", '" << Narrow(e.text) << "'}";
}
} // namespace

TEST(EnumList, WalksEntriesWithTheirIdsAndTexts)
{
    struct Case
    {
        std::wstring list;
        std::vector<Entry> entries;
        int32_t count; // GetCount, which counts commas rather than entries
    };
    // An entry without an id takes the previous id plus one, starting at 0: a=5,b,c=1,d gives 5,
    // 6, 1 and 2. An id that is not a number counts as missing, and a number ends at the first
    // character that does not belong to it, so 12abc reads as 12.
    const Case cases[] = {
        {L"Off=0,2x=2,3x=3,4x=4,8x=8,16x=16,32x=32",
         {{0, L"Off"}, {2, L"2x"}, {3, L"3x"}, {4, L"4x"}, {8, L"8x"}, {16, L"16x"}, {32, L"32x"}},
         7},
        {L"a,b,c", {{0, L"a"}, {1, L"b"}, {2, L"c"}}, 3},
        {L"a=5,b,c=1,d", {{5, L"a"}, {6, L"b"}, {1, L"c"}, {2, L"d"}}, 4},
        {L" x = 3 , y", {{3, L"x"}, {4, L"y"}}, 2},
        {L"a=,b", {{0, L"a"}, {1, L"b"}}, 2},
        {L"=5", {{5, L""}}, 1},
        {L"a,,b", {{0, L"a"}, {1, L""}, {2, L"b"}}, 3},
        {L"a,b,", {{0, L"a"}, {1, L"b"}}, 3},
        {L",a", {{0, L""}, {1, L"a"}}, 1},
        {L"a=-3,b=+4,c=\t7", {{-3, L"a"}, {4, L"b"}, {7, L"c"}}, 3},
        {L"a=x,b=-,c", {{0, L"a"}, {1, L"b"}, {2, L"c"}}, 3},
        {L"a=1=2,b", {{1, L"a"}, {2, L"b"}}, 2},
        {L"a=12abc,b", {{12, L"a"}, {13, L"b"}}, 2},
        {L"<none>=-1,zero,one", {{-1, L"<none>"}, {0, L"zero"}, {1, L"one"}}, 3},
        {L"", {}, 0},
        {L"Range 0,10", {{0, L"Range 0"}, {1, L"10"}}, 2},
        {L"rang", {{0, L"rang"}}, 1},
        {L"range 0,3", {{0, L"0"}, {1, L"1"}, {2, L"2"}, {3, L"3"}}, 4},
        {L"range -5, -3", {{-5, L"-5"}, {-4, L"-4"}, {-3, L"-3"}}, 3},
        {L"range 7", {{7, L"7"}}, 1},
        {L"range 3,1", {}, 3},
        {L"ranges", {{0, L"0"}}, 1},
        {L"range", {{0, L"0"}}, 1},
        {L"range2,3", {{2, L"2"}, {3, L"3"}}, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.list));
        // Only a lower-case range at the start makes a range. Range 0,10 is an ordinary list with
        // the entries Range 0 and 10, and range 7 holds the single id 7.
        EXPECT_EQ(Walk(c.list), c.entries);
        // The count can differ from the number of entries walked: a,b, has two entries but counts
        // 3, and range 3,1 has none and also counts 3. It must not be used as a loop limit.
        EXPECT_EQ(it_enum_list(c.list).GetCount(), c.count);
    }
}

TEST(EnumList, EmptyListIsDoneAtOnce)
{
    it_enum_list it(L"");
    it.First();
    EXPECT_TRUE(it.IsDone());
    // Current may be read on an empty list, and the index -1 says that there is no entry.
    EXPECT_EQ(it.Current().index, -1);
    EXPECT_EQ(it.GetCount(), 0);
    EXPECT_FALSE(it.FindValue(0));
    EXPECT_FALSE(it.FindIndex(0));
}

TEST(EnumList, RangeBoundsAtTheInt32LimitsWalkWithoutOverflow)
{
    // A walk ends one past its maximum, a number that int32 cannot hold here, so the end of the
    // walk can't depend on a plain int32 increment.
    EXPECT_EQ(Walk(L"range 2147483646,2147483647"),
              (std::vector<Entry>{{2147483646, L"2147483646"}, {2147483647, L"2147483647"}}));
    EXPECT_EQ(Walk(L"range -2147483648,-2147483647"),
              (std::vector<Entry>{{INT32_MIN, L"-2147483648"}, {-2147483647, L"-2147483647"}}));
    // Bounds beyond int32 hold at the limits.
    EXPECT_EQ(Walk(L"range 99999999999"), (std::vector<Entry>{{INT32_MAX, L"2147483647"}}));
    // The range holds 4294967296 ids, which does not fit, so the count stops at the limit.
    EXPECT_EQ(it_enum_list(L"range -2147483648,2147483647").GetCount(), INT32_MAX);
}

TEST(EnumList, IdAfterTheLargestIdWrapsInsteadOfOverflowing)
{
    // Signed overflow is undefined in C++, so the step from the largest id to the smallest has to
    // be made without a plain signed addition.
    EXPECT_EQ(Walk(L"a=2147483647,b"), (std::vector<Entry>{{INT32_MAX, L"a"}, {INT32_MIN, L"b"}}));
}

TEST(EnumList, FindValuePositionsOnTheEntry)
{
    it_enum_list it(L"Off=0,2x=2,3x=3,4x=4,8x=8,16x=16,32x=32");
    ASSERT_TRUE(it.FindValue(8));
    EXPECT_EQ(it.Current().index, 4);
    EXPECT_EQ(it.Current().text, L"8x");
    // Walking on from a found entry continues the list.
    it.Next();
    EXPECT_EQ(it.Current().value, 16);
}

TEST(EnumList, FindOfAnUnlistedEntryEndsTheWalk)
{
    struct Case
    {
        std::wstring list;
        int32_t value;
        int32_t index;
    };
    // In range 3,1 the value 2 lies between the written bounds, yet it is not found, because a
    // range runs upwards only.
    const Case cases[] = {
        {L"a=1,b=2", 5, 5}, {L"range 0,10", 11, 11}, {L"range 0,10", -1, -1}, {L"range 3,1", 2, 0},
        {L"", 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.list));
        it_enum_list it(c.list);
        EXPECT_FALSE(it.FindValue(c.value));
        EXPECT_TRUE(it.IsDone());
        EXPECT_FALSE(it.FindIndex(c.index));
        EXPECT_TRUE(it.IsDone());
    }
}

TEST(EnumList, FindInARangeMatchesAStepByStepWalk)
{
    it_enum_list it(L"range -5, 5");
    ASSERT_TRUE(it.FindValue(2));
    // The index is the distance from the lower bound: 2 - (-5) = 7. In the same way index 10 leads
    // to -5 + 10 = 5.
    EXPECT_EQ(it.Current().index, 7);
    EXPECT_EQ(it.Current().text, L"2");
    ASSERT_TRUE(it.FindIndex(10));
    EXPECT_EQ(it.Current().value, 5);
    it.Next();
    EXPECT_TRUE(it.IsDone());
    // Where a full walk ends: one past the maximum.
    EXPECT_EQ(it.Current().value, 6);
}

TEST(EnumList, FirstRestartsAPartialWalk)
{
    it_enum_list it(L"a,b,c");
    it.First();
    it.Next();
    it.Next();
    EXPECT_EQ(it.Current().text, L"c");
    it.First();
    EXPECT_EQ(it.Current().index, 0);
    EXPECT_EQ(it.Current().text, L"a");
}

TEST(EnumList, CoerceAndContains)
{
    struct Case
    {
        std::wstring list;
        int32_t value;
        bool contains;
        int32_t coerced;
    };
    // A listed value comes back unchanged, and any other gives the first entry's id, not the
    // nearest: 7 is not among 5, 6 and 9, so the result is 5. Without entries the result is 0.
    const Case cases[] = {
        {L"a=5,b,c=9", 6, true, 6},  {L"a=5,b,c=9", 7, false, 5}, {L"a=5,b,c=9", 9, true, 9},
        {L"", 3, false, 0},          {L"range 1,4", 4, true, 4},  {L"range 1,4", 0, false, 1},
        {L"range 3,1", 2, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.list) + " " + std::to_string(c.value));
        EXPECT_EQ(EnumListContainsValue(c.list, c.value), c.contains);
        EXPECT_EQ(EnumListCoerceValue(c.list, c.value), c.coerced);
    }
}

TEST(EnumListFunctions, FirstAndLastValues)
{
    struct Case
    {
        std::wstring list;
        int32_t first;
        int32_t last;
    };
    // The last value belongs to the last entry and need not be the largest: a=5,b,c=1,d ends with
    // 2. For range 3,1, which has no entries, the first value is 0 but the last is still the
    // written bound 1.
    const Case cases[] = {
        {L"a=10,b=20,c=30", 10, 30}, {L"a=5,b,c=1,d", 5, 2}, {L"", 0, 0},
        {L"range -5,5", -5, 5},      {L"range 3,1", 0, 1},   {L"a,b,", 0, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.list));
        EXPECT_EQ(EnumListFirstValue(c.list), c.first);
        EXPECT_EQ(EnumListLastValue(c.list), c.last);
    }
}

TEST(EnumListFunctions, NormalizedToEnumValuePicksTheEntryAtCountTimesX)
{
    const std::wstring three = L"a=10,b=20,c=30";
    struct Case
    {
        std::wstring list;
        double x;
        int32_t value;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The position is the whole part of the entry count times x, held between the first and the
    // last entry. For range 0,10 at 0.5 that is 11 * 0.5 = 5.5, so position 5. NaN needs care
    // because converting it to an integer is undefined; it gives the first entry.
    const Case cases[] = {
        {three, 0.0, 10},
        {three, 0.33, 10}, // int(0.99)
        {three, 0.34, 20}, // int(1.02)
        {three, 0.5, 20},
        {three, 0.999, 30},
        {three, 1.0, 30}, // int(3) held at the last entry
        {three, 2.0, 30},
        {three, -0.5, 10},
        {three, nan, 10},
        {L"only=7", 0.9, 7},
        {L"", 0.5, 0},
        {L"range 0,10", 0.5, 5},
        {L"range 0,10", 1.0, 10},
        {L"range 0,1000000", 0.5, 500000},
        {L"range 3,1", 0.5, 0},
        // A trailing comma does not add an entry to land on.
        {L"a,b,", 1.0, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.list) + " at " + std::to_string(c.x));
        EXPECT_EQ(NormalizedToEnumValue(c.list, c.x), c.value);
    }
}

TEST(EnumListFunctions, EnumValueToNormalizedIsThePositionOverTheLastPosition)
{
    const std::wstring three = L"a=10,b=20,c=30";
    struct Case
    {
        std::wstring list;
        int32_t value;
        double normalized;
    };
    // With three entries 20 is at position 1 of 2, so 0.5. A single entry would mean dividing by
    // zero and gives 0.0. An unlisted value gives 0.0 as well, so the result can't tell it from
    // the first entry.
    const Case cases[] = {
        {three, 10, 0.0},        {three, 20, 0.5},         {three, 30, 1.0},
        {three, 25, 0.0},        {L"only=7", 7, 0.0},      {L"", 0, 0.0},
        {L"range 0,10", 7, 0.7}, {L"range 0,10", 11, 0.0}, {L"a,b,", 1, 1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.list) + " " + std::to_string(c.value));
        EXPECT_DOUBLE_EQ(EnumValueToNormalized(c.list, c.value), c.normalized);
    }
}

TEST(EnumListFunctions, NormalizedRoundTripReturnsEveryEntry)
{
    const std::wstring list = L"Off=0,2x=2,3x=3,4x=4,8x=8,16x=16,32x=32";
    for (int32_t value : {0, 2, 3, 4, 8, 16, 32})
    {
        // The two directions scale differently, by 6 and by 7, but still agree: position 4 becomes
        // 4/6, and 7 * 4/6 = 4.67 leads back to 4. The last position gives 7 and is held at 6.
        EXPECT_EQ(NormalizedToEnumValue(list, EnumValueToNormalized(list, value)), value);
    }
}

TEST(EnumListFunctions, EnumValueToText)
{
    struct Case
    {
        std::wstring list;
        int32_t value;
        std::wstring text;
    };
    // With a capital letter, Range 0,10 is an ordinary list, so id 1 names its second entry, whose
    // text is 10.
    const Case cases[] = {
        {L"range 0,10", 7, L"7"},
        {L"range 0,10", 70, L"70"}, // a range list names any number
        {L"range", -3, L"-3"},
        {L"Off=0,On=1", 1, L"On"},
        {L"Off=0,On=1", 5, L""},
        {L"Range 0,10", 1, L"10"},
        {L"", 0, L""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.list) + " " + std::to_string(c.value));
        EXPECT_EQ(EnumValueToText(c.list, c.value), c.text);
    }
}

TEST(EnumListFunctions, ListsAreEqualWhenTheyYieldTheSameIds)
{
    struct Case
    {
        std::wstring a;
        std::wstring b;
        bool equal;
    };
    // Texts do not count, only the ids: a=1,b and range 1,2 both give 1 and 2. A reversed range
    // gives none and so equals the empty list.
    const Case cases[] = {
        {L"a,b,c", L"x,y,z", true}, {L"a=1,b", L"range 1,2", true},
        {L"a,b", L"a,b,c", false},  {L"a=1", L"a=2", false},
        {L"", L"", true},           {L"", L"a", false},
        {L"a,b,", L"x,y", true},    {L"range 3,1", L"", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.a) + " vs " + Narrow(c.b));
        EXPECT_EQ(EnumListsEqual(c.a, c.b), c.equal);
        // Checked in both directions because one list may be the start of the other: a,b matches
        // a,b,c until the shorter one ends.
        EXPECT_EQ(EnumListsEqual(c.b, c.a), c.equal);
    }
}
