/*
 * Fetches a shared table and sizes it if it is not yet initialised; the caller fills it between
 * Acquire and Filled.
 */
#include "engine/SharedLookupRef.h"

#include "engine/ug_base.h"

bool SharedLookupRef::Acquire(ug_base* module, const std::wstring& name, int32_t sampleRate)
{
    module->GetSharedLookup(name, &table, sampleRate, true);
    if (!table || table->IsInitialised())
    {
        return false;
    }
    table->SetSize(517);
    rate = sampleRate;
    return true;
}

void SharedLookupRef::Filled()
{
    if (table)
    {
        table->MarkInitialised();
    }
}
