#pragma once

#include "core/LookupTable.h"

#include <cstdint>
#include <string>

class ug_base;

// A module's handle on one shared float table.
class SharedLookupRef
{
public:
    SharedLookupRef() = default;

    // Gets the float table through the module's engine. When it is not yet initialised it is sized to
    // 517 entries and the result is true: the caller fills the entries now and then calls Filled().
    bool Acquire(ug_base* module, const std::wstring& name, int32_t rate);
    void Filled();

    ULookup* table = nullptr;
    int32_t rate = -99;
};
