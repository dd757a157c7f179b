#pragma once

#include "document/writer/ProjectWriterParts.h"
#include "document/writer/RecordWriter.h"

namespace project_writer
{
// What every stored document object begins with: from 110001 on its type's description and handle.
void WriteDocOb(CArchive& ar, const ProjectWriter::Node& node, int32_t version);
// The CUG record every module record begins with: plugs, title, disabled flag and structure rectangle.
void WriteCug(CArchive& ar, const ProjectWriter::Module& m, int32_t version);
// The module's panel rectangle.
void WritePanelRect(CArchive& ar, const ProjectWriter::Module& m);

// A module stored as a plain CUG.
class ModuleRecordWriter : public RecordWriter
{
public:
    KV_WRITER_CLASS("CUG", 1)
    explicit ModuleRecordWriter(ProjectWriter::Module* m) : module(m) {}
    void Body(CArchive& ar, int32_t version) override;
    ProjectWriter::Module* module;
};

// Modules whose document class stores exactly the CUG record under its own name.
class FeedbackDelayRecordWriter : public ModuleRecordWriter
{
public:
    KV_WRITER_CLASS("CFeedbackDelay", 1)
    using ModuleRecordWriter::ModuleRecordWriter;
};

class FeedbackDelayMidiRecordWriter : public ModuleRecordWriter
{
public:
    KV_WRITER_CLASS("CFeedbackDelayMidi", 1)
    using ModuleRecordWriter::ModuleRecordWriter;
};
} // namespace project_writer
