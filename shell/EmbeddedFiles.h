#pragma once

#include <cstdint>
#include <string>
#include <vector>

class imbedded_file;
class ModuleRegistry;

// The plug-in's default folder: the plug-in file's folder, then the plug-in file's title and a separator;
// when the user may not write into the plug-in's folder, the user's data folder of that title (made
// 0700). Relative file names are resolved against it and embedded module files are written into it.
std::wstring DefaultFolderFor(const std::wstring& pluginPath);

// The embedded files of the first project loaded in the process: most are written into the default
// folder and offered to the module catalogue; MIDI files, WAVE files and SoundFonts stay in memory.
class EmbeddedFileStore
{
public:
    explicit EmbeddedFileStore(std::wstring pluginPath);
    ~EmbeddedFileStore();
    EmbeddedFileStore(const EmbeddedFileStore&) = delete;
    EmbeddedFileStore& operator=(const EmbeddedFileStore&) = delete;

    // Takes the files just read. Only the first project's files are kept. Files are written into the
    // default folder when missing there or older than the plug-in file; a folder that cannot be created
    // is reported once and the files stay in memory. What is not kept (files written out, a later
    // project's files) is left in the list for the caller to delete.
    void ExtractEmbeddedFiles(std::vector<imbedded_file*>& files, ModuleRegistry& registry);

    // A file held in memory whose name (last component, case-insensitive) matches, or null.
    const imbedded_file* FindInMemory(const std::wstring& name) const;
    const std::vector<imbedded_file*>& Files() const { return m_files; }
    std::wstring DefaultFolder() const { return DefaultFolderFor(m_pluginPath); }

private:
    std::wstring m_pluginPath;
    std::vector<imbedded_file*> m_files;
};
