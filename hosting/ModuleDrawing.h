#pragma once

#include "mpsdk/ModuleAbi.h"

class CDC;

// The device context a module library paints with: the drawing table's head, then our drawing context.
// Libraries of both generations get one, so that they draw without linking the host's drawing code.
struct ModuleDrawingContext
{
    gmpi::MpDrawingContext head;
    CDC* dc;

    explicit ModuleDrawingContext(CDC& drawTo);
    gmpi::MpDeviceContext Handle() { return this; }
};
