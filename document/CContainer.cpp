/*
 * Implements one level of a patch: a list of modules, wires and nested containers, plus an
 * optional preset manager that this container owns. Loading fills the list from an archive and
 * rejects anything that would break the tree; attaching, handle registration and initialising are
 * separate walks that each recurse through the children. Program and chunk calls go to the nearest
 * manager up the parent chain. Views are built by wrapping a panel view in frames and letting the
 * children add their own objects to it. Edits change the stored state and then notify the
 * watchers.
 */
#include "document/CContainer.h"

#include "engine/ug_base.h"
#include "engine/ug_container.h"

#include "catalogue/HeldForView.h"
#include "catalogue/IPlug.h"
#include "catalogue/InterfaceObject.h"
#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "core/FileVersion.h"
#include "core/HandleRegistry.h"
#include "core/PinFlags.h"
#include "core/StringHelpers.h"
#include "document/CLine2.h"
#include "document/DocumentLoadTracker.h"
#include "document/IKvDocument.h"
#include "document/IPatchManager.h"
#include "document/ProjectLoadError.h"
#include "document/it_doc_ob.h"
#include "gui/PanelView.h"
#include "gui/ScrollDecorator.h"
#include "gui/Skins.h"
#include "platform/mfc/ArchiveOpenRecords.h"
#include "platform/mfc/ArchiveString.h"
#include "platform/mfc/CArchive.h"
#include "platform/mfc/CMemFile.h"
#include "platform/mfc/CStringArray.h"

#include <algorithm>

// The order matters: ShowsContents and IgnoresProgramChange reach plugs by the positions 0, 2 and
// 3, while "Controls on Module" is looked up by name.
const LibraryPin CContainer::kGuiPins[] = {
    {L"Controls on Parent", kPinOutput, DT_BOOL, L"", L"",
     kPinFlag8000000 | kPinFlagIsMinimised | kPinFlagHiddenByContainer, L""},
    {L"Controls on Module", kPinInput, DT_BOOL, L"", L"", kPinFlag8000000 | kPinFlagNoAutomation, L""},
    {L"Controls on Parent", kPinInput, DT_BOOL, L"", L"", kPinFlagHiddenByContainer, L""},
    {L"Ignore Program Change", kPinInput, DT_BOOL, L"", L"", kPinFlagNoAutomation, L""},
};

namespace
{
// The containers whose records are being read on this thread, innermost first, as a chain through the
// scopes on the stack. A child list that names one of them would make the tree a cycle, which neither
// the graph nor the destructors survive. (A plain pointer per thread: a thread-local object with a
// destructor would keep the plug-in library from unloading.) Every walk of the tree recurses once per
// level, so the nesting is bounded well above what any real patch uses and below what the archive's
// own record depth and the smallest thread stacks allow.
class ContainerReadScope
{
public:
    // The depth is checked before the scope joins the chain. When the constructor throws, the
    // destructor does not run, so the chain must still be as the enclosing scope left it.
    explicit ContainerReadScope(const CContainer* container)
        : container_(container), outer_(innermost), depth_(innermost != nullptr ? innermost->depth_ + 1 : 1)
    {
        if (depth_ > CContainer::kMaxNesting)
        {
            throw ProjectLoadError(L"The project's containers are nested too deep (more than " +
                                   IntToWString(CContainer::kMaxNesting) + L" levels).");
        }
        innermost = this;
    }
    // Scopes live on the stack and end in reverse order, so putting the outer one back is enough,
    // also when an exception unwinds a load.
    ~ContainerReadScope() { innermost = outer_; }
    ContainerReadScope(const ContainerReadScope&) = delete;
    ContainerReadScope& operator=(const ContainerReadScope&) = delete;

    static bool IsOpen(const CObject* object)
    {
        for (const ContainerReadScope* scope = innermost; scope != nullptr; scope = scope->outer_)
        {
            if (scope->container_ == object)
            {
                return true;
            }
        }
        return false;
    }

private:
    static constinit thread_local const ContainerReadScope* innermost;
    const CContainer* container_;
    const ContainerReadScope* outer_;
    int32_t depth_;
};

constinit thread_local const ContainerReadScope* ContainerReadScope::innermost = nullptr;

void ReadRect(CArchive& ar, DocRect& r)
{
    ar >> r.left >> r.top >> r.right >> r.bottom;
}

void ReadPoint(CArchive& ar, DocPoint& p)
{
    ar >> p.x >> p.y;
}

// Made through the registered class of the name it is stored under, so that the container does not
// depend on the presets layer; null while that class is not registered.
IPatchManager* NewPatchManager()
{
    const CRuntimeClass* type = FindRuntimeClass(IPatchManager::kClassName);
    CObject* object = type ? type->CreateObject() : nullptr;
    auto* manager = dynamic_cast<IPatchManager*>(object);
    // True both when nothing was made and when the registered class makes something that is not a
    // manager; the latter has to be freed here, and deleting null does nothing.
    if (manager == nullptr)
    {
        delete object;
    }
    return manager;
}
} // namespace

CContainer::CContainer() = default;

CContainer::CContainer(Module_Info* moduleType) : CUG_with_patches(moduleType) {}

CUG* CreateContainerDocObject(Module_Info* moduleType)
{
    return new CContainer(moduleType);
}

const ModuleDescription CContainer::kDescription = {
    0,
    "Container",
    403,
    0,
    &CreateContainerDocObject,
    &ug_container::CreateObject,
    kModuleFlagStructureView | kModuleFlag2 | kModuleFlag1,
    ug_container::kPins,
    ug_container::kPinCount,
};

// Watchers are told while the children and the manager still exist, so they can let go of a
// container that is still whole.
CContainer::~CContainer()
{
    NotifyAndDetachAll(kNotifyDestroyed);
    DeleteChildren();
    delete m_patchManager;
    m_patchManager = nullptr;
}

void CContainer::SetOwnPatchManager(IPatchManager* manager)
{
    // Setting the manager already held must do nothing, since the delete below would otherwise
    // free the very object being kept. In other cases the container takes ownership, and null
    // simply drops the old manager.
    if (manager == m_patchManager)
    {
        return;
    }
    delete m_patchManager;
    m_patchManager = manager;
    if (m_patchManager)
    {
        m_patchManager->SetOwnerContainer(this);
    }
}

void CContainer::DeleteChildren()
{
    DocumentTeardown teardown;
    IKvDocument* document = GetDocument();
    // Taking from the back deletes the wires before the modules, because InsertChild keeps wires
    // at that end. Each child leaves the list and loses its holder before it is deleted, so
    // nothing reached from its destructor finds it still listed here.
    while (!m_children.empty())
    {
        CDocOb* child = m_children.back();
        m_children.pop_back();
        child->SetHolder(nullptr);
        // The registry entry goes only if it really points to this child: the handle may be
        // registered to another object, whose entry must stay. Negative handles mean the child has
        // no registered one.
        if (document && child->Handle() >= 0 && document->Handles().Find(child->Handle()) == child)
        {
            document->Handles().Erase(child->Handle());
        }
        delete child;
    }
}

// The archive has no field names, so each read must keep its place and its version test; leaving
// one out shifts everything after it. Version 95300, for example, reads a manager and a child
// count but no panel group flag, while version 112000 reads the flag and the manager and takes its
// children up to a null.
void CContainer::Serialize(CArchive& ar)
{
    const ContainerReadScope reading(this);
    CUG::Serialize(ar);
    const int32_t v = GetFileVersion();
    if (v > 95269)
    {
        if (v > 111340)
        {
            uint8_t flag = 0;
            ar >> flag;
            m_panelGroupFlag = flag != 0;
        }
        bool created = false;
        // The created flag tells a manager made by this record from one that an earlier record
        // made. Taking the latter would give two containers the same owned pointer, and both would
        // delete it.
        CObject* object = ar.ReadObject(FindRuntimeClass(IPatchManager::kClassName), &created);
        auto* manager = dynamic_cast<IPatchManager*>(object);
        if (object && !manager)
        {
            AfxThrowArchiveException(CArchiveException::badClass);
        }
        if (manager)
        {
            // A preset manager belongs to one container.
            if (!created || m_patchManager)
            {
                throw ProjectLoadError(
                    L"The project is damaged: a preset manager is shared between containers.");
            }
            SetOwnPatchManager(manager);
        }
    }
    // A count of -1 stands for "none stored": newer files end the list with a null object instead.
    // In older files the count bounds the loop, though a null still ends it early.
    int32_t storedCount = -1;
    if (v <= 95320)
    {
        ar >> storedCount;
    }
    for (int32_t read = 0; storedCount < 0 || read < storedCount; ++read)
    {
        bool created = false;
        CObject* object = ar.ReadObject(nullptr, &created);
        if (object == nullptr)
        {
            break;
        }
        if (auto* child = dynamic_cast<CDocOb*>(object))
        {
            // Each object has one place in the tree: a second listing, or an object listed inside
            // its own record (a container inside itself, a module inside a wire of its plugs), is a
            // damaged project.
            if (ContainerReadScope::IsOpen(child) || IsArchiveRecordOpen(child))
            {
                throw ProjectLoadError(L"The project is damaged: its patch contains itself.");
            }
            // This test has to come before InsertChild, which would overwrite the child's holder
            // and leave the object in two lists, to be deleted twice.
            if (child->IsAdopted())
            {
                throw ProjectLoadError(L"The project is damaged: a document object is listed twice.");
            }
            InsertChild(child);
        }
        else if (created && dynamic_cast<LoadTracked*>(object) == nullptr)
        {
            if (auto* info = dynamic_cast<Module_Info*>(object))
            {
                if (DocumentLoadTracker* tracker = DocumentLoadTracker::Current())
                {
                    tracker->NoteModuleInfo(info);
                }
            }
            else
            {
                DocumentLoadTracker::DropMisplaced(object, created);
                throw ProjectLoadError(
                    L"The project is damaged: a container lists an object that is not part "
                    L"of a patch.");
            }
        }
    }
    if (v > 94950)
    {
        ReadRect(ar, m_panelRect);
    }
    ReadRect(ar, m_panelWindowRect);
    ReadRect(ar, m_structureWindowRect);
    ReadPoint(ar, m_panelScroll);
    ReadPoint(ar, m_structureScroll);
    ar >> m_unnamed;
    m_skinName = ReadWString(ar);
    // The counterpart of the test for versions above 95269: files this old carry no manager
    // record, only program names, so a manager is made here to receive them.
    if (v < 95270)
    {
        CStringArray names;
        LoadStringArray(ar, names);
        int32_t ignored = 0;
        // The number is not used, but it must be read to reach the fields behind it.
        ar >> ignored;
        if (m_patchManager == nullptr)
        {
            SetOwnPatchManager(NewPatchManager());
        }
        for (size_t i = 0; i < names.size() && i < size_t(IPatchManager::kProgramCount); ++i)
        {
            m_patchManager->SetProgramName(names[i], int32_t(i));
        }
        // Moved only after the loop, which still reads the names.
        m_oldProgramNames = std::move(names);
    }
    if (v > 94950)
    {
        uint8_t hide = 0;
        ar >> hide;
        m_hideUnwiredPins = hide != 0;
        if (v > 110000)
        {
            ReadPoint(ar, m_panelGroupPosition);
        }
        if (v >= 118800)
        {
            ReadRect(ar, m_innerPanelRect);
        }
        else
        {
            // Files before 118800 have no inner rectangle, so it is derived from the panel window
            // less 18 each way: a window of 400 by 300 gives 0, 0, 382, 282. The saturating
            // subtraction keeps extreme stored sizes from overflowing.
            m_innerPanelRect = {0, 0, SaturatingSub(m_panelWindowRect.Width(), 18),
                                SaturatingSub(m_panelWindowRect.Height(), 18)};
        }
    }
    if (v <= 94810)
    {
        if (Module_Info* container = ModuleRegistry::Instance().Find(L"Container"))
        {
            SetModuleType(container);
        }
    }
}

// Removes the parameters of modules that were loaded but did not end up under this container. It
// first collects those modules by climbing their holders, then has each manager in this
// container's tree drop what it keeps for them.
void CContainer::ForgetParametersOfOutsiders(const std::vector<LoadTracked*>& loaded)
{
    std::vector<CUG*> outsiders;
    for (LoadTracked* object : loaded)
    {
        auto* module = dynamic_cast<CUG*>(object);
        // This container is skipped because the climb starts at its holder, above it, and would
        // never meet it: it would count as its own outsider.
        if (module == nullptr || module == this)
        {
            continue;
        }
        const CDocOb* at = module->GetHolder();
        while (at != nullptr && at != this)
        {
            at = at->GetHolder();
        }
        // The climb ran out of holders without meeting this container, so the module is not in its
        // tree.
        if (at == nullptr)
        {
            outsiders.push_back(module);
        }
    }
    if (outsiders.empty())
    {
        return;
    }
    // An explicit stack takes the place of recursion. The outsiders are checked against nested
    // managers too, since any container below may own one.
    std::vector<CContainer*> pending{this};
    while (!pending.empty())
    {
        CContainer* container = pending.back();
        pending.pop_back();
        if (container->m_patchManager)
        {
            for (CUG* module : outsiders)
            {
                container->m_patchManager->DeleteModuleParameters(module, -1);
            }
        }
        for (CDocOb* child : container->m_children)
        {
            if (auto* inner = dynamic_cast<CContainer*>(child))
            {
                pending.push_back(inner);
            }
        }
    }
}

// Wires go to the back and everything else to the front. Adding A, B and then a wire w gives B, A,
// w. Walks from the back therefore meet the wires first and then the modules in the order they
// were added, which the reverse loops in this class build on.
void CContainer::InsertChild(CDocOb* child)
{
    if (dynamic_cast<CLine2*>(child))
    {
        m_children.push_back(child);
    }
    else
    {
        m_children.push_front(child);
    }
    child->SetHolder(this);
}

void CContainer::AddChild(CDocOb* child)
{
    InsertChild(child);
    child->SetParent(this);
    // Sent last, when the child is listed and has its parent, because a watcher may look it up at
    // once through FindChild with the pointer passed here.
    NotifyAll(kNotifyChildAdded, reinterpret_cast<intptr_t>(child));
}

// The container owns the new wire through its child list; the returned pointer is for use only.
// Both ends are dereferenced without a test, so the wire needs two real plugs.
CLine2* CContainer::CreateLine(IPlug* from, IPlug* to)
{
    auto* wire = new CLine2(from, to);
    wire->SetParent(this);
    wire->Initialise(false);
    InsertChild(wire);
    wire->SetParent(this);
    // A GUI input drawn to an output after loading follows that output's value from now on.
    wire->GetFrom()->OnConnectionsChanged();
    wire->GetTo()->OnConnectionsChanged();
    NotifyAll(kNotifyChildAdded, reinterpret_cast<intptr_t>(wire));
    return wire;
}

// Takes the child out without deleting it, so the caller has to keep or free it. The child's own
// watchers are told it is destroyed and are detached, as for them it is gone either way.
void CContainer::RemoveChild(CDocOb* child)
{
    child->NotifyAndDetachAll(kNotifyDestroyed);
    const auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it != m_children.end())
    {
        m_children.erase(it);
    }
    // The holder is cleared only if it is this container, so a child that already sits elsewhere
    // keeps its place there.
    if (child->GetHolder() == this)
    {
        child->SetHolder(nullptr);
    }
    NotifyAll(kNotifyChildRemoved, reinterpret_cast<intptr_t>(child));
}

// Takes the number that travels as a notification argument. It is only compared with the listed
// pointers and never dereferenced, so a value whose child has since gone gives null.
CDocOb* CContainer::FindChild(intptr_t child) const
{
    const auto it = std::find_if(m_children.begin(), m_children.end(),
                                 [&](CDocOb* c) { return reinterpret_cast<intptr_t>(c) == child; });
    return it == m_children.end() ? nullptr : *it;
}

void CContainer::BuildChildPanelObjects(intptr_t child, CVisualOb* view)
{
    CDocOb* object = FindChild(child);
    if (object == nullptr || view == nullptr || (object->GetModuleFlags() & kModuleFlagShowOnPanel) != 0)
    {
        return;
    }
    object->BuildPanelObjects(view, 0);
}

void CContainer::OfferChildRect(intptr_t child, int32_t viewType, const CRect& rect)
{
    CDocOb* object = FindChild(child);
    const DocRect stored = object ? object->GetRect(viewType) : DocRect{};
    // An offered rectangle is taken only while the stored one has no area: a stored 60 by 40 is
    // kept, while 0 by 40 is replaced.
    if (object == nullptr || (stored.Width() > 0 && stored.Height() > 0))
    {
        return;
    }
    object->SetRect(viewType, {rect.left, rect.top, rect.right, rect.bottom});
}

// Reuses the first IO module among the children, so repeated calls do not add more. The result is
// null when the registry cannot make one.
CUG* CContainer::FindOrCreateIoModule()
{
    for (CDocOb* child : m_children)
    {
        auto* module = dynamic_cast<CUG*>(child);
        if (module && (module->GetModuleFlags() & kModuleFlagIoMod) != 0)
        {
            return module;
        }
    }
    CUG* io = ModuleRegistry::Instance().CreateDocumentObject(L"IO Mod");
    if (io == nullptr)
    {
        return nullptr;
    }
    io->SetParent(this);
    io->Initialise(false);
    InsertChild(io);
    NotifyAll(kNotifyChildAdded, reinterpret_cast<intptr_t>(io));
    io->OffsetRect(kStructureView, 20, 20);
    return io;
}

bool CContainer::HasPatchAutomator() const
{
    return std::any_of(m_children.begin(), m_children.end(),
                       [](CDocOb* child) {
                           return child->GetModuleType() &&
                                  child->GetModuleType()->GetUniqueId() == L"KV Patch Automator";
                       });
}

bool CContainer::HasPatchAutomatorInChain() const
{
    for (const CContainer* c = this; c; c = c->GetParent())
    {
        if (c->HasPatchAutomator())
        {
            return true;
        }
    }
    return false;
}

bool CContainer::IgnoresProgramChange() const
{
    // The plug count is tested first because the pin is reached by position. A "1" here or in any
    // container above switches program changes off; another value does not override the parent, it
    // only passes the question up.
    if (m_plugs.size() > 3 && m_plugs[3]->GetDefault() == L"1")
    {
        return true;
    }
    return m_parent ? m_parent->IgnoresProgramChange() : false;
}

void CContainer::NotifyDocumentAndWatchers(int32_t code, intptr_t argument)
{
    IKvDocument* document = GetDocument();
    if (document && document->GetHost())
    {
        document->GetHost()->OnDocumentNotify(code, argument);
    }
    NotifyAll(code, argument);
}

void CContainer::RegisterHandles(IKvDocument* mergeTarget)
{
    IKvDocument* document = GetDocument();
    if (m_patchManager && document)
    {
        m_patchManager->RegisterParameterHandles(document->Handles());
    }
    CDocOb::RegisterHandles(mergeTarget);
    // Walked from the back, as in AttachToParent, so wires come before modules and modules keep
    // the order in which they were added.
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
    {
        (*it)->RegisterHandles(mergeTarget);
    }
}

void CContainer::Initialise(bool loadedFromFile)
{
    // Only a container without a parent or one holding an automator gets its own manager; others
    // use the one GetPatchManager finds above. The child list must already be filled for the
    // automator to be seen, and the manager is made before the base class initialises so that it
    // can be found from there.
    if ((m_parent == nullptr || HasPatchAutomator()) && m_patchManager == nullptr)
    {
        SetOwnPatchManager(NewPatchManager());
    }
    CUG::Initialise(loadedFromFile);
    if (loadedFromFile)
    {
        if (IPlug* spare = FindPlugByName(L"Spare"))
        {
            spare->SetHidden(m_hideUnwiredPins);
        }
        // Children may add spares or IO modules while initialising: walk a copy.
        const std::vector<CDocOb*> children(m_children.rbegin(), m_children.rend());
        for (CDocOb* child : children)
        {
            child->Initialise(true);
        }
    }
    else if (m_parent)
    {
        FindOrCreateIoModule();
    }
}

IKvDocument* CContainer::GetDocument() const
{
    return m_document ? m_document : CDocOb::GetDocument();
}

DocRect CContainer::GetViewWindowRect(int32_t view) const
{
    if (view == kPanelView)
    {
        return m_panelWindowRect;
    }
    if (view == kStructureView)
    {
        return m_structureWindowRect;
    }
    return {};
}

void CContainer::AttachToParent(CContainer* parent)
{
    SetParent(parent);
    if (m_patchManager)
    {
        // The manager is given its owner again because its container has just been placed under a
        // parent.
        m_patchManager->SetOwnerContainer(this);
    }
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
    {
        (*it)->AttachToParent(this);
    }
}

DocRect CContainer::GetRect(int32_t view) const
{
    return view == kPanelView ? m_panelRect : CUG::GetRect(view);
}

void CContainer::SetRect(int32_t view, const DocRect& rect)
{
    if (view != kPanelView)
    {
        CUG::SetRect(view, rect);
        return;
    }
    if (rect != m_panelRect)
    {
        m_panelRect = rect;
        NotifyAll(kNotifyRectChanged, kPanelView);
    }
}

void CContainer::OffsetRect(int32_t view, int32_t dx, int32_t dy)
{
    CUG::OffsetRect(view, dx, dy);
    // A group position with x below -99998 is left alone when the container moves, so that such a
    // value is not shifted step by step into the ordinary range. An x of 40 moved by 10 becomes
    // 50, while -100000 stays.
    if (view == kPanelView && m_panelGroupPosition.x >= -99998)
    {
        m_panelGroupPosition = m_panelGroupPosition.Offset(dx, dy);
    }
}

void CContainer::SelectAllExcept(bool selected, CDocOb* except)
{
    for (CDocOb* child : m_children)
    {
        if (child != except)
        {
            child->Select(selected, false);
        }
    }
}

DocPoint CContainer::GetScrollPosition(int32_t view) const
{
    if (view == kPanelView)
    {
        return m_panelScroll;
    }
    if (view == kStructureView)
    {
        return m_structureScroll;
    }
    return {};
}

void CContainer::SetScrollPosition(int32_t view, int32_t x, int32_t y)
{
    if (view == kPanelView)
    {
        m_panelScroll = {x, y};
    }
    else
    {
        m_structureScroll = {x, y};
    }
}

void CContainer::ResolveModuleInfo(bool newer)
{
    CUG::ResolveModuleInfo(newer);
    for (CDocOb* child : m_children)
    {
        child->ResolveModuleInfo(newer);
    }
}

IPatchManager* CContainer::GetPatchManager() const
{
    // The nearest manager wins. The result is null when neither this container nor one above it
    // owns any, which is why the program functions test it.
    if (m_patchManager)
    {
        return m_patchManager;
    }
    return m_parent ? m_parent->GetPatchManager() : nullptr;
}

void CContainer::ForgetDspObject()
{
    CUG::ForgetDspObject();
    for (CDocOb* child : m_children)
    {
        if (auto* module = dynamic_cast<CUG*>(child))
        {
            module->ForgetDspObject();
        }
    }
}

void CContainer::UpdateDspStatusText()
{
    for (CDocOb* child : m_children)
    {
        if (auto* module = dynamic_cast<CUG*>(child))
        {
            module->UpdateDspStatusText();
        }
    }
    CUG::UpdateDspStatusText();
}

void CContainer::NotifyProgramsChanged()
{
    NotifyAll(kNotifyProgramsChanged, 0);
}

int32_t CContainer::GetUniqueId()
{
    IKvDocument* document = GetDocument();
    return document ? document->GetPluginUniqueId() : 0;
}

void CContainer::SetPanelGroupFlag(bool flag)
{
    m_panelGroupFlag = flag;
    SetDocumentModified();
}

void CContainer::CopyPrograms(int32_t first, int32_t last)
{
    IPatchManager* manager = GetPatchManager();
    if (manager == nullptr)
    {
        return;
    }
    // The name is copied before the loop, since the current program may itself lie in the range
    // and be renamed. With "Lead" current, programs 5 to 7 become "(Copy 1) Lead" to "(Copy 3)
    // Lead"; the last index is included, and a range whose end lies before its start renames
    // nothing.
    const std::wstring current = manager->GetProgramName(manager->GetCurrentProgram());
    int32_t n = 1;
    for (int32_t i = first; i <= last; ++i, ++n)
    {
        manager->SetProgramName(L"(Copy " + IntToWString(n) + L") " + current, i);
    }
    manager->CopyCurrentProgramTo(first, last);
    NotifyProgramsChanged();
}

int32_t CContainer::GetCurrentProgram()
{
    IPatchManager* manager = GetPatchManager();
    return manager ? manager->GetCurrentProgram() : 0;
}

// Programs, their names and the host chunk all belong to the manager nearest up the chain: a top
// container without an automator shares the root's.
void CContainer::SetCurrentProgram(int32_t program)
{
    if (IPatchManager* manager = GetPatchManager())
    {
        manager->SetProgram(program);
    }
}

void CContainer::SetProgramName(const std::wstring& text)
{
    if (IPatchManager* manager = GetPatchManager())
    {
        manager->SetProgramName(text, manager->GetCurrentProgram());
    }
    NotifyProgramsChanged();
}

std::wstring CContainer::GetProgramName()
{
    IPatchManager* manager = GetPatchManager();
    return manager ? manager->GetProgramName(manager->GetCurrentProgram()) : std::wstring();
}

std::wstring CContainer::GetProgramNameIndexed(int32_t index)
{
    IPatchManager* manager = GetPatchManager();
    return manager ? manager->GetProgramName(index) : std::wstring();
}

// The caller gets a pointer into m_chunk, so the bytes last only until the next call or the
// container's end and must not be freed by the caller. Without a manager the pointer is null and
// the size 0.
int32_t CContainer::GetChunk(const uint8_t** data, bool program)
{
    m_chunk.clear();
    *data = nullptr;
    IPatchManager* manager = GetPatchManager();
    if (manager == nullptr)
    {
        return 0;
    }
    CMemFile file(1024);
    {
        CArchive ar(&file, CArchive::store, 4096);
        manager->WriteChunk(ar, program);
        // Closing writes out what the archive still buffers; the file's length and data are
        // complete only after that.
        ar.Close();
    }
    const size_t size = size_t(file.GetLength());
    const uint8_t* bytes = file.GetData();
    m_chunk.assign(bytes, bytes + size);
    *data = m_chunk.data();
    return int32_t(m_chunk.size());
}

// 1 once a manager has read the whole chunk; 0 when it was refused or ended early (the manager's state
// is then as it was before).
int32_t CContainer::SetChunk(const uint8_t* data, int32_t size, bool program)
{
    IPatchManager* manager = GetPatchManager();
    if (manager == nullptr || data == nullptr || size <= 0)
    {
        return 0;
    }
    // The memory file takes a writable pointer, hence the cast; the archive on it is opened for
    // loading, so the caller's bytes are only read.
    CMemFile file(const_cast<uint8_t*>(data), size_t(size));
    CArchive ar(&file, CArchive::load | CArchive::bNoFlushOnDelete, 4096);
    const bool read = manager->ReadChunk(ar, program);
    ar.Abort();
    // A restored chunk holds program names and the values of programs other than the current one: the
    // modules that keep something of every program ready hear it as from a program file.
    NotifyProgramsChanged();
    return read ? 1 : 0;
}

SkinInfo* CContainer::GetSkin() const
{
    // Looked up on use: the skin manager may drop and re-read skins while the container lives.
    return SkinManager::Instance().FindSkin(m_skinName);
}

bool CContainer::ShowsContents(int32_t view) const
{
    // A pin asks for the contents when its default is "1" or something is wired to it. On the
    // panel the output pin counts only through its wires, its default being ignored.
    auto asked = [](IPlug* plug)
    { return plug != nullptr && (plug->GetDefault() == L"1" || plug->GetWireCount() > 0); };
    if (view == kPanelView)
    {
        IPlug* input = GetPlug(2);
        const IPlug* output = GetPlug(0);
        return asked(input) || (output != nullptr && output->GetWireCount() > 0);
    }
    if (view == kStructureView)
    {
        return asked(FindPlugByName(L"Controls on Module"));
    }
    return false;
}

void CContainer::BuildView(CVisualOb* viewObject)
{
    if (viewObject == nullptr)
    {
        return;
    }
    auto* view = new CMyView(this);
    // From here on outer is the outermost object so far, and each wrapper takes the previous one
    // in: view, scroll frame if wanted, group, automation decorator. Only the last is handed to
    // the window object, which then owns the whole chain.
    CVisualOb* outer = view;
    if (!viewObject->HasFlags(kVisNoScrollFrame))
    {
        auto* frame = new ScrollDecorator();
        frame->SetChild(view);
        const DocPoint at = GetScrollPosition(viewObject->GetViewType());
        frame->SetScrollPosition(at.x, at.y);
        outer = frame;
    }
    // A group whose size follows its one child holds the view (or its scrolling frame); without gaps,
    // and with the child filling it, it places the child exactly where the window puts the group.
    auto* group = new CGroup();
    group->SetSpacing(0, 0);
    group->SetFlags(kVisSizeFollowsChild, true);
    outer->SetFlags(kVisFillWidth | kVisFillHeight, true);
    group->AddItem(outer, 0, 0);
    outer = group;
    // The window's top always holds the container's automator: every control inside binds its
    // parameter pins through it, whether or not the container holds a patch automator module.
    const PanelFrameFactories& make = PanelFrames();
    if (make.automationDecorator != nullptr)
    {
        outer = make.automationDecorator(this, outer);
    }
    viewObject->AddOwnedChild(outer);
    it_doc_ob it(this);
    // The children build into the view itself and not into a wrapper, once the chain hangs in the
    // window.
    for (it.First(); !it.IsDone(); it.Next())
    {
        it.Current()->BuildPanelObjects(view, 0);
    }
}

void CContainer::BuildPanelObjects(CVisualOb* group, intptr_t argument)
{
    if (group == nullptr)
    {
        return;
    }
    // Outside the panel a container is drawn like any other module. On the panel it shows its
    // children instead, and only if its pins ask for that.
    if (group->GetViewType() != kPanelView)
    {
        CUG::BuildPanelObjects(group, argument);
        return;
    }
    if (!ShowsContents(kPanelView))
    {
        return;
    }
    const PanelFrameFactories& make = PanelFrames();
    if (make.frameGrab == nullptr)
    {
        // Without a frame factory the contents go straight into the given group.
        BuildPanelContents(group, argument);
        return;
    }
    // The whole block of the container's controls is picked up by one frame at its panel rectangle.
    const DocRect at = HeldForView(GetRect(kPanelView));
    CVisualOb* frame = make.frameGrab(this, {at.left, at.top, at.right, at.bottom});
    group->AddChild(frame);
    BuildPanelContents(frame, argument);
    // The flag can be set only now, as the frame has no children until the contents are built.
    for (CVisualOb* child : frame->Children())
    {
        child->SetFlags(kVisOwnedByParent, true);
    }
    frame->SetSelected(IsSelected());
}

void CContainer::BuildPanelContents(CVisualOb* panelObject, intptr_t argument)
{
    if (panelObject == nullptr || !ShowsContents(panelObject->GetViewType()))
    {
        return;
    }
    // Objects go straight into the given one unless the branch below puts a group in between.
    CVisualOb* into = panelObject;
    const PanelFrameFactories& make = PanelFrames();
    if (make.autoSizeGroup != nullptr && panelObject->GetViewType() == kPanelView)
    {
        // The children's objects go into a group that sizes itself to them, keeps its place on the
        // panel and shows them by the container's "Controls on Parent" pins.
        const DocPoint at = HeldForView(GetPanelGroupPosition());
        CVisualOb* group = make.autoSizeGroup(this, at.x, at.y);
        group->SetFlags(kVisCentred, true);
        CVisualOb* added = group;
        // Unlike in BuildView, the decorator is added only if this container holds an automator
        // itself. It wraps the group, so the decorator is what joins the panel, while the pins and
        // the children's objects still belong to the group inside.
        if (make.automationDecorator != nullptr && HasPatchAutomator())
        {
            added = make.automationDecorator(this, group);
        }
        panelObject->AddChild(added);
        added->SetFlags(kVisOwnedByParent, true);
        CreateGuiPins(dynamic_cast<HasGuiPins*>(group), nullptr);
        into = group;
    }
    it_doc_ob it(this);
    for (it.First(); !it.IsDone(); it.Next())
    {
        it.Current()->BuildPanelObjects(into, argument);
    }
}

// ------------------------------------------------------------------------------------ editing

void CContainer::ToggleHideUnwiredPins()
{
    m_hideUnwiredPins = !m_hideUnwiredPins;
    SetDocumentModified();
    NotifyAll(kNotifyHideUnwiredPins, m_hideUnwiredPins ? 1 : 0);
    if (IPlug* spare = FindPlugByName(L"Spare"))
    {
        spare->SetHidden(m_hideUnwiredPins);
    }
    // The parent's watchers are told as well, since they show this container's plugs from outside;
    // by now the spare plug has its new state.
    if (m_parent)
    {
        m_parent->NotifyAll(kNotifyChildPlugsChanged, reinterpret_cast<intptr_t>(this));
    }
}

void CContainer::SelectAll(bool selected)
{
    SelectAllExcept(selected, nullptr);
}

// Visits this container first and then its children. A nested container is reached through its own
// walk, which begins by visiting it, so it is not visited here as well. The loop runs over the
// live list, so a visitor must not remove children.
void CContainer::VisitAll(DocObVisitor& visitor)
{
    visitor.Visit(this);
    for (CDocOb* child : m_children)
    {
        if (auto* container = dynamic_cast<CContainer*>(child))
        {
            container->VisitAll(visitor);
        }
        else
        {
            visitor.Visit(child);
        }
    }
}

void CContainer::ApplySelectionToDsp()
{
    struct Apply : DocObVisitor
    {
        void Visit(CDocOb* object) override
        {
            auto* module = dynamic_cast<CUG*>(object);
            // Wires and other objects that are not modules end up with null here, as do modules
            // that have no DSP object, and both are passed over.
            ug_base* dsp = module != nullptr ? module->GetDspObject() : nullptr;
            if (dsp == nullptr)
            {
                return;
            }
            if (module->IsSelected())
            {
                dsp->flags |= ug_base::kFlagSelected;
            }
            else
            {
                // Clearing matters as much as setting: a module deselected since the last call
                // would otherwise keep its mark in the engine.
                dsp->flags &= ~ug_base::kFlagSelected;
            }
        }
    } apply;
    VisitAll(apply);
}
