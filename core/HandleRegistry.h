#pragma once

#include "core/UniqueSnowflake.h"

#include <cstddef>
#include <cstdint>
#include <map>

// One per document: maps handles to the GUI-side objects that carry them (not owned) and draws
// new positive handles at random, so that handles stored in a project stay unique when objects are
// added later. GUI thread only.
class HandleRegistry
{
public:
    static constexpr uint32_t kModulus = 2147483647u; // 2^31 - 1
    static constexpr uint32_t kMultiplier = 48271u;

    // Seeded from the current calendar time in seconds.
    HandleRegistry();

    // Seeded as if constructed at the given calendar time (seconds): registries made with the
    // same time draw the same handles.
    explicit HandleRegistry(int64_t calendarSeconds);

    HandleRegistry(const HandleRegistry&) = delete;
    HandleRegistry& operator=(const HandleRegistry&) = delete;

    // The generator's first state for a calendar time: time mod 2^31 - 1, and 1 instead of 0.
    static uint32_t SeedFromTime(int64_t calendarSeconds);

    // The seconds of the calendar clock now.
    static int64_t CalendarSecondsNow();

    // Restarts the generator as if constructed at the given time.
    void Reseed(int64_t calendarSeconds) { state = SeedFromTime(calendarSeconds); }

    // A positive handle not registered yet (Park-Miller minimal standard, multiplier 48271).
    int32_t NewHandle();

    // Registers the object under its handle. When that handle belongs to another object, or is not
    // a document handle (below 0), fresh handles are drawn until one is free and the object takes it.
    void Insert(UniqueSnowflake* object);

    // The object takes a fresh handle, then is registered.
    void InsertWithNewHandle(UniqueSnowflake* object);

    // The object registered under the handle, or null.
    UniqueSnowflake* Find(int32_t handle) const;

    // As Find: callers use it for handles they know are registered.
    UniqueSnowflake* Get(int32_t handle) const;

    // The object's handle is registered to a different object.
    bool Clashes(const UniqueSnowflake* object) const;

    // For an object with a handle of 0 or more: drops its entry (only when the entry is this
    // object) and marks its handle removed (-2).
    void Remove(UniqueSnowflake* object);

    // Drops the entry of the handle, whatever object it holds.
    void Erase(int32_t handle);

    uint32_t State() const { return state; }
    size_t Count() const { return map.size(); }

private:
    std::map<int32_t, UniqueSnowflake*> map;
    uint32_t state;
};
