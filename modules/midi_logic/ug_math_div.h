#pragma once

#include "modules/midi_logic/ug_math_base.h"

// "Divide": V1 / V2 in volts, so signal values are divided and scaled by 0.1. A zero divisor gives
// the IEEE result (infinity, or NaN for 0 / 0), which flows on.
class ug_math_div : public ug_math_base
{
public:
    static const LibraryModuleRecord kRegistration;

    ug_math_div();

    ug_base* CreateInstance() override { return new ug_math_div; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;

    void ProcessBothStreaming(int32_t offset, int32_t count);
    void ProcessInput2Static(int32_t offset, int32_t count);
    void ProcessInput1Static(int32_t offset, int32_t count);
};
