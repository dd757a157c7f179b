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
#include "shell/imbedded_file.h"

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

bool TypeHoldsDescription(const Module_Info* type, const InterfaceObject* description)
{
    for (const auto* map : {&type->GuiPins(), &type->DspPins()})
    {
        for (const auto& [id, d] : *map)
        {
            if (d == description)
            {
                return true;
            }
        }
    }
    return false;
}

// A pin description read inside a plug chain before its module description is owned by that module
// description once the description is read; only the others stay with the document.
bool HeldByAnyType(ModuleRegistry& registry, const InterfaceObject* description)
{
    for (const auto& [id, type] : registry.Modules())
    {
        if (TypeHoldsDescription(type, description))
        {
            return true;
        }
    }
    for (const Module_Info* type : registry.ProjectDuplicates())
    {
        if (TypeHoldsDescription(type, description))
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
} // namespace

void IDocumentHost::ExtractEmbeddedFiles(std::vector<imbedded_file*>& files)
{
    for (imbedded_file* file : files)
    {
        delete file;
    }
    files.clear();
}

void IDocumentHost::SendIntToDsp(int32_t handle, int32_t messageId, int32_t value)
{
    std::vector<uint8_t> payload(4);
    for (int i = 0; i < 4; ++i)
    {
        payload[size_t(i)] = uint8_t(uint32_t(value) >> (8 * i));
    }
    SendToDsp(handle, messageId, payload);
}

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
                if (TypeHoldsDescription(type, description) &&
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

bool CKorvaneDocBase::LoadProjectArchive(CArchive& ar, CContainer*& rootOut, CKorvaneDocBase* mergeTarget)
{
    const bool merging = mergeTarget != nullptr;
    const int32_t v = ReadInt(ar);
    m_fileVersion = v;
    if (v > kCurrentFileVersion)
    {
        AfxMessageBox(L"Load Cancelled.  File created by a newer version of Korvane (V" + VersionText(v) +
                          L"). See " + kMakerWebAddress + L" for latest version.",
                      MB_ICONINFORMATION);
        m_fileVersion = kCurrentFileVersion;
        return false;
    }
    if (v < kOldestFileVersion)
    {
        AfxMessageBox(L"Load Cancelled.  File created by a very old version of Korvane (V" + VersionText(v) +
                          L"). Korvane Version 1.1 may be able to upgrade this project file..",
                      MB_ICONINFORMATION);
        m_fileVersion = kCurrentFileVersion;
        return false;
    }

    FileVersionScope versionScope(v);
    ModuleRegistry& registry = ModuleRegistry::Instance();
    std::vector<imbedded_file*> files;
    CContainer* root = nullptr;
    {
        DocumentLoadTracker tracker;
        try
        {
            {
                // Nothing re-arranges plugs while records are still arriving.
                DocumentTeardown quiet;
                if (v > 82)
                {
                    auto takeFile = [&files](CObject* object) {
                        auto* file = dynamic_cast<imbedded_file*>(object);
                        if (file && !file->IsAdopted())
                        {
                            file->SetAdopted(true);
                            files.push_back(file);
                        }
                    };
                    if (GetFileVersion() >= 119080)
                    {
                        const int32_t count = ReadInt(ar);
                        if (count < 0)
                        {
                            throw ProjectLoadError(
                                L"The project is damaged: it stores a negative number of embedded files.");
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
                if (v > 15 && v < 49)
                {
                    ReadWString(ar);
                }
                if (v > 20 && v < 48)
                {
                    uint8_t dropped[3 * 60];
                    ar.Read(dropped, sizeof(dropped));
                }
                const std::wstring title = ReadWString(ar);
                if (!merging)
                {
                    m_title = title;
                }
                const bool option1 = v > 8 ? ReadInt(ar) != 0 : false;
                const bool option2 = v >= 111000 ? ReadInt(ar) != 0 : true;
                if (!merging)
                {
                    documentOption1 = option1;
                    documentOption2 = option2;
                }
                if (v > 19 && v < 95000)
                {
                    ReadInt(ar);
                }
                if (v > 44)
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
                if (v > 55)
                {
                    uniqueIdText = ReadWString(ar);
                    if (v > 61)
                    {
                        text1 = ReadWString(ar);
                    }
                    if (v > 57)
                    {
                        projectFlag1 = ReadInt(ar) != 0;
                        text2 = ReadWString(ar);
                    }
                    if (v > 63)
                    {
                        monoFlag = ReadInt(ar) != 0;
                    }
                    if (v > 56)
                    {
                        editorWidth = ReadInt(ar);
                        editorHeight = ReadInt(ar);
                    }
                    if (v > 68)
                    {
                        pluginFlags = ReadInt(ar);
                        programCount = ReadInt(ar);
                        if (v > 70)
                        {
                            vendorText = ReadWString(ar);
                        }
                        if (v > 85)
                        {
                            text4 = ReadWString(ar);
                        }
                        if (v < 95000)
                        {
                            ReadWString(ar);
                        }
                        product = ReadWString(ar);
                    }
                    if (ReadInt(ar) == 1)
                    {
                        // Skins arrive with the skin manager; until then a project carrying skins is
                        // refused rather than read out of step.
                        throw ProjectLoadError(L"This project carries skins, which this build cannot read yet.");
                    }
                }
                projectText2 = text2;
                if (!merging)
                {
                    projectText1 = text1;
                    projectText4 = text4;
                    productText = product;
                }
                if (v > 95272)
                {
                    uint8_t ignored = 0;
                    ar >> ignored;
                }
                CObject* object = ar.ReadObject(RUNTIME_CLASS(CContainer));
                root = dynamic_cast<CContainer*>(object);
                if (root == nullptr)
                {
                    throw ProjectLoadError(L"The project is damaged: it holds no patch.");
                }
                if (root->IsAdopted())
                {
                    throw ProjectLoadError(L"The project is damaged: its patch contains itself.");
                }
                root->SetDocument(this);
                if (v > 10 && v < 16)
                {
                    ReadWString(ar);
                }
                root->AttachToParent(nullptr);
                if (v > 110000)
                {
                    registry.LoadFromArchive(ar);
                }
                // Descriptions a record referred to but the registry block left out still need an owner.
                for (Module_Info* info : tracker.ModuleInfos())
                {
                    registry.AcceptProjectDescription(info);
                }
            }
            root->ResolveModuleInfo(v > 110000);
            root->RegisterHandles(mergeTarget);
            root->Initialise(true);
            root->SetOwnedByDocument(true);
        }
        catch (...)
        {
            {
                DocumentTeardown teardown;
                // Containers erase their children's handles as they go; the root's is erased here.
                if (root && root->Handle() >= 0 && m_handles.Find(root->Handle()) == root)
                {
                    m_handles.Erase(root->Handle());
                }
                tracker.DeleteUnowned();
            }
            registry.ReleaseProjectDescriptions(tracker.ModuleInfos());
            for (Module_Info* info : tracker.ModuleInfos())
            {
                if (!HeldByRegistry(registry, info))
                {
                    delete info;
                }
            }
            // Descriptions deleted with their owners have left the list: the rest belong to nobody.
            for (InterfaceObject* description : tracker.TakeLooseDescriptions())
            {
                if (!HeldByAnyType(registry, description))
                {
                    delete description;
                }
            }
            for (imbedded_file* file : files)
            {
                delete file;
            }
            files.clear();
            m_fileVersion = kCurrentFileVersion;
            rootOut = nullptr;
            throw;
        }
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
    if (m_host)
    {
        m_host->ExtractEmbeddedFiles(files);
    }
    for (imbedded_file* file : files)
    {
        delete file;
    }
    files.clear();
    m_loaded = true;
    m_fileVersion = kCurrentFileVersion;
    // A plug whose pin the catalogue's type lacks keeps the project's description of it.
    RetainDescriptionsInUse(registry, root);
    registry.PruneProjectDuplicates();
    SetModified(false);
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
    std::wstring failure;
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
        AfxMessageBox(L"Can't load the project. " + failure, MB_ICONERROR);
    }
    return m_root ? 1 : 0;
}
