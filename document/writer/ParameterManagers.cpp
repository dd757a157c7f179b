/*
 * Sorts host controls and module parameters into the preset managers that will store them, for the
 * length of one write. The constructor moves host controls out of the root's manager where another
 * container owns them, makes numbered parameters for the modules and points the containers at
 * their managers. The destructor undoes all this, so an object of this class has to stay alive
 * until the patch has been written.
 */
#include "document/writer/ParameterManagers.h"

#include "catalogue/Module_Info.h"
#include "core/FileVersion.h"
#include "document/writer/ModuleParameters.h"
#include "document/writer/ProjectWriterRecords.h"

#include <algorithm>

using namespace project_writer;

namespace
{
// Looks at direct children only: a patch automator inside a nested container counts for that
// nested container, not for this one.
bool HoldsPatchAutomator(const ProjectWriter::Container* container)
{
    return std::any_of(container->modules.begin(), container->modules.end(),
                       [](const ProjectWriter::Module* m)
                       { return m->info != nullptr && m->info->GetUniqueId() == L"KV Patch Automator"; });
}
} // namespace

ProjectWriter::ParameterManagers::ParameterManagers(const ProjectWriter& writer, int32_t version)
    : m_writer(writer)
{
    const Records& records = *writer.m_records;
    if (records.presetManager)
    {
        m_managers[writer.m_root] = records.presetManager.get();
    }
    // Taken before any entry moves, because FirstFreeHandle sees host controls only while they are
    // still in the root's list.
    int32_t nextHandle = FirstFreeHandle();
    // A container's host control belongs to the preset manager the container itself finds: its own when
    // it holds a patch automator, else the nearest such ancestor's, else the root's.
    if (records.presetManager)
    {
        std::vector<HostControlEntry>& rootEntries = records.presetManager->entries;
        // The full list is copied first; the destructor puts it back in its old order.
        m_rootEntries = rootEntries;
        for (auto it = rootEntries.begin(); it != rootEntries.end();)
        {
            // ParameterOwner starts its search at the parent and so would pass over the container
            // itself; one with its own patch automator has to be caught here.
            Container* owner =
                it->owner != nullptr && it->owner != writer.m_root && HoldsPatchAutomator(it->owner)
                    ? it->owner
                    : ParameterOwner(it->owner);
            if (owner == nullptr || owner == writer.m_root)
            {
                ++it;
                continue;
            }
            // The entry is copied before erase destroys it, and erase returns the next position,
            // so no entry is skipped.
            ManagerOf(owner)->entries.push_back(*it);
            it = rootEntries.erase(it);
        }
    }
    for (const auto& node : records.modules)
    {
        Module* module = node.get();
        const bool isContainer = dynamic_cast<Container*>(module) != nullptr;
        if (version < kCurrentFileVersion || isContainer || module->parent == nullptr ||
            !module->storesParameters)
        {
            continue;
        }
        Container* owner = ParameterOwner(module);
        for (ModuleParameterEntry& entry : ConfigureParametersFromPlugs(module))
        {
            entry.handle = nextHandle++;
            ManagerOf(owner)->parameters.push_back(std::move(entry));
        }
    }
    for (const auto& [container, manager] : m_managers)
    {
        container->presetManager = manager;
    }
}

// Runs however the write ends, exceptions included. The managers in m_made are still alive here,
// since members are destroyed after this body.
ProjectWriter::ParameterManagers::~ParameterManagers()
{
    for (const auto& [container, manager] : m_managers)
    {
        container->presetManager = nullptr;
        manager->parameters.clear();
    }
    if (m_writer.m_records->presetManager)
    {
        PresetManagerRecordWriter* root = m_writer.m_records->presetManager.get();
        for (const auto& [container, manager] : m_managers)
        {
            if (manager != root)
            {
                manager->entries.clear();
            }
        }
        root->entries = m_rootEntries;
        m_writer.m_root->presetManager = root;
    }
}

PresetManagerRecordWriter* ProjectWriter::ParameterManagers::ManagerOf(Container* container)
{
    PresetManagerRecordWriter*& manager = m_managers[container];
    if (manager == nullptr)
    {
        m_made.push_back(std::make_unique<PresetManagerRecordWriter>());
        manager = m_made.back().get();
    }
    return manager;
}

// Handles set through SetHandle can lie above m_nextHandle, so they are all scanned. With
// m_nextHandle at 12 and a module at 40, the first parameter gets 41.
int32_t ProjectWriter::ParameterManagers::FirstFreeHandle() const
{
    const Records& records = *m_writer.m_records;
    int32_t nextHandle = m_writer.m_nextHandle;
    for (const auto& node : records.modules)
    {
        nextHandle = std::max(nextHandle, node->handle + 1);
    }
    if (records.presetManager)
    {
        for (const HostControlEntry& e : records.presetManager->entries)
        {
            nextHandle = std::max(nextHandle, e.handle + 1);
        }
    }
    return nextHandle;
}

ProjectWriter::Container* ProjectWriter::ParameterManagers::ParameterOwner(const Module* module) const
{
    if (module == nullptr || module->parent == nullptr)
    {
        return m_writer.m_root;
    }
    Container* owner = module->parent;
    // Climbs until the root, a container with a patch automator or a container without a parent is
    // reached.
    while (owner != m_writer.m_root && !HoldsPatchAutomator(owner) && owner->parent != nullptr)
    {
        owner = owner->parent;
    }
    return owner;
}
