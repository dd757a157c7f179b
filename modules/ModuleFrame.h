#pragma once

#include "catalogue/ModuleRegistration.h"
#include "catalogue/PinTable.h"
#include "core/PinFlags.h"

#include <cstdint>

class IDspObject;
class InterfaceObject;
class Module_Info;
class ug_base;

// What every library module shares: pin descriptions from its table, the sample-rate key of shared
// tables and pitch conversions; its type registers through its record (catalogue/ModuleRegistration.h).
namespace ModuleFrame
{
// The pin-table helpers (PushPins, ValueMember, BufferMember) are the catalogue's.
using namespace PinTable;

// Key of rate-dependent shared tables: the sample rate truncated to an integer.
int32_t RateKey(const ug_base& module);

// 1 V per octave with 5 V at 440 Hz, on signal values (1.0 = 10 V).
double PitchToHz(double pitch);

template<class T>
IDspObject* Factory(Module_Info* /*info*/)
{
    return new T;
}
} // namespace ModuleFrame
