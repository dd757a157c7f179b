/*
 * Writes the shared CUG record first and the panel rectangle last; up to 110999 the plug-in form
 * puts the type's id between them.
 */
#include "document/writer/Cug2RecordWriter.h"

#include "catalogue/Module_Info.h"

namespace project_writer
{
void Cug2RecordWriter::Body(CArchive& ar, int32_t version)
{
    WriteCug(ar, *module, version);
    WritePanelRect(ar, *module);
}

void Plugin2RecordWriter::Body(CArchive& ar, int32_t version)
{
    WriteCug(ar, *module, version);
    if (version < 111000)
    {
        WriteText(ar, module->info->GetUniqueId());
    }
    WritePanelRect(ar, *module);
}
} // namespace project_writer
