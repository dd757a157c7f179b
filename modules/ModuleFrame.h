#pragma once

#include "catalogue/Module_Info.h"
#include "core/LookupTable.h"
#include "core/PinFlags.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class InterfaceObject;
class ModuleRegistry;
class ug_base;

// One row of a library module's pin table: the texts and flags its description carries. The member a
// pin binds to is named beside the table when the descriptions are made (ModuleFrame::PushPins).
struct LibraryPin
{
    const wchar_t* name;
    PinDirection direction;
    int32_t datatype;
    const wchar_t* defaultText;
    const wchar_t* listText;
    int32_t flags; // kPinFlag... bits
    const wchar_t* help;
};

// The registration record of a library module type that lists its own pins (the flags include the
// kModuleFlagListsOwnPins every such record carries).
struct LibraryModuleRecord
{
    const wchar_t* id;
    int32_t nameStringId;
    int32_t groupStringId;
    DspFactory factory;
    uint32_t flags;
};

// What every library module shares: pin descriptions from its table, the sample-rate key of shared
// tables, pitch conversions and the registration of its type.
namespace ModuleFrame
{
// The member one pin binds to, named by the pin's id: a value member for a non-audio pin, a
// sample-buffer member for an audio pin.
struct PinMember
{
    int32_t pin;
    void* value;
    float** buffer;
};
inline PinMember ValueMember(int32_t pin, void* member)
{
    return {pin, member, nullptr};
}
inline PinMember BufferMember(int32_t pin, float** member)
{
    return {pin, nullptr, member};
}

// A pin description from a table row: a value member for non-audio pins, a sample-buffer member for
// audio pins (either may be null).
InterfaceObject* Pin(const LibraryPin& row, void* valueMember, float** bufferMember);

// Pushes one description per table row from firstPin on, in row order, so the listed order is the
// table's whatever order the members are named in. Pins without a member bind to nothing.
void PushPins(std::vector<InterfaceObject*>& list, const LibraryPin* rows, int32_t rowCount,
              std::initializer_list<PinMember> members, int32_t firstPin);
template<size_t N>
void PushPins(std::vector<InterfaceObject*>& list, const LibraryPin (&rows)[N],
              std::initializer_list<PinMember> members = {}, int32_t firstPin = 0)
{
    PushPins(list, rows, static_cast<int32_t>(N), members, firstPin);
}

// Key of rate-dependent shared tables: the sample rate truncated to an integer.
int32_t RateKey(const ug_base& module);

// 1 V per octave with 5 V at 440 Hz, on signal values (1.0 = 10 V).
double PitchToHz(double pitch);

void Register(ModuleRegistry& registry, const LibraryModuleRecord& record);

template<class T>
IDspObject* Factory(Module_Info* /*info*/)
{
    return new T;
}
} // namespace ModuleFrame
