#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <vector>

// "IO Mod": stands inside a container for the container's own pins. The graph build joins what is wired
// to its pins with what is wired to the container's, so the module itself does no signal work: it
// re-sends its output values once at start and sleeps.
class ug_io_mod : public ug_base
{
public:
    // Further pins are duplicates of kSpare made by wiring.
    enum Pin
    {
        kSpare,
        kPinCount,
    };

    static const LibraryModuleRecord kRegistration;

    ug_io_mod();

    ug_base* CreateInstance() override { return new ug_io_mod; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
};
