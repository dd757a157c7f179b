#pragma once

#include "document/writer/RecordWriter.h"

#include <string>
#include <utility>
#include <vector>

namespace project_writer
{
// A file the project carries: its name and bytes.
class EmbeddedFileRecordWriter : public RecordWriter
{
public:
    KV_WRITER_CLASS("imbedded_file", 1)
    EmbeddedFileRecordWriter(std::wstring n, std::vector<uint8_t> b) : name(std::move(n)), bytes(std::move(b))
    {
    }
    void Body(CArchive& ar, int32_t version) override;
    std::wstring name;
    std::vector<uint8_t> bytes;
};
} // namespace project_writer
