#pragma once

#include <cstdint>

// Counts heap calls and lock calls made by the calling thread while it is armed. The conformance
// program arms its audio thread around each call into the plug-in's processing; the host's own work in
// between is not counted. The counts come from replacing the C allocator and the pthread lock calls in
// this program, so they are unavailable in sanitizer builds, whose runtimes own those symbols.
namespace realtime_probe
{
struct Counts
{
    uint64_t heapCalls = 0;
    uint64_t lockCalls = 0;
};

// True once the program's allocator and lock replacements are in place.
bool Available();
void SetAvailable();
void NoteHeapCall();
void NoteLockCall();

void Arm();
Counts Disarm();

// Suspends counting while the plug-in calls back into the host.
class HostScope
{
public:
    HostScope();
    ~HostScope();
    HostScope(const HostScope&) = delete;
    HostScope& operator=(const HostScope&) = delete;

private:
    bool wasArmed_;
};
} // namespace realtime_probe
