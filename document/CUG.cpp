/*
 * Builds, loads, edits and destroys one module of the document together with its plugs. A new
 * module makes a plug for each pin description of its type; a loaded one reads its plugs from the
 * archive, and Initialise then creates its parameters and starts the plugs. The plug list is the
 * state nearly all the methods share: AddPlugSorted inserts by ComparePlugOrder, while
 * DestroyPlugs and RemovePlug delete a plug's wires before the plug itself. Deleting wires or
 * sending notifications can change that list, so loops that do either go by index and recheck the
 * size.
 */
#include "document/CUG.h"

#include "catalogue/HeldForView.h"
#include "catalogue/InterfaceObject.h"
#include "catalogue/ModuleRegistry.h"
#include "core/FileVersion.h"
#include "core/HostControls.h"
#include "core/PinFlags.h"
#include "core/StringHelpers.h"
#include "core/TypedValue.h"
#include "document/CContainer.h"
#include "document/CLine2.h"
#include "document/CPlug4.h"
#include "document/DocumentLoadTracker.h"
#include "document/IKvDocument.h"
#include "document/IPatchManager.h"
#include "document/PlugDescriptionDecorator.h"
#include "document/ProjectLoadError.h"
#include "engine/queues/my_output_stream.h"
#include "engine/ug_base.h"
#include "gui/GuiPinDelegates.h"
#include "gui/GuiPinFactory.h"
#include "gui/GuiValueHolders.h"
#include "gui/PanelView.h"
#include "gui/VisualObject.h"
#include "platform/mfc/ArchiveOpenRecords.h"
#include "platform/mfc/ArchiveString.h"
#include "platform/mfc/CArchive.h"

#include <algorithm>
#include <climits>

CUG::CUG() : m_title(this) {}

// Title and title pin both start as the type's name, set silently. GUI and DSP descriptions go
// through the same sorted insertion, so the order of the two loops does not decide the final plug
// order. Without a type the module stays untitled and has no plugs.
CUG::CUG(Module_Info* moduleType) : CDocOb(moduleType), m_title(this)
{
    if (moduleType == nullptr)
    {
        return;
    }
    const std::wstring name = moduleType->GetName();
    m_title.SetSilently(name);
    m_titlePin.SetSilently(name);
    for (const auto& [id, description] : moduleType->GuiPins())
    {
        AddPlugSorted(CreatePlug(description));
    }
    for (const auto& [id, description] : moduleType->DspPins())
    {
        AddPlugSorted(CreatePlug(description));
    }
}

CUG::~CUG()
{
    // The run-time object holds a pointer back to this module, set in CreateDspObject, so it is
    // cleared before anything here is torn down.
    if (m_dspObject)
    {
        m_dspObject->SetDocumentModule(nullptr);
    }
    // Watchers are told while the plugs still exist; after this call nobody is left attached to
    // hear of the wires going.
    NotifyAndDetachAll(kNotifyDestroyed);
    DestroyPlugs();
    if (m_parent)
    {
        if (IPatchManager* manager = m_parent->GetPatchManager())
        {
            manager->DeleteModuleParameters(this, -1);
        }
    }
    // Released after the plugs are destroyed, because a plug that could not be rebound may still
    // use a description inside this type.
    if (m_retainedType)
    {
        m_retainedType->ReleaseReference();
    }
}

void CUG::ReleasePinStorage()
{
    for (IPlug* plug : m_plugs)
    {
        // A plug's description is a chain of decorators, so the one holding module storage can sit
        // at any depth; the walk ends at the innermost link, whose inner pointer is null.
        for (IPlugDescriptionDecorator* d = plug->GetChainHead(); d; d = d->GetInner())
        {
            if (auto* sdk2 = dynamic_cast<Plug_decorator_sdk2*>(d))
            {
                sdk2->ReleaseModuleStorage();
            }
        }
    }
}

void CUG::DestroyPlugs()
{
    // The teardown object stays in scope for the whole loop, covering each wire and plug deletion.
    DocumentTeardown teardown;
    while (!m_plugs.empty())
    {
        // The plug leaves the list before its wires are deleted, so code reached from the wire
        // deletion no longer finds it here. Testing for empty on each round copes with a list that
        // changes meanwhile.
        IPlug* plug = m_plugs.back();
        m_plugs.pop_back();
        plug->DeleteAllWires();
        delete plug->AsObject();
    }
}

CUG* CreateDefaultDocObject(Module_Info* moduleType)
{
    return new CUG(moduleType);
}

// Returns a plug that knows its owner but is not yet in the list; the caller passes it to
// AddPlugSorted or AddPlug, after which the module deletes it.
IPlug* CUG::CreatePlug(InterfaceObject* description)
{
    auto* base = new SharedPinDescription(description);
    CPlug4* plug = nullptr;
    // The boundary flag is tested first, so a description with both flags gives a CPlugIO4 without
    // the value decorator.
    if ((description->GetFlags() & kPinFlagIoPlug) != 0)
    {
        plug = new CPlugIO4(this, base);
    }
    else
    {
        plug = new CPlug4(this, base);
        if ((description->GetFlags() & kPinFlagValueOnOutput) != 0)
        {
            plug->AddDecorator(new Plug_decorator_sdk2());
        }
    }
    return plug;
}

// Strict ordering for the plug list: boundary plugs last, then GUI before DSP, then rising pin id.
// A GUI pin 5, a DSP pin 2 and a boundary pin 0 sort as 5, 2, 0; if the owner lists its own pins,
// the GUI rule is skipped and they sort as 2, 5, 0.
bool ComparePlugOrder(IPlug* a, IPlug* b)
{
    const bool ioA = a->IsIoPlug();
    const bool ioB = b->IsIoPlug();
    if (ioA != ioB)
    {
        return ioB;
    }
    const bool guiA = a->IsGuiPlug();
    const bool guiB = b->IsGuiPlug();
    // Either plug may still lack an owner, so the flag is taken from whichever has one; with no
    // owner at all the GUI rule applies.
    CUG* owner = a->GetOwner() ? a->GetOwner() : b->GetOwner();
    const bool listsOwnPins = owner && (owner->GetModuleFlags() & kModuleFlagListsOwnPins) != 0;
    if (guiA != guiB && !listsOwnPins)
    {
        return guiA;
    }
    return a->GetPinId() < b->GetPinId();
}

void CUG::AddPlugSorted(IPlug* plug)
{
    // The owner is set before comparing, since ComparePlugOrder reads the module flags through it.
    plug->SetOwner(this);
    // Appending is the usual case when plugs arrive in order, and it avoids the search.
    if (m_plugs.empty() || ComparePlugOrder(m_plugs.back(), plug))
    {
        m_plugs.push_back(plug);
        return;
    }
    // Finds the first plug that must follow the new one. Plugs that compare equal are passed over,
    // so a plug with a repeated pin id lands after the existing ones.
    const auto after =
        std::find_if(m_plugs.begin(), m_plugs.end(), [plug](IPlug* p) { return ComparePlugOrder(plug, p); });
    m_plugs.insert(after, plug);
}

// Sorted insertion plus the notifications that AddPlugSorted leaves out; the parent's watchers
// hear of it too, with this module as the data.
void CUG::AddPlug(IPlug* plug)
{
    AddPlugSorted(plug);
    NotifyAll(kNotifyPlugsChanged, reinterpret_cast<intptr_t>(this));
    if (m_parent)
    {
        m_parent->NotifyAll(kNotifyChildPlugsChanged, reinterpret_cast<intptr_t>(this));
    }
}

void CUG::Serialize(CArchive& ar)
{
    CDocOb::Serialize(ar);
    int32_t count = 0;
    ar >> count;
    // Zero is valid and gives a module without plugs; a negative count would otherwise skip the
    // loop and leave the rest of the record to be misread.
    if (count < 0)
    {
        throw ProjectLoadError(L"The project is damaged: a module stores a negative number of plugs.");
    }
    for (int32_t i = 0; i < count; ++i)
    {
        bool created = false;
        CObject* object = ar.ReadObject(nullptr, &created);
        auto* plug = dynamic_cast<CPlug4*>(object);
        // A plug belongs to exactly one module; anything else where a plug is required ends the load
        // rather than leaving a hole in the plug list. A plug whose own record encloses this module
        // is not yet anybody's to take: its record, failing, deletes it.
        if (plug == nullptr || (plug->GetOwner() != nullptr && plug->GetOwner() != this) ||
            std::find(m_plugs.begin(), m_plugs.end(), plug) != m_plugs.end() || IsArchiveRecordOpen(plug))
        {
            DocumentLoadTracker::DropMisplaced(object, created);
            throw ProjectLoadError(
                L"The project is damaged: a module's plug list holds something that is not "
                L"one of its plugs.");
        }
        plug->SetOwner(this);
        // Plugs keep the order stored in the project; they are not sorted while loading.
        m_plugs.push_back(plug);
    }
    const std::wstring title = ReadWString(ar);
    // Both copies of the title are set silently, because reading a project is not an edit.
    m_title.SetSilently(title);
    m_titlePin.SetSilently(title);
    int16_t disabled = 0;
    // The flag is stored as 16 bits, so it must be read through an int16_t; reading a bool would
    // shift all that follows.
    ar >> disabled;
    m_disabled = disabled != 0;
    DocRect rect;
    ar >> rect.left >> rect.top >> rect.right >> rect.bottom;
    SetRect(kStructureView, rect);
    const int32_t version = GetFileVersion();
    // Versions 119000 to 120240 hold one more integer here. It has no use, but must be consumed so
    // that the next read starts at the right place.
    if (version > 118999 && version < 120241)
    {
        int32_t ignored = 0;
        ar >> ignored;
    }
}

void CUG::Initialise(bool loadedFromFile)
{
    CDocOb::Initialise(loadedFromFile);
    if (m_moduleType)
    {
        // Parameters are made before the plugs are initialised, so that a plug can find its
        // parameter. Without a patch manager this step is skipped.
        if (IPatchManager* manager = GetPatchManager())
        {
            for (const auto& [id, description] : m_moduleType->Parameters())
            {
                manager->FindOrCreateParameter(this, *description);
            }
        }
    }
    // Counts by index and reads the size each time, since an iterator would not survive a plug
    // being added during the call.
    for (size_t i = 0; i < m_plugs.size(); ++i)
    {
        m_plugs[i]->Initialise(loadedFromFile);
    }
    if (loadedFromFile)
    {
        // Comes last because it needs both the parameters and the plugs' parameter ids.
        AdoptWiredParameterList();
    }
}

// Wiring a list control in the editor gives its parameter the list of what it is wired to (code 27), and
// the project keeps that list with the parameter. A project stored without its panel modules'
// parameters gets them made empty at load; they take the wired list here, as wiring would have given. A
// text control feeding a file name takes that input's extension the same way (field 7 of a file-name
// parameter is its extension), so its browse button offers the files the input reads.
void CUG::AdoptWiredParameterList()
{
    IPatchManager* manager = GetPatchManager();
    const auto parameterPlug =
        std::find_if(m_plugs.begin(), m_plugs.end(), [](IPlug* p) { return p->IsParameterPin(); });
    if (manager == nullptr || parameterPlug == m_plugs.end())
    {
        return;
    }
    for (IPlug* plug : m_plugs)
    {
        // Only a plug that configures the parameter and has a wired peer counts; the others are
        // passed over.
        IPlug* other = plug->IsAutoConfigureParameter() ? plug->GetFirstPeer() : nullptr;
        if (other == nullptr)
        {
            continue;
        }
        std::wstring list;
        if (plug->GetDatatype() == DT_ENUM)
        {
            list = other->GetEffectiveList();
        }
        else if (plug->GetDatatype() == DT_TEXT && other->IsFilename())
        {
            list = other->GetFileExtension();
        }
        const int32_t id = (*parameterPlug)->GetParameterId();
        // An existing list wins: the wired one is taken only when the parameter has none, so what
        // the project stored is not overwritten.
        if (!list.empty() && manager->GetParameterEnumList(this, id).empty())
        {
            manager->SetParameterEnumList(this, id, list);
        }
        // The first suitable plug settles the matter even if it gave an empty list; later plugs
        // are not tried.
        return;
    }
}

void CUG::ResolveModuleInfo(bool newer)
{
    Module_Info* before = m_moduleType;
    CDocOb::ResolveModuleInfo(newer);
    // Plugs follow the catalogue's descriptions too: a project duplicate is pruned after the load, and no
    // plug may keep pointing into it. A pin the catalogue's type lacks keeps its description, and the
    // module then keeps the project's type alive.
    bool allRebound = true;
    for (IPlug* plug : m_plugs)
    {
        if (auto* p = dynamic_cast<CPlug4*>(plug))
        {
            // The rebind call stands on the left of the && so that it runs for each plug even
            // after one has failed; swapped round, the first failure would leave the later plugs
            // on their old descriptions.
            allRebound = p->RebindBaseDescription() && allRebound;
        }
    }
    // The earlier type is held only if some plug still needs it and the type really changed. A
    // type already retained is kept, so there is at most one reference for the destructor to
    // release.
    if (!allRebound && before && before != m_moduleType && m_retainedType == nullptr)
    {
        m_retainedType = before;
        m_retainedType->AddReference();
    }
}

DocRect CUG::GetRect(int32_t view) const
{
    return view == kStructureView ? m_structureRect : DocRect{};
}

void CUG::SetRect(int32_t view, const DocRect& rect)
{
    // Rectangles for other views are ignored here, and an unchanged rectangle sends no
    // notification, so watchers may set the same value again without causing a loop.
    if (view == kStructureView && rect != m_structureRect)
    {
        m_structureRect = rect;
        NotifyAll(kNotifyRectChanged, view);
    }
}

void CUG::OffsetRect(int32_t view, int32_t dx, int32_t dy)
{
    // For a view other than the structure view, GetRect gives an empty rectangle here and SetRect
    // drops the moved one, so nothing happens.
    SetRect(view, GetRect(view).Offset(dx, dy));
}

void CUG::SetTitle(const std::wstring& text)
{
    // The title lives in two places, the feature and the pin; both must change together, or
    // SyncTitleFromPin would see a difference and set the title again.
    m_title.SetValue(text);
    m_titlePin.SetValue(text);
    SetDocumentModified();
}

bool CUG::DescribeFeature(int32_t index, FeatureInfo& info)
{
    // The title is the one feature described here; false for other indexes tells the caller there
    // is none.
    if (index != 0)
    {
        return false;
    }
    info.name = L"Short Name";
    info.datatype = 1;
    info.defaultText.clear();
    info.feature = &m_title;
    info.id = 0;
    info.flags = 256;
    return true;
}

void CUG::OnFeatureChanged(generic_feature* variable)
{
    if (variable == &m_title)
    {
        SetDocumentModified();
        // Watchers get the address of this local string, so they must copy the text if they need
        // it after the call.
        const std::wstring title = m_title.GetValue();
        NotifyAll(kNotifyText, reinterpret_cast<intptr_t>(&title));
    }
}

// Puts the module's visual objects into a view's group by one of three routes: a panel frame, a
// structure frame, or straight into the group when no frame applies. BuildPanelContents makes the
// controls in each case; the routes differ in what surrounds them and who places them.
void CUG::BuildPanelObjects(CVisualOb* group, intptr_t argument)
{
    if (group == nullptr)
    {
        return;
    }
    const int32_t view = group->GetViewType();
    const uint32_t flags = GetModuleFlags();
    // A view that is neither panel nor structure gives a mask of zero, so the test below ends the
    // call for it.
    const uint32_t shownOn = view == kPanelView       ? kModuleFlagPanelView
                             : view == kStructureView ? kModuleFlagStructureView
                                                      : 0u;
    if ((flags & shownOn) == 0)
    {
        return;
    }
    if (view == kPanelView && (flags & kModuleFlagShowOnPanel) != 0)
    {
        // The switch is an ordinary pin read through its default text: only exactly "1" shows the
        // module, and a missing pin hides it.
        IPlug* show = FindPlugByName(L"Show On Panel");
        if (show == nullptr || show->GetDefault() != L"1")
        {
            return;
        }
    }
    if (view == kPanelView && (flags & kModuleFlagNoPanelObject) == 0)
    {
        // The frame lets the module's objects be picked up as one block; a module shown by its own
        // "Show On Panel" switch is framed only inside a container's group.
        const PanelFrameFactories& make = PanelFrames();
        const bool inAutoGroup = make.isAutoSizeGroup != nullptr && make.isAutoSizeGroup(group);
        if (make.frameGrab != nullptr && ((flags & kModuleFlagShowOnPanel) == 0 || inAutoGroup))
        {
            const DocRect at = HeldForView(GetRect(kPanelView));
            CVisualOb* frame = make.frameGrab(this, {at.left, at.top, at.right, at.bottom});
            group->AddChild(frame);
            CVisualOb* inner = frame;
            // A module that shows its title on the panel stacks a title bar above its controls; one shown
            // by its own switch has no title row.
            if ((flags & kModuleFlagShowOnPanel) == 0 && make.titleBar != nullptr && ShowTitleOnPanel())
            {
                auto* stack = new CGroupStack();
                stack->SetFlags(kVisCaptionFromParent | kVisMouseTransparent | kVisOwnedByParent, true);
                frame->AddChild(stack);
                stack->AddChild(make.titleBar(this, kPanelView, true));
                // From here on the controls go into the stack, below the title bar already added;
                // without a stack they go directly into the frame.
                inner = stack;
            }
            BuildPanelContents(inner, argument);
            // The view drops the frame when the module goes; what it framed goes with it.
            for (CVisualOb* child : frame->Children())
            {
                child->SetFlags(kVisOwnedByParent, true);
            }
            // When there is no stack this is the frame again and the flag is merely set twice;
            // with a stack it reaches the title bar and the controls inside it.
            for (CVisualOb* child : inner->Children())
            {
                child->SetFlags(kVisOwnedByParent, true);
            }
            // A frame built while the module is already selected has to show that at once.
            frame->SetSelected(IsSelected());
            return;
        }
    }
    if (view == kStructureView && PanelFrames().structureFrame != nullptr)
    {
        // In the structure view a module is a bordered box, always titled, around its controls.
        const PanelFrameFactories& make = PanelFrames();
        const DocRect at = GetRect(kStructureView);
        CVisualOb* frame = make.structureFrame(this, {at.left, at.top, at.right, at.bottom});
        group->AddChild(frame);
        CVisualOb* inner = frame;
        if (make.titleBar != nullptr)
        {
            auto* stack = new CGroupStack();
            stack->SetFlags(kVisCaptionFromParent | kVisMouseTransparent | kVisOwnedByParent, true);
            frame->AddChild(stack);
            stack->AddChild(make.titleBar(this, kStructureView, true));
            inner = stack;
        }
        BuildPanelContents(inner, argument);
        for (CVisualOb* child : inner->Children())
        {
            child->SetFlags(kVisOwnedByParent, true);
        }
        return;
    }
    // A copy of the children, not a reference, so that the objects added by the next call can be
    // told apart from those of other modules in the same group.
    const std::vector<CVisualOb*> before = group->Children();
    BuildPanelContents(group, argument);
    if (view != kPanelView)
    {
        return;
    }
    // The module's panel objects stand at its panel rectangle; the view sizes them when it shows.
    const DocRect at = HeldForView(GetRect(kPanelView));
    for (CVisualOb* child : group->Children())
    {
        // Only new children without a rectangle are placed; one that set its own keeps it.
        if (std::find(before.begin(), before.end(), child) == before.end() && child->GetRect().IsRectEmpty())
        {
            // Gives a position without a size: a module at left 40, top 30 yields {40, 30, 40,
            // 30}.
            child->SetRect({at.left, at.top, at.left, at.top});
        }
    }
}

// Modules of SDK version 1 show their title without being asked; others need a pin of this name
// whose default text is "1".
bool CUG::ShowTitleOnPanel()
{
    if (m_moduleType && m_moduleType->GetSdkVersion() == 1)
    {
        return true;
    }
    IPlug* plug = FindPlugByName(L"Show Title On Panel");
    return plug && plug->GetDefault() == L"1";
}

// For a plug with an automatic list, the text is replaced by the names of the wired duplicates:
// with A and C wired and B not, the result is "A,C". Other plugs get their text back unchanged.
std::wstring CUG::DescribeConnections(IPlug* plug, const std::wstring& text)
{
    if (!plug->HasAutoEnumList())
    {
        return text;
    }
    std::wstring names;
    for (IPlug* p : m_plugs)
    {
        if (p->IsAutoDuplicate() && p->GetWireCount() > 0)
        {
            if (!names.empty())
            {
                names += L",";
            }
            names += p->GetName();
        }
    }
    return names.empty() ? L"<none>" : names;
}

ug_base* CUG::CreateDspObject(IKvAudioMaster* /*engine*/)
{
    // A disabled module, or one inside a disabled container, has no run-time object; null is a
    // normal result that callers must accept.
    if (IsDisabled() || m_moduleType == nullptr)
    {
        return nullptr;
    }
    m_dspObject = CreateDspModule(m_moduleType);
    if (m_dspObject)
    {
        // The link runs both ways, and the destructor clears this side of it.
        m_dspObject->SetDocumentModule(this);
    }
    return m_dspObject;
}

void CUG::RemovePlug(IPlug* plug)
{
    const auto it = std::find(m_plugs.begin(), m_plugs.end(), plug);
    if (it == m_plugs.end())
    {
        return;
    }
    plug->DeleteAllWires();
    // Searches again instead of reusing the first iterator, because deleting the wires may have
    // changed the list and made it invalid.
    m_plugs.erase(std::find(m_plugs.begin(), m_plugs.end(), plug));
    delete plug->AsObject();
    RefreshListPlugs();
    NotifyAll(kNotifyPlugsChanged, reinterpret_cast<intptr_t>(this));
}

void CUG::RefreshListPlugs()
{
    // Brings automatic lists up to date after a plug has gone. The size is read on each round, as
    // the notifications sent here may reach code that alters the plugs.
    for (size_t i = 0; i < m_plugs.size(); ++i)
    {
        IPlug* plug = m_plugs[i];
        if (!plug->HasAutoEnumList())
        {
            continue;
        }
        // A GUI plug that holds its own value gets the list written straight into it; any other
        // needs a wire, over which the change is announced upstream.
        if (plug->IsGuiPlug() && plug->OwnsValueOnOutput())
        {
            SetGuiValueEnumList(plug->GetGuiValue(), plug->GetEffectiveList());
        }
        else if (plug->GetWireCount() > 0)
        {
            plug->NotifyUpstream(plug, kNotifyAutoEnumList);
        }
    }
}

void CUG::BindPlugToParameter(IPlug* plug)
{
    if (IPatchManager* manager = GetPatchManager())
    {
        manager->MapSdk2PinToParameter(plug);
    }
}

void CUG::OnNotify(IPlug* receiving, IPlug* other, int32_t code)
{
    // Returns even if there is no parameter pin or patch manager, so this code never reaches the
    // lost-wire test below.
    if (code == kNotifyAutoEnumList && receiving && other && receiving->IsAutoConfigureParameter())
    {
        // The module's parameter follows the list of what the plug is wired to.
        const auto parameterPlug =
            std::find_if(m_plugs.begin(), m_plugs.end(), [](IPlug* p) { return p->IsParameterPin(); });
        IPatchManager* manager = GetPatchManager();
        if (parameterPlug != m_plugs.end() && manager)
        {
            manager->SetParameterEnumList(this, (*parameterPlug)->GetParameterId(),
                                          other->GetEffectiveList());
        }
        return;
    }
    if (code == kNotifyGuiPlugLostWire && receiving && receiving->IsGuiPlug())
    {
        receiving->DetachGui();
    }
}

// Disabled by an unavailable type, by the module's own flag or by any enclosing container: the
// last call climbs the parents until one says yes or none is left.
bool CUG::IsDisabled() const
{
    if (m_moduleType && !m_moduleType->IsAvailable())
    {
        return true;
    }
    if (m_disabled)
    {
        return true;
    }
    return m_parent && m_parent->IsDisabled();
}

std::wstring CUG::GetHostedPinName(IPlug* plug)
{
    return plug->GetDirection() == 1 ? L"Output" : L"Input";
}

void CUG::Delete()
{
    size_t count = m_plugs.size();
    // Works from the back and starts over when deleting wires changes the number of plugs. With
    // five plugs, if handling index 3 removes one, the count becomes 4, i is set to 4 and the next
    // round takes index 3.
    for (size_t i = count; i-- > 0;)
    {
        if (i < m_plugs.size())
        {
            m_plugs[i]->DeleteAllWires();
        }
        if (m_plugs.size() != count)
        {
            count = m_plugs.size();
            i = count;
        }
    }
    // Sent after the wires are gone but before the base class deletes the module, while watchers
    // can still use it.
    NotifyAndDetachAll(kNotifyDestroyed);
    CDocOb::Delete();
}

int32_t CUG::GetPlugIndex(const IPlug* plug) const
{
    const auto it = std::find(m_plugs.begin(), m_plugs.end(), plug);
    return it == m_plugs.end() ? -1 : int32_t(it - m_plugs.begin());
}

// Returns the first match in list order, comparing the whole name with case; null if there is
// none.
IPlug* CUG::FindPlugByName(const std::wstring& name) const
{
    for (IPlug* plug : m_plugs)
    {
        if (plug->GetName() == name)
        {
            return plug;
        }
    }
    return nullptr;
}

IPlug* CUG::FindPlugById(int32_t pinId) const
{
    for (IPlug* plug : m_plugs)
    {
        if (plug->GetPinId() == pinId)
        {
            return plug;
        }
    }
    return nullptr;
}

IPlug* CUG::FindPlug(int32_t direction, int32_t datatype, int32_t n) const
{
    for (IPlug* plug : m_plugs)
    {
        // The counter drops only when direction and datatype both match, so n numbers the matches
        // from zero: n = 1 gives the second one. Spare duplicates are counted too.
        if (plug->GetDirection() == direction && plug->GetDatatype() == datatype && n-- == 0)
        {
            return plug;
        }
    }
    return nullptr;
}

int32_t CUG::GetDspPinIndex(const IPlug* target) const
{
    int32_t index = 0;
    for (IPlug* plug : m_plugs)
    {
        // DSP numbering skips spare duplicates and GUI pins, except mirrored GUI pins. For a GUI
        // pin, a DSP pin, a spare and another DSP pin the results are -1, 0, -1 and 1.
        const bool listed = !plug->IsSpareDuplicate() && (!plug->IsGuiPlug() || plug->IsDspMirroredGuiPin());
        if (plug == target)
        {
            return listed ? index : -1;
        }
        if (listed)
        {
            ++index;
        }
    }
    return -1;
}

IPlug* CUG::FindLastIoPlug() const
{
    for (auto it = m_plugs.rbegin(); it != m_plugs.rend(); ++it)
    {
        // The last spare in the list decides alone: if it is not a boundary plug the result is
        // null, and earlier spares are not examined.
        if ((*it)->IsSpareDuplicate())
        {
            return (*it)->IsIoPlug() ? *it : nullptr;
        }
    }
    return nullptr;
}

int32_t CUG::CountAudioPlugs(int32_t direction) const
{
    int32_t count = 0;
    for (IPlug* plug : m_plugs)
    {
        // The spare test matters because a CPlugIO4 starts with datatype 5 and would otherwise be
        // counted before it has been wired.
        if (plug->GetDatatype() == 5 && plug->GetDirection() == direction && !plug->IsSpareDuplicate())
        {
            ++count;
        }
    }
    return count;
}

IPlug* CUG::FindMidiInputPlug() const
{
    for (IPlug* plug : m_plugs)
    {
        if (plug->GetDatatype() == 2 && plug->GetDirection() == 0 && !plug->IsSpareDuplicate())
        {
            return plug;
        }
    }
    return nullptr;
}

IPlug* CUG::FindMidiOutputPlug() const
{
    for (IPlug* plug : m_plugs)
    {
        if (plug->GetDatatype() == 2 && plug->GetDirection() == 1 && !plug->IsSpareDuplicate())
        {
            return plug;
        }
    }
    return nullptr;
}

std::wstring CUG::GetFullPath() const
{
    std::wstring path;
    for (const CContainer* c = m_parent; c; c = c->GetParent())
    {
        // Each ancestor goes in front, since the walk runs from the inside out: Osc in Voice in
        // Main gives "/Main/Voice/Osc", and a module without a parent just "/Osc".
        path = L"/" + c->GetTitle() + path;
    }
    return path + L"/" + GetTitle();
}

void CUG::UpdateDspStatusText()
{
    if (m_dspObject == nullptr)
    {
        return;
    }
    // Sends a temporary label to the watchers without changing the title. A polyphonic object
    // without the asterisk flag, with sort order 12, voice 3 and title Osc, reads "+12v3 Osc"; a
    // negative sort order shows as "?".
    std::wstring text;
    if ((m_dspObject->flags & ug_base::kFlagPolyphonic) != 0)
    {
        text += (m_dspObject->flags & ug_base::kFlagAsterisk) != 0 ? L"*" : L"+";
    }
    text += m_dspObject->sortOrder < 0 ? std::wstring(L"?") : IntToWString(m_dspObject->sortOrder);
    if (m_dspObject->voiceId >= 0)
    {
        text += L"v" + IntToWString(m_dspObject->voiceId) + L" ";
    }
    text += GetTitle();
    NotifyAll(kNotifyText, reinterpret_cast<intptr_t>(&text));
}

void CUG::SendNotify(int32_t a, int32_t b)
{
    IKvDocument* document = GetDocument();
    if (document && document->GetHost() && document->GetHost()->IsDspRunning())
    {
        std::vector<uint8_t> payload(8);
        for (int i = 0; i < 4; ++i)
        {
            // Both numbers are written low byte first whatever the machine's own order, a in bytes
            // 0 to 3 and b in 4 to 7; a = 258 becomes 2, 1, 0, 0.
            payload[size_t(i)] = uint8_t(uint32_t(a) >> (8 * i));
            payload[size_t(4 + i)] = uint8_t(uint32_t(b) >> (8 * i));
        }
        document->GetHost()->SendToDsp(Handle(), MakeFourCC('n', 'o', 't', 'i'), payload);
    }
}

namespace
{
bool TakesGuiPin(IPlug* plug)
{
    // The view finds pins by id, so a plug with a negative id cannot have one; spares and boundary
    // plugs are left out as well.
    return plug->IsGuiPlug() && !plug->IsSpareDuplicate() && !plug->IsIoPlug() && plug->GetPinId() >= 0;
}
} // namespace

PanelBinderSource& PanelBinders()
{
    // One shared slot, empty at first, returned by reference so that a caller can fill it.
    static PanelBinderSource source = nullptr;
    return source;
}

// Works in two passes: all missing pins are inserted first, and only then are values bound or set,
// so a pin that receives a value already has its siblings in the view.
void CUG::CreateGuiPins(HasGuiPins* view, IGuiPinBinder* binder)
{
    if (view == nullptr)
    {
        return;
    }
    for (IPlug* plug : m_plugs)
    {
        const int32_t id = plug->GetPinId();
        // A pin the view already has is not made again, but the second pass still binds it or
        // gives it its default.
        if (!TakesGuiPin(plug) || view->FindPin(id) != nullptr)
        {
            continue;
        }
        ClassFactory* factory = CreatePinForDatatype(plug->GetDatatype());
        if (factory == nullptr)
        {
            continue;
        }
        IGuiPin* pin = factory->Create(plug->GetDirection(), plug->IsPolyphonic());
        view->InsertPin(id, pin, true);
        if (auto* owned = dynamic_cast<GuiPin*>(pin))
        {
            owned->AddDelegate(new GuiPinUpdateDelegate_C(view, id));
        }
    }
    for (IPlug* plug : m_plugs)
    {
        IGuiPin* pin = TakesGuiPin(plug) ? view->FindPin(plug->GetPinId()) : nullptr;
        // True from the binder means it has taken the pin over, so the default text must not be
        // written on top.
        if (pin == nullptr || (binder != nullptr && binder->BindPlugPin(this, plug, pin)))
        {
            continue;
        }
        // Only inputs take a default, and only when no enabled module feeds them; a wire from a
        // disabled module does not count.
        if (pin->GetDirection() == 0 && !plug->IsWiredToEnabledModule())
        {
            pin->SetValueFromText(plug->GetDefault());
        }
    }
}

void CUG::OnMessage(int32_t messageId, my_input_stream& stream)
{
    if (messageId == MakeFourCC('r', 'e', 'f', 'r'))
    {
        Refresh();
    }
    else if (messageId == MakeFourCC('p', 'a', 't', '2'))
    {
        int32_t program = 0;
        stream.Read(&program, sizeof(program));
        if (IPatchManager* manager = GetPatchManager())
        {
            manager->SetProgramFromAudio(program);
        }
    }
}

namespace
{
// Field 0, voice 0, current program of a host-control parameter as an int32; fallback when absent.
int32_t HostControlValue(const CUG* module, int32_t hostControlId, int32_t fallback)
{
    IPatchManager* manager = module->GetPatchManager();
    int32_t value = fallback;
    // The value is used only if the manager reports success, so whatever a failed read left in it
    // is discarded.
    if (manager == nullptr || !manager->ReadHostControlValue(hostControlId, const_cast<CUG*>(module), value))
    {
        return fallback;
    }
    return value;
}

// The module, then each ancestor in turn: the first that has the control answers.
int32_t InheritedHostControlValue(const CUG* module, int32_t hostControlId, int32_t fallback)
{
    // The fallback cannot mark absence, as it may also be a real setting: with fallback 6, a
    // stored 6 in this module must stop the climb.
    constexpr int32_t kAbsent = INT32_MIN;
    for (const CUG* m = module; m; m = m->GetParent())
    {
        const int32_t value = HostControlValue(m, hostControlId, kAbsent);
        if (value != kAbsent)
        {
            return value;
        }
    }
    return fallback;
}
} // namespace

int32_t CUG::GetOversamplingRate() const
{
    // The two oversampling settings are read from this module alone, while the voice settings
    // below are inherited from the nearest ancestor that has them.
    return HostControlValue(this, HC_OVERSAMPLING_RATE, 0);
}

int32_t CUG::GetOversamplingFilter() const
{
    return HostControlValue(this, HC_OVERSAMPLING_FILTER, 4);
}

int32_t CUG::GetVoiceAllocationMode() const
{
    return InheritedHostControlValue(this, HC_VOICE_ALLOCATION_MODE, 768);
}

int32_t CUG::GetPolyphony() const
{
    return InheritedHostControlValue(this, HC_POLYPHONY, 6);
}

int32_t CUG::GetReserveVoices() const
{
    return InheritedHostControlValue(this, HC_RESERVE_VOICES, 3);
}

// ------------------------------------------------------------------------------------ editing

void CUG::ResortPlugs()
{
    std::vector<IPlug*> plugs;
    // Starting again from an empty list lets AddPlugSorted rebuild the order under the current
    // flags and ids; watchers hear once, at the end, instead of once per plug.
    plugs.swap(m_plugs);
    for (IPlug* plug : plugs)
    {
        AddPlugSorted(plug);
    }
    NotifyAll(kNotifyPlugsChanged, reinterpret_cast<intptr_t>(this));
}

void CUG::SyncTitleFromPin()
{
    const std::wstring title = m_titlePin.GetValue();
    // SetTitle marks the document as modified, so it is called only for a real change. The
    // parameters are renamed below in either case.
    if (title != m_title.GetValue())
    {
        SetTitle(title);
    }
    IPatchManager* manager = GetPatchManager();
    if (manager == nullptr)
    {
        return;
    }
    ParameterConfiguration named;
    named.name = title;
    std::vector<int32_t> ids;
    if (m_moduleType)
    {
        for (const auto& entry : m_moduleType->Parameters())
        {
            ids.push_back(entry.first);
        }
    }
    // Parameters a plug made for itself (a duplicated parameter pin's) are the module's too.
    for (IPlug* plug : m_plugs)
    {
        // The id is read only from parameter pins; -1 stands for the rest, and the search keeps an
        // id already taken from the type from being configured twice.
        const int32_t id = plug->IsParameterPin() ? plug->GetParameterId() : -1;
        if (id >= 0 && std::find(ids.begin(), ids.end(), id) == ids.end())
        {
            ids.push_back(id);
        }
    }
    for (const int32_t id : ids)
    {
        manager->ConfigureParameter(this, id, named);
    }
}

void CUG::ConfigureParameterFromPlug(IPlug* plug)
{
    IPatchManager* manager = GetPatchManager();
    if (plug == nullptr || manager == nullptr)
    {
        return;
    }
    // A plug of this module that is a parameter pin configures its own parameter. Any other,
    // including one of another module, supplies the settings for the first parameter pin found
    // here.
    IPlug* bound = plug;
    if (plug->GetOwner() != this || !plug->IsParameterPin())
    {
        const auto first =
            std::find_if(m_plugs.begin(), m_plugs.end(), [](IPlug* p) { return p->IsParameterPin(); });
        bound = first != m_plugs.end() ? *first : nullptr;
    }
    const int32_t id = bound != nullptr ? bound->GetParameterId() : -1;
    if (id < 0)
    {
        return;
    }
    ParameterConfiguration configuration;
    configuration.name = plug->GetName();
    configuration.defaultText = plug->GetDefault();
    switch (plug->GetDatatype())
    {
        case DT_ENUM:
            // An empty list is left out of the configuration instead of being passed on as a list
            // with no entries.
            if (std::wstring list = plug->GetEffectiveList(); !list.empty())
            {
                configuration.enumList = std::move(list);
            }
            break;
        case DT_FLOAT:
        case DT_INT:
        {
            // The pin's four numbers: maximum, minimum, then the display's.
            const PinRangeNumbers numbers = plug->GetRangeNumbers();
            // The pair is minimum then maximum, the reverse of the pin's order: a pin with a = 10
            // and b = 0 gives (0, 10).
            configuration.range = std::make_pair(numbers.b, numbers.a);
            break;
        }
        default:
            break;
    }
    manager->ConfigureParameter(this, id, configuration);
}

int32_t CUG::GetParameterPlugIndex(const IPlug* plug) const
{
    int32_t index = 0;
    for (IPlug* p : m_plugs)
    {
        // Only GUI parameter pins are numbered, so the result differs from the plug's place in the
        // list; any other plug gives -1.
        if (!p->IsGuiPlug() || !p->IsParameterPin())
        {
            continue;
        }
        if (p == plug)
        {
            return index;
        }
        ++index;
    }
    return -1;
}
