#include "catalogue/ExitRoutines.h"

#include "core/LookupTable.h"

ExitRoutines& ExitRoutines::Process()
{
    // Statics are destroyed in reverse order of construction. An exit routine empties the shared
    // table list into the catalogue, so that list is made first and outlives this one.
    static ExitRoutines& routines = []() -> ExitRoutines&
    {
        SharedLookupTables::Instance();
        static ExitRoutines list;
        return list;
    }();
    return routines;
}

ExitRoutines::~ExitRoutines()
{
    RunAll();
}

void ExitRoutines::Register(std::wstring name, std::function<void()> routine)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back(Entry{std::move(name), std::move(routine)});
}

void ExitRoutines::RunAll()
{
    for (;;)
    {
        Entry entry;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_entries.empty())
            {
                return;
            }
            entry = std::move(m_entries.back());
            m_entries.pop_back();
        }
        // Run outside the lock: a routine may register or inspect routines itself.
        if (entry.routine)
        {
            entry.routine();
        }
    }
}

std::vector<std::wstring> ExitRoutines::Names() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::wstring> names;
    names.reserve(m_entries.size());
    for (const auto& entry : m_entries)
    {
        names.push_back(entry.name);
    }
    return names;
}

size_t ExitRoutines::Count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}
