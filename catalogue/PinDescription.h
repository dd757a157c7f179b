#pragma once

#include "core/PinFlags.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Static record of one pin, as module registrations declare it in a table or a pin callback fills it.
// Texts are views onto static data; a default-constructed record has empty texts and zero numbers.
struct PinDescription
{
    std::wstring_view name;
    PinDirection direction = kPinInput;
    int32_t datatype = 0;
    std::wstring_view defaultText;
    std::wstring_view metadata; // enum list or range
    int32_t flags = 0;
    std::wstring_view notes; // "{FT_SHORT_NAME}" / "{FT_ENUM_LIST}" bind the pin to a parameter field
};

// The pin callback of a registration over a pin table: row `index`, false outside the table.
bool PinFromRows(const PinDescription* rows, size_t count, int32_t index, PinDescription* pin);
template<size_t N>
bool PinFromTable(const PinDescription (&rows)[N], int32_t index, PinDescription* pin)
{
    return PinFromRows(rows, N, index, pin);
}

// Pin record assembled by the module-description XML reader; owns its texts.
struct XmlPinDescription
{
    int32_t flags = 0;
    int32_t direction = 0;
    int32_t datatype = 0;
    std::wstring name;
    std::wstring notes;
    std::wstring metadata;
    std::wstring defaultText;
    std::wstring hostConnect;
};
