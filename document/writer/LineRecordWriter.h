#pragma once

#include "document/writer/ProjectWriterParts.h"
#include "document/writer/RecordWriter.h"

namespace project_writer
{
// A wire between two plugs of one container.
class LineRecordWriter : public RecordWriter
{
public:
    KV_WRITER_CLASS("CLine2", 1)
    LineRecordWriter(ProjectWriter::Plug* f, ProjectWriter::Plug* t) : from(f), to(t) {}
    void Body(CArchive& ar, int32_t version) override;
    // The end of the wire that is not p.
    const ProjectWriter::Plug* OtherEnd(const ProjectWriter::Plug* p) const { return from == p ? to : from; }

    ProjectWriter::Node node;
    ProjectWriter::Plug* from;
    ProjectWriter::Plug* to;
};
} // namespace project_writer
