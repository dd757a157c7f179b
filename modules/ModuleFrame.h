#pragma once

#include "catalogue/Module_Info.h"
#include "core/LookupTable.h"

#include <cstdint>
#include <string>
#include <vector>

class InterfaceObject;
class ModuleRegistry;
class ug_base;

// One row of a library module's pin table: the texts and flags its description carries. The member a
// pin binds to is given beside the row when the description is made (ModuleFrame::Pin).
struct LibraryPin
{
    const wchar_t* name;
    int32_t direction; // 0 input, 1 output
    int32_t datatype;
    const wchar_t* defaultText;
    const wchar_t* listText;
    int32_t flags;
    const wchar_t* help;
};

// The registration record of a library module type that lists its own pins (the flags include the
// 0x1000 every such record carries).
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
// Pin flags of the library.
constexpr int32_t kNonLinear = 0x1;
constexpr int32_t kIgnorePatchChange = 0x2;
constexpr int32_t kAutoDuplicate = 0x8;
constexpr int32_t kValueFieldPin = 0x40;
constexpr int32_t kPrivate = 0x100;
constexpr int32_t kLinearInput = 0x200;
constexpr int32_t kNoAutomation = 0x2000;
constexpr int32_t kIsMinimised = 0x40000;
constexpr int32_t kHostControlPin = 0x200000;
constexpr int32_t kIsPolyphonic = 0x400000;

// A pin description from a table row: a value member for non-audio pins, a sample-buffer member for
// audio pins (either may be null).
InterfaceObject* Pin(const LibraryPin& row, void* valueMember, float** bufferMember);
inline void Push(std::vector<InterfaceObject*>& list, const LibraryPin& row, void* valueMember,
                 float** bufferMember = nullptr)
{
    list.push_back(Pin(row, valueMember, bufferMember));
}

// Key of rate-dependent shared tables: the sample rate truncated to an integer.
int32_t RateKey(const ug_base& module);

// 1 V per octave with 5 V at 440 Hz, on signal values (1.0 = 10 V).
double PitchToHz(double pitch);

void Register(ModuleRegistry& registry, const LibraryModuleRecord& record);

template<class T>
ug_base* Factory(Module_Info* /*info*/)
{
    return new T;
}
} // namespace ModuleFrame
