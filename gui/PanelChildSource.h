#pragma once

#include "platform/gfx/Gdi.h"

#include <cstdint>

class CVisualOb;

// What a panel view asks of the container it shows so that it can follow the container's children. A
// child is named as the notifications name it: the document object's own address.
class IPanelChildSource
{
public:
    virtual ~IPanelChildSource() = default;
    // Builds the child's panel objects into the view; a child the container does not hold, or whose type
    // keeps its objects out of views, adds nothing.
    virtual void BuildChildPanelObjects(intptr_t child, CVisualOb* view) = 0;
    // The measured rectangle of a newly shown child; kept for that view only where none was stored.
    virtual void OfferChildRect(intptr_t child, int32_t viewType, const CRect& rect) = 0;
};
