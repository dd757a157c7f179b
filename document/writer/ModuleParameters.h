#pragma once

#include "document/writer/PresetManagerRecordWriter.h"

#include <vector>

namespace project_writer
{
// What the editor leaves in a panel module's parameters once the module is titled: each parameter is
// configured from the module's input plug bound to it (its default), then named after the module's
// title. The item list and the range a panel module takes from its own wiring and "Lo Value" / "Hi
// Value" plugs, which a module standing alone cannot see, are the writer's. A module without a panel
// view keeps its parameters' own names. Handles are left unset.
std::vector<ModuleParameterEntry> ConfigureParametersFromPlugs(ProjectWriter::Module* module);
} // namespace project_writer
