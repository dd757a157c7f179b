#include "modules/ModuleFrame.h"

#include "catalogue/ModuleRegistry.h"
#include "document/InterfaceObject.h"
#include "engine/ug_base.h"

#include <cmath>

namespace ModuleFrame
{
InterfaceObject* Pin(const LibraryPin& row, void* valueMember, float** bufferMember)
{
    return new InterfaceObject(valueMember, row.datatype, row.name, row.direction, row.datatype,
                               row.defaultText, row.listText, row.flags, row.help, bufferMember);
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
