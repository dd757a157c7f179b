#pragma once

#include "document/writer/ModuleRecordWriter.h"

namespace project_writer
{
// A container: the CUG record, its preset manager, its modules and wires, then its panel and windows.
class ContainerRecordWriter : public RecordWriter
{
public:
    KV_WRITER_CLASS("CContainer", 95 | VERSIONABLE_SCHEMA)
    explicit ContainerRecordWriter(ProjectWriter::Container* c) : container(c) {}
    void Body(CArchive& ar, int32_t version) override;
    ProjectWriter::Container* container;

private:
    void WriteChildren(CArchive& ar, int32_t version);
    void WriteViews(CArchive& ar, int32_t version);
};
} // namespace project_writer
