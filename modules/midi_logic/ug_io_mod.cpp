#include "modules/midi_logic/ug_io_mod.h"

#include "core/Datatype.h"
#include "engine/DspEvent.h"

#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"Spare", kPinInput, DT_AUDIO, L"0", L"",
     kPinFlagAutoRename | kPinFlagAutoDuplicate | kPinFlagValueFieldPin | kPinFlagIoPlug,
     L"Connection to modules outside (at higher level of structure)"},
};
static_assert(std::size(kPins) == ug_io_mod::kPinCount);
} // namespace

// The container finds its inner I/O module by kModuleFlagIoMod.
const LibraryModuleRecord ug_io_mod::kRegistration = {L"IO Mod", 404, 0, &ModuleFrame::Factory<ug_io_mod>,
                                                      kModuleFlagListsOwnPins | kModuleFlagStructureView |
                                                          kModuleFlagIoMod | kModuleFlag2};

ug_io_mod::ug_io_mod()
{
    // 0x1: its pins are tied to the container's; 0x40: the voice passes stop here.
    flags |= kFlagDefaultSetter | kFlagVoiceBoundary;
}

void ug_io_mod::ListInterface(std::vector<InterfaceObject*>& list)
{
    ModuleFrame::PushPins(list, kPins);
}

void ug_io_mod::OpenModule()
{
    ug_base::OpenModule();
    SetProcess(&ug_base::SleepProcess);
    // Code 1 makes the base re-send every output value that waits to be sent.
    InsertEvent(new DspEvent(clock, UET_UI_NOTIFY, 1, 0));
}
