#pragma once

#include "modules/midi_logic/ug_math_base.h"

// "Quantiser": snaps "Signal In" to the nearest multiple of "Step Size" (in the same units).
class ug_quantiser : public ug_math_base
{
public:
    static const LibraryModuleRecord kRegistration;

    ug_quantiser();

    ug_base* CreateInstance() override { return new ug_quantiser; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;

    void ProcessBothStreaming(int32_t offset, int32_t count);
    void ProcessInput2Static(int32_t offset, int32_t count);
    void ProcessInput1Static(int32_t offset, int32_t count);
};
