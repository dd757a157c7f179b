#include "shell/EmbeddedFiles.h"

#include "catalogue/ModuleLibraryLoader.h"
#include "catalogue/ModuleRegistry.h"
#include "core/StringHelpers.h"
#include "document/imbedded_file.h"
#include "platform/win32/FileSecurity.h"
#include "platform/win32/FileSystem.h"
#include "platform/win32/MessageBox.h"

std::wstring DefaultFolderFor(const std::wstring& pluginPath)
{
    const size_t cut = pluginPath.find_last_of(L"\\/");
    const std::wstring folder = cut == std::wstring::npos ? std::wstring() : pluginPath.substr(0, cut + 1);
    const std::wstring name = cut == std::wstring::npos ? pluginPath : pluginPath.substr(cut + 1);
    const size_t dot = name.find_last_of(L'.');
    const std::wstring title = dot == std::wstring::npos ? name : name.substr(0, dot);
    const std::wstring local = folder + title + L"/";
    // A plug-in installed where the user may not write (a system folder) keeps its files per user. A
    // plug-in folder that does not exist keeps the local form, so the failure to make it is reported.
    if (folder.empty() || FolderIsWritable(local) || FolderIsWritable(folder) || !FolderExists(folder))
    {
        return local;
    }
    const std::wstring user = UserDataFolder(title);
    return user.empty() ? local : user;
}

EmbeddedFileStore::EmbeddedFileStore(std::wstring pluginPath) : m_pluginPath(std::move(pluginPath)) {}

EmbeddedFileStore::~EmbeddedFileStore()
{
    for (imbedded_file* file : m_files)
    {
        delete file;
    }
}

void EmbeddedFileStore::ExtractEmbeddedFiles(std::vector<imbedded_file*>& files, ModuleRegistry& registry)
{
    if (files.empty())
    {
        return;
    }
    if (!m_files.empty())
    {
        return; // a later project's files stay with the caller
    }
    m_files = std::move(files);
    files.clear();
    if (registry.IsModuleScanDone())
    {
        return;
    }
    const std::wstring folder = DefaultFolder();
    bool prepared = false;
    int64_t pluginTime = 0;
    for (size_t i = 0; i < m_files.size();)
    {
        imbedded_file* file = m_files[i];
        const std::wstring extension = GetExtensionLower(file->GetName());
        if (extension == L"mid" || extension == L"wav" || extension == L"sf2")
        {
            ++i;
            continue;
        }
        if (!prepared)
        {
            prepared = true;
            pluginTime = GetFileLastWriteTime(m_pluginPath);
            if (CreateFolder(folder) == CreateFolderResult::Failed)
            {
                AfxMessageBox(
                    L"Unable to write to VST Plugin Folder. Ensure folder's Write and Modify permissions "
                    L"are enabled . Folder: " +
                        folder + L".",
                    MB_ICONERROR);
                return;
            }
            // Module libraries are loaded from this folder only.
            SetModuleDataFolder(folder);
        }
        // A name that would leave the folder ("", "." or "..") is neither written nor offered.
        const std::wstring name = file->GetSafeFileName();
        if (!name.empty())
        {
            const std::wstring target = file->WriteToFolder(folder, pluginTime);
            registry.RegisterPluginFile(L"", name, target);
        }
        // Written files go back to the caller, which may still be reading an archive that refers to them.
        m_files.erase(m_files.begin() + std::ptrdiff_t(i));
        files.push_back(file);
    }
}

const imbedded_file* EmbeddedFileStore::FindInMemory(const std::wstring& name) const
{
    const size_t cut = name.find_last_of(L"\\/");
    const std::wstring wanted = ToLower(cut == std::wstring::npos ? name : name.substr(cut + 1));
    for (const imbedded_file* file : m_files)
    {
        if (ToLower(file->GetSafeFileName()) == wanted)
        {
            return file;
        }
    }
    return nullptr;
}
