/*
 * Maps host values in 0 ... 1 to floats, integers, flags and enum ids, and back. The free
 * functions keep no state, and both reverse range conversions end in the same clamp. An enum list
 * is held either as a range's two ends or as a vector of ids; its count drives both directions,
 * and until it is filled it answers as an empty list.
 */
#include "core/TypedValueNormalized.h"

#include "core/EnumList.h"

#include <cmath>
#include <limits>

float NormalizedToValue(float normalized, float minimum, float maximum)
{
    // A host's NaN or infinity would become a stored value that no filter survives.
    if (!std::isfinite(normalized))
    {
        // NaN fails the comparison as negative infinity does, so both give the minimum; only
        // positive infinity gives the maximum.
        return normalized > 0.0f ? maximum : minimum;
    }
    return minimum + normalized * (maximum - minimum);
}

int32_t NormalizedToValue(float normalized, int32_t minimum, int32_t maximum)
{
    // The span in 64 bits: maximum - minimum overflows int32 for wide ranges.
    const float span = static_cast<float>(static_cast<int64_t>(maximum) - minimum);
    const float value = span * normalized + static_cast<float>(minimum);
    // NaN has to be caught first: it would fail both limit tests below and reach the integer cast.
    if (std::isnan(value))
    {
        return minimum;
    }
    // 2^31 is exactly representable; converting anything at or beyond it would be undefined.
    if (value >= 2147483648.0f)
    {
        return std::numeric_limits<int32_t>::max();
    }
    if (value <= -2147483648.0f)
    {
        return std::numeric_limits<int32_t>::min();
    }
    // The cast drops the fraction toward zero: -5 ... 5 at 0.27 gives about -2.3, stored as -2.
    return static_cast<int32_t>(value);
}

bool NormalizedToBool(float normalized)
{
    return normalized >= 0.5f;
}

namespace
{
float HoldToUnit(float r)
{
    if (r > 1.0f)
    {
        return 1.0f;
    }
    // Written as a negation so that NaN, which 0/0 produces for an empty range, also lands on 0.
    if (!(r >= 0.0f))
    {
        return 0.0f;
    }
    return r;
}
} // namespace

float ValueToNormalized(float value, float minimum, float maximum)
{
    return HoldToUnit((value - minimum) / (maximum - minimum));
}

float ValueToNormalized(int32_t value, int32_t minimum, int32_t maximum)
{
    const auto offset = static_cast<float>(static_cast<int64_t>(value) - minimum);
    const auto span = static_cast<float>(static_cast<int64_t>(maximum) - minimum);
    return HoldToUnit(offset / span);
}

float BoolToNormalized(bool value)
{
    return value ? 1.0f : 0.0f;
}

// ------------------------------------------------------------------------------------ EnumPositions

void EnumPositions::Assign(const std::wstring& listText)
{
    ids.clear();
    it_enum_list it(listText);
    isRange = it.IsRange();
    rangeMinimum = it.RangeMinimum();
    rangeMaximum = it.RangeMaximum();
    if (isRange)
    {
        return; // a range's entries follow from its ends, however wide it is
    }
    for (it.First(); !it.IsDone(); it.Next())
    {
        ids.push_back(it.Current().value);
    }
}

int64_t EnumPositions::Count() const
{
    if (isRange)
    {
        const int64_t span = static_cast<int64_t>(rangeMaximum) - rangeMinimum;
        // Both ends count, so 3 ... 7 has 5 entries; an inverted range has none.
        return span < 0 ? 0 : span + 1;
    }
    return static_cast<int64_t>(ids.size());
}

int32_t EnumPositions::NormalizedToValue(float normalized) const
{
    const int64_t count = Count();
    if (count == 0)
    {
        return 0;
    }
    const int64_t index = NormalizedToEnumIndex(count, normalized);
    if (index >= count)
    {
        return 0;
    }
    return isRange ? static_cast<int32_t>(rangeMinimum + index) : ids[static_cast<size_t>(index)];
}

float EnumPositions::ValueToNormalized(int32_t value) const
{
    const int64_t count = Count();
    if (count < 2)
    {
        // A single entry would make the divisor below zero.
        return 0.0f;
    }
    int64_t index = -1;
    if (isRange)
    {
        if (value >= rangeMinimum && value <= rangeMaximum)
        {
            index = static_cast<int64_t>(value) - rangeMinimum;
        }
    }
    else
    {
        for (size_t i = 0; i < ids.size(); ++i)
        {
            // With duplicate ids the first position wins.
            if (ids[i] == value)
            {
                index = static_cast<int64_t>(i);
                break;
            }
        }
    }
    if (index < 0)
    {
        return 0.0f;
    }
    // The last entry lands exactly on 1: of five entries, index 2 gives 2/4 = 0.5 and index 4
    // gives 1.
    return static_cast<float>(static_cast<double>(index) / static_cast<double>(count - 1));
}
