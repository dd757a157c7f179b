#pragma once

#include "modules/midi_logic/ug_generic_1_1.h"

// "Floor": the whole volt at or below the input (up to 6e-7 V below a whole volt counts as that volt).
class ug_math_floor : public ug_generic_1_1
{
public:
    static const LibraryModuleRecord kRegistration;

    // One sample, in signal units.
    static float Round(float x);
    // The input in volts, nudged up by 6e-7 V and truncated toward zero; negative tells whether the
    // nudged value was below 0. Ceil shares it.
    static int64_t TruncatedVolts(float x, bool& negative);

    ug_base* CreateInstance() override { return new ug_math_floor; }
    void ProcessBlock(int32_t offset, int32_t count) override;
};
