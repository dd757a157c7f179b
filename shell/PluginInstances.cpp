#include "shell/PluginInstances.h"

#include "catalogue/ModuleRegistry.h"
#include "gui/Skins.h"
#include "platform/win32/LinkedLibraries.h"
#include "platform/windows/MessageWindow.h"
#include "shell/TimerService.h"

#include <mutex>

namespace
{
// Plain data: nothing here needs destroying when the library unloads.
constinit std::mutex g_mutex;
constinit size_t g_count = 0;
} // namespace

size_t PluginInstances::Count()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_count;
}

void PluginInstances::Enter()
{
    // What the instances set up in those libraries is for the process; the next load finds it there.
    // Outside the lock: it takes the loader's.
    KeepLinkedLibrariesLoaded();
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_count;
}

void PluginInstances::Leave()
{
    // Held throughout, so that an instance made meanwhile on another thread waits for the release.
    std::lock_guard<std::mutex> lock(g_mutex);
    if (--g_count != 0)
    {
        return;
    }
    ModuleRegistry::Instance().FreeModuleLibraries();
    // The skins the projects brought: the next instance reads its project's skins again.
    SkinManager::Instance().DeleteAll();
    TimerService::Instance().JoinServiceThread();
    // No window or display connection may outlive the library.
    MessageWindows::CloseAll();
}
