#pragma once

#include "modules/midi_logic/ug_generic_1_1.h"

// "Denormal Cleaner": the input with every denormal sample replaced by +0.
class ug_denormal_stop : public ug_generic_1_1
{
public:
    static const LibraryModuleRecord kRegistration;

    ug_base* CreateInstance() override { return new ug_denormal_stop; }
    void ProcessBlock(int32_t offset, int32_t count) override;
};
