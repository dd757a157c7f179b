#include "document/writer/Cug2RecordWriter.h"

namespace project_writer
{
void Cug2RecordWriter::Body(CArchive& ar, int32_t version)
{
    WriteCug(ar, *module, version);
    WritePanelRect(ar, *module);
}
} // namespace project_writer
