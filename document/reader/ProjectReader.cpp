#include "document/reader/ProjectReader.h"

#include "catalogue/IPlug.h"
#include "catalogue/InterfaceObject.h"
#include "catalogue/ModuleRegistry.h"
#include "core/HandleRegistry.h"
#include "document/CContainer.h"
#include "document/DocumentLoadTracker.h"
#include "document/IKvDocument.h"
#include "document/PlugDescriptionDecorator.h"
#include "document/ProjectHead.h"
#include "document/ProjectLoadError.h"
#include "document/imbedded_file.h"
#include "document/it_doc_ob.h"
#include "gui/Skins.h"
#include "platform/mfc/ArchiveString.h"
#include "platform/mfc/CArchive.h"
#include "platform/mfc/CObList.h"

#include <algorithm>

namespace
{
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

// Rolls a failed load back when it goes out of scope before Commit(): every object the archive made
// that nothing owns, the project's module and pin descriptions the catalogue did not keep, and the
// root's handle. Declared after the load's tracker, so it runs while the tracker still knows the
// objects.
class LoadRollback
{
public:
    LoadRollback(DocumentLoadTracker& tracker, ModuleRegistry& registry, HandleRegistry& handles,
                 CContainer*& root)
        : m_tracker(tracker), m_registry(registry), m_handles(handles), m_root(root)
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
    }

    DocumentLoadTracker& m_tracker;
    ModuleRegistry& m_registry;
    HandleRegistry& m_handles;
    // The root as soon as it is read: the caller's variable.
    CContainer*& m_root;
    bool m_committed = false;
};

} // namespace

ProjectReader::ProjectReader(IKvDocument& document, ProjectHead& head, ModuleRegistry& registry,
                             SkinManager& skins)
    : m_document(document), m_head(head), m_registry(registry), m_skins(skins)
{
}

ProjectReader::~ProjectReader() = default;

void ProjectReader::ReadEmbeddedFiles(CArchive& ar, Context& context)
{
    const int32_t v = context.fileVersion;
    if (!HeadGate::kEmbeddedFiles.Holds(v))
    {
        return;
    }
    // Each file is adopted once: an archive may refer to one file twice.
    auto takeFile = [&context](CObject* object)
    {
        auto* file = dynamic_cast<imbedded_file*>(object);
        if (file && !file->IsAdopted())
        {
            file->SetAdopted(true);
            context.embeddedFiles.emplace_back(file);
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
}

void ProjectReader::ExtractEmbeddedFiles(Context& context)
{
    IDocumentHost* host = m_document.GetHost();
    std::vector<std::unique_ptr<imbedded_file>>& files = context.embeddedFiles;
    if (host == nullptr || files.empty())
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
    host->ExtractEmbeddedFiles(handed);
    // What the host left in the list is still ours.
    for (imbedded_file* file : handed)
    {
        files.emplace_back(file);
    }
}

void ProjectReader::ReadHead(CArchive& ar, const Context& context)
{
    using namespace HeadGate;
    const int32_t v = context.fileVersion;
    const bool merging = context.merging;
    ProjectHead& head = m_head;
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
        head.title = title;
    }
    const bool option1 = kDocumentOption1.Holds(v) ? ReadInt(ar) != 0 : false;
    const bool option2 = kDocumentOption2.Holds(v) ? ReadInt(ar) != 0 : true;
    if (!merging)
    {
        head.documentOption1 = option1;
        head.documentOption2 = option2;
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
    head.uniqueIdText.clear();
    head.projectFlag1 = false;
    head.monoFlag = true;
    head.pluginFlags = 0;
    head.programCount = 16;
    if (kPluginIdentity.Holds(v))
    {
        head.uniqueIdText = ReadWString(ar);
        if (kProjectText1.Holds(v))
        {
            text1 = ReadWString(ar);
        }
        if (kProjectFlag1.Holds(v))
        {
            head.projectFlag1 = ReadInt(ar) != 0;
            text2 = ReadWString(ar);
        }
        if (kMonoFlag.Holds(v))
        {
            head.monoFlag = ReadInt(ar) != 0;
        }
        if (kEditorSize.Holds(v))
        {
            head.editorWidth = ReadInt(ar);
            head.editorHeight = ReadInt(ar);
        }
        if (kPluginFlags.Holds(v))
        {
            head.pluginFlags = ReadInt(ar);
            head.programCount = ReadInt(ar);
            if (kVendorText.Holds(v))
            {
                head.vendorText = ReadWString(ar);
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
            m_skins.Serialize(ar);
        }
    }
    head.projectText2 = text2;
    if (!merging)
    {
        head.projectText1 = text1;
        head.projectText4 = text4;
        head.productText = product;
    }
    if (kPatchFlagByte.Holds(v))
    {
        uint8_t ignored = 0;
        ar >> ignored;
    }
}

void ProjectReader::ReadPatch(CArchive& ar, Context& context, CContainer*& root)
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
    root->SetDocument(&m_document);
    if (HeadGate::kOldPatchText.Holds(context.fileVersion))
    {
        ReadWString(ar);
    }
    root->AttachToParent(nullptr);
    if (HeadGate::kModuleRegistry.Holds(context.fileVersion))
    {
        m_registry.LoadFromArchive(ar);
    }
    // Descriptions a record referred to but the registry block left out still need an owner.
    for (Module_Info* info : context.tracker->ModuleInfos())
    {
        m_registry.AcceptProjectDescription(info);
    }
}

void ProjectReader::RetainDescriptionsInUse(CContainer* root)
{
    const std::vector<Module_Info*>& duplicates = m_registry.ProjectDuplicates();
    if (duplicates.empty() || root == nullptr)
    {
        return;
    }
    auto retain = [&](CUG* module)
    {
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

void ProjectReader::LoadLibrariesInUse(CContainer* root)
{
    std::vector<Module_Info*> types;
    auto note = [&types](CDocOb* object)
    {
        auto* module = dynamic_cast<CUG*>(object);
        Module_Info* type = module != nullptr ? module->GetModuleType() : nullptr;
        if (type != nullptr && std::find(types.begin(), types.end(), type) == types.end())
        {
            types.push_back(type);
        }
    };
    note(root);
    it_doc_ob_recursive all(root);
    for (all.First(); !all.IsDone(); all.Next())
    {
        note(all.Current());
    }
    // A library freed after registration is loaded again here, not at the graph build: its modules'
    // GUI halves are made by Initialise, which acts only on a loaded library. A library that cannot
    // be loaded is reported now, while the project loads.
    for (Module_Info* type : types)
    {
        type->EnsureLoaded();
    }
}

ProjectReader::Outcome ProjectReader::Read(CArchive& ar, CContainer*& rootOut, IKvDocument* mergeTarget)
{
    rootOut = nullptr;
    const int32_t v = ReadInt(ar);
    m_storedVersion = v;
    if (v > kCurrentFileVersion)
    {
        return Outcome::NewerVersion;
    }
    if (v < kOldestFileVersion)
    {
        return Outcome::OlderVersion;
    }

    Context context;
    context.fileVersion = v;
    context.merging = mergeTarget != nullptr;
    // The records below the root gate their fields on the process's file version.
    FileVersionScope versionScope(v);
    CContainer* root = nullptr;
    {
        DocumentLoadTracker tracker;
        context.tracker = &tracker;
        LoadRollback rollback(tracker, m_registry, m_document.Handles(), root);
        {
            // Nothing re-arranges plugs while records are still arriving.
            DocumentTeardown quiet;
            ReadEmbeddedFiles(ar, context);
            // Modules read with the patch find their libraries and hosted plug-ins in the data folder.
            ExtractEmbeddedFiles(context);
            ReadHead(ar, context);
            ReadPatch(ar, context, root);
        }
        root->ForgetParametersOfOutsiders(tracker.Alive());
        root->ResolveModuleInfo(HeadGate::kModuleRegistry.Holds(v));
        root->RegisterHandles(mergeTarget);
        LoadLibrariesInUse(root);
        root->Initialise(true);
        root->SetOwnedByDocument(true);
        rollback.Commit();
        for (InterfaceObject* description : tracker.TakeLooseDescriptions())
        {
            if (!HeldByAnyType(m_registry, description))
            {
                m_looseDescriptions.push_back(description);
            }
        }
        // Whatever the archive made that no part of the patch owns goes with the tracker.
        context.tracker = nullptr;
    }
    context.embeddedFiles.clear();
    // A plug whose pin the catalogue's type lacks keeps the project's description of it.
    RetainDescriptionsInUse(root);
    m_registry.PruneProjectDuplicates();
    rootOut = root;
    return Outcome::Read;
}
