#pragma once

#include "engine/ug_base.h"

#include <vector>

class ModuleRegistry;

// "IO Mod": stands inside a container for the container's own pins. The graph build joins what is wired
// to its pins with what is wired to the container's, so the module itself does no signal work: it
// re-sends its output values once at start and sleeps.
class ug_io_mod : public ug_base
{
public:
    ug_io_mod();

    static ug_base* Create(Module_Info* info);
    ug_base* CreateInstance() override;
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;

    // The registration entry of the type.
    static void Register(ModuleRegistry& registry);
};
