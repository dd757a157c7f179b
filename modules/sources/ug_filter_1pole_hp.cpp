/*
 * Registers the high-pass variant and clears isLowPass, which makes the inherited code pick its
 * high-pass routines.
 */
#include "modules/sources/ug_filter_1pole_hp.h"

#include "core/StringIds.h"

const LibraryModuleRecord ug_filter_1pole_hp::kRegistration = {
    L"1 Pole HP", 501, StringId::kGroupFilters, &ModuleFrame::Factory<ug_filter_1pole_hp>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView};

ug_filter_1pole_hp::ug_filter_1pole_hp()
{
    isLowPass = false;
}
