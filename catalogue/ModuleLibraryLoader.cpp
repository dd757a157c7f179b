/*
 * Keeps the folder module libraries are loaded from and loads them from there only.
 * ResolveModuleFileName turns a stored name into a path in that folder, and LoadModuleLibrary
 * checks the path against the folder again before loading. The folder is shared state behind a
 * mutex that each access takes for itself, so it can change between the two calls.
 */
#include "catalogue/ModuleLibraryLoader.h"

#include "platform/win32/FileSecurity.h"
#include "platform/win32/ModulePath.h"

#include <mutex>

namespace
{
struct DataFolderState
{
    std::mutex mutex;
    std::wstring folder;
};

DataFolderState& State()
{
    // Constructed on first use, so a call during static initialisation finds it ready.
    static DataFolderState state;
    return state;
}

std::wstring LastComponent(const std::wstring& path)
{
    const size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}
} // namespace

std::wstring ModuleDataFolder()
{
    DataFolderState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.folder.empty())
    {
        return state.folder;
    }
    const std::wstring plugin = GetModuleFilePath();
    const size_t cut = plugin.find_last_of(L"\\/");
    const std::wstring name = cut == std::wstring::npos ? plugin : plugin.substr(cut + 1);
    // The dot is searched in the file name alone, so one in a folder name cuts nothing:
    // C:\a.b\Synth.dll gives C:\a.b\Synth/.
    const size_t dot = name.find_last_of(L'.');
    return (cut == std::wstring::npos ? std::wstring() : plugin.substr(0, cut + 1)) +
           (dot == std::wstring::npos ? name : name.substr(0, dot)) + L"/";
}

void SetModuleDataFolder(const std::wstring& folder)
{
    DataFolderState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.folder = folder;
    // An empty folder gets no separator, which brings the default back.
    if (!state.folder.empty() && state.folder.back() != L'/' && state.folder.back() != L'\\')
    {
        state.folder += L'/';
    }
}

std::wstring ResolveModuleFileName(const std::wstring& fileName, const std::wstring& defaultExtension)
{
    // With extension dll, ..\lib\osc becomes osc and then osc.dll; a name ending in a separator
    // becomes empty.
    std::wstring name = LastComponent(fileName);
    if (name.empty() || name == L"." || name == L"..")
    {
        return {};
    }
    if (name.find(L'.') == std::wstring::npos && !defaultExtension.empty())
    {
        name += L"." + defaultExtension;
    }
    return ModuleDataFolder() + name;
}

bool LoadModuleLibrary(DynamicLibrary& library, const std::wstring& path, std::wstring& error)
{
    // The library held before is released even when the new path is then refused.
    library.Release();
    if (!IsFileDirectlyInFolder(ModuleDataFolder(), path))
    {
        error = L"The library is not a file in the plug-in's data folder.";
        return false;
    }
    if (!library.Load(path))
    {
        error = GetLastLibraryError();
        return false;
    }
    return true;
}
