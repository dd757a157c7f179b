/*
 * Holds the parts and records of one patch by unique_ptr, so that each stays at its address while
 * the containers grow and the raw pointers between the parts remain valid for the life of this
 * struct.
 */
#pragma once

// What a project writer owns: the patch's parts and their records.

#include "document/writer/EmbeddedFileRecordWriter.h"
#include "document/writer/LineRecordWriter.h"
#include "document/writer/ModuleTypeRecordWriter.h"
#include "document/writer/PresetManagerRecordWriter.h"
#include "document/writer/ProjectWriterParts.h"

#include <map>
#include <memory>
#include <vector>

struct ProjectWriter::Records
{
    std::vector<std::unique_ptr<Module>> modules;
    std::vector<std::unique_ptr<Plug>> plugs;
    std::vector<std::unique_ptr<project_writer::LineRecordWriter>> wires;
    std::vector<std::unique_ptr<project_writer::EmbeddedFileRecordWriter>> files;
    std::map<const Module_Info*, std::unique_ptr<project_writer::ModuleTypeRecordWriter>> types;
    // Iterating types would follow pointer addresses, which can change from run to run; this list
    // keeps an order of its own.
    std::vector<project_writer::ModuleTypeRecordWriter*> typeOrder;
    project_writer::PinDescriptionRecords pins;
    std::unique_ptr<project_writer::PresetManagerRecordWriter> presetManager;
};
