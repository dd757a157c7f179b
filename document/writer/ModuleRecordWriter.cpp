/*
 * Stores the fields module records have in common: type reference and handle, then plugs, title,
 * disabled flag and structure rectangle. The file version decides which of them appear.
 */
#include "document/writer/ModuleRecordWriter.h"

#include "document/writer/ModuleTypeRecordWriter.h"

namespace project_writer
{
void WriteDocOb(CArchive& ar, const ProjectWriter::Node& node, int32_t version)
{
    if (version >= 110001)
    {
        WriteRef(ar, node.type);
        Out(ar) << node.handle;
    }
}

void WriteCug(CArchive& ar, const ProjectWriter::Module& m, int32_t version)
{
    WriteDocOb(ar, m, version);
    Out(ar) << int32_t(m.plugs.size());
    for (ProjectWriter::Plug* plug : m.plugs)
    {
        WriteRef(ar, plug->record.get());
    }
    WriteText(ar, m.title);
    Out(ar) << int16_t(m.disabled ? 1 : 0);
    WriteRect(ar, 0, 0, 100, 60);
    // Versions 119000 to 120240 hold one more integer here; writing it for any other version would
    // shift every later field by four bytes.
    if (version > 118999 && version < 120241)
    {
        Out(ar) << int32_t(0);
    }
}

void WritePanelRect(CArchive& ar, const ProjectWriter::Module& m)
{
    const int32_t* r = m.panelRect;
    WriteRect(ar, r[0], r[1], r[2], r[3]);
}

void ModuleRecordWriter::Body(CArchive& ar, int32_t version)
{
    WriteCug(ar, *module, version);
}
} // namespace project_writer
