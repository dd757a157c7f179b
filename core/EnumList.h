#pragma once

#include "core/Iterator.h"

#include <cstdint>
#include <string>

// An enumeration list is the text of an enum value's choices:
//   "Off=0,2x=2,3x=3"  entries separated by commas, each "text" or "text=id"; an entry without
//                      an id takes the previous id plus one (the first 0): "a=5,b,c=1,d" is 5,6,1,2;
//   "range 0,127"      every integer from the minimum to the maximum, its text the number.

// One entry as the iterator presents it.
struct enum_entry
{
    int32_t index = -1; // position in the list from 0; -1 once the walk is done
    int32_t value = 0;  // the entry's id
    std::wstring text;
};

class it_enum_list : public GenericIterator<enum_entry>
{
public:
    // Copies and classifies the text; start the walk with First().
    explicit it_enum_list(const std::wstring& listText);

    void First() override;
    void Next() override;
    bool IsDone() const override;
    const enum_entry& Current() const override;

    // First(), then steps to the entry with that id: true and positioned there, or false with the
    // walk done.
    bool FindValue(int32_t value);

    // The same, by position.
    bool FindIndex(int32_t index);

    // Range list: |maximum - minimum| + 1 (at most INT32_MAX). Ordinary list: 0 for an empty text,
    // else 1 plus the commas after the first character, so "a,b," counts 3 and ",a" counts 1
    // although they hold two entries each. Walk the list for the number of entries it yields.
    int32_t GetCount() const;

    bool IsRange() const { return isRange; }
    int32_t RangeMinimum() const { return rangeMin; }
    int32_t RangeMaximum() const { return rangeMax; }

private:
    void SetDone();

    std::wstring list;
    bool isRange = false;
    int32_t rangeMin = 0;
    int32_t rangeMax = 0;
    size_t scanPos = 0;
    // A range entry's text is made only when asked for, so walking a wide range stays cheap.
    mutable enum_entry current;
    mutable bool textValid = true;
};

// True when the list has an entry with that id.
bool EnumListContainsValue(const std::wstring& listText, int32_t value);

// The value when the list holds it, else the first entry's id; 0 for an empty list.
int32_t EnumListCoerceValue(const std::wstring& listText, int32_t value);

// The first entry's id; 0 when the list is empty.
int32_t EnumListFirstValue(const std::wstring& listText);

// A range list: its maximum. Otherwise the last entry's id; 0 when the list is empty.
int32_t EnumListLastValue(const std::wstring& listText);

// Position of the entry with that id / (entries - 1); 0 with fewer than two entries or when the
// id is not listed.
double EnumValueToNormalized(const std::wstring& listText, int32_t value);

// The position int(count * x) in single precision, held to 0 ... count - 1 (and to the int32 range);
// NaN gives 0.
int32_t NormalizedToEnumIndex(int64_t count, float normalized);

// The id of the entry at position int(entries * x) in single precision, held to the list; 0 for an
// empty list.
int32_t NormalizedToEnumValue(const std::wstring& listText, double normalized);

// A list that begins with "range": the id as decimal text. Otherwise the text of the entry with
// that id, or empty.
std::wstring EnumValueToText(const std::wstring& listText, int32_t value);

// Both lists yield the same ids in the same order.
bool EnumListsEqual(const std::wstring& listA, const std::wstring& listB);
