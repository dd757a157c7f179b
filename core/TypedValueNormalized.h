#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Normalised values (0 ... 1, the host's parameter value) to typed values and back. The GUI-side
// parameter and its audio-side twin both convert through these, so one host value lands on the
// same stored bytes on either side.

// minimum + n * (maximum - minimum) in float arithmetic; an inverted range runs downwards.
float NormalizedToValue(float normalized, float minimum, float maximum);

// Truncation toward zero of (float)(maximum - minimum) * n + (float)minimum. A product that is not
// a number gives the minimum; one beyond the int32 range holds at the nearest limit.
int32_t NormalizedToValue(float normalized, int32_t minimum, int32_t maximum);

// n >= 0.5.
bool NormalizedToBool(float normalized);

// (v - minimum) / (maximum - minimum), then "above 1 gives 1" and "not at least 0 gives 0": an
// empty range gives 0 for the minimum itself (0/0) and 1 for any value above it.
float ValueToNormalized(float value, float minimum, float maximum);
float ValueToNormalized(int32_t value, int32_t minimum, int32_t maximum);

float BoolToNormalized(bool value);

// The positions of an enum list's entries, read once from the list text so the audio thread maps
// values without parsing text. Answers what NormalizedToEnumValue and EnumValueToNormalized give.
class EnumPositions
{
public:
    EnumPositions() = default;
    explicit EnumPositions(const std::wstring& listText) { Assign(listText); }

    // Reads the list (allocates; not for the audio thread).
    void Assign(const std::wstring& listText);

    // The id of the entry at position int(count * n) in single precision, held to the list; 0 for
    // an empty list.
    int32_t NormalizedToValue(float normalized) const;

    // The position of the first entry with that id over (count - 1); 0 with fewer than two entries
    // or when the id is not listed.
    float ValueToNormalized(int32_t value) const;

    int64_t Count() const;

    // The positions as another thread takes them without parsing: a range's ends, or the listed ids.
    bool IsRange() const { return isRange; }
    int32_t RangeMinimum() const { return rangeMinimum; }
    int32_t RangeMaximum() const { return rangeMaximum; }
    const std::vector<int32_t>& Ids() const { return ids; }
    // Set from that form: no allocation for up to the count reserved.
    void Reserve(size_t count) { ids.reserve(count); }
    void AssignRange(int32_t minimum, int32_t maximum)
    {
        ids.clear();
        isRange = true;
        rangeMinimum = minimum;
        rangeMaximum = maximum;
    }
    void AssignIds(const int32_t* values, size_t count)
    {
        isRange = false;
        rangeMinimum = rangeMaximum = 0;
        ids.assign(values, values + count);
    }

private:
    bool isRange = false;
    int32_t rangeMinimum = 0;
    int32_t rangeMaximum = 0;
    std::vector<int32_t> ids;
};
