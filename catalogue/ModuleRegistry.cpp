/*
 * Maps module ids to descriptions and decides who owns each one. Entries arrive from registration
 * records, a project's archive block, plug-in library files and an XML list; a description whose
 * id is taken is dropped, merged into the existing entry or set aside, depending on its source.
 * Project descriptions that lose their id to an existing entry wait in m_projectDuplicates until
 * neither a loaded library nor a reference holds them. Lookups go through Find, and loading code
 * uses FindForLoad, which turns a missing id into an archive exception. Clear deletes what is
 * still held, so a pointer must sit in either the map or the duplicates, not both.
 */
#include "catalogue/ModuleRegistry.h"

#include "catalogue/ExitRoutines.h"
#include "catalogue/ModuleLibraryLoader.h"
#include "catalogue/Module_Info3_base.h"
#include "catalogue/Module_Info_Plugin.h"
#include "core/LookupTable.h"
#include "core/StringHelpers.h"
#include "platform/mfc/CArchive.h"
#include "platform/win32/MessageBox.h"

#include <tinyxml.h>

#include <algorithm>

namespace
{
// The UTF-16 code units of one character, as a sortable pair (second is 0 for a single unit).
std::pair<uint32_t, uint32_t> Utf16Units(wchar_t ch)
{
    const auto code = static_cast<uint32_t>(ch);
    if (code < 0x10000)
    {
        return {code, 0};
    }
    // Splits a character past U+FFFF into its surrogate pair. U+1F600 gives v = 0xF600, so the
    // lead is 0xD800 + 0x3D = 0xD83D and the trail is 0xDC00 + 0x200 = 0xDE00.
    const uint32_t v = code - 0x10000;
    return {0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF)};
}
} // namespace

bool Utf16OrdinalLess::operator()(const std::wstring& a, const std::wstring& b) const
{
    // The first differing character decides; when the common part is equal, the shorter id comes
    // first. U+1F600 sorts before U+FF01 because its lead unit 0xD83D is below 0xFF01, although
    // its code point is higher.
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
    {
        if (a[i] == b[i])
        {
            continue;
        }
        const auto ua = Utf16Units(a[i]);
        const auto ub = Utf16Units(b[i]);
        // Lead units can be equal for two different characters only when both lie past U+FFFF and
        // share a block of 1024, or when one is a lone surrogate; the trail then separates them.
        if (ua.first != ub.first)
        {
            return ua.first < ub.first;
        }
        // Same lead unit, different trail: a lone unit (0) comes first, as the shorter text would.
        return ua.second < ub.second;
    }
    return a.size() < b.size();
}

// The pointer is a function-level static, so the exit lambda reaches it without a capture. Setting
// it to null after the delete makes a later call build a new, empty registry and register a new
// exit routine instead of returning a dangling reference.
ModuleRegistry& ModuleRegistry::Instance()
{
    static ModuleRegistry* instance = nullptr;
    if (instance == nullptr)
    {
        instance = new ModuleRegistry();
        ExitRoutines::Process().Register(L"module catalogue",
                                         []
                                         {
                                             // Exit-time cleanup unloads no library: the last close
                                             // did that, and at process exit a library may already
                                             // be finalised.
                                             instance->AbandonModuleLibraries();
                                             // Must follow the abandon step: the delete runs
                                             // Clear, which destroys the descriptions that step
                                             // has to visit.
                                             delete instance;
                                             instance = nullptr;
                                         });
    }
    return *instance;
}

ModuleRegistry::ModuleRegistry() = default;

// Visits the duplicates as well as the map, because a project's description can hold a library of
// its own while the catalogue's entry for the same id holds none.
void ModuleRegistry::FreeModuleLibraries()
{
    for (auto& entry : m_modules)
    {
        entry.second->FreeDll();
    }
    for (Module_Info* info : m_projectDuplicates)
    {
        info->FreeDll();
    }
}

void ModuleRegistry::AbandonModuleLibraries()
{
    for (auto& entry : m_modules)
    {
        entry.second->AbandonDll();
    }
    for (Module_Info* info : m_projectDuplicates)
    {
        info->AbandonDll();
    }
}

ModuleRegistry::~ModuleRegistry()
{
    Clear();
}

// Deletes without looking at reference counts, so nothing may still use a description or a
// retained table when this runs. The scan-done flag keeps its value.
void ModuleRegistry::Clear()
{
    for (auto& entry : m_modules)
    {
        delete entry.second;
    }
    m_modules.clear();
    for (Module_Info* info : m_projectDuplicates)
    {
        delete info;
    }
    m_projectDuplicates.clear();
    for (LookupTable* table : m_retainedTables)
    {
        delete table;
    }
    m_retainedTables.clear();
    m_candidateFiles.clear();
    m_unavailableModuleFiles.clear();
}

Module_Info* ModuleRegistry::Find(const std::wstring& id) const
{
    auto it = m_modules.find(id);
    return it != m_modules.end() ? it->second : nullptr;
}

// A new entry knows only its id; the Apply methods fill in the rest. Since an existing entry is
// returned as it is, the panel half and the DSP half of one type can be registered separately and
// meet in the same description.
Module_Info* ModuleRegistry::GetOrCreate(const std::wstring& id)
{
    auto it = m_modules.find(id);
    if (it != m_modules.end())
    {
        return it->second;
    }
    auto* info = new Module_Info(id);
    m_modules.emplace(id, info);
    return info;
}

bool ModuleRegistry::Register(const ModuleRegistration& registration)
{
    // The first filled field in this order decides, and the later ones are then ignored: a record
    // with both module.id and description registers only the module. A record with none of the
    // four keys filled gives false.
    if (registration.module.id != nullptr)
    {
        const LibraryModuleRecord& record = registration.module;
        // Building the Module_Info already creates and deletes one DSP object to learn the pins,
        // so the factory runs during registration.
        return RegisterModule(new Module_Info(record.id, record.nameStringId, record.groupStringId,
                                              registration.document, record.factory, record.flags));
    }
    if (registration.description != nullptr)
    {
        return RegisterDescription(*registration.description);
    }
    if (registration.dspDescription != nullptr)
    {
        return RegisterDspDescription(*registration.dspDescription);
    }
    if (registration.identity != nullptr)
    {
        return RegisterGuiCallbacks(registration.identity, registration.pins, registration.gui);
    }
    return false;
}

bool ModuleRegistry::RegisterModule(Module_Info* info)
{
    const std::wstring id = info->GetUniqueId();
    if (id.empty())
    {
        delete info;
        return false;
    }
    // emplace leaves an existing entry untouched, so on a clash the new object is still ours to
    // delete. The id was copied beforehand and does not depend on info.
    if (m_modules.emplace(id, info).second)
    {
        return true;
    }
    AfxMessageBox(L"RegisterModule Error. Module found twice. " + id, MB_ICONERROR);
    delete info;
    return true;
}

bool ModuleRegistry::RegisterDescription(const ModuleDescription& record)
{
    // The record is merged into whatever the id already has: DSP pins with the same number are
    // replaced, while panel pins from an earlier GUI registration stay.
    GetOrCreate(AnsiToWString(record.id != nullptr ? record.id : ""))->ApplyDescription(record);
    return true;
}

bool ModuleRegistry::RegisterGuiCallbacks(IdentityCallback identity, PinCallback pins, GuiFactory guiFactory)
{
    // The id is known only after the callback has filled the record, so the callback must run
    // before the lookup. It is called without a null check; Register passes only a non-null one.
    ModuleIdentity record;
    identity(&record);
    GetOrCreate(AnsiToWString(record.id != nullptr ? record.id : ""))
        ->ApplyGuiCallbacks(record, pins, guiFactory);
    return true;
}

bool ModuleRegistry::RegisterDspDescription(const ModuleDescriptionDsp& record)
{
    GetOrCreate(AnsiToWString(record.id != nullptr ? record.id : ""))->ApplyDspDescription(record);
    return true;
}

CUG* ModuleRegistry::CreateDocumentObject(const std::wstring& id)
{
    // Null means either an unknown id or a library that could not be loaded. EnsureLoaded comes
    // first so that the factory does not run for a type whose library is absent.
    Module_Info* info = Find(id);
    if (info == nullptr || !info->EnsureLoaded())
    {
        return nullptr;
    }
    return info->CreateDocumentObject();
}

void ModuleRegistry::LoadFromArchive(CArchive& archive)
{
    for (;;)
    {
        // A null object is the end marker of the block, so the loop needs no count. Ownership of
        // each description read passes to AcceptProjectDescription.
        auto* info = static_cast<Module_Info*>(archive.ReadObject(RUNTIME_CLASS(Module_Info)));
        if (info == nullptr)
        {
            return;
        }
        AcceptProjectDescription(info);
    }
}

void ModuleRegistry::AcceptProjectDescription(Module_Info* info)
{
    if (info == nullptr)
    {
        return;
    }
    const std::wstring id = info->GetUniqueId();
    // One emplace both tests and claims the id. If it was free, info is now the entry; if not, the
    // map is unchanged and it->second is the description that came first.
    auto [it, inserted] = m_modules.emplace(id, info);
    if (inserted)
    {
        // A type known only to the project becomes the catalogue's entry.
        info->SetCatalogueOwned(true);
        return;
    }
    // Listed twice in one block (the archive hands back the same object): keep it once, or the
    // catalogue's own entry would end up pruned.
    if (it->second == info ||
        std::find(m_projectDuplicates.begin(), m_projectDuplicates.end(), info) != m_projectDuplicates.end())
    {
        return;
    }
    m_projectDuplicates.push_back(info);
}

// Moves the list into a local vector and pushes back only the duplicates still in use, so nothing
// is erased while iterating. With three duplicates of which one is referenced, two are deleted and
// the member ends with that one.
void ModuleRegistry::PruneProjectDuplicates()
{
    std::vector<Module_Info*> duplicates;
    duplicates.swap(m_projectDuplicates);
    for (Module_Info* info : duplicates)
    {
        // A duplicate that a document object or plug still points at stays until unload.
        if (info->HoldsLoadedDll() || info->GetReferenceCount() > 0)
        {
            m_projectDuplicates.push_back(info);
        }
        else
        {
            delete info;
        }
    }
}

void ModuleRegistry::ReleaseProjectDescriptions(const std::vector<Module_Info*>& infos)
{
    for (Module_Info* info : infos)
    {
        // A description still in use is skipped and stays in the registry, which goes on owning
        // it; the caller may delete only those that were removed.
        if (info == nullptr || info->HoldsLoadedDll() || info->GetReferenceCount() > 0)
        {
            continue;
        }
        // The pointer is compared as well as the id: a duplicate shares its id with the
        // catalogue's entry, and erasing by id alone would drop that other description. Nothing is
        // deleted here.
        if (auto it = m_modules.find(info->GetUniqueId()); it != m_modules.end() && it->second == info)
        {
            m_modules.erase(it);
        }
        std::erase(m_projectDuplicates, info);
    }
}

Module_Info* ModuleRegistry::CatalogueDescriptionOf(const Module_Info* info) const
{
    if (info == nullptr)
    {
        return nullptr;
    }
    return Find(info->GetUniqueId());
}

std::wstring ModuleRegistry::UnknownModuleTypeMessage(const std::wstring& id)
{
    return L"Can't load module type \"" + id +
           L"\": it is neither built into this plug-in nor described by the project.";
}

// Reports first and then throws, so a normal return carries a non-null description and callers
// need no check of their own.
Module_Info* ModuleRegistry::FindForLoad(const std::wstring& id) const
{
    Module_Info* info = Find(id);
    if (info == nullptr)
    {
        AfxMessageBox(UnknownModuleTypeMessage(id), MB_ICONERROR);
        AfxThrowArchiveException(CArchiveException::badClass);
    }
    return info;
}

PluginFileKind ModuleRegistry::RegisterPluginFile(const std::wstring& folder, const std::wstring& fileName,
                                                  const std::wstring& fullPath)
{
    const std::wstring extension = GetExtensionLower(fileName);
    // These two extensions are judged by name alone and listed without being opened.
    if (extension == L"kv1" || extension == L"dll")
    {
        m_candidateFiles.push_back(folder + L"\\" + fileName);
        return PluginFileKind::Candidate;
    }
    if (extension != L"kvp" && extension != L"kvm" && extension != L"so")
    {
        return PluginFileKind::Ignored;
    }
    // Only a library in the data folder is opened; the handle is dropped again at the end, the
    // descriptions load it when they need it.
    DynamicLibrary library;
    std::wstring error;
    const bool loaded = LoadModuleLibrary(library, fullPath, error);
    // This probe comes before the older entry points, so a library that exports both forms counts
    // as SDK3 and registers nothing here.
    if (loaded && library.Symbol("MP_GetFactory") != nullptr)
    {
        return PluginFileKind::Sdk3Library;
    }
    const bool described = library.Symbol("getModuleProperties") != nullptr;
    // VST 2 plug-ins for Linux export "main" too: only a module library's own extension makes that
    // entry a module's.
    const bool sdk2 = loaded && (described || library.Symbol("makeModule") != nullptr ||
                                 (extension != L"so" && library.Symbol("main") != nullptr));
    // The library must have yielded at least one new type. If it describes three modules and two
    // ids are taken, the count is 1 and it is an Sdk2Library; if all three are taken, the count is
    // 0 and the file ends up among the unavailable ones.
    if (sdk2 && (described ? RegisterSdk2Modules(library, folder, fileName, fullPath)
                           : RegisterSdk2Module(folder, fileName, fullPath)) > 0)
    {
        return PluginFileKind::Sdk2Library;
    }
    if (extension == L"so" && loaded && !sdk2)
    {
        // A Linux library that is no module library: a plug-in a hosted-plug-in module may name.
        m_candidateFiles.push_back(folder + L"\\" + fileName);
        return PluginFileKind::Candidate;
    }
    // The search keeps each path listed once when the same file is offered again.
    if (std::find(m_unavailableModuleFiles.begin(), m_unavailableModuleFiles.end(), fullPath) ==
        m_unavailableModuleFiles.end())
    {
        m_unavailableModuleFiles.push_back(fullPath);
    }
    return PluginFileKind::ModuleUnavailable;
}

int32_t ModuleRegistry::RegisterSdk2Modules(const DynamicLibrary& library, const std::wstring& folder,
                                            const std::wstring& fileName, const std::wstring& fullPath)
{
    // The entry point belongs to the caller's open handle, so library must stay loaded for the
    // whole loop.
    void* getProperties = library.Symbol("getModuleProperties");
    if (getProperties == nullptr)
    {
        return 0;
    }
    // Drops only the last extension: "a.b.kvm" becomes "a.b", and a name without a dot is used
    // whole.
    const size_t dot = fileName.find_last_of(L'.');
    const std::wstring title = dot == std::wstring::npos ? fileName : fileName.substr(0, dot);
    int32_t registered = 0;
    // A library numbers its modules from 0; a bound keeps a library that never says "no more" finite.
    for (int32_t index = 0; index < 1024; ++index)
    {
        // These properties only tell whether the index exists; the description gets the index and
        // not the properties. A module refused by AddLibraryModule does not end the loop.
        Module_Info_Plugin::LibraryProperties properties;
        if (!Module_Info_Plugin::ReadLibraryProperties(getProperties, index, properties))
        {
            break;
        }
        auto* info = new Module_Info_Plugin(fullPath, title, folder, 0x100, L"", index);
        registered += AddLibraryModule(info, fullPath) ? 1 : 0;
    }
    return registered;
}

int32_t ModuleRegistry::RegisterSdk2Module(const std::wstring& folder, const std::wstring& fileName,
                                           const std::wstring& fullPath)
{
    const size_t dot = fileName.find_last_of(L'.');
    const std::wstring title = dot == std::wstring::npos ? fileName : fileName.substr(0, dot);
    // A library that does not number its modules has one; it takes the next number of the catalogue.
    auto* info = new Module_Info_Plugin(fullPath, title, folder, 0x100, L"", int32_t(m_modules.size()));
    // GetUniqueId returns by value, so the reference keeps a temporary alive to the end of the
    // function. "CK200" matches anywhere in the id, "PIRET" only as the whole id.
    const std::wstring& id = info->GetUniqueId();
    // Modules that name themselves so are never offered, whatever library brings them.
    if (id.find(L"CK200") != std::wstring::npos || id == L"PIRET")
    {
        delete info;
        return 0;
    }
    return AddLibraryModule(info, fullPath) ? 1 : 0;
}

bool ModuleRegistry::AddLibraryModule(Module_Info_Plugin* info, const std::wstring& fullPath)
{
    // Takes ownership of info on every path. The library has to be loaded before a DSP object can
    // be asked for its pins.
    if (info->GetUniqueId().empty() || !info->LoadDll())
    {
        delete info;
        return false;
    }
    // The pins, asked of a throw-away audio half.
    info->DescribePinsFromDspObject(info->CreateDspObject());
    // DescribePinsFromDspObject has already deleted the object, so none of it is left when its
    // library is released. Scanning a folder therefore does not keep each library loaded.
    info->FreeDll();
    Module_Info* taken = Find(info->GetUniqueId());
    if (taken != nullptr)
    {
        // A project's own description of the type names the library where the project was made;
        // it loads the data folder's copy of that name, which may be this very file.
        auto* other = dynamic_cast<Module_Info_Plugin*>(taken);
        // The clash is reported only when the other entry is a plug-in description that resolves
        // to a different file; otherwise the new description is dropped silently.
        if (other != nullptr && ResolveModuleFileName(other->GetDllPath(), L"") != fullPath)
        {
            AfxMessageBox(L"Module FOUND TWICE!, only one loaded\n" + fullPath + L"\n" + other->GetFileName(),
                          MB_ICONERROR);
        }
        delete info;
        return false;
    }
    m_modules.emplace(info->GetUniqueId(), info);
    return true;
}

// The registry deletes the table in Clear, so a table must be handed over only once; null is
// ignored.
void ModuleRegistry::RetainLookupTable(LookupTable* table)
{
    if (table != nullptr)
    {
        m_retainedTables.push_back(table);
    }
}

void ModuleRegistry::ReadPluginListXml(const std::string& text)
{
    TiXmlDocument document;
    document.Parse(text.c_str());
    if (document.Error())
    {
        AfxMessageBox(L"Module XML Error: [Korvane.exe]" + Utf8ToWString(document.ErrorDesc()) + L"." +
                          Utf8ToWString(document.Value()),
                      MB_ICONERROR);
        return;
    }
    const TiXmlElement* list = document.FirstChildElement("PluginList");
    if (list == nullptr)
    {
        return;
    }
    for (const TiXmlElement* plugin = list->FirstChildElement("Plugin"); plugin != nullptr;
         plugin = plugin->NextSiblingElement("Plugin"))
    {
        const char* idText = plugin->Attribute("id");
        std::wstring id = idText != nullptr ? Utf8ToWString(idText) : std::wstring();
        // Plugins without an id share this placeholder, so the first creates the entry and later
        // ones are read into it.
        if (id.empty())
        {
            id = L"<!!!BLANK-ID!!!>";
        }
        Module_Info* found = Find(id);
        // The cast gives null both for a free id and for an entry of another kind; found tells the
        // two apart.
        auto* info = dynamic_cast<Module_Info3_internal*>(found);
        if (found != nullptr && info == nullptr)
        {
            // A type of another kind owns the id: the rest of the list is not read.
            return;
        }
        // An entry that already exists as Module_Info3_internal is read into again instead of
        // being replaced, so pointers to it stay valid.
        if (info == nullptr)
        {
            info = new Module_Info3_internal(id);
            m_modules.emplace(id, info);
        }
        info->ReadPluginXml(plugin);
    }
}
