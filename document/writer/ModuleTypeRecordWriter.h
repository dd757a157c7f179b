#pragma once

#include "document/writer/PinDescriptionRecordWriter.h"
#include "document/writer/RecordWriter.h"

#include <map>
#include <memory>
#include <vector>

class InterfaceObject;
class Module_Info;
class Module_Info3;
class Module_Info_Plugin;

namespace project_writer
{
// The pin description records of one write, shared by every type that lists the same description.
using PinDescriptionRecords = std::map<const InterfaceObject*, PinDescriptionRecordWriter*>;

// A module description of the project's module-description block.
class ModuleTypeRecordWriter : public RecordWriter
{
public:
    KV_WRITER_CLASS("Module_Info", 1)
    ModuleTypeRecordWriter(const Module_Info* t, PinDescriptionRecords& pins);
    void Body(CArchive& ar, int32_t version) override;
    const Module_Info* type;
    PinDescriptionRecords* descriptions;
    std::vector<std::unique_ptr<PinDescriptionRecordWriter>> ownedPins;
};

// A module type whose code lives in a module library the project embeds: the description carries the
// library's record after the common fields.
class ModuleType3RecordWriter : public ModuleTypeRecordWriter
{
public:
    KV_WRITER_CLASS("Module_Info3", 1)
    ModuleType3RecordWriter(const Module_Info3* t, PinDescriptionRecords& pins);
    void Body(CArchive& ar, int32_t version) override;
    const Module_Info3* library;
};

// A module type of the older callback form: the library's record after the common fields, so that a
// project that embeds the library can make the type before the catalogue has seen the library.
class ModuleTypePluginRecordWriter : public ModuleTypeRecordWriter
{
public:
    KV_WRITER_CLASS("Module_Info_Plugin", 1)
    ModuleTypePluginRecordWriter(const Module_Info_Plugin* t, PinDescriptionRecords& pins);
    void Body(CArchive& ar, int32_t version) override;
    const Module_Info_Plugin* library;
};

// The description record fitting the type's kind.
std::unique_ptr<ModuleTypeRecordWriter> MakeModuleTypeRecord(const Module_Info* type,
                                                             PinDescriptionRecords& pins);
} // namespace project_writer
