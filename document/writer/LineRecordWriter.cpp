/*
 * Writes the node part, then references to the from and to plugs; from 118900 on a zero follows.
 */
#include "document/writer/LineRecordWriter.h"

#include "document/writer/ModuleRecordWriter.h"

namespace project_writer
{
void LineRecordWriter::Body(CArchive& ar, int32_t version)
{
    WriteDocOb(ar, node, version);
    WriteRef(ar, from->record.get());
    WriteRef(ar, to->record.get());
    if (version > 118899)
    {
        Out(ar) << int32_t(0);
    }
}
} // namespace project_writer
