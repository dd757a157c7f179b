#pragma once

#include "document/writer/ModuleRecordWriter.h"

namespace project_writer
{
// The SoundFont modules' records: the CUG record, then from 111000 on the panel rectangle.
class SoundfontRecordWriter : public RecordWriter
{
public:
    SoundfontRecordWriter(ProjectWriter::Module* m, bool isPlayer) : module(m), player(isPlayer) {}
    const CRuntimeClass* GetRuntimeClass() const override;
    void Body(CArchive& ar, int32_t version) override;
    ProjectWriter::Module* module;
    bool player;
};
} // namespace project_writer
