#pragma once

#include "modules/midi_logic/ug_math_base.h"

// "Multiply": V1 x V2 in volts (5 V x 2 V = 10 V), so signal values are multiplied by 10.
class ug_math_mult : public ug_math_base
{
public:
    static const LibraryModuleRecord kRegistration;

    ug_math_mult();

    ug_base* CreateInstance() override { return new ug_math_mult; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;

    void ProcessBothStreaming(int32_t offset, int32_t count);
    void ProcessInput2Static(int32_t offset, int32_t count);
    void ProcessInput1Static(int32_t offset, int32_t count);
};
