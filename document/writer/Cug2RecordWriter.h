#pragma once

#include "document/writer/ModuleRecordWriter.h"

namespace project_writer
{
// Modules of callback-registered and SDK3 types: the CUG record and the panel rectangle.
class Cug2RecordWriter : public RecordWriter
{
public:
    KV_WRITER_CLASS("CUG2", 1)
    explicit Cug2RecordWriter(ProjectWriter::Module* m) : module(m) {}
    void Body(CArchive& ar, int32_t version) override;
    ProjectWriter::Module* module;
};

// Modules of module-library types whose library makes a GUI half: the CPlugin record (the CUG record,
// before 111000 followed by the type's id) and the panel rectangle.
class Plugin2RecordWriter : public RecordWriter
{
public:
    KV_WRITER_CLASS("CPlugin2", 1)
    explicit Plugin2RecordWriter(ProjectWriter::Module* m) : module(m) {}
    void Body(CArchive& ar, int32_t version) override;
    ProjectWriter::Module* module;
};
} // namespace project_writer
