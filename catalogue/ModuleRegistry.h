#pragma once

#include "catalogue/ModuleRegistration.h"
#include "catalogue/Module_Info.h"

#include <map>
#include <string>
#include <vector>

class CArchive;
class CUG;
class DynamicLibrary;
class LookupTable;
class Module_Info_Plugin;

// Orders ids as their UTF-16 code units compare (a std::wstring holds UTF-32 here, where characters
// past U+FFFF would otherwise sort after U+E000..U+FFFF instead of before).
struct Utf16OrdinalLess
{
    bool operator()(const std::wstring& a, const std::wstring& b) const;
};

// What RegisterPluginFile made of one extracted file.
enum class PluginFileKind
{
    Ignored,           // an extension the catalogue does not look at
    Candidate,         // a project or plug-in library, listed in the candidate files
    ModuleUnavailable, // a module library that did not load or whose form is not hosted: remembered
    Sdk3Library,       // an SDK3 module library: its types come from the project's descriptions
    Sdk2Library,       // a library of the older form: one type registered per module it describes
};

// The catalogue of module types: one process-wide object mapping each unique id to its description.
// It owns every description it holds, the project descriptions that duplicate registered ids while
// anything still uses them, and the shared lookup tables kept until unload.
class ModuleRegistry
{
public:
    using ModuleMap = std::map<std::wstring, Module_Info*, Utf16OrdinalLess>;

    // Created empty on first use; deleted by an exit routine at unload.
    static ModuleRegistry& Instance();

    // A registry of its own (tests, tools); the process uses Instance.
    ModuleRegistry();
    ~ModuleRegistry();
    ModuleRegistry(const ModuleRegistry&) = delete;
    ModuleRegistry& operator=(const ModuleRegistry&) = delete;

    Module_Info* Find(const std::wstring& id) const;
    Module_Info* GetOrCreate(const std::wstring& id);
    // Takes ownership. False only for an empty id; a taken id is reported and the first one kept.
    bool RegisterModule(Module_Info* info);
    // The registration list's one form: registers the type the record's filled fields describe.
    bool Register(const ModuleRegistration& registration);
    bool RegisterDescription(const ModuleDescription& record);
    bool RegisterGuiCallbacks(IdentityCallback identity, PinCallback pins, GuiFactory guiFactory);
    bool RegisterDspDescription(const ModuleDescriptionDsp& record);
    CUG* CreateDocumentObject(const std::wstring& id);

    // Reads the project's module-registry block: descriptions until a null reference.
    void LoadFromArchive(CArchive& archive);
    // One description read from a project: it becomes the catalogue's entry when its id is free,
    // else a project duplicate. A description handed in twice is kept once.
    void AcceptProjectDescription(Module_Info* info);
    // Deletes the project duplicates that hold no loaded module library and that nothing references.
    void PruneProjectDuplicates();
    // After a failed load: the given descriptions of that load leave the catalogue and the duplicates
    // (unless something still uses them), so the caller can delete them; a host that scans many broken
    // projects does not keep their types.
    void ReleaseProjectDescriptions(const std::vector<Module_Info*>& infos);
    // The catalogue's description of the id of info (info itself when it is the catalogue's entry).
    Module_Info* CatalogueDescriptionOf(const Module_Info* info) const;
    // The description of an id that a project needs. An id neither registered nor described by the
    // project is reported with a clear message and ends the load (CArchiveException badClass).
    Module_Info* FindForLoad(const std::wstring& id) const;
    static std::wstring UnknownModuleTypeMessage(const std::wstring& id);

    PluginFileKind RegisterPluginFile(const std::wstring& folder, const std::wstring& fileName,
                                      const std::wstring& fullPath);
    void RetainLookupTable(LookupTable* table);
    // Unloads every module library the descriptions hold (the last plug-in instance has closed, so
    // nothing runs their code); a later use loads them again.
    void FreeModuleLibraries();
    bool IsModuleScanDone() const { return m_moduleScanDone; }
    void SetModuleScanDone() { m_moduleScanDone = true; }
    // Lets the next project's embedded files be extracted again (tests and tools that load several
    // plug-in files in one process).
    void ClearModuleScanDone() { m_moduleScanDone = false; }

    // Module-description XML ("PluginList" of "Plugin" elements), UTF-8.
    void ReadPluginListXml(const std::string& text);

    const ModuleMap& Modules() const { return m_modules; }
    const std::vector<std::wstring>& CandidateFiles() const { return m_candidateFiles; }
    // Module libraries offered by RegisterPluginFile that could not be used, by full path.
    const std::vector<std::wstring>& UnavailableModuleFiles() const { return m_unavailableModuleFiles; }
    const std::vector<Module_Info*>& ProjectDuplicates() const { return m_projectDuplicates; }
    const std::vector<LookupTable*>& RetainedTables() const { return m_retainedTables; }

private:
    void Clear();
    void AbandonModuleLibraries();
    // One Module_Info_Plugin per module the library describes; answers how many were registered.
    int32_t RegisterSdk2Modules(const DynamicLibrary& library, const std::wstring& folder,
                                const std::wstring& fileName, const std::wstring& fullPath);
    // The one module of a library without "getModuleProperties": it describes itself.
    int32_t RegisterSdk2Module(const std::wstring& folder, const std::wstring& fileName,
                               const std::wstring& fullPath);
    // Enters a module of a library unless its id is taken (then reported when another library brings
    // it); deletes it otherwise.
    bool AddLibraryModule(Module_Info_Plugin* info, const std::wstring& fullPath);

    std::vector<std::wstring> m_candidateFiles;
    bool m_moduleScanDone = false;
    ModuleMap m_modules;
    std::vector<Module_Info*> m_projectDuplicates;
    std::vector<LookupTable*> m_retainedTables;
    std::vector<std::wstring> m_unavailableModuleFiles;
};
