#pragma once

#include "engine/UPlug.h"
#include "engine/ug_base.h"

// The value an input receives when the engine starts, where that is known before the first block: the
// constant the container's hidden default setter holds for it. Null when anything else feeds the input
// (a wire, a parameter), whose value arrives only while processing.
template<typename T>
const T* StartValue(const UPlug* pin)
{
    if (pin == nullptr || pin->connections.size() != 1)
    {
        return nullptr;
    }
    const UPlug* source = pin->connections.front()->from;
    if (source == nullptr || source->owner == nullptr || source->type != pin->type ||
        (source->owner->flags & ug_base::kFlagDefaultSetter) == 0)
    {
        return nullptr;
    }
    return static_cast<const T*>(source->GetValuePtr());
}
