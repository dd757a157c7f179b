#pragma once

#include "catalogue/ModuleRegistration.h"
#include "engine/ug_base.h"

// "KV Default Setter": the hidden module of a container that feeds default values into inputs that
// have no wire. Its outputs are added while the graph is built, one per such input; at start it sends
// every default once and then sleeps for good.
class ug_default_setter : public ug_base
{
public:
    ug_default_setter();

    static const LibraryModuleRecord kRegistration;
    static IDspObject* Create(Module_Info* info);
    ug_base* CreateInstance() override;
    void OpenModule() override;
    // The clone of a voice gets the same default values.
    ug_base* CloneModule(CloneMap& cloneMap) override;
};
