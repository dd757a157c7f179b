#include "modules/ModuleFrame.h"

#include "catalogue/ModuleRegistry.h"
#include "catalogue/InterfaceObject.h"
#include "engine/ug_base.h"

#include <cassert>
#include <cmath>

namespace ModuleFrame
{
InterfaceObject* Pin(const LibraryPin& row, void* valueMember, float** bufferMember)
{
    return new InterfaceObject(valueMember, row.datatype, row.name, row.direction, row.datatype,
                               row.defaultText, row.listText, row.flags, row.help, bufferMember);
}

void PushPins(std::vector<InterfaceObject*>& list, const LibraryPin* rows, int32_t rowCount,
              std::initializer_list<PinMember> members, int32_t firstPin)
{
    for (const PinMember& member : members)
    {
        assert(member.pin >= firstPin && member.pin < rowCount && "a member names a pin outside the table");
        (void)member;
    }
    for (int32_t pin = firstPin; pin < rowCount; ++pin)
    {
        void* value = nullptr;
        float** buffer = nullptr;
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

int32_t RateKey(const ug_base& module)
{
    return static_cast<int32_t>(module.SampleRate());
}

double PitchToHz(double pitch)
{
    return 440.0 * std::exp2(10.0 * pitch - 5.0);
}

void Register(ModuleRegistry& registry, const LibraryModuleRecord& record)
{
    registry.RegisterModule(new Module_Info(record.id, record.nameStringId, record.groupStringId, nullptr,
                                            record.factory, record.flags));
}
} // namespace ModuleFrame
