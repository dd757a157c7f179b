#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <vector>

// "Fixed Values": any number of outputs, each holding the constant typed into it. The graph build
// fills each output from its default; the module announces them once at the start and sleeps for good.
class ug_fixed_values : public ug_base
{
public:
    static const LibraryModuleRecord kRegistration;

    ug_base* CreateInstance() override { return new ug_fixed_values; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;

    void AnnounceOutputs();
};
