#pragma once

#include "document/writer/ModuleRecordWriter.h"

#include <climits>
#include <memory>
#include <string>

class Module_Info;

namespace project_writer
{
// A module stored under the document class its type makes: the CUG record, then from rectFrom on the
// panel rectangle (never when rectFrom is kNoPanelRect). Panel controls keep their face this way.
class DocumentClassRecordWriter : public RecordWriter
{
public:
    static constexpr int32_t kNoPanelRect = INT32_MAX;

    DocumentClassRecordWriter(ProjectWriter::Module* m, const CRuntimeClass* c, int32_t from)
        : module(m), documentClass(c), rectFrom(from)
    {
    }
    const CRuntimeClass* GetRuntimeClass() const override { return documentClass; }
    void Body(CArchive& ar, int32_t version) override;
    bool StoresPanelRect() const { return rectFrom != kNoPanelRect; }
    ProjectWriter::Module* module;
    const CRuntimeClass* documentClass;
    int32_t rectFrom;
};

// The record of a panel-control module registered without a document factory of its own, stored
// under the class its panel face needs; null for other types.
std::unique_ptr<DocumentClassRecordWriter> ControlModuleRecord(ProjectWriter::Module* m,
                                                               const std::wstring& typeId);
// The document class the type's own factory makes; null for the default factory.
const CRuntimeClass* DocumentClassOf(Module_Info* type);
// The record of a module whose type's factory makes a document class of a known shape, else null.
std::unique_ptr<DocumentClassRecordWriter> DocumentClassRecord(ProjectWriter::Module* m, Module_Info* type);
} // namespace project_writer
