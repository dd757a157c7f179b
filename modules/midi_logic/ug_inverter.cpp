/*
 * Writes the negated input sample by sample in ProcessBlock, the one step ug_generic_1_1 leaves to
 * it; that base binds the pins, passes on the streaming state and decides when to sleep.
 */
#include "modules/midi_logic/ug_inverter.h"

#include "core/StringIds.h"

const LibraryModuleRecord ug_inverter::kRegistration = {L"Inverter", 426, StringId::kGroupAssorted,
                                                        &ModuleFrame::Factory<ug_inverter>,
                                                        kModuleFlagListsOwnPins | kModuleFlagStructureView};

void ug_inverter::ProcessBlock(int32_t offset, int32_t count)
{
    const float* in = input + offset;
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        out[i] = -in[i]; // negation flips the sign bit alone, for zeros and NaNs too
    }
}
