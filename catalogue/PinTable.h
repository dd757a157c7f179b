#pragma once

#include "catalogue/PinDescription.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

class InterfaceObject;

// A module's pin table: one PinDescription row per pin in pin-id order, declared next to the enum of
// its pins (ending in kPinCount, checked against the table with a static_assert). The member a pin
// binds to is named beside the table when the descriptions are made (PinTable::PushPins).
using LibraryPin = PinDescription;

namespace PinTable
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
} // namespace PinTable
