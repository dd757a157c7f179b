#pragma once

#include "catalogue/InterfaceObject.h"
#include "catalogue/PinDescription.h"
#include "core/Datatype.h"
#include "engine/UPlug.h"
#include "modules/ModuleFrame.h"

#include <cstdint>
#include <vector>

// The bench finds pins by name through the module's own pin list; a module known by its static
// description alone lists that description's pins here, bound to the storage the module names for them.
template<class Module>
class DescriptionPinsModule : public Module
{
public:
    ug_base* CreateInstance() override { return new DescriptionPinsModule; }
    void ListInterface(std::vector<InterfaceObject*>& list) override
    {
        const ModuleDescriptionDsp& description = Module::kDescription;
        for (int32_t i = 0; i < description.pinCount; ++i)
        {
            const PinDescription& d = description.pins[i];
            const LibraryPin row{d.name.data(),     static_cast<PinDirection>(d.direction),
                                 d.datatype,        d.defaultText.data(),
                                 d.metadata.data(), d.flags,
                                 d.notes.data()};
            UPlug storage(this, d.direction, d.datatype);
            this->GetPinStorage(i, &storage);
            // An audio plug's value is its own block, never the module's storage.
            void* value = d.datatype == DT_AUDIO ? nullptr : storage.GetValuePtr();
            list.push_back(ModuleFrame::Pin(row, value, storage.GetBufferVariable()));
            // The plug only lent its fields to learn the storage; it must not own them.
            storage.SetValuePtr(nullptr);
            storage.SetBufferVariable(nullptr);
        }
    }
};
