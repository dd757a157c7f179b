#pragma once

#include "document/writer/ModuleRecordWriter.h"

namespace project_writer
{
// The sequencers' records: the pattern sequencer part, then 32 patterns of drum masks or steps; or
// the older step record.
class SequencerRecordWriter : public RecordWriter
{
public:
    explicit SequencerRecordWriter(ProjectWriter::Module* m) : module(m) {}
    const CRuntimeClass* GetRuntimeClass() const override;
    void Body(CArchive& ar, int32_t version) override;
    ProjectWriter::Module* module;

private:
    void WriteLegacyStepRecord(CArchive& ar, const ProjectWriter::SequencerData& d);
    void WritePatterns(CArchive& ar, const ProjectWriter::SequencerData& d);
    static void WriteSong(CArchive& ar, const ProjectWriter::SequencerData& d);
};
} // namespace project_writer
