/*
 * Plain data that refers to itself through pointers: a module points to its parent container and
 * its plugs, a plug back to its module, and a container to the modules and wires inside it. What a
 * part holds by unique_ptr goes with that part; the raw pointers are links that these structs
 * never free, so their targets must outlive every use.
 */
#pragma once

// The parts of a patch the project writer builds, as its record writers see them.

#include "document/writer/PlugDecoratorRecordWriter.h"
#include "document/writer/ProjectWriter.h"
#include "platform/mfc/CObject.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class InterfaceObject;
class Module_Info;

namespace project_writer
{
class ModuleTypeRecordWriter;
class PresetManagerRecordWriter;
} // namespace project_writer

struct ProjectWriter::Node
{
    virtual ~Node() = default;
    int32_t handle = -1;
    project_writer::ModuleTypeRecordWriter* type = nullptr;
};

struct ProjectWriter::Plug
{
    Module* owner = nullptr;
    const InterfaceObject* description = nullptr;
    // When set, direction and datatype below describe the plug; otherwise both come from
    // description.
    bool io = false;
    int32_t direction = 0;
    int32_t datatype = 5;
    Plug* partner = nullptr;
    std::vector<std::unique_ptr<project_writer::PlugDecoratorRecordWriter>> decorators; // head first
    CObject* base = nullptr;
    std::vector<CObject*> wires;
    std::unique_ptr<CObject> record;
    // The outermost object of the plug: the first decorator if there are any, else base, which may
    // still be null.
    CObject* ChainHead() const { return decorators.empty() ? base : decorators.front().get(); }
};

struct ProjectWriter::Module : ProjectWriter::Node
{
    const Module_Info* info = nullptr;
    Container* parent = nullptr;
    std::wstring title;
    bool disabled = false;
    int32_t panelRect[4] = {0, 0, 0, 0};
    std::unique_ptr<SequencerData> sequencer;
    // Has no effect on the record when the sequencer data asks for the legacy step record.
    bool drumSequencer = false;
    std::unique_ptr<HostedPluginData> hosted;
    std::vector<Plug*> plugs;
    std::unique_ptr<CObject> record;
    // Parameter id, program: the value text stored instead of the parameter's default.
    std::map<int32_t, std::map<int32_t, std::wstring>> parameterValues;
    bool storesParameters = true;
};

struct ProjectWriter::Container : ProjectWriter::Module
{
    std::vector<Module*> modules;
    std::vector<CObject*> wires;
    bool hideUnwiredPins = false;
    project_writer::PresetManagerRecordWriter* presetManager = nullptr; // when it stores parameters
    std::wstring skinName = L"default";
};
