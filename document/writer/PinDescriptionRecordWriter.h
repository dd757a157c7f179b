#pragma once

#include "document/writer/RecordWriter.h"

class InterfaceObject;

namespace project_writer
{
// A pin description of a module type, also the base of the plug chains that use it.
class PinDescriptionRecordWriter : public RecordWriter
{
public:
    KV_WRITER_CLASS("InterfaceObject", 1)
    explicit PinDescriptionRecordWriter(const InterfaceObject* d) : description(d) {}
    void Body(CArchive& ar, int32_t version) override;
    const InterfaceObject* description;
};
} // namespace project_writer
