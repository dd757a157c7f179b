#include "modules/sources/ug_filter_1pole_hp.h"

const LibraryModuleRecord ug_filter_1pole_hp::kRegistration = {
    L"1 Pole HP", 501, 301, &ModuleFrame::Factory<ug_filter_1pole_hp>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView};

ug_filter_1pole_hp::ug_filter_1pole_hp()
{
    isLowPass = false;
}
