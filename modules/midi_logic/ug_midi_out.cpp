/*
 * Lists a single MIDI input for the module library and runs a per-block routine whose body is
 * empty.
 */
#include "modules/midi_logic/ug_midi_out.h"

#include "core/Datatype.h"
#include "core/StringIds.h"

#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"MIDI In", kPinInput, DT_MIDI, L"0", L"", 0, L""},
};
static_assert(std::size(kPins) == ug_midi_out::kPinCount);
} // namespace

const LibraryModuleRecord ug_midi_out::kRegistration = {L"MIDI Out", 430, StringId::kGroupMidi,
                                                        &ModuleFrame::Factory<ug_midi_out>,
                                                        kModuleFlagListsOwnPins | kModuleFlagStructureView};

ug_midi_out::ug_midi_out()
{
    // Installs the non-virtual wrapper, which calls the virtual ProcessMidiOut each time, so a
    // derived class changes the behaviour by overriding that method and need not call SetProcess
    // itself.
    SetProcess(&ug_midi_out::CallProcessMidiOut);
}

void ug_midi_out::ListInterface(std::vector<InterfaceObject*>& list)
{
    ModuleFrame::PushPins(list, kPins);
}

void ug_midi_out::ProcessMidiOut(int32_t /*bufferOffset*/, int32_t /*sampleCount*/) {}

void ug_midi_out::CallProcessMidiOut(int32_t bufferOffset, int32_t sampleCount)
{
    ProcessMidiOut(bufferOffset, sampleCount);
}
