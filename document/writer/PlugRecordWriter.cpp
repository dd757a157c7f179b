/*
 * Stores a plug as its decorator chain, its wires and, for an IO plug, its pairing; the io flag
 * selects both the class name and those extra fields.
 */
#include "document/writer/PlugRecordWriter.h"

#include "document/writer/ProjectWriterParts.h"

namespace project_writer
{
const CRuntimeClass* PlugRecordWriter::GetRuntimeClass() const
{
    static constexpr CRuntimeClass plug{"CPlug4", 1, nullptr, &CObject::classInfo};
    static constexpr CRuntimeClass ioPlug{"CPlugIO4", 1, nullptr, &CObject::classInfo};
    return data->io ? &ioPlug : &plug;
}

void PlugRecordWriter::Body(CArchive& ar, int32_t version)
{
    WriteRef(ar, data->ChainHead());
    if (version >= 119080)
    {
        Out(ar) << int32_t(data->wires.size());
    }
    else
    {
        WriteCountField(ar, data->wires.size());
    }
    for (CObject* wire : data->wires)
    {
        WriteRef(ar, wire);
    }
    if (data->io)
    {
        Out(ar) << int16_t(data->direction) << int16_t(data->datatype);
        // A spare IO plug has no partner yet and stores a null reference in its place.
        WriteRef(ar, data->partner ? data->partner->record.get() : nullptr);
    }
}
} // namespace project_writer
