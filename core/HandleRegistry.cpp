/*
 * Keeps a map from handles to objects, held by bare pointers that it never deletes, and draws new
 * handles from a multiplicative generator seeded from a time. Insert keeps an object's own handle
 * where it can and writes a fresh one into the object when that handle is negative or taken.
 * Remove and Erase both drop an entry, but only Remove marks the object as removed.
 */
#include "core/HandleRegistry.h"

#include <chrono>

HandleRegistry::HandleRegistry() : HandleRegistry(CalendarSecondsNow()) {}

HandleRegistry::HandleRegistry(int64_t calendarSeconds) : state(SeedFromTime(calendarSeconds)) {}

uint32_t HandleRegistry::SeedFromTime(int64_t calendarSeconds)
{
    // The remainder of a negative time is negative or zero, so adding the modulus brings it into
    // range.
    int64_t seed = calendarSeconds % static_cast<int64_t>(kModulus);
    if (seed < 0)
    {
        seed += kModulus;
    }
    // State 0 would make the generator draw 0 for ever.
    return seed == 0 ? 1u : static_cast<uint32_t>(seed);
}

int64_t HandleRegistry::CalendarSecondsNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int32_t HandleRegistry::NewHandle()
{
    for (;;)
    {
        // The product is formed in 64 bits so that no high bits are lost before the remainder is
        // taken.
        state = static_cast<uint32_t>((static_cast<uint64_t>(state) * kMultiplier) % kModulus);
        const int32_t candidate = static_cast<int32_t>(state & 0x7FFFFFFFu);
        if (map.find(candidate) == map.end())
        {
            return candidate;
        }
    }
}

void HandleRegistry::Insert(UniqueSnowflake* object)
{
    if (object == nullptr)
    {
        return;
    }
    int32_t h = object->Handle();
    if (h < 0)
    {
        // A negative handle would stay in the map after Remove, which ignores negative handles.
        h = NewHandle();
        object->SetHandle(h);
    }
    auto it = map.find(h);
    // An object inserted again under its own handle keeps it.
    if (it != map.end() && it->second != object)
    {
        h = NewHandle();
        object->SetHandle(h);
    }
    map[h] = object;
}

void HandleRegistry::InsertWithNewHandle(UniqueSnowflake* object)
{
    if (object == nullptr)
    {
        return;
    }
    object->SetHandle(NewHandle());
    Insert(object);
}

UniqueSnowflake* HandleRegistry::Find(int32_t handle) const
{
    auto it = map.find(handle);
    return it == map.end() ? nullptr : it->second;
}

UniqueSnowflake* HandleRegistry::Get(int32_t handle) const
{
    return Find(handle);
}

bool HandleRegistry::Clashes(const UniqueSnowflake* object) const
{
    auto it = map.find(object->Handle());
    return it != map.end() && it->second != object;
}

void HandleRegistry::Remove(UniqueSnowflake* object)
{
    if (object == nullptr || object->Handle() < 0)
    {
        return;
    }
    auto it = map.find(object->Handle());
    // Comparing the pointer stops an object with a clashing handle from erasing the other object's
    // entry.
    if (it != map.end() && it->second == object)
    {
        map.erase(it);
    }
    object->SetHandle(UniqueSnowflake::kRemoved);
}

void HandleRegistry::Erase(int32_t handle)
{
    map.erase(handle);
}
