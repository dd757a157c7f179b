/*
 * Reads enumeration texts, either comma lists such as "a,b=5,c" or ranges introduced by "range",
 * through a cursor that the free functions build on. First must come before stepping or reading,
 * and an index of -1 marks the end. Lists are parsed entry by entry as the cursor moves, while
 * ranges are handled by arithmetic so that wide ones cost nothing to search. The free functions
 * each make their own iterator, so they share no state.
 */
#include "core/EnumList.h"

#include "core/StringHelpers.h"
#include "core/TypedValue.h"

#include <algorithm>
#include <limits>

namespace
{
// Ids advance by one per entry with the two's-complement wrap of a 32-bit word, never UB.
int32_t Increment(int32_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(v) + 1u);
}
} // namespace

it_enum_list::it_enum_list(const std::wstring& listText) : list(listText)
{
    if (list.size() >= 5 && list.compare(0, 5, L"range") == 0)
    {
        isRange = true;
        const std::wstring_view rest = std::wstring_view(list).substr(5);
        ReadDecimalInt(rest, rangeMin);
        const size_t comma = rest.find(L',');
        if (comma == std::wstring_view::npos)
        {
            // Without a comma the range holds the single value rangeMin.
            rangeMax = rangeMin;
        }
        else
        {
            ReadDecimalInt(rest.substr(comma + 1), rangeMax);
        }
    }
}

void it_enum_list::First()
{
    current.index = -1;
    textValid = true;
    if (isRange)
    {
        // Lands on the minimum directly: minimum - 1 may not exist.
        current.value = rangeMin;
        textValid = false;
        if (rangeMin <= rangeMax)
        {
            current.index = 0;
        }
        return;
    }
    scanPos = 0;
    // Next adds one to both index and value, so starting each at -1 makes the first entry 0, 0.
    current.value = -1;
    Next();
}

void it_enum_list::Next()
{
    if (isRange)
    {
        if (current.index < 0)
        {
            return;
        }
        // Tested before the increment, so a range ending at INT32_MAX still stops although the
        // value then wraps.
        const bool last = current.value >= rangeMax;
        current.index = last ? -1 : current.index + 1;
        current.value = Increment(current.value);
        textValid = false;
        return;
    }

    current.index = Increment(current.index);
    // An entry without an id takes the previous id plus one: "a,b=5,c" yields 0, 5 and 6.
    current.value = Increment(current.value);

    size_t comma = list.find(L',', scanPos);
    if (comma == std::wstring::npos)
    {
        // Ends an empty list at once and also swallows one trailing comma: "a,b," yields two
        // entries.
        if (scanPos >= list.size())
        {
            SetDone();
            return;
        }
        comma = list.size();
    }

    std::wstring entry = list.substr(scanPos, comma - scanPos);
    const size_t equals = entry.find(L'=');
    if (equals != std::wstring::npos)
    {
        int32_t id = 0;
        // When no digits follow the equals sign, the running value stands, though the text is
        // still cut at the sign.
        if (ReadDecimalInt(std::wstring_view(entry).substr(equals + 1), id) > 0)
        {
            current.value = id;
        }
        entry.resize(equals);
    }
    scanPos = comma + 1;
    current.text = Trim(entry);
    textValid = true;
}

bool it_enum_list::IsDone() const
{
    return current.index == -1;
}

const enum_entry& it_enum_list::Current() const
{
    // Range texts are made only when an entry is read, so searching and stepping build no strings.
    if (!textValid)
    {
        current.text = IntToWString(current.value);
        textValid = true;
    }
    return current;
}

void it_enum_list::SetDone()
{
    current.index = -1;
    if (isRange)
    {
        // Where a walk over the whole range ends.
        current.value = rangeMin > rangeMax ? rangeMin : Increment(rangeMax);
        textValid = false;
    }
}

// Leaves the cursor on the match, or done if there is none. In a list with duplicate ids the first
// entry wins.
bool it_enum_list::FindValue(int32_t value)
{
    if (isRange)
    {
        // Same end state as stepping through, without walking a wide range.
        First();
        if (IsDone() || value < rangeMin || value > rangeMax)
        {
            SetDone();
            return false;
        }
        current.index = static_cast<int32_t>(static_cast<int64_t>(value) - rangeMin);
        current.value = value;
        textValid = false;
        return true;
    }
    for (First(); !IsDone(); Next())
    {
        if (current.value == value)
        {
            return true;
        }
    }
    return false;
}

bool it_enum_list::FindIndex(int32_t index)
{
    if (isRange)
    {
        First();
        // The span is taken in 64 bits because the maximum minus the minimum can overflow int32.
        // For a range of 5 to 8, indexes 0 to 3 pass.
        if (IsDone() || index < 0 || static_cast<int64_t>(index) > static_cast<int64_t>(rangeMax) - rangeMin)
        {
            SetDone();
            return false;
        }
        current.index = index;
        current.value = static_cast<int32_t>(static_cast<int64_t>(rangeMin) + index);
        textValid = false;
        return true;
    }
    for (First(); !IsDone(); Next())
    {
        if (current.index == index)
        {
            return true;
        }
    }
    return false;
}

int32_t it_enum_list::GetCount() const
{
    if (isRange)
    {
        const int64_t span = static_cast<int64_t>(rangeMax) - rangeMin;
        const int64_t count = (span < 0 ? -span : span) + 1;
        return count > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                           : static_cast<int32_t>(count);
    }
    if (list.empty())
    {
        return 0;
    }
    // Counts commas without parsing entries, so "a,b,c" gives 3. The loop starts at the second
    // character, so a leading comma adds nothing.
    int32_t count = 1;
    for (size_t i = 1; i < list.size(); ++i)
    {
        if (list[i] == L',')
        {
            ++count;
        }
    }
    return count;
}

// --- Free functions -----------------------------------------------------------------------------

namespace
{
// The number of entries the walk yields, which GetCount does not always give (trailing or leading
// commas, a range whose minimum is above its maximum).
int64_t EntryCount(it_enum_list& it)
{
    // Computed from the limits so that a wide range is not walked. For a list, the count moves the
    // cursor to its end, and callers must position it again.
    if (it.IsRange())
    {
        const int64_t span = static_cast<int64_t>(it.RangeMaximum()) - it.RangeMinimum();
        return span < 0 ? 0 : span + 1;
    }
    int64_t count = 0;
    for (it.First(); !it.IsDone(); it.Next())
    {
        ++count;
    }
    return count;
}
} // namespace

bool EnumListContainsValue(const std::wstring& listText, int32_t value)
{
    it_enum_list it(listText);
    return it.FindValue(value);
}

int32_t EnumListCoerceValue(const std::wstring& listText, int32_t value)
{
    it_enum_list it(listText);
    if (it.FindValue(value))
    {
        return value;
    }
    // An unknown value falls back to the first entry: with "a=3,b=7", 7 stays 7 and 5 becomes 3.
    // An empty list gives 0.
    it.First();
    return it.IsDone() ? 0 : it.Current().value;
}

int32_t EnumListFirstValue(const std::wstring& listText)
{
    it_enum_list it(listText);
    it.First();
    return it.IsDone() ? 0 : it.Current().value;
}

int32_t EnumListLastValue(const std::wstring& listText)
{
    it_enum_list it(listText);
    if (it.IsRange())
    {
        return it.RangeMaximum();
    }
    // Last means last in list order, not highest: "a=9,b=2" gives 2.
    int32_t last = 0;
    for (it.First(); !it.IsDone(); it.Next())
    {
        last = it.Current().value;
    }
    return last;
}

double EnumValueToNormalized(const std::wstring& listText, int32_t value)
{
    it_enum_list it(listText);
    const int64_t count = EntryCount(it);
    // Fewer than two entries would make the divisor below zero or negative. A missing value gives
    // 0.0, the same result as the first entry.
    if (count < 2 || !it.FindValue(value))
    {
        return 0.0;
    }
    return static_cast<double>(it.Current().index) / static_cast<double>(count - 1);
}

int32_t NormalizedToEnumIndex(int64_t count, float normalized)
{
    if (count <= 0)
    {
        return 0;
    }
    // Each entry gets an equal share of 0 to 1: with four entries 0.5 gives index 2, and 1.0 is
    // held to 3. The middle of three entries, normalized to 0.5, gives 1.5 and so returns to index
    // 1.
    const float position = static_cast<float>(count) * normalized;
    int64_t index = 0;
    // Out-of-range and NaN inputs are held to the list rather than converted (which would be UB).
    if (position >= static_cast<float>(count))
    {
        index = count - 1;
    }
    else if (position > 0.0f)
    {
        index = static_cast<int64_t>(position);
    }
    // Positions are int32 in the list walk: a range wider than that has nothing past INT32_MAX.
    return static_cast<int32_t>(std::min<int64_t>(index, std::numeric_limits<int32_t>::max()));
}

int32_t NormalizedToEnumValue(const std::wstring& listText, double normalized)
{
    it_enum_list it(listText);
    const int64_t count = EntryCount(it);
    if (count == 0)
    {
        return 0;
    }
    it.FindIndex(NormalizedToEnumIndex(count, static_cast<float>(normalized)));
    return it.IsDone() ? 0 : it.Current().value;
}

std::wstring EnumValueToText(const std::wstring& listText, int32_t value)
{
    // A range needs no search, so the number is written out even when it lies outside the limits.
    if (listText.size() >= 5 && listText.compare(0, 5, L"range") == 0)
    {
        return IntToWString(value);
    }
    it_enum_list it(listText);
    return it.FindValue(value) ? it.Current().text : std::wstring();
}

bool EnumListsEqual(const std::wstring& listA, const std::wstring& listB)
{
    it_enum_list a(listA);
    it_enum_list b(listB);
    a.First();
    b.First();
    while (!a.IsDone() && !b.IsDone())
    {
        // Only the ids and their order count, not the texts: "a,b" equals "x,y".
        if (a.Current().value != b.Current().value)
        {
            return false;
        }
        a.Next();
        b.Next();
    }
    // Both must end together, otherwise one list is merely the beginning of the other.
    return a.IsDone() && b.IsDone();
}
