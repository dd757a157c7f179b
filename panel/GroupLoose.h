#pragma once

#include "gui/VisualObject.h"

// A group whose children stay where they are put (a label around a knob, a line to it); its size is the
// box around them.
class GroupLoose : public CVisualOb
{
public:
    // Moves every child so that the smallest left and top among them become 0.
    void MoveChildrenToOrigin();

    CSize Measure(int32_t maxWidth, int32_t maxHeight) override;
    void Paint(CDC& dc) override;
    void Invalidate(bool erase) override;
    void InvalidateRect(const CRect& rect) override;
};
