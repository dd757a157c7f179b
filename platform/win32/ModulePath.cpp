#include "platform/win32/ModulePath.h"

#include "platform/win32/CodePages.h"

#include <climits>
#include <cstdlib>
#include <mutex>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

namespace
{
std::string ExecutablePath()
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

std::string AbsolutePath(const std::string& path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

std::string FindOwnFile()
{
    Dl_info info{};
    link_map* map = nullptr;
    static const int kAnchor = 0;
    if (::dladdr1(&kAnchor, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0)
    {
        return ExecutablePath();
    }
    // The program's own entry has an empty name (dladdr then reports argv[0], which may be relative to a
    // folder the process has left); a shared library's entry has the name it was loaded by.
    if (map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0')
    {
        return ExecutablePath();
    }
    return AbsolutePath(map->l_name);
}

struct PathState
{
    std::mutex mutex;
    std::wstring overridePath;
    std::wstring ownPath;
    bool found = false;
};

PathState& State()
{
    static PathState state;
    return state;
}
} // namespace

std::wstring GetModuleFilePath()
{
    PathState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.overridePath.empty())
    {
        return state.overridePath;
    }
    if (!state.found)
    {
        state.ownPath = Utf8ToWString(FindOwnFile());
        state.found = true;
    }
    return state.ownPath;
}

void SetModuleFilePath(const std::wstring& path)
{
    PathState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.overridePath = path;
}
