/*
 * Keeps one process-wide list of named tables and decides which thread may fill a new one. Find
 * looks up or creates an entry under the lock, then either returns it or sleeps and tries again
 * while another thread holds the claim. The claim ends when the filler calls MarkInitialised,
 * which needs no lock. The list owns its tables until Release or the destructor disposes of them.
 */
#include "core/LookupTable.h"

#include <chrono>

void ULookup::SetSize(int32_t n)
{
    // A size of 0 or less leaves no array and size 0, so the two members agree.
    values.reset(n > 0 ? new float[n] : nullptr);
    size = n > 0 ? n : 0;
}

void ULookup_Integer::SetSize(int32_t n)
{
    values.reset(n > 0 ? new int32_t[n] : nullptr);
    size = n > 0 ? n : 0;
}

SharedLookupTables& SharedLookupTables::Instance()
{
    static SharedLookupTables tables;
    return tables;
}

// The integer flag matters only when a table is created; an existing entry is returned whatever
// its element type, so users of one name and rate must agree on it.
LookupTable* SharedLookupTables::Find(const std::wstring& name, int32_t rate, bool integer, bool create)
{
    const auto self = std::this_thread::get_id();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFillWaitMilliseconds);
    for (;;)
    {
        {
            // The search restarts in each round because the lock is dropped while sleeping and
            // Release may have deleted the table meanwhile.
            std::lock_guard<std::mutex> guard(lock);
            LookupTable* table = nullptr;
            for (const Entry& entry : entries)
            {
                if (entry.rate == rate && entry.name == name)
                {
                    table = entry.table;
                    break;
                }
            }
            if (!table)
            {
                if (!create)
                {
                    return nullptr;
                }
                table = integer ? static_cast<LookupTable*>(new ULookup_Integer) : new ULookup;
                entries.push_back({table, rate, name});
            }
            if (table->IsInitialised())
            {
                return table;
            }
            const bool unclaimed = table->filler == std::thread::id();
            // A filler that asks again gets its table at once instead of waiting for itself; after
            // 5000 ms a waiter takes over the claim.
            if (unclaimed || table->filler == self || std::chrono::steady_clock::now() >= deadline)
            {
                table->filler = self;
                return table;
            }
        }
        // Another thread is filling it; it does so right away at module open.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void SharedLookupTables::Release(void (*retain)(LookupTable* table))
{
    std::lock_guard<std::mutex> guard(lock);
    for (Entry& entry : entries)
    {
        if (entry.table->keep && retain)
        {
            retain(entry.table);
        }
        else
        {
            delete entry.table;
        }
    }
    // Retained tables now belong to the receiver; emptying the list keeps the destructor from
    // deleting them again.
    entries.clear();
    entries.shrink_to_fit();
}

SharedLookupTables::~SharedLookupTables()
{
    for (Entry& entry : entries)
    {
        delete entry.table;
    }
}

size_t SharedLookupTables::Count()
{
    std::lock_guard<std::mutex> guard(lock);
    return entries.size();
}
