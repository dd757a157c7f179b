/*
 * Writes a hosted plug-in module, its state either as one opaque chunk or as parameter values per
 * program; module->hosted must be set.
 */
#include "document/writer/VstPluginRecordWriter.h"

namespace project_writer
{
void VstPluginRecordWriter::Body(CArchive& ar, int32_t version)
{
    const ProjectWriter::HostedPluginData& d = *module->hosted;
    WriteCug(ar, *module, version);
    WriteText(ar, d.fileName);
    Out(ar) << d.uniqueId << int32_t(d.chunks ? 1 : 0) << d.parameterCount << int32_t(d.programs.size())
            << d.currentProgram;
    if (d.chunks)
    {
        // The length goes out even when it is 0; only the bytes are left out.
        Out(ar) << int32_t(d.chunk.size());
        if (!d.chunk.empty())
        {
            WriteBytes(ar, d.chunk.data(), d.chunk.size());
        }
    }
    for (const ProjectWriter::HostedProgram& program : d.programs)
    {
        WriteText(ar, program.name);
        if (!d.chunks)
        {
            // Exactly parameterCount values per program: with a count of 4 and 2 values given, the
            // last two are 0.0, and surplus values are dropped.
            for (int32_t k = 0; k < d.parameterCount; ++k)
            {
                Out(ar) << (size_t(k) < program.values.size() ? program.values[size_t(k)] : 0.0f);
            }
        }
    }
    Out(ar) << int32_t(d.automationIds.size());
    for (int32_t id : d.automationIds)
    {
        Out(ar) << id;
    }
    if (version >= 111000)
    {
        WritePanelRect(ar, *module);
    }
}
} // namespace project_writer
