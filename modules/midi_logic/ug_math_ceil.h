#pragma once

#include "modules/midi_logic/ug_generic_1_1.h"

// "Ceil": one volt more than "Floor" gives, so a whole-volt input gives the next volt up.
class ug_math_ceil : public ug_generic_1_1
{
public:
    static const LibraryModuleRecord kRegistration;

    // One sample, in signal units.
    static float Round(float x);

    ug_base* CreateInstance() override { return new ug_math_ceil; }
    void ProcessBlock(int32_t offset, int32_t count) override;
};
