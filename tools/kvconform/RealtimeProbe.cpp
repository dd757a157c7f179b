#include "tools/kvconform/RealtimeProbe.h"

#include <atomic>

namespace
{
// Plain thread-locals of the program itself: reading them allocates nothing, even from inside malloc.
__thread bool t_armed = false;
__thread uint64_t t_heapCalls = 0;
__thread uint64_t t_lockCalls = 0;

std::atomic<bool> g_available{false};
} // namespace

namespace realtime_probe
{
bool Available()
{
    return g_available.load(std::memory_order_relaxed);
}

void SetAvailable()
{
    g_available.store(true, std::memory_order_relaxed);
}

void NoteHeapCall()
{
    if (t_armed)
        ++t_heapCalls;
}

void NoteLockCall()
{
    if (t_armed)
        ++t_lockCalls;
}

void Arm()
{
    t_heapCalls = 0;
    t_lockCalls = 0;
    t_armed = true;
}

Counts Disarm()
{
    t_armed = false;
    return {t_heapCalls, t_lockCalls};
}

HostScope::HostScope() : wasArmed_(t_armed)
{
    t_armed = false;
}

HostScope::~HostScope()
{
    t_armed = wasArmed_;
}
} // namespace realtime_probe
