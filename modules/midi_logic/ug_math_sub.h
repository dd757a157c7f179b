/*
 * Computes a difference of two signals through three process routines, which the constructor
 * registers with ug_math_base for both inputs streaming or either one static.
 */
#pragma once

#include "modules/midi_logic/ug_math_base.h"

// "Subtract": Input 1 - Input 2, in volts as in signal values.
class ug_math_sub : public ug_math_base
{
public:
    static const LibraryModuleRecord kRegistration;

    ug_math_sub();

    ug_base* CreateInstance() override { return new ug_math_sub; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;

    void ProcessBothStreaming(int32_t offset, int32_t count);
    void ProcessInput2Static(int32_t offset, int32_t count);
    void ProcessInput1Static(int32_t offset, int32_t count);
};
