#pragma once

#include "modules/midi_logic/ug_generic_1_1.h"

// "Denormal Detector": 5.0 (50 V) out while the input sample is a denormal, 0 otherwise.
class ug_denormal_detect : public ug_generic_1_1
{
public:
    static const LibraryModuleRecord kRegistration;

    ug_base* CreateInstance() override { return new ug_denormal_detect; }
    void ProcessBlock(int32_t offset, int32_t count) override;
};
