#pragma once
// Finding panel objects by kind in a shown view, for the tests that drive the editor.

#include "gui/VisualObject.h"

#include <vector>

namespace plugin_test
{
// The first T at or below `object`, depth first; null when there is none.
template<class T>
T* FindVisual(CVisualOb* object)
{
    if (auto* found = dynamic_cast<T*>(object))
    {
        return found;
    }
    for (CVisualOb* child : object->Children())
    {
        if (T* found = FindVisual<T>(child))
        {
            return found;
        }
    }
    return nullptr;
}

// Every T at or below `object`, depth first.
template<class T>
std::vector<T*> FindVisuals(CVisualOb* object)
{
    std::vector<T*> found;
    if (auto* match = dynamic_cast<T*>(object))
    {
        found.push_back(match);
    }
    for (CVisualOb* child : object->Children())
    {
        for (T* t : FindVisuals<T>(child))
        {
            found.push_back(t);
        }
    }
    return found;
}
} // namespace plugin_test
