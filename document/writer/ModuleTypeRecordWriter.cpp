/*
 * Writes the description of a module type so that a project can carry the types it uses. The
 * constructor gathers one record for each pin description, shared through the map it is given, and
 * Body later refers to those records. The two library kinds write the common fields first and
 * append their own, and MakeModuleTypeRecord picks the kind from the type's class.
 */
#include "document/writer/ModuleTypeRecordWriter.h"

#include "catalogue/InterfaceObject.h"
#include "catalogue/Module_Info.h"
#include "catalogue/Module_Info3.h"
#include "catalogue/Module_Info_Plugin.h"
#include "catalogue/ParameterDescription.h"

namespace project_writer
{
ModuleTypeRecordWriter::ModuleTypeRecordWriter(const Module_Info* t, PinDescriptionRecords& pins) : type(t)
{
    for (const auto* map : {&t->DspPins(), &t->GuiPins()})
    {
        for (const auto& [id, d] : *map)
        {
            // When two types list the same description, the first one makes and owns the record
            // and the second finds the pointer in the map. The first type's record must therefore
            // live as long as the second may be written.
            auto& slot = pins[d];
            if (slot == nullptr)
            {
                slot = new PinDescriptionRecordWriter(d);
                ownedPins.emplace_back(slot);
            }
        }
    }
    // Only the address is kept, so the map must outlive this record.
    descriptions = &pins;
}

void ModuleTypeRecordWriter::Body(CArchive& ar, int32_t version)
{
    WriteText(ar, type->GetUniqueId());
    Out(ar) << type->GetNameStringId() << type->GetGroupStringId() << int32_t(type->GetFlags());
    if (version > 117999)
    {
        WriteText(ar, type->GetNameText());
        WriteText(ar, type->GetGroupText());
    }
    if (version > 119069)
    {
        WriteText(ar, type->GetHelpUrl());
    }
    for (const auto* map : {&type->DspPins(), &type->GuiPins()})
    {
        Out(ar) << int32_t(map->size());
        for (const auto& [id, d] : *map)
        {
            // The lookup throws for a description the constructor did not see, so a type's pin
            // lists must not gain entries between construction and writing.
            WriteRef(ar, descriptions->at(d));
        }
    }
    Out(ar) << int32_t(type->Parameters().size());
    for (const auto& [id, p] : type->Parameters())
    {
        Out(ar) << p->id << p->datatype << p->flags;
        if (version > 119081)
        {
            WriteText(ar, p->name);
        }
    }
}

ModuleType3RecordWriter::ModuleType3RecordWriter(const Module_Info3* t, PinDescriptionRecords& pins)
    : ModuleTypeRecordWriter(t, pins), library(t)
{
}

void ModuleType3RecordWriter::Body(CArchive& ar, int32_t version)
{
    ModuleTypeRecordWriter::Body(ar, version);
    Out(ar) << library->GetAudioFlags() << library->GetGraphicsApi();
    WriteText(ar, library->GetDllFileName());
    Out(ar) << uint8_t(library->HasGui() ? 1 : 0) << uint8_t(library->HasDsp() ? 1 : 0);
}

ModuleTypePluginRecordWriter::ModuleTypePluginRecordWriter(const Module_Info_Plugin* t,
                                                           PinDescriptionRecords& pins)
    : ModuleTypeRecordWriter(t, pins), library(t)
{
}

void ModuleTypePluginRecordWriter::Body(CArchive& ar, int32_t version)
{
    ModuleTypeRecordWriter::Body(ar, version);
    Out(ar) << library->GetModuleIndex() << library->GetExtraNumber() << library->GetAudioFlags();
    WriteText(ar, library->GetDllPath());
}

std::unique_ptr<ModuleTypeRecordWriter> MakeModuleTypeRecord(const Module_Info* type,
                                                             PinDescriptionRecords& pins)
{
    if (const auto* library = dynamic_cast<const Module_Info3*>(type))
    {
        return std::make_unique<ModuleType3RecordWriter>(library, pins);
    }
    if (const auto* older = dynamic_cast<const Module_Info_Plugin*>(type))
    {
        return std::make_unique<ModuleTypePluginRecordWriter>(older, pins);
    }
    // A type of neither library kind gets the common fields alone.
    return std::make_unique<ModuleTypeRecordWriter>(type, pins);
}
} // namespace project_writer
