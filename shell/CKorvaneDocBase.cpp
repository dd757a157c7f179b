#include "shell/CKorvaneDocBase.h"

#include "catalogue/ModuleRegistry.h"
#include "platform/mfc/ArchiveString.h"
#include "core/StringHelpers.h"
#include "document/CContainer.h"
#include "document/DocumentLoadTracker.h"
#include "core/FileVersion.h"
#include "catalogue/IPlug.h"
#include "catalogue/InterfaceObject.h"
#include "document/PlugDescriptionDecorator.h"
#include "document/it_doc_ob.h"
#include "document/ProjectLoadError.h"
#include "platform/mfc/CArchive.h"
#include "platform/mfc/CMemFile.h"
#include "platform/mfc/CObList.h"
#include "platform/win32/FileSystem.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/Resources.h"
#include "document/imbedded_file.h"
#include "gui/Skins.h"

#include <algorithm>
#include <charconv>
#include <memory>

namespace
{
// v x 0.00001 as a single-precision number in a stream's default format (six significant digits).
std::wstring VersionText(int32_t version)
{
    const float value = float(version) * 0.00001f;
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 6);
    return std::wstring(buffer, result.ptr);
}

int32_t ReadInt(CArchive& ar)
{
    int32_t value = 0;
    ar >> value;
    return value;
}

// A pin description read inside a plug chain before its module description is owned by that module
// description once the description is read; only the others stay with the document.
bool HeldByAnyType(ModuleRegistry& registry, const InterfaceObject* description)
{
    for (const auto& [id, type] : registry.Modules())
    {
        if (type->HoldsPinDescription(description))
        {
            return true;
        }
    }
    for (const Module_Info* type : registry.ProjectDuplicates())
    {
        if (type->HoldsPinDescription(description))
        {
            return true;
        }
    }
    return false;
}

bool HeldByRegistry(ModuleRegistry& registry, Module_Info* info)
{
    if (registry.Find(info->GetUniqueId()) == info)
    {
        return true;
    }
    const auto& duplicates = registry.ProjectDuplicates();
    return std::find(duplicates.begin(), duplicates.end(), info) != duplicates.end();
}

// FNV-1a over the project's bytes.
int64_t ProjectSeed(const std::vector<uint8_t>& bytes)
{
    uint32_t hash = 2166136261u;
    for (uint8_t b : bytes)
    {
        hash = (hash ^ b) * 16777619u;
    }
    return hash;
}
} // namespace

CKorvaneDocBase::CKorvaneDocBase() = default;

CKorvaneDocBase::~CKorvaneDocBase()
{
    DeleteRoot();
}

void CKorvaneDocBase::DeleteRoot()
{
    if (m_root)
    {
        DocumentTeardown teardown;
        CContainer* root = m_root;
        m_root = nullptr;
        delete root;
    }
    for (InterfaceObject* description : m_looseDescriptions)
    {
        delete description;
    }
    m_looseDescriptions.clear();
    for (Module_Info* type : m_retainedTypes)
    {
        type->ReleaseReference();
    }
    m_retainedTypes.clear();
}

void CKorvaneDocBase::RetainDescriptionsInUse(ModuleRegistry& registry, CContainer* root)
{
    const std::vector<Module_Info*>& duplicates = registry.ProjectDuplicates();
    if (duplicates.empty() || root == nullptr)
    {
        return;
    }
    auto retain = [&](CUG* module) {
        for (IPlug* plug : module->GetPlugs())
        {
            auto* base = dynamic_cast<SharedPinDescription*>(plug->GetBaseDescription());
            const InterfaceObject* description = base ? base->GetDescription() : nullptr;
            if (description == nullptr)
            {
                continue;
            }
            for (Module_Info* type : duplicates)
            {
                if (type->HoldsPinDescription(description) &&
                    std::find(m_retainedTypes.begin(), m_retainedTypes.end(), type) == m_retainedTypes.end())
                {
                    type->AddReference();
                    m_retainedTypes.push_back(type);
                }
            }
        }
    };
    retain(root);
    it_doc_ob_recursive all(root);
    for (all.First(); !all.IsDone(); all.Next())
    {
        if (auto* module = dynamic_cast<CUG*>(all.Current()))
        {
            retain(module);
        }
    }
}

int CKorvaneDocBase::OnNewDocument()
{
    DeleteRoot();
    ModuleRegistry& registry = ModuleRegistry::Instance();
    Module_Info* type = registry.Find(L"Container");
    auto* root = dynamic_cast<CContainer*>(registry.CreateDocumentObject(L"Container"));
    if (root == nullptr)
    {
        root = new CContainer(type);
    }
    root->SetOwnedByDocument(true);
    root->SetTitle(L"Main");
    root->SetDocument(this);
    m_root = root;
    root->Initialise(false);
    m_loaded = true;
    SetModified(false);
    return 1;
}

CContainer* CKorvaneDocBase::GetTopContainer() const
{
    if (m_root == nullptr)
    {
        return nullptr;
    }
    for (CDocOb* child : m_root->GetChildren())
    {
        auto* container = dynamic_cast<CContainer*>(child);
        if (container && !container->IsDisabled())
        {
            return container;
        }
    }
    return nullptr;
}

void CKorvaneDocBase::SetTitle(const std::wstring& text)
{
    if (text != m_title)
    {
        m_title = text;
        SetModified(true);
    }
}

void CKorvaneDocBase::SetDocumentOption2(bool value)
{
    if (value != documentOption2)
    {
        documentOption2 = value;
        UpdateAllViews(nullptr, 59, nullptr);
    }
}

namespace
{
// The first version that holds a field of the archive head, and the version from which it is gone
// again. The head grew and shrank one field at a time; this is the whole ladder.
struct VersionGate
{
    int32_t first;
    int32_t end = INT32_MAX;

    bool Holds(int32_t version) const { return version >= first && version < end; }
};

namespace HeadGate
{
constexpr VersionGate kEmbeddedFiles{83};
constexpr VersionGate kEmbeddedFileCount{119080}; // a count and objects instead of an object list
constexpr VersionGate kOldHeadText{16, 49};
constexpr VersionGate kOldHeadBlock{21, 48};
constexpr VersionGate kDocumentOption1{9};
constexpr VersionGate kDocumentOption2{111000};
constexpr VersionGate kOldHeadInt1{20, 95000};
constexpr VersionGate kOldHeadInt2{45};
constexpr VersionGate kPluginIdentity{56}; // the id text and everything the plug-in tells its host
constexpr VersionGate kEditorSize{57};
constexpr VersionGate kProjectFlag1{58};
constexpr VersionGate kProjectText1{62};
constexpr VersionGate kMonoFlag{64};
constexpr VersionGate kPluginFlags{69}; // flags, program count, product text
constexpr VersionGate kVendorText{71};
constexpr VersionGate kProjectText4{86};
constexpr VersionGate kOldPluginText{69, 95000};
constexpr VersionGate kPatchFlagByte{95273};
constexpr VersionGate kOldPatchText{11, 16};
constexpr VersionGate kModuleRegistry{110001}; // the module descriptions follow the patch
} // namespace HeadGate

// Rolls a failed load back when it goes out of scope before Commit(): every object the archive made
// that nothing owns, the project's module and pin descriptions the catalogue did not keep, and the
// root's handle; the document's file version goes back to the current one. Declared after the load's
// tracker, so it runs while the tracker still knows the objects.
class LoadRollback
{
public:
    LoadRollback(DocumentLoadTracker& tracker, ModuleRegistry& registry, HandleRegistry& handles,
                 CContainer*& root, int32_t& fileVersion)
        : m_tracker(tracker), m_registry(registry), m_handles(handles), m_root(root),
          m_fileVersion(fileVersion)
    {
    }
    ~LoadRollback()
    {
        if (!m_committed)
        {
            Undo();
        }
    }
    LoadRollback(const LoadRollback&) = delete;
    LoadRollback& operator=(const LoadRollback&) = delete;

    void Commit() { m_committed = true; }

private:
    void Undo()
    {
        {
            DocumentTeardown teardown;
            // Containers erase their children's handles as they go; the root's is erased here.
            if (m_root && m_root->Handle() >= 0 && m_handles.Find(m_root->Handle()) == m_root)
            {
                m_handles.Erase(m_root->Handle());
            }
            if (m_root)
            {
                m_root->ForgetParametersOfOutsiders(m_tracker.Alive());
            }
            m_tracker.DeleteUnowned();
        }
        m_registry.ReleaseProjectDescriptions(m_tracker.ModuleInfos());
        for (Module_Info* info : m_tracker.ModuleInfos())
        {
            if (!HeldByRegistry(m_registry, info))
            {
                delete info;
            }
        }
        // Descriptions deleted with their owners have left the list: the rest belong to nobody.
        for (InterfaceObject* description : m_tracker.TakeLooseDescriptions())
        {
            if (!HeldByAnyType(m_registry, description))
            {
                delete description;
            }
        }
        m_fileVersion = kPluginFileVersion;
    }

    DocumentLoadTracker& m_tracker;
    ModuleRegistry& m_registry;
    HandleRegistry& m_handles;
    // The root as soon as it is read: the caller's variable.
    CContainer*& m_root;
    int32_t& m_fileVersion;
    bool m_committed = false;
};

// The files carried in the archive, each adopted once (an archive may refer to one file twice).
std::vector<std::unique_ptr<imbedded_file>> ReadEmbeddedFiles(CArchive& ar, int32_t v)
{
    std::vector<std::unique_ptr<imbedded_file>> files;
    if (!HeadGate::kEmbeddedFiles.Holds(v))
    {
        return files;
    }
    auto takeFile = [&files](CObject* object) {
        auto* file = dynamic_cast<imbedded_file*>(object);
        if (file && !file->IsAdopted())
        {
            file->SetAdopted(true);
            files.emplace_back(file);
        }
    };
    if (HeadGate::kEmbeddedFileCount.Holds(v))
    {
        const int32_t count = ReadInt(ar);
        if (count < 0)
        {
            throw ProjectLoadError(L"The project is damaged: it stores a negative number of embedded files.");
        }
        for (int32_t i = 0; i < count; ++i)
        {
            takeFile(ar.ReadObject(RUNTIME_CLASS(imbedded_file)));
        }
    }
    else
    {
        CObList list;
        LoadObList(ar, list, RUNTIME_CLASS(imbedded_file));
        for (CObject* object : list)
        {
            takeFile(object);
        }
    }
    return files;
}
} // namespace

bool CKorvaneDocBase::AcceptFileVersion(int32_t v)
{
    if (v > kPluginFileVersion)
    {
        AfxMessageBox(L"Load Cancelled.  File created by a newer version of " + std::wstring(kProductName) +
                          L" (V" + VersionText(v) + L"). See " + kMakerWebAddress + L" for latest version.",
                      MB_ICONINFORMATION);
        m_fileVersion = kPluginFileVersion;
        return false;
    }
    if (v < kPluginOldestFileVersion)
    {
        AfxMessageBox(L"Load Cancelled.  File created by a very old version of " +
                          std::wstring(kProductName) + L" (V" + VersionText(v) + L"). " + kProductName +
                          L" Version " + kUpgradingReleaseText +
                          L" may be able to upgrade this project file..",
                      MB_ICONINFORMATION);
        m_fileVersion = kPluginFileVersion;
        return false;
    }
    return true;
}

void CKorvaneDocBase::ReadHead(CArchive& ar, int32_t v, bool merging)
{
    using namespace HeadGate;
    if (kOldHeadText.Holds(v))
    {
        ReadWString(ar);
    }
    if (kOldHeadBlock.Holds(v))
    {
        uint8_t dropped[3 * 60];
        ar.Read(dropped, sizeof(dropped));
    }
    const std::wstring title = ReadWString(ar);
    if (!merging)
    {
        m_title = title;
    }
    const bool option1 = kDocumentOption1.Holds(v) ? ReadInt(ar) != 0 : false;
    const bool option2 = kDocumentOption2.Holds(v) ? ReadInt(ar) != 0 : true;
    if (!merging)
    {
        documentOption1 = option1;
        documentOption2 = option2;
    }
    if (kOldHeadInt1.Holds(v))
    {
        ReadInt(ar);
    }
    if (kOldHeadInt2.Holds(v))
    {
        ReadInt(ar);
    }
    std::wstring text1;
    std::wstring text2;
    std::wstring text4;
    std::wstring product;
    uniqueIdText.clear();
    projectFlag1 = false;
    monoFlag = true;
    pluginFlags = 0;
    programCount = 16;
    if (kPluginIdentity.Holds(v))
    {
        uniqueIdText = ReadWString(ar);
        if (kProjectText1.Holds(v))
        {
            text1 = ReadWString(ar);
        }
        if (kProjectFlag1.Holds(v))
        {
            projectFlag1 = ReadInt(ar) != 0;
            text2 = ReadWString(ar);
        }
        if (kMonoFlag.Holds(v))
        {
            monoFlag = ReadInt(ar) != 0;
        }
        if (kEditorSize.Holds(v))
        {
            editorWidth = ReadInt(ar);
            editorHeight = ReadInt(ar);
        }
        if (kPluginFlags.Holds(v))
        {
            pluginFlags = ReadInt(ar);
            programCount = ReadInt(ar);
            if (kVendorText.Holds(v))
            {
                vendorText = ReadWString(ar);
            }
            if (kProjectText4.Holds(v))
            {
                text4 = ReadWString(ar);
            }
            if (kOldPluginText.Holds(v))
            {
                ReadWString(ar);
            }
            product = ReadWString(ar);
        }
        if (ReadInt(ar) == 1)
        {
            SkinManager::Instance().Serialize(ar);
        }
    }
    projectText2 = text2;
    if (!merging)
    {
        projectText1 = text1;
        projectText4 = text4;
        productText = product;
    }
    if (kPatchFlagByte.Holds(v))
    {
        uint8_t ignored = 0;
        ar >> ignored;
    }
}

void CKorvaneDocBase::ReadPatch(CArchive& ar, int32_t v, DocumentLoadTracker& tracker, CContainer*& root)
{
    root = dynamic_cast<CContainer*>(ar.ReadObject(RUNTIME_CLASS(CContainer)));
    if (root == nullptr)
    {
        throw ProjectLoadError(L"The project is damaged: it holds no patch.");
    }
    if (root->IsAdopted())
    {
        throw ProjectLoadError(L"The project is damaged: its patch contains itself.");
    }
    root->SetDocument(this);
    if (HeadGate::kOldPatchText.Holds(v))
    {
        ReadWString(ar);
    }
    root->AttachToParent(nullptr);
    ModuleRegistry& registry = ModuleRegistry::Instance();
    if (HeadGate::kModuleRegistry.Holds(v))
    {
        registry.LoadFromArchive(ar);
    }
    // Descriptions a record referred to but the registry block left out still need an owner.
    for (Module_Info* info : tracker.ModuleInfos())
    {
        registry.AcceptProjectDescription(info);
    }
}

void CKorvaneDocBase::ExtractEmbeddedFiles(std::vector<std::unique_ptr<imbedded_file>>& files)
{
    if (m_host == nullptr || files.empty())
    {
        return;
    }
    std::vector<imbedded_file*> handed;
    handed.reserve(files.size());
    for (std::unique_ptr<imbedded_file>& file : files)
    {
        handed.push_back(file.release());
    }
    files.clear();
    m_host->ExtractEmbeddedFiles(handed);
    // What the host left in the list is still ours.
    for (imbedded_file* file : handed)
    {
        files.emplace_back(file);
    }
}

void CKorvaneDocBase::FinishLoad(CContainer* root)
{
    m_loaded = true;
    m_fileVersion = kPluginFileVersion;
    ModuleRegistry& registry = ModuleRegistry::Instance();
    // A plug whose pin the catalogue's type lacks keeps the project's description of it.
    RetainDescriptionsInUse(registry, root);
    registry.PruneProjectDuplicates();
    SetModified(false);
}

bool CKorvaneDocBase::LoadProjectArchive(CArchive& ar, CContainer*& rootOut, CKorvaneDocBase* mergeTarget)
{
    const int32_t v = ReadInt(ar);
    m_fileVersion = v;
    if (!AcceptFileVersion(v))
    {
        return false;
    }

    FileVersionScope versionScope(v);
    ModuleRegistry& registry = ModuleRegistry::Instance();
    std::vector<std::unique_ptr<imbedded_file>> files;
    CContainer* root = nullptr;
    rootOut = nullptr;
    {
        DocumentLoadTracker tracker;
        LoadRollback rollback(tracker, registry, m_handles, root, m_fileVersion);
        {
            // Nothing re-arranges plugs while records are still arriving.
            DocumentTeardown quiet;
            files = ReadEmbeddedFiles(ar, v);
            // Modules read with the patch find their libraries and hosted plug-ins in the data folder.
            ExtractEmbeddedFiles(files);
            ReadHead(ar, v, mergeTarget != nullptr);
            ReadPatch(ar, v, tracker, root);
        }
        root->ForgetParametersOfOutsiders(tracker.Alive());
        root->ResolveModuleInfo(HeadGate::kModuleRegistry.Holds(v));
        root->RegisterHandles(mergeTarget);
        root->Initialise(true);
        root->SetOwnedByDocument(true);
        rollback.Commit();
        for (InterfaceObject* description : tracker.TakeLooseDescriptions())
        {
            if (!HeldByAnyType(registry, description))
            {
                m_looseDescriptions.push_back(description);
            }
        }
        // Whatever the archive made that no part of the patch owns goes with the tracker.
    }
    rootOut = root;
    files.clear();
    FinishLoad(root);
    return true;
}

// The plug-in's document.

CKorvaneDocVST::CKorvaneDocVST(IDocumentHost* host)
{
    m_host = host;
}

CKorvaneDocVST::~CKorvaneDocVST() = default;

bool CKorvaneDocVST::DeleteContents()
{
    DeleteRoot();
    return false;
}

int CKorvaneDocVST::LoadProjectResource(const std::wstring& modulePath)
{
    DeleteContents();
    std::vector<uint8_t> bytes;
    if (!LoadResourceFromFile(ToNativePath(modulePath), kProjectResourceType, kProjectResourceId, bytes))
    {
        const std::wstring dataFile = StripExtension(modulePath) + L".dat";
        const std::wstring dataTitle = StripExtension(StripPath(dataFile));
        AfxMessageBox(dataTitle + L": Can't find plugin resource data. (" + dataFile + L")", MB_ICONEXCLAMATION);
        return 0;
    }
    return LoadProjectBytes(std::move(bytes));
}

int CKorvaneDocVST::LoadProjectBytes(std::vector<uint8_t> stored)
{
    DeleteContents();
    UnscrambleResourceBytes(stored.data(), stored.size());
    // Parameters the project does not store get handles at every load, and a host's saved state names
    // parameters by handle: drawn from a seed fixed by the project, they are the same in every session.
    m_handles.Reseed(ProjectSeed(stored));
    std::wstring failure;
    const size_t skinsBefore = SkinManager::Instance().Skins().size();
    {
        CMemFile file(stored.data(), stored.size());
        CArchive ar(&file, CArchive::load | CArchive::bNoFlushOnDelete, 4096);
        ar.m_pDocument = this;
        try
        {
            CContainer* root = nullptr;
            if (LoadProjectArchive(ar, root, nullptr))
            {
                m_root = root;
            }
        }
        catch (const ProjectLoadError& e)
        {
            failure = e.Text();
        }
        catch (const CArchiveException& e)
        {
            failure = e.m_cause == CArchiveException::endOfFile
                          ? L"The project data ends too early."
                          : L"The project data is damaged (archive error " + IntToWString(e.m_cause) + L").";
        }
        catch (const CException&)
        {
            failure = L"The project data cannot be read.";
        }
        catch (const std::bad_alloc&)
        {
            failure = L"The project data needs more memory than is available.";
        }
        ar.Abort();
        file.Detach();
    }
    if (!failure.empty())
    {
        // A later load must not find the skins of a project that was refused.
        SkinManager::Instance().DiscardSkinsAfter(skinsBefore);
        AfxMessageBox(L"Can't load the project. " + failure, MB_ICONERROR);
    }
    return m_root ? 1 : 0;
}
