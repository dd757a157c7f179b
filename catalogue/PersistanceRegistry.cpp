/*
 * Keeps the process-wide table from persistence ids to creator objects and owns those creators,
 * deleting them with the table. Lookups hand out borrowed pointers, which are valid only as long
 * as the registry.
 */
#include "catalogue/PersistanceRegistry.h"

#include "catalogue/ExitRoutines.h"

PersistanceRegistry& PersistanceRegistry::Instance()
{
    static PersistanceRegistry* instance = nullptr;
    if (instance == nullptr)
    {
        instance = new PersistanceRegistry();
        // Deletion is tied to the exit routine rather than to static destruction. Clearing the
        // pointer means a later Instance call starts a new, empty registry.
        ExitRoutines::Process().Register(L"persistence registry",
                                         []
                                         {
                                             delete instance;
                                             instance = nullptr;
                                         });
    }
    return *instance;
}

PersistanceRegistry::~PersistanceRegistry()
{
    for (auto& entry : m_creators)
    {
        delete entry.second;
    }
}

bool PersistanceRegistry::Register(int32_t id, PersistanceRegister_base* creator)
{
    if (creator == nullptr)
    {
        return false;
    }
    if (!m_creators.emplace(id, creator).second)
    {
        delete creator;
        return false;
    }
    return true;
}

const PersistanceRegister_base* PersistanceRegistry::Find(int32_t id) const
{
    auto it = m_creators.find(id);
    return it != m_creators.end() ? it->second : nullptr;
}
