#pragma once

#include "document/writer/ModuleRecordWriter.h"

namespace project_writer
{
// "VST Plugin": the CUG record, the hosted plug-in's name, id and programs, the assignments and, from
// 111000 on, the panel rectangle.
class VstPluginRecordWriter : public RecordWriter
{
public:
    KV_WRITER_CLASS("Ctl_VST_Plugin", 1)
    explicit VstPluginRecordWriter(ProjectWriter::Module* m) : module(m) {}
    void Body(CArchive& ar, int32_t version) override;
    ProjectWriter::Module* module;
};
} // namespace project_writer
