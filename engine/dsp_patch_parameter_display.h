#pragma once

#include "core/TypedValueNormalized.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// How a host is shown a parameter's value. The document side makes a new one whenever what it names
// changes (a range, a list, a program's text) and publishes it whole beside the value's home, so a host
// call on any thread names the home's value without reading a document object.
class HostValueDisplay
{
public:
    enum class Kind
    {
        kNothing,
        kFloat,
        kInt,
        kList,
        kSwitch,
        kText,
    };

    // The text for a program's normalised value (a text parameter names the program's text).
    std::wstring Text(int32_t program, float normalized) const;

    Kind kind = Kind::kNothing;
    float floatMinimum = 0.0f;
    float floatMaximum = 1.0f;
    int32_t intMinimum = 0;
    int32_t intMaximum = 1;
    std::wstring enumList;
    EnumPositions enumPositions;
    // A text parameter's text in each program; programs holding the same text share it.
    std::vector<std::shared_ptr<const std::wstring>> texts;
};
