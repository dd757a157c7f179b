#include "modules/midi_logic/ug_io_mod.h"

#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info.h"
#include "core/Datatype.h"
#include "document/InterfaceObject.h"
#include "engine/DspEvent.h"

ug_io_mod::ug_io_mod()
{
    // 0x1: its pins are tied to the container's; 0x40: the voice passes stop here.
    flags |= kFlagDefaultSetter | kFlagVoiceBoundary;
}

ug_base* ug_io_mod::Create(Module_Info* /*info*/)
{
    return new ug_io_mod;
}

ug_base* ug_io_mod::CreateInstance()
{
    return new ug_io_mod;
}

void ug_io_mod::ListInterface(std::vector<InterfaceObject*>& list)
{
    // autoRename 0x4, autoDuplicate 0x8, valueFieldPin 0x40, ioPlug 0x80000.
    list.push_back(new InterfaceObject(nullptr, 0, L"Spare", 0, DT_AUDIO, L"0", L"", 0x8004C,
                                       L"Connection to modules outside (at higher level of structure)",
                                       nullptr));
}

void ug_io_mod::OpenModule()
{
    ug_base::OpenModule();
    SetProcess(&ug_base::SleepProcess);
    // Code 1 makes the base re-send every output value that waits to be sent.
    InsertEvent(new DspEvent(clock, UET_UI_NOTIFY, 1, 0));
}

void ug_io_mod::Register(ModuleRegistry& registry)
{
    registry.RegisterModule(new Module_Info(L"IO Mod", 404, 0, nullptr, &ug_io_mod::Create, 0x1106));
}
