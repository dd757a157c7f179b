/*
 * Passes reads and writes of the patch views straight to the preset manager, so no copy is kept
 * here that could go stale. A value from a stream is read in the template's type and handed to the
 * derived class's SetValue, which calls the manager. The calls made on the manager first check the
 * pointer, which is null by default: reads then give a neutral result and writes do nothing. When
 * the program changes, the number and name views announce FT_VALUE, as their answer differs
 * although nobody wrote to them.
 */
#include "presets/PatchParameter_host.h"

#include "core/HostControls.h"
#include "engine/queues/my_output_stream.h"
#include "presets/CPatchManager.h"

#include <algorithm>
#include <cmath>

template<class T, class M>
void PatchParameter_host<T, M>::ReadValuesFromStream(my_input_stream& stream)
{
    // The value is taken off the stream even where SetValue then ignores it, as the list of names
    // does.
    T value{};
    if constexpr (kText)
        value = stream.ReadWString();
    else
        value = stream.ReadInt32();
    // Set just around SetValue, so that code reached from the call can tell a stream's value from
    // another write.
    fromDsp = 1;
    SetValue(value);
    fromDsp = 0;
}

template<class T, class M>
void PatchParameter_host<T, M>::WriteCurrentValueToStream(my_output_stream& stream)
{
    if constexpr (kText)
        stream.WriteWString(GetValue());
    else
        stream.WriteInt32(GetValue());
}

// The two stream methods are defined in this source file, so each pair of types a view derives
// from must be instantiated here; a view with a new pair fails to link until its line is added.
template class PatchParameter_host<int32_t, MetaData_ranged<int32_t>>;
template class PatchParameter_host<std::wstring, MetaData_filename>;
template class PatchParameter_host<int32_t, MetaData_enum>;

// ------------------------------------------------------------------------------------------- Program

PatchParameter_host_Program::PatchParameter_host_Program() : PatchParameter_host(HC_PROGRAM, L"Program")
{
    // The upper bound comes first, then the lower.
    SetRange(127, 0);
}

int32_t PatchParameter_host_Program::GetValue()
{
    return manager != nullptr ? manager->GetCurrentProgram() : 0;
}

void PatchParameter_host_Program::SetValue(const int32_t& program)
{
    if (manager != nullptr)
    {
        manager->SetProgram(program);
    }
}

void PatchParameter_host_Program::SetNormalized(float normalized)
{
    // The cast drops the fraction: 0.5 gives 63.5 and so program 63, and 127 needs the full 1.0.
    // The clamp holds positions outside 0 to 1 at the end programs, so 1.5 gives 190 and then 127.
    int32_t program = static_cast<int32_t>(normalized * 127.0f);
    program = std::clamp(program, 0, 127);
    SetValue(program);
}

void PatchParameter_host_Program::OnProgramChanged(int32_t /*program*/)
{
    // The program passed in is not needed, because a reader of the field gets the number from the
    // manager through GetValue.
    NotifyFieldChanged(FT_VALUE, 0);
}

// --------------------------------------------------------------------------------------- ProgramName

PatchParameter_host_ProgramName::PatchParameter_host_ProgramName()
    : PatchParameter_host(HC_PROGRAM_NAME, L"Program Name")
{
}

std::wstring PatchParameter_host_ProgramName::GetValue()
{
    return manager != nullptr ? manager->GetProgramName(-1) : std::wstring();
}

void PatchParameter_host_ProgramName::SetValue(const std::wstring& text)
{
    if (manager != nullptr)
    {
        manager->SetProgramName(text, -1);
    }
}

void PatchParameter_host_ProgramName::OnProgramChanged(int32_t /*program*/)
{
    NotifyFieldChanged(FT_VALUE, 0);
}

// ---------------------------------------------------------------------------------- ProgramNamesList

PatchParameter_host_ProgramNamesList::PatchParameter_host_ProgramNamesList()
    : PatchParameter_host(HC_PROGRAM_NAMES_LIST, L"Program Names List")
{
}

std::wstring PatchParameter_host_ProgramNamesList::GetValue()
{
    std::wstring list;
    if (manager == nullptr)
    {
        return list;
    }
    const int32_t count = manager->GetProgramCount();
    for (int32_t i = 0; i < count; ++i)
    {
        // Numbers shown count from 1 while the manager's index counts from 0. Two programs named
        // Bass and Lead give "1:Bass,2:Lead,", with a comma after the last entry too.
        list += std::to_wstring(i + 1) + L":" + manager->GetProgramName(i) + L",";
    }
    return list;
}

// ----------------------------------------------------------------------------------------- MIDI channel

PatchParameter_host_MidiChannelIn::PatchParameter_host_MidiChannelIn()
    : PatchParameter_host(HC_MIDI_CHANNEL_IN, L"Midi Channel In")
{
    SetRange(16, 0);
}

int32_t PatchParameter_host_MidiChannelIn::GetValue()
{
    return manager != nullptr ? manager->GetMidiChannel() : -1;
}

void PatchParameter_host_MidiChannelIn::SetValue(const int32_t& channel)
{
    if (manager != nullptr)
    {
        manager->SetMidiChannel(channel);
    }
}

// -------------------------------------------------------------------------------------- patch commands

PatchParameter_host_PatchCommands::PatchParameter_host_PatchCommands()
    : PatchParameter_host(HC_PATCH_COMMANDS, L"Patch Commands")
{
    // The first entry is given 1 explicitly, so the 0 that GetValue returns does not name Copy
    // Patch.
    SetEnumList(L"Copy Patch=1,Load Inst,Save Inst,Load Bank,Save Bank");
}

void PatchParameter_host_PatchCommands::SetValue(const int32_t& command)
{
    if (manager != nullptr)
    {
        // A write is an action, not a state: writing the same number twice runs the command twice.
        manager->RunPatchCommand(command);
    }
}
