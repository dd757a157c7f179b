#pragma once

#include "document/writer/RecordWriter.h"

namespace project_writer
{
// A plug: its chain's head, its wires and, for a container IO plug, the stored direction, datatype and
// partner.
class PlugRecordWriter : public RecordWriter
{
public:
    explicit PlugRecordWriter(ProjectWriter::Plug* p) : data(p) {}
    const CRuntimeClass* GetRuntimeClass() const override;
    void Body(CArchive& ar, int32_t version) override;
    ProjectWriter::Plug* data;
};
} // namespace project_writer
