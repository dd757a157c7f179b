#pragma once
// Where a test clicks a row of an open drop-down list: the list starts one pixel below the field.

#include "platform/windows/CommonControls.h"

#include <cstdint>

// The middle of a shown row, as an offset from the top of the closed field.
inline int32_t DroppedRowCentre(const CComboBox& box, int32_t row)
{
    return box.GetFieldHeight() + 1 + row * box.GetItemHeight() + box.GetItemHeight() / 2;
}
