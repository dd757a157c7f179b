/*
 * Stores the name, a 32-bit byte count, then the bytes; an empty file ends at its zero count.
 */
#include "document/writer/EmbeddedFileRecordWriter.h"

namespace project_writer
{
void EmbeddedFileRecordWriter::Body(CArchive& ar, int32_t)
{
    WriteText(ar, name);
    Out(ar) << int32_t(bytes.size());
    if (!bytes.empty())
    {
        WriteBytes(ar, bytes.data(), bytes.size());
    }
}
} // namespace project_writer
