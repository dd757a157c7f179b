/*
 * Writes an array of wide strings to an archive as a count followed by the texts, and reads it
 * back in the same order.
 */
#include "platform/mfc/CStringArray.h"

#include "platform/mfc/ArchiveString.h"
#include "platform/mfc/CArchive.h"

void StoreStringArray(CArchive& ar, const CStringArray& strings)
{
    ar.WriteCount(strings.size());
    for (const std::wstring& text : strings)
    {
        WriteWString(ar, text);
    }
}

void LoadStringArray(CArchive& ar, CStringArray& strings)
{
    uint32_t count = ar.ReadCount();
    CStringArray loaded;
    // No reserve: the count is not trusted until the texts are there.
    while (count-- > 0)
    {
        loaded.push_back(ReadWString(ar));
    }
    // The texts gather in a local array and move over only here, so a read that throws never
    // touches strings.
    strings = std::move(loaded);
}

void SerializeStringArray(CArchive& ar, CStringArray& strings)
{
    if (ar.IsStoring())
    {
        StoreStringArray(ar, strings);
    }
    else
    {
        LoadStringArray(ar, strings);
    }
}
