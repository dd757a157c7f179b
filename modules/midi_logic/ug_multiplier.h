#pragma once

#include "modules/midi_logic/ug_math_base.h"

// "Ring Modulator" and "Level Adj": the plain product of the signal values, that is V1 x V2 / 10 in
// volts, so 10 V on one input passes the other unchanged.
class ug_multiplier : public ug_math_base
{
public:
    static const LibraryModuleRecord kRingModulatorRegistration;
    static const LibraryModuleRecord kLevelAdjRegistration;

    ug_multiplier();

    ug_base* CreateInstance() override { return new ug_multiplier; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;

    void ProcessBothStreaming(int32_t offset, int32_t count);
    void ProcessInput2Static(int32_t offset, int32_t count);
    void ProcessInput1Static(int32_t offset, int32_t count);
};
