/*
 * Gives every patch object its shared behaviour: a counted module type, a handle in the document's
 * registry, a selection state and a way to the host. Registration, idle and DSP calls find the
 * document through GetDocument, which climbs the parent chain, and do nothing while it returns
 * null. A loaded object reads type and handle in Serialize and enters the registry in
 * RegisterHandles; a new one gets its type from the constructor and its handle in
 * Initialise(false).
 */
#include "document/CDocOb.h"

#include "catalogue/ModuleRegistry.h"
#include "core/FileVersion.h"
#include "core/HandleRegistry.h"
#include "core/StringHelpers.h"
#include "document/CContainer.h"
#include "document/IKvDocument.h"
#include "document/ProjectLoadError.h"
#include "platform/mfc/CArchive.h"

CDocOb::CDocOb() = default;

CDocOb::CDocOb(Module_Info* moduleType)
{
    SetModuleType(moduleType);
}

CDocOb::~CDocOb()
{
    NotifyAndDetachAll(kNotifyDestroyed);
    SetModuleType(nullptr);
}

void CDocOb::SetModuleType(Module_Info* moduleType)
{
    // Each non-null type held counts as one reference, so setting the same pointer again must
    // leave the count alone; null only gives the reference back.
    if (moduleType == m_moduleType)
    {
        return;
    }
    if (moduleType)
    {
        moduleType->AddReference();
    }
    if (m_moduleType)
    {
        m_moduleType->ReleaseReference();
    }
    m_moduleType = moduleType;
}

void CDocOb::Serialize(CArchive& ar)
{
    ThrowIfStoring(ar);
    // A version 110000 record stores nothing here, so type and handle stay as they were and
    // ResolveModuleInfo supplies the type.
    if (GetFileVersion() < 110001)
    {
        return;
    }
    bool created = false;
    CObject* object = ar.ReadObject(RUNTIME_CLASS(Module_Info), &created);
    auto* info = dynamic_cast<Module_Info*>(object);
    if (created && info)
    {
        if (DocumentLoadTracker* tracker = DocumentLoadTracker::Current())
        {
            tracker->NoteModuleInfo(info);
        }
    }
    SetModuleType(info);
    int32_t storedHandle = 0;
    ar >> storedHandle;
    SetHandle(storedHandle);
}

void CDocOb::RegisterHandles(IKvDocument*)
{
    if (IKvDocument* document = GetDocument())
    {
        document->Handles().Insert(this);
    }
}

void CDocOb::Initialise(bool loadedFromFile)
{
    if (loadedFromFile)
    {
        return;
    }
    if (IKvDocument* document = GetDocument())
    {
        document->Handles().InsertWithNewHandle(this);
    }
}

IKvDocument* CDocOb::GetDocument() const
{
    return m_parent ? m_parent->GetDocument() : nullptr;
}

void CDocOb::Delete()
{
    IKvDocument* document = GetDocument();
    // Copied now because no member can be read after "delete this"; a negative handle skips the
    // erase at the end.
    const int32_t handle = Handle();
    if (m_holder)
    {
        m_holder->RemoveChild(this);
    }
    if (document)
    {
        document->SetModified(true);
    }
    delete this;
    if (document && handle >= 0)
    {
        document->Handles().Erase(handle);
    }
}

void CDocOb::Select(bool selected, bool exclusive)
{
    // The others are cleared even if this object is already selected, while its own watchers hear
    // only of a real change.
    if (exclusive && m_parent)
    {
        m_parent->SelectAllExcept(false, this);
    }
    if (selected != m_selected)
    {
        m_selected = selected;
        NotifyAll(kNotifySelected, selected ? 1 : 0);
    }
}

void CDocOb::MoveTo(int32_t view, int32_t x, int32_t y)
{
    const DocRect r = GetRect(view);
    // With the corner at (30, 30), a move to (50, 20) becomes an offset of 20 and -10.
    OffsetRect(view, x - r.left, y - r.top);
}

void CDocOb::SelectByClick(bool shift, bool ctrl)
{
    if (ctrl && m_selected)
    {
        Select(false, false);
        return;
    }
    // A plain click on an already selected object leaves the others selected, so a group stays
    // together.
    Select(true, !shift && !ctrl && !m_selected);
}

uint32_t CDocOb::GetModuleFlags() const
{
    return m_moduleType ? m_moduleType->GetFlags() : 0;
}

void CDocOb::ResolveModuleInfo(bool)
{
    ModuleRegistry& registry = ModuleRegistry::Instance();
    if (m_moduleType)
    {
        // A type for which the catalogue returns nothing is kept as it is.
        if (Module_Info* resolved = registry.CatalogueDescriptionOf(m_moduleType))
        {
            SetModuleType(resolved);
        }
        return;
    }
    // Records older than 110001 store no type: the class implies it, or the load cannot go on.
    const std::wstring implied = ImpliedModuleId();
    if (implied.empty())
    {
        throw ProjectLoadError(L"The project holds a \"" + AnsiToWString(GetRuntimeClass()->m_lpszClassName) +
                               L"\" object that stores no module type.");
    }
    Module_Info* info = registry.Find(implied);
    if (info == nullptr)
    {
        throw ProjectLoadError(ModuleRegistry::UnknownModuleTypeMessage(implied));
    }
    SetModuleType(info);
}

void ThrowIfStoring(const CArchive& ar)
{
    if (ar.IsStoring())
    {
        AfxThrowArchiveException(CArchiveException::writeOnly);
    }
}

IPatchManager* CDocOb::GetPatchManager() const
{
    return m_parent ? m_parent->GetPatchManager() : nullptr;
}

void CDocOb::SetDocumentModified()
{
    if (IKvDocument* document = GetDocument())
    {
        document->SetModified(true);
    }
}

void CDocOb::RequestIdle()
{
    IKvDocument* document = GetDocument();
    if (document && document->GetHost())
    {
        document->GetHost()->AddIdleClient(this);
    }
}

void CDocOb::CancelIdle()
{
    IKvDocument* document = GetDocument();
    if (document && document->GetHost())
    {
        document->GetHost()->RemoveIdleClient(this);
    }
}

bool CDocOb::IsDspRunning() const
{
    IKvDocument* document = GetDocument();
    return document && document->GetHost() && document->GetHost()->IsDspRunning();
}

void CDocOb::SendIntToDsp(int32_t messageId, int32_t value)
{
    // A message sent while the engine is stopped is dropped, not queued; the check also guarantees
    // a document and a host for the call below.
    if (IsDspRunning())
    {
        GetDocument()->GetHost()->SendIntToDsp(Handle(), messageId, value);
    }
}
