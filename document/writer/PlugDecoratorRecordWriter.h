#pragma once

#include "document/writer/RecordWriter.h"

#include <string>

namespace project_writer
{
// A decorator in a plug's chain: a name, a default, a value binding, a duplicating pin's index or a
// hosted plug-in's pin; inner is the next link.
class PlugDecoratorRecordWriter : public RecordWriter
{
public:
    enum Kind
    {
        Namable,
        Default,
        Sdk2,
        AutoDuplicate,
        Vst
    };
    PlugDecoratorRecordWriter(Kind k, CObject* next) : kind(k), inner(next) {}
    const CRuntimeClass* GetRuntimeClass() const override;
    void Body(CArchive& ar, int32_t version) override;

    Kind kind;
    CObject* inner;
    std::wstring text;
    int32_t number = -1;
};
} // namespace project_writer
