#pragma once

#include "modules/sources/ug_filter_1pole.h"

// "1 Pole HP": the input minus the one-pole low-pass.
class ug_filter_1pole_hp : public ug_filter_1pole
{
public:
    static const LibraryModuleRecord kRegistration;

    ug_filter_1pole_hp();

    ug_base* CreateInstance() override { return new ug_filter_1pole_hp; }
};
