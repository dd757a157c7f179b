#pragma once

#include "catalogue/ModuleFactories.h"
#include "catalogue/PinTable.h"
#include "core/PinFlags.h"

#include <cstdint>

class IDspObject;
class InterfaceObject;
class Module_Info;
class ModuleRegistry;
class ug_base;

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
// The pin-table helpers (PushPins, ValueMember, BufferMember) are the catalogue's.
using namespace PinTable;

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
