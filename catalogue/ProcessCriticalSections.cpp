/*
 * Creates the two process-wide critical sections on demand and registers an exit routine to
 * release each. Both go through Get, where one mutex guards creation and release, so simultaneous
 * first calls cannot make two objects.
 */
#include "catalogue/ProcessCriticalSections.h"

#include "catalogue/ExitRoutines.h"
#include "platform/win32/CCriticalSection.h"

#include <memory>
#include <mutex>

namespace
{
std::mutex g_creation;
std::unique_ptr<CCriticalSection> g_moduleDll;
std::unique_ptr<CCriticalSection> g_hostedPlugin;

CCriticalSection& Get(std::unique_ptr<CCriticalSection>& section, const wchar_t* name)
{
    std::lock_guard<std::mutex> lock(g_creation);
    if (!section)
    {
        section = std::make_unique<CCriticalSection>();
        // Registration happens with g_creation held, and the routine takes the same mutex, so it
        // must not run from inside Register. The captured reference stays valid because both
        // pointers have static storage.
        ExitRoutines::Process().Register(name,
                                         [&section]
                                         {
                                             std::lock_guard<std::mutex> release(g_creation);
                                             section.reset();
                                         });
    }
    return *section;
}
} // namespace

CCriticalSection& ModuleDllCriticalSection()
{
    return Get(g_moduleDll, L"module library critical section");
}

CCriticalSection& HostedPluginCriticalSection()
{
    return Get(g_hostedPlugin, L"hosted plug-in critical section");
}

void ConstructProcessCriticalSections()
{
    ModuleDllCriticalSection();
    HostedPluginCriticalSection();
}
