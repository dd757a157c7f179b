/*
 * Passes a list of object pointers through an archive as a count followed by that many references;
 * loading appends to the list and undoes its own additions if a read fails.
 */
#include "platform/mfc/CObList.h"

#include "platform/mfc/CArchive.h"

#include <vector>

void StoreObList(CArchive& ar, const CObList& list)
{
    ar.WriteCount(list.size());
    for (const CObject* object : list)
    {
        ar.WriteObject(object);
    }
}

void LoadObList(CArchive& ar, CObList& list, const CRuntimeClass* requested)
{
    uint32_t count = ar.ReadCount();
    std::vector<CObject*> created;
    const size_t before = list.size();
    try
    {
        while (count-- > 0)
        {
            bool isNew = false;
            CObject* object = ar.ReadObject(requested, &isNew);
            // A null or a reference to an earlier object is listed but not recorded, so the
            // cleanup cannot delete an object twice or one this call did not create.
            if (isNew)
            {
                created.push_back(object);
            }
            list.push_back(object);
        }
    }
    catch (...)
    {
        // Take back only what this call appended; earlier elements belong to someone else.
        list.resize(before);
        for (CObject* object : created)
        {
            delete object;
        }
        throw;
    }
}

void SerializeObList(CArchive& ar, CObList& list, const CRuntimeClass* requested)
{
    if (ar.IsStoring())
    {
        StoreObList(ar, list);
    }
    else
    {
        LoadObList(ar, list, requested);
    }
}
