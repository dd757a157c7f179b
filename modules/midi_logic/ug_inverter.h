#pragma once

#include "modules/midi_logic/ug_generic_1_1.h"

// "Inverter": the input with its sign flipped (+0 and -0 exchanged, a NaN's sign flipped too).
class ug_inverter : public ug_generic_1_1
{
public:
    static const LibraryModuleRecord kRegistration;

    ug_base* CreateInstance() override { return new ug_inverter; }
    void ProcessBlock(int32_t offset, int32_t count) override;
};
