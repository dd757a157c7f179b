/*
 * Writes a container's record field by field in an order fixed by the file version: the version
 * checks decide which fields exist, so a field moved or left out shifts everything after it. Body
 * puts the children before the views.
 */
#include "document/writer/ContainerRecordWriter.h"

#include "document/writer/PresetManagerRecordWriter.h"

namespace project_writer
{
void ContainerRecordWriter::Body(CArchive& ar, int32_t version)
{
    WriteCug(ar, *container, version);
    if (version > 95269)
    {
        if (version > 111340)
        {
            Out(ar) << uint8_t(0);
        }
        WriteRef(ar, container->presetManager);
    }
    WriteChildren(ar, version);
    WriteViews(ar, version);
}

void ContainerRecordWriter::WriteChildren(CArchive& ar, int32_t version)
{
    const size_t count = container->modules.size() + container->wires.size();
    if (version <= 95320)
    {
        // Up to 95320 the list opens with its length: 3 modules and 2 wires give 5.
        Out(ar) << int32_t(count);
    }
    for (ProjectWriter::Module* module : container->modules)
    {
        WriteRef(ar, module->record.get());
    }
    for (CObject* wire : container->wires)
    {
        WriteRef(ar, wire);
    }
    if (version > 95320)
    {
        // From 95321 on a null reference ends the list instead, so a module without a record would
        // look like its end.
        WriteRef(ar, nullptr);
    }
}

void ContainerRecordWriter::WriteViews(CArchive& ar, int32_t version)
{
    if (version > 94950)
    {
        WriteRect(ar, 0, 0, 120, 80); // panel rectangle
    }
    WriteRect(ar, 30, 30, 530, 330); // panel window
    WriteRect(ar, 0, 0, 500, 400);   // structure window
    Out(ar) << int32_t(0) << int32_t(0) << int32_t(0) << int32_t(0);
    Out(ar) << int32_t(0);
    WriteText(ar, container->skinName);
    // Complements the check in Body: 95269 gets these two zeros, 95270 the preset manager
    // reference.
    if (version < 95270)
    {
        WriteCountField(ar, 0);
        Out(ar) << int32_t(0);
    }
    if (version > 94950)
    {
        Out(ar) << uint8_t(container->hideUnwiredPins ? 1 : 0);
        if (version > 110000)
        {
            Out(ar) << int32_t(-99999) << int32_t(-99999);
        }
        if (version >= 118800)
        {
            WriteRect(ar, 10, 10, 310, 210);
        }
    }
}
} // namespace project_writer
