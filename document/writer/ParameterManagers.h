#pragma once

#include "document/writer/PresetManagerRecordWriter.h"
#include "document/writer/ProjectWriterParts.h"

#include <map>
#include <memory>
#include <vector>

// Modules' parameters go to the preset manager their module finds at load: the nearest container
// up the chain that is the root or holds a patch automator; a container's host controls go to the one
// the container finds, which is its own when it holds a patch automator. Only the current record layout is
// written; older files leave the parameters to be made at load. The managers hold them for one write: the
// patch is put back as it was afterwards.
class ProjectWriter::ParameterManagers
{
public:
    ParameterManagers(const ProjectWriter& writer, int32_t version);
    ~ParameterManagers();
    ParameterManagers(const ParameterManagers&) = delete;
    ParameterManagers& operator=(const ParameterManagers&) = delete;

private:
    // The first handle no module or host control takes.
    int32_t FirstFreeHandle() const;
    Container* ParameterOwner(const Module* module) const;
    // The manager written for the container, made on first use.
    project_writer::PresetManagerRecordWriter* ManagerOf(Container* container);

    const ProjectWriter& m_writer;
    std::vector<std::unique_ptr<project_writer::PresetManagerRecordWriter>> m_made;
    std::map<Container*, project_writer::PresetManagerRecordWriter*> m_managers;
    // The root manager's host controls as they were before this write moved some away.
    std::vector<project_writer::HostControlEntry> m_rootEntries;
};
