/*
 * Builds, loads and tears down the object tree a project document owns. OnNewDocument makes an
 * empty tree titled "Main"; for a plug-in, bytes flow from LoadProjectResource through
 * LoadProjectBytes to LoadProjectArchive, where a ProjectReader fills the head and hands over the
 * root with the descriptions and types it still needs. DeleteRoot releases all of these and runs
 * before a new tree is made or bytes are loaded. A refused version or a caught load exception ends
 * in a message box and a result of 0.
 */
#include "shell/CKorvaneDocBase.h"

#include "catalogue/InterfaceObject.h"
#include "catalogue/ModuleRegistry.h"
#include "core/StringHelpers.h"
#include "document/CContainer.h"
#include "document/DocumentLoadTracker.h"
#include "document/ProjectLoadError.h"
#include "document/reader/ProjectReader.h"
#include "gui/Skins.h"
#include "platform/mfc/CArchive.h"
#include "platform/mfc/CMemFile.h"
#include "platform/win32/FileSystem.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/Resources.h"

#include <charconv>
#include <memory>

namespace
{
// v x 0.00001 as a single-precision number in a stream's default format (six significant digits).
std::wstring VersionText(int32_t version)
{
    // 120000 becomes 1.2 and prints as "1.2"; 123456 prints as "1.23456".
    const float value = float(version) * 0.00001f;
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 6);
    // to_chars writes no terminating zero, so result.ptr marks the end of the text.
    return std::wstring(buffer, result.ptr);
}

// FNV-1a over the project's bytes.
int64_t ProjectSeed(const std::vector<uint8_t>& bytes)
{
    // Unsigned, so the multiplication wraps at 32 bits by definition; the widened result is never
    // negative, and an empty project yields this start value.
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
        // Lives until the block ends, so it spans the whole deletion of the tree.
        DocumentTeardown teardown;
        CContainer* root = m_root;
        // Cleared before the delete, so code reached from the destructors finds a document without
        // a root, not a half-destroyed one.
        m_root = nullptr;
        delete root;
    }
    // Descriptions and types go after the tree, because its plugs may use them until they are
    // destroyed themselves.
    for (InterfaceObject* description : m_looseDescriptions)
    {
        delete description;
    }
    m_looseDescriptions.clear();
    for (Module_Info* type : m_retainedTypes)
    {
        // Gives back the document's reference; loose descriptions, in contrast, are owned outright
        // and deleted.
        type->ReleaseReference();
    }
    m_retainedTypes.clear();
}

int CKorvaneDocBase::OnNewDocument()
{
    DeleteRoot();
    ModuleRegistry& registry = ModuleRegistry::Instance();
    Module_Info* type = registry.Find(L"Container");
    auto* root = dynamic_cast<CContainer*>(registry.CreateDocumentObject(L"Container"));
    if (root == nullptr)
    {
        // Reached when the registry gives no CContainer; the type looked up above is used to build
        // one directly.
        root = new CContainer(type);
    }
    root->SetOwnedByDocument(true);
    root->SetTitle(L"Main");
    root->SetDocument(this);
    // Set before Initialise, so GetRoot already answers for code that runs during it.
    m_root = root;
    root->Initialise(false);
    m_loaded = true;
    // Comes last, so that nothing done during set-up leaves a new document marked as modified.
    SetModified(false);
    return 1;
}

CContainer* CKorvaneDocBase::GetTopContainer() const
{
    if (m_root == nullptr)
    {
        return nullptr;
    }
    // Looks at direct children only, in their order; null when none is an enabled container.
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
    // Setting the same title again leaves the modified flag alone.
    if (text != m_head.title)
    {
        m_head.title = text;
        SetModified(true);
    }
}

void CKorvaneDocBase::SetDocumentOption2(bool value)
{
    // Unlike SetTitle, a change here notifies the views and does not itself set the modified flag.
    if (value != m_head.documentOption2)
    {
        m_head.documentOption2 = value;
        UpdateAllViews(nullptr, 59, nullptr);
    }
}

void CKorvaneDocBase::ReportRefusedVersion(bool newer, int32_t v)
{
    if (newer)
    {
        AfxMessageBox(L"Load Cancelled.  File created by a newer version of " + std::wstring(kProductName) +
                          L" (V" + VersionText(v) + L"). See " + kMakerWebAddress + L" for latest version.",
                      MB_ICONINFORMATION);
        return;
    }
    AfxMessageBox(L"Load Cancelled.  File created by a very old version of " + std::wstring(kProductName) +
                      L" (V" + VersionText(v) + L"). " + kProductName + L" Version " + kUpgradingReleaseText +
                      L" may be able to upgrade this project file..",
                  MB_ICONINFORMATION);
}

bool CKorvaneDocBase::LoadProjectArchive(CArchive& ar, CContainer*& rootOut, CKorvaneDocBase* mergeTarget)
{
    ProjectReader reader(*this, m_head, ModuleRegistry::Instance(), SkinManager::Instance());
    // A refusal returns before anything is taken from the reader, and m_loaded keeps its value.
    switch (reader.Read(ar, rootOut, mergeTarget))
    {
        case ProjectReader::Outcome::NewerVersion:
            ReportRefusedVersion(true, reader.StoredVersion());
            return false;
        case ProjectReader::Outcome::OlderVersion:
            ReportRefusedVersion(false, reader.StoredVersion());
            return false;
        case ProjectReader::Outcome::Read:
            break;
    }
    // The document takes over what the reader collected. Entries are appended, and DeleteRoot
    // later frees them. m_root is not set here: the caller adopts rootOut.
    for (InterfaceObject* description : reader.TakeLooseDescriptions())
    {
        m_looseDescriptions.push_back(description);
    }
    for (Module_Info* type : reader.TakeRetainedTypes())
    {
        m_retainedTypes.push_back(type);
    }
    m_loaded = true;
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
    // The old project goes even when the resource turns out to be missing, so a failed load leaves
    // the document empty.
    DeleteContents();
    std::vector<uint8_t> bytes;
    if (!LoadResourceFromFile(ToNativePath(modulePath), kProjectResourceType, kProjectResourceId, bytes))
    {
        // This path only serves the message; no file of that name is opened here.
        const std::wstring dataFile = StripExtension(modulePath) + L".dat";
        const std::wstring dataTitle = StripExtension(StripPath(dataFile));
        AfxMessageBox(dataTitle + L": Can't find plugin resource data. (" + dataFile + L")",
                      MB_ICONEXCLAMATION);
        return 0;
    }
    return LoadProjectBytes(std::move(bytes));
}

int CKorvaneDocVST::LoadProjectBytes(std::vector<uint8_t> stored)
{
    // Has nothing left to do after LoadProjectResource, but a direct caller may still hold an
    // earlier project.
    DeleteContents();
    // Works in place and before the seed is taken, so the seed depends on the unscrambled bytes.
    UnscrambleResourceBytes(stored.data(), stored.size());
    // Parameters the project does not store get handles at every load, and a host's saved state names
    // parameters by handle: drawn from a seed fixed by the project, they are the same in every session.
    m_handles.Reseed(ProjectSeed(stored));
    std::wstring failure;
    // The mark to roll back to: skins beyond this count were added by this load.
    const size_t skinsBefore = SkinManager::Instance().Skins().size();
    {
        // The file reads straight from the buffer of stored, which must outlive it. The block
        // makes both file and archive go before the discarded skins are released.
        CMemFile file(stored.data(), stored.size());
        CArchive ar(&file, CArchive::load | CArchive::bNoFlushOnDelete, 4096);
        ar.m_pDocument = this;
        try
        {
            CContainer* root = nullptr;
            if (LoadProjectArchive(ar, root, nullptr))
            {
                // A refused version does not get here: its message is already shown, failure stays
                // empty and the result is 0.
                m_root = root;
            }
        }
        catch (const ProjectLoadError& e)
        {
            failure = e.Text();
        }
        catch (const CArchiveException& e)
        {
            // CArchiveException derives from CException, so its handler has to stand before the
            // general one.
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
        // Abort closes the archive without throwing, which matters after a failed read; Detach
        // then parts the file from memory the vector owns.
        ar.Abort();
        file.Detach();
    }
    if (!failure.empty())
    {
        // A later load must not find the skins of a project that was refused.
        SkinManager::Instance().DiscardSkinsAfter(skinsBefore);
    }
    // Nothing refers back to the skins not taken once the archive is gone.
    SkinManager::Instance().ReleaseDiscardedSkins();
    if (!failure.empty())
    {
        AfxMessageBox(L"Can't load the project. " + failure, MB_ICONERROR);
    }
    return m_root ? 1 : 0;
}
