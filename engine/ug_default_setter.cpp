#include "engine/ug_default_setter.h"

#include "core/Datatype.h"
#include "core/PinFlags.h"
#include "core/StringIds.h"
#include "engine/DspEvent.h"
#include "engine/UPlug.h"

ug_default_setter::ug_default_setter()
{
    // An input fed only by it counts as unconnected; a voice boundary.
    flags |= kFlagNotASource | kFlagVoiceBoundary | kFlagDefaultSetter;
}

const LibraryModuleRecord ug_default_setter::kRegistration = {
    L"KV Default Setter", 151, StringId::kShared, &ug_default_setter::Create,
    kModuleFlagListsOwnPins | kModuleFlagStructureView};

IDspObject* ug_default_setter::Create(Module_Info* /*info*/)
{
    return new ug_default_setter;
}

ug_base* ug_default_setter::CreateInstance()
{
    return new ug_default_setter;
}

void ug_default_setter::OpenModule()
{
    ug_base::OpenModule();
    SetProcess(&ug_base::SleepProcess);
    // Code 1 sends every output whose default is still to be sent.
    InsertEvent(new DspEvent(clock, UET_UI_NOTIFY, 1, 0));
}

ug_base* ug_default_setter::CloneModule(CloneMap& cloneMap)
{
    ug_base* clone = ug_base::CloneModule(cloneMap);
    for (size_t i = 0; i < clone->pins.size() && i < pins.size(); ++i)
    {
        UPlug* pin = clone->pins[i];
        if (pin->type != DT_AUDIO)
        {
            pin->CreateBuffer();
        }
        pin->CopyValueFrom(*pins[i]);
    }
    return clone;
}
