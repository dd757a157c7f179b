/*
 * Turns static pin rows into interface descriptions, and serves single rows to pin callbacks.
 * PushPins matches each row with the member named for its pin id and passes both to Pin, which
 * copies the row's text views into strings.
 */
#include "catalogue/PinTable.h"

#include "catalogue/InterfaceObject.h"

#include <cassert>
#include <string>

namespace PinTable
{
InterfaceObject* Pin(const LibraryPin& row, void* valueMember, float** bufferMember)
{
    return new InterfaceObject(valueMember, row.datatype, std::wstring(row.name), row.direction, row.datatype,
                               std::wstring(row.defaultText), std::wstring(row.metadata), row.flags,
                               std::wstring(row.notes), bufferMember);
}

void PushPins(std::vector<InterfaceObject*>& list, const LibraryPin* rows, int32_t rowCount,
              std::initializer_list<PinMember> members, int32_t firstPin)
{
    // A debug check only: with NDEBUG the assert vanishes, and the void cast keeps the unused
    // variable from raising a warning.
    for (const PinMember& member : members)
    {
        assert(member.pin >= firstPin && member.pin < rowCount && "a member names a pin outside the table");
        (void)member;
    }
    for (int32_t pin = firstPin; pin < rowCount; ++pin)
    {
        void* value = nullptr;
        float** buffer = nullptr;
        // The scan runs to the end, so if a pin is named twice the last member wins.
        for (const PinMember& member : members)
        {
            if (member.pin == pin)
            {
                value = member.value;
                buffer = member.buffer;
            }
        }
        list.push_back(Pin(rows[pin], value, buffer));
    }
}
} // namespace PinTable

bool PinFromRows(const PinDescription* rows, size_t count, int32_t index, PinDescription* pin)
{
    if (index < 0 || static_cast<size_t>(index) >= count)
    {
        return false;
    }
    *pin = rows[index];
    return true;
}
