#pragma once

#include "document/CContainer.h"
#include "document/CUG.h"

#include <string>

// The first module titled `title` in the container or, depth first, in the containers inside it.
inline CUG* FindTitled(CContainer* container, const std::wstring& title)
{
    for (CDocOb* child : container->GetChildren())
    {
        auto* module = dynamic_cast<CUG*>(child);
        if (module == nullptr)
        {
            continue;
        }
        if (module->GetTitle() == title)
        {
            return module;
        }
        if (auto* sub = dynamic_cast<CContainer*>(module))
        {
            if (CUG* found = FindTitled(sub, title))
            {
                return found;
            }
        }
    }
    return nullptr;
}
