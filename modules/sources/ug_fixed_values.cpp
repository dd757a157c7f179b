/*
 * Gives a module whose outputs hold typed-in constants and that does no work per sample. Opening
 * it sets the sleep routine and queues one callback at the current clock, which tells the
 * receivers about each pin's value once.
 */
#include "modules/sources/ug_fixed_values.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/UPlug.h"

#include <iterator>

namespace
{
// Every copy of the pin is an output of its own, filled from its own default text.
const LibraryPin kPins[] = {
    {L"Spare Value", kPinOutput, DT_AUDIO, L"0", L"",
     kPinFlagAutoRename | kPinFlagAutoDuplicate | kPinFlagValueFromDefault | kPinFlagValueFieldPin,
     L"Pre-Set Voltage"},
};
} // namespace

const LibraryModuleRecord ug_fixed_values::kRegistration = {
    L"Fixed Values", 462, StringId::kGroupControls, &ModuleFrame::Factory<ug_fixed_values>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView};

void ug_fixed_values::ListInterface(std::vector<InterfaceObject*>& list)
{
    ModuleFrame::PushPins(list, kPins);
}

void ug_fixed_values::OpenModule()
{
    ug_base::OpenModule();
    SetProcess(&ug_base::SleepProcess);
    ScheduleCallback(clock, &ug_fixed_values::AnnounceOutputs);
}

void ug_fixed_values::AnnounceOutputs()
{
    for (UPlug* pin : pins)
    {
        // Audio pins announce a one-shot streaming state; a pin of another datatype would send its
        // value instead.
        if (pin->type == DT_AUDIO)
        {
            pin->TransmitStreamingState(clock, UPlug::kOneShot);
        }
        else
        {
            SendPinValue(clock, pin);
        }
    }
}
