/*
 * Implements module plugs: what describes them, which wires they hold, and how queries and
 * notifications travel along those wires. A plug answers most questions by passing itself to the
 * head of a decorator chain, sorted by priority, that ends in a base description. Wiring a spare
 * plug uses it up and creates the next spare, while losing the last wire can remove a surplus one.
 * Container plugs come in partner pairs, one on each side of a container's boundary, and walks
 * cross from one to the other. The walks are recursive and follow user-made wiring, so they carry
 * a depth guard that ends them in a loop.
 */
#include "document/CPlug4.h"

#include "catalogue/InterfaceObject.h"
#include "catalogue/Module_Info.h"
#include "core/FileVersion.h"
#include "core/HostControls.h"
#include "document/CContainer.h"
#include "document/CLine2.h"
#include "document/CUG.h"
#include "document/IPatchManager.h"
#include "document/PlugDescriptionDecorator.h"
#include "document/ProjectLoadError.h"
#include "document/it_doc_ob.h"
#include "engine/ug_base.h"
#include "platform/mfc/CArchive.h"
#include "platform/mfc/CObList.h"

#include <algorithm>
#include <string>

namespace
{
// Marks the decorators of a chain that arrives complete, from the constructor or an archive;
// AddDecorator marks later ones itself. Links of another class are passed over.
void AdoptChain(IPlugDescriptionDecorator* head)
{
    for (IPlugDescriptionDecorator* d = head; d; d = d->GetInner())
    {
        if (auto* decorator = dynamic_cast<PlugDescriptionDecorator*>(d))
        {
            decorator->SetAdopted(true);
        }
    }
}

// Whether the plug holds its own value: an input without kPinFlagValueOnOutput, or an output with it.
bool OwnsValue(IPlug* plug)
{
    // An input compares false with false and an output with the flag true with true. An input with
    // the flag, or an output without it, gets its value from the other end of a wire.
    return plug->OwnsValueOnOutput() == (plug->GetDirection() == kPinOutput);
}
} // namespace

CPlug4::CPlug4(CUG* owner, IPlugDescriptionDecorator* chainHead) : m_owner(owner), m_chain(chainHead)
{
    AdoptChain(m_chain);
}

// Wires go first and the chain last, because deleting wires and notifying listeners can still ask
// the plug questions that the chain answers.
CPlug4::~CPlug4()
{
    DeleteAllWires();
    NotifyAndDetachAll(kNotifyDestroyed);
    if (m_chain)
    {
        IPlugDescriptionDecorator* chain = m_chain;
        // Cleared before the release, so a call back into this plug meets the null checks instead
        // of a chain being taken apart.
        m_chain = nullptr;
        chain->ReleaseChain(this);
    }
}

// Reads the description and then the wires. Wires are just recorded here: AddWire would notify the
// owner and create spare plugs while the project is half read.
void CPlug4::Serialize(CArchive& ar)
{
    ThrowIfStoring(ar);
    m_chain = ReadDescriptionReference(ar);
    AdoptChain(m_chain);
    auto takeWire = [this](CObject* object)
    {
        // An empty entry in the stored list is skipped and is no error.
        if (object == nullptr)
        {
            return;
        }
        auto* wire = dynamic_cast<CLine2*>(object);
        if (wire == nullptr)
        {
            throw ProjectLoadError(L"The project is damaged: a plug's wire list holds something that is not "
                                   L"a wire.");
        }
        // The wire also records that this plug lists it, so the two can be checked against each
        // other once both ends are known.
        wire->NoteListedBy(this);
        ListWireWhileLoading(wire);
    };
    // From file version 119080 the wires follow a plain count; older projects store them as an
    // object list.
    if (GetFileVersion() >= 119080)
    {
        int32_t count = 0;
        ar >> count;
        if (count < 0)
        {
            throw ProjectLoadError(L"The project is damaged: a plug stores a negative number of wires.");
        }
        for (int32_t i = 0; i < count; ++i)
        {
            takeWire(ar.ReadObject(RUNTIME_CLASS(CLine2)));
        }
    }
    else
    {
        CObList wires;
        LoadObList(ar, wires, RUNTIME_CLASS(CLine2));
        for (CObject* object : wires)
        {
            takeWire(object);
        }
    }
}

// This and the following queries go to the outermost decorator, with the plug as argument so that
// it can answer for this plug in particular. Without a chain they give a neutral answer: false, an
// empty text or a null pointer.
bool CPlug4::CanEditValue()
{
    return m_chain ? m_chain->CanEditValue(this) : false;
}

bool CPlug4::RenamesFromConnection()
{
    return m_chain ? m_chain->RenamesFromConnection(this) : false;
}

bool CPlug4::AcceptsAnotherWire()
{
    return m_chain ? m_chain->AcceptsAnotherWire(this) : false;
}

bool CPlug4::IsSurplusDuplicate()
{
    return m_chain ? m_chain->IsSurplusDuplicate(this) : false;
}

bool CPlug4::UsesDefaultValue()
{
    return m_chain ? m_chain->UsesDefaultValue(this) : false;
}

bool CPlug4::IgnoresProgramChange()
{
    return m_chain ? m_chain->IgnoresProgramChange(this) : false;
}

bool CPlug4::IsVisible()
{
    return m_chain ? m_chain->IsVisible(this) : false;
}

bool CPlug4::IsFilename()
{
    return m_chain ? m_chain->IsFilename(this) : false;
}

bool CPlug4::IsSpareDuplicate()
{
    return m_chain ? m_chain->IsSpareDuplicate(this) : false;
}

bool CPlug4::IsOutsidePinList()
{
    return m_chain ? m_chain->IsOutsidePinList(this) : false;
}

bool CPlug4::HasAutoRename()
{
    return m_chain ? m_chain->HasAutoRename(this) : false;
}

bool CPlug4::IsParameterPin()
{
    return m_chain ? m_chain->IsParameterPin(this) : false;
}

bool CPlug4::IsHostConnected()
{
    return m_chain ? m_chain->IsHostConnected(this) : false;
}

bool CPlug4::IsPolyphonic()
{
    return m_chain ? m_chain->IsPolyphonic(this) : false;
}

bool CPlug4::IsPolyphonicGate()
{
    return m_chain ? m_chain->IsPolyphonicGate(this) : false;
}

bool CPlug4::HasFlag4000000()
{
    return m_chain ? m_chain->HasFlag4000000(this) : false;
}

// -1 stands for "none" here and in the other id queries, since 0 is a usable id.
int32_t CPlug4::GetParameterId()
{
    return m_chain ? m_chain->GetParameterId(this) : -1;
}

int32_t CPlug4::GetParameterField()
{
    return m_chain ? m_chain->GetParameterField(this) : -1;
}

int32_t CPlug4::GetHostControlId()
{
    return m_chain ? m_chain->GetHostControlId(this) : -1;
}

bool CPlug4::IsGuiPlug()
{
    return m_chain ? m_chain->IsGuiPlug(this) : false;
}

bool CPlug4::OwnsValueOnOutput()
{
    return m_chain ? m_chain->OwnsValueOnOutput(this) : false;
}

bool CPlug4::IsDspMirroredGuiPin()
{
    return m_chain ? m_chain->IsDspMirroredGuiPin(this) : false;
}

bool CPlug4::IsMinimised()
{
    return m_chain ? m_chain->IsMinimised(this) : false;
}

bool CPlug4::IsAutoConfigureParameter()
{
    return m_chain ? m_chain->IsAutoConfigureParameter(this) : false;
}

bool CPlug4::IsIoPlug()
{
    return m_chain ? m_chain->IsIoPlug(this) : false;
}

bool CPlug4::IsPartnerUnused()
{
    return m_chain ? m_chain->IsPartnerUnused(this) : false;
}

bool CPlug4::HasFlag20()
{
    return m_chain ? m_chain->HasFlag20(this) : false;
}

bool CPlug4::HasFlag8000000()
{
    return m_chain ? m_chain->HasFlag8000000(this) : false;
}

bool CPlug4::IsAutoDuplicate()
{
    return m_chain ? m_chain->IsAutoDuplicate(this) : false;
}

bool CPlug4::LacksFlag4000()
{
    return m_chain ? m_chain->LacksFlag4000(this) : false;
}

bool CPlug4::IsPrivate()
{
    return m_chain ? m_chain->IsPrivate(this) : false;
}

bool CPlug4::HasAutoEnumList()
{
    return m_chain ? m_chain->HasAutoEnumList(this) : false;
}

std::wstring CPlug4::GetValueText()
{
    return m_chain ? m_chain->GetValueText(this) : std::wstring();
}

std::wstring CPlug4::GetName()
{
    return m_chain ? m_chain->GetName(this) : std::wstring();
}

int32_t CPlug4::GetDatatype()
{
    return m_chain ? m_chain->GetDatatype(this) : 0;
}

std::wstring CPlug4::GetHelpText()
{
    return m_chain ? m_chain->GetHelpText(this) : std::wstring();
}

std::wstring CPlug4::GetFileExtension()
{
    return m_chain ? m_chain->GetFileExtension(this) : std::wstring();
}

std::wstring CPlug4::GetDefault()
{
    return m_chain ? m_chain->GetDefault(this) : std::wstring();
}

// Without a chain the plug counts as an input, direction 0.
int32_t CPlug4::GetDirection()
{
    return m_chain ? m_chain->GetDirection(this) : 0;
}

UPlug* CPlug4::GetDspPlug()
{
    return m_chain ? m_chain->GetDspPlug(this) : nullptr;
}

std::wstring CPlug4::GetNotes()
{
    return m_chain ? m_chain->GetNotes(this) : std::wstring();
}

PinRangeNumbers CPlug4::GetRangeNumbers()
{
    return m_chain ? m_chain->GetRangeNumbers(this) : PinRangeNumbers();
}

std::wstring CPlug4::GetUnits()
{
    return m_chain ? m_chain->GetUnits(this) : std::wstring();
}

int32_t CPlug4::GetPinId()
{
    return m_chain ? m_chain->GetPinId(this) : -1;
}

void CPlug4::SetPinId(int32_t id)
{
    if (m_chain)
    {
        m_chain->SetPinId(this, id);
    }
}

generic_feature* CPlug4::GetGuiValue()
{
    return m_chain ? m_chain->GetGuiValue(this) : nullptr;
}

generic_control* CPlug4::GetGuiPin()
{
    return m_chain ? m_chain->GetGuiPin(this) : nullptr;
}

// Follows the chain to its innermost link, the one RemoveDecorator refuses to remove.
IPlugDescriptionDecorator* CPlug4::GetBaseDescription() const
{
    IPlugDescriptionDecorator* d = m_chain;
    while (d && d->GetInner())
    {
        d = d->GetInner();
    }
    return d;
}

// Finds the plug's counterpart in the owner's audio object. The result is null while no such
// object exists, or when the owner's index lies outside its pin list.
UPlug* CPlug4::GetOwnerDspPin()
{
    ug_base* dsp = m_owner != nullptr ? m_owner->GetDspObject() : nullptr;
    if (dsp == nullptr)
    {
        return nullptr;
    }
    const int32_t index = m_owner->GetDspPinIndex(this);
    return index >= 0 && static_cast<size_t>(index) < dsp->pins.size() ? dsp->pins[static_cast<size_t>(index)]
                                                                       : nullptr;
}

bool CPlug4::OwnerHidesUnwiredPins() const
{
    auto* container = dynamic_cast<CContainer*>(m_owner);
    return container != nullptr && container->GetHideUnwiredPins();
}

// Gives this plug a default of its own in a new decorator. The text goes straight to the
// decorator, so the direction test in CPlug4::SetDefault does not apply.
void CPlug4::KeepOwnDefault(const std::wstring& text, bool quietly)
{
    auto* decorator = new Plug_decorator_default();
    AddDecorator(decorator);
    if (quietly)
    {
        decorator->SetDefaultQuietly(this, text);
    }
    else
    {
        decorator->SetDefault(this, text);
    }
}

void CPlug4::KeepOwnName(const std::wstring& text)
{
    auto* decorator = new Plug_decorator_namable();
    AddDecorator(decorator);
    decorator->SetName(this, text);
}

void CPlug4::KeepOwnPinId(int32_t id)
{
    AddDecorator(new Plug_decorator_autoduplicate(id));
}

bool CPlug4::IsConnectedTo(IPlug* other) const
{
    return std::any_of(m_wires.begin(), m_wires.end(),
                       [other](CLine2* w) { return w->GetFrom() == other || w->GetTo() == other; });
}

IPlug* CPlug4::GetFirstPeer() const
{
    // With several wires, the first in the list decides; walks that use this follow a single path.
    return m_wires.empty() ? nullptr : m_wires.front()->OtherEnd(this);
}

bool CPlug4::IsWiredToEnabledModule() const
{
    for (CLine2* wire : m_wires)
    {
        IPlug* other = wire->OtherEnd(this);
        if (other && other->GetOwner() && !other->GetOwner()->IsDisabled())
        {
            return true;
        }
    }
    return false;
}

// An owner of its value answers from its description; another plug passes the question to its
// first peer, and an unwired one returns an empty text.
std::wstring CPlug4::GetEffectiveList()
{
    WalkDepthGuard guard;
    if (guard.TooDeep())
    {
        return {};
    }
    // An input whose list comes from its connection ("{AUTO}") has no list of its own to offer.
    if (OwnsValue(this) && !(GetDirection() == 0 && HasAutoEnumList()))
    {
        const std::wstring raw = m_chain ? m_chain->GetEffectiveListRaw(this) : std::wstring();
        // For datatype 0 the owner module gets the raw text and may turn it into a different one.
        if (GetDatatype() == 0 && m_owner)
        {
            return m_owner->DescribeConnections(this, raw);
        }
        return raw;
    }
    if (IPlug* peer = GetFirstPeer())
    {
        return peer->GetEffectiveList();
    }
    return {};
}

void CPlug4::SetDefault(const std::wstring& text)
{
    // An ordinary output ignores a new default; GUI plugs and plugs with flag 20 accept one in
    // either direction.
    if (m_chain && (GetDirection() == 0 || IsGuiPlug() || HasFlag20()))
    {
        m_chain->SetDefault(this, text);
    }
}

void CPlug4::SetDefaultQuietly(const std::wstring& text)
{
    if (m_chain && (GetDirection() == 0 || IsGuiPlug() || HasFlag20()))
    {
        m_chain->SetDefaultQuietly(this, text);
    }
}

void CPlug4::SetName(const std::wstring& text)
{
    if (m_chain)
    {
        m_chain->SetName(this, text);
    }
}

// Does the work of a new wire in a fixed order: record it, tell the owner, replace a used spare,
// announce list changes, and tell the chain last.
void CPlug4::AddWireCommon(CLine2* wire)
{
    // Asked before the wire is listed, because a plug with a wire may no longer count as spare.
    const bool wasSpare = IsSpareDuplicate();
    m_wires.push_back(wire);
    if (m_owner)
    {
        m_owner->OnPlugWireAdded(this, wire);
    }
    // On its first wire, such a plug takes over the default of the wire's destination; later wires
    // leave it alone.
    if (HasFlag20() && m_wires.size() == 1 && wire->GetTo())
    {
        SetDefault(wire->GetTo()->GetDefault());
    }
    if (wasSpare && m_owner)
    {
        if (HasAutoRename())
        {
            if (IPlug* other = wire->OtherEnd(this))
            {
                SetName(other->GetName());
            }
        }
        if (IPlug* spare = CreateDuplicate())
        {
            // Added to the owner before Initialise, which reaches the patch manager through the
            // plug's owner.
            m_owner->AddPlug(spare);
            spare->Initialise(false);
        }
    }
    // A new connection can change which list of choices applies, so the modules at the far ends
    // are told.
    if (GetDatatype() == 0)
    {
        if (!IsGuiPlug())
        {
            NotifyUpstream(this, kNotifyAutoEnumList);
        }
        if (OwnsValueOnOutput())
        {
            NotifyDownstream(this, kNotifyAutoEnumList);
        }
    }
    if (m_chain)
    {
        m_chain->OnWireAdded(this, wire);
    }
}

void CPlug4::AddWire(CLine2* wire)
{
    AddWireCommon(wire);
}

void CPlug4::DetachGui()
{
    if (m_chain)
    {
        m_chain->DetachGui(this);
    }
}

// Sets up the chain, then makes sure that a host-connected plug has its parameter in the patch
// manager.
void CPlug4::Initialise(bool loaded)
{
    if (m_chain)
    {
        m_chain->Initialise(this, loaded);
    }
    if (m_owner && IsHostConnected())
    {
        int32_t id = GetHostControlId();
        // A description without a host control id falls back to the plug's name; if that gives no
        // id either, no parameter is requested.
        if (id == -1)
        {
            id = HostControlIdFromName(GetName());
        }
        IPatchManager* manager = m_owner->GetPatchManager();
        if (manager && id >= 0)
        {
            manager->FindOrCreateHostControlParameter(id, true, m_owner->GetParent());
        }
    }
}

void CPlug4::RemoveWire(CLine2* wire)
{
    // Nothing asks the description chain while a tree is torn down: after a failed load it may already
    // point at a description the archive discarded.
    if (!DocumentTeardown::Active() && wire->GetTo() == this && IsGuiPlug())
    {
        NotifyDownstream(this, kNotifyGuiPlugLostWire);
    }
    // The notification above goes out first, so its listeners still find the wire in this plug's
    // list.
    ForgetWire(wire);
}

void CPlug4::ListWireWhileLoading(CLine2* wire)
{
    // A wire listed twice in a project is kept once; otherwise removal and the wire count would
    // disagree.
    if (std::find(m_wires.begin(), m_wires.end(), wire) == m_wires.end())
    {
        m_wires.push_back(wire);
    }
}

void CPlug4::ForgetWire(CLine2* wire)
{
    m_wires.erase(std::remove(m_wires.begin(), m_wires.end(), wire), m_wires.end());
}

// Lets the owner react, then removes the plug if it is a duplicate nobody needs. During teardown
// neither happens.
void CPlug4::OnWireRemoved()
{
    if (DocumentTeardown::Active() || m_owner == nullptr)
    {
        return;
    }
    m_owner->OnPlugWireRemoved(this);
    if (IsSurplusDuplicate())
    {
        // Owner and parent are copied first because RemovePlug may destroy this plug; no member is
        // touched after it.
        CUG* owner = m_owner;
        CContainer* parent = owner->GetParent();
        owner->RemovePlug(this);
        if (parent)
        {
            parent->NotifyAll(kNotifyChildPlugsChanged, reinterpret_cast<intptr_t>(owner));
        }
    }
}

// Deletes from the back until the list is empty. Deleting a wire is expected to take it out of
// this list.
void CPlug4::DeleteAllWires()
{
    while (!m_wires.empty())
    {
        const size_t before = m_wires.size();
        CLine2* wire = m_wires.back();
        if (wire->IsBeingRead())
        {
            // The archive is still inside this wire's record and deletes it itself when that fails;
            // by then this plug is gone.
            wire->ForgetListedBy(this);
            m_wires.pop_back();
            continue;
        }
        wire->Delete();
        // If the wire is still at the back, it is dropped by hand; without this the loop would
        // delete the same wire again.
        if (m_wires.size() == before && !m_wires.empty() && m_wires.back() == wire)
        {
            m_wires.pop_back();
        }
    }
}

void CPlug4::NotifyWires(int32_t code, intptr_t data)
{
    // Works on a copy, since a listener may add or remove wires and invalidate iterators into
    // m_wires.
    const std::vector<CLine2*> wires = m_wires;
    for (CLine2* wire : wires)
    {
        wire->NotifyAll(code, data);
    }
}

// Walks against the signal flow until it meets outputs, whose owners receive the message. Sent
// from an input wired to output A, it makes A's owner get OnNotify with A, the original source and
// the code.
void CPlug4::NotifyUpstream(IPlug* source, int32_t code)
{
    WalkDepthGuard guard;
    if (guard.TooDeep())
    {
        return;
    }
    if (GetDirection() == 1)
    {
        if (m_owner)
        {
            m_owner->OnNotify(this, source, code);
        }
        return;
    }
    const std::vector<CLine2*> wires = m_wires;
    for (CLine2* wire : wires)
    {
        // Takes just the wires that lead into this plug; a wire whose source is unknown is
        // skipped.
        if (wire->GetTo() == this && wire->GetFrom())
        {
            wire->GetFrom()->NotifyUpstream(source, code);
        }
    }
}

// The mirror of NotifyUpstream: outputs pass the message along their wires, and an input delivers
// it to its owner.
void CPlug4::NotifyDownstream(IPlug* source, int32_t code)
{
    WalkDepthGuard guard;
    if (guard.TooDeep())
    {
        return;
    }
    if (GetDirection() == 0)
    {
        if (m_owner)
        {
            m_owner->OnNotify(this, source, code);
        }
        return;
    }
    const std::vector<CLine2*> wires = m_wires;
    for (CLine2* wire : wires)
    {
        if (wire->GetFrom() == this && wire->GetTo())
        {
            wire->GetTo()->NotifyDownstream(source, code);
        }
    }
}

void CPlug4::OnConnectionsChanged()
{
    if (m_chain)
    {
        m_chain->OnConnectionsChanged(this);
    }
}

// Gives this plug a parameter separate from the one its description shares with its duplicates.
// The owner must not be null; CreateDuplicate checks that before calling.
void CPlug4::GiveDuplicatedParameterPinItsOwnParameter(InterfaceObject* description)
{
    Module_Info* type = m_owner->GetModuleType();
    const ParameterDescription* shared = type ? type->FindParameter(description->GetParameterId()) : nullptr;
    if (shared == nullptr)
    {
        return;
    }
    // Starting at -1 makes the first id 0 when no plug has a parameter; with ids 0, 1 and 2 in use
    // the new one is 3.
    int32_t highest = -1;
    for (IPlug* p : m_owner->GetPlugs())
    {
        highest = std::max(highest, p->GetParameterId());
    }
    // A copy by value, so the module type's shared description keeps its id.
    ParameterDescription copy = *shared;
    copy.id = highest + 1;
    for (IPlugDescriptionDecorator* d = m_chain; d; d = d->GetInner())
    {
        if (auto* sdk2 = dynamic_cast<Plug_decorator_sdk2*>(d))
        {
            // The first matching decorator takes the id, and the search stops there.
            sdk2->SetOwnParameterId(copy.id);
            break;
        }
    }
    if (IPatchManager* manager = m_owner->GetPatchManager())
    {
        manager->FindOrCreateParameter(m_owner, copy);
        // Binding comes last, when the plug already reports the new id and the parameter exists.
        m_owner->BindPlugToParameter(this);
    }
}

// Makes another plug from the same shared description, or returns null if there is none. The
// caller still has to add it to the owner and initialise it.
IPlug* CPlug4::CreateDuplicate()
{
    auto* base = dynamic_cast<SharedPinDescription*>(GetBaseDescription());
    if (base == nullptr || m_owner == nullptr || base->GetDescription() == nullptr)
    {
        return nullptr;
    }
    InterfaceObject* description = base->GetDescription();
    IPlug* plug = m_owner->CreatePlug(description);
    if ((description->GetFlags() & kPinFlagAutoDuplicate) == 0)
    {
        return plug;
    }
    Module_Info* type = m_owner->GetModuleType();
    if (type && type->GetSdkVersion() == 2 && m_owner->GetPlugCount() > 0)
    {
        plug->SetOwner(m_owner);
        // An SDK 2 module numbers its duplicates onward from the last plug: if that has pin id 6,
        // the new one gets 7.
        plug->SetPinId(m_owner->GetPlug(m_owner->GetPlugCount() - 1)->GetPinId() + 1);
    }
    else if ((description->GetFlags() & kPinFlagValueOnOutput) != 0 &&
             description->GetDirection() == kPinOutput && IsParameterPin())
    {
        // It is this plug, the one already in use, that gets the new parameter, not the fresh
        // duplicate.
        GiveDuplicatedParameterPinItsOwnParameter(description);
    }
    return plug;
}

// Inserts by ascending priority from the head. Into a chain of 10, 30 and 90, a decorator of 20
// goes between 10 and 30. The base description stays innermost as long as its priority is above
// that of the decorators.
void CPlug4::AddDecorator(IPlugDescriptionDecorator* decorator)
{
    if (auto* d = dynamic_cast<PlugDescriptionDecorator*>(decorator))
    {
        d->SetAdopted(true);
    }
    if (m_chain == nullptr || decorator->GetPriority() < m_chain->GetPriority())
    {
        decorator->SetInner(m_chain);
        m_chain = decorator;
        return;
    }
    IPlugDescriptionDecorator* at = m_chain;
    while (at->GetInner() && at->GetInner()->GetPriority() < decorator->GetPriority())
    {
        at = at->GetInner();
    }
    decorator->SetInner(at->GetInner());
    at->SetInner(decorator);
}

// Unlinks a decorator and deletes it, so the caller's pointer is dead afterwards. One that is not
// in this chain is left undeleted.
void CPlug4::RemoveDecorator(IPlugDescriptionDecorator* decorator)
{
    if (decorator == nullptr || decorator->GetInner() == nullptr)
    {
        return; // the base description stays
    }
    if (m_chain == decorator)
    {
        m_chain = decorator->GetInner();
    }
    else
    {
        IPlugDescriptionDecorator* at = m_chain;
        while (at && at->GetInner() != decorator)
        {
            at = at->GetInner();
        }
        if (at == nullptr)
        {
            return;
        }
        at->SetInner(decorator->GetInner());
    }
    // Cut off from the chain before deletion, so its destructor cannot reach the links that stay.
    decorator->SetInner(nullptr);
    delete decorator;
}

// Returns this plug if the direction fits, else asks along the first wire. Null means an unwired
// end or too deep a walk.
IPlug* CPlug4::FindByDirection(int32_t direction)
{
    WalkDepthGuard guard;
    if (guard.TooDeep())
    {
        return nullptr;
    }
    if (GetDirection() == direction)
    {
        return this;
    }
    IPlug* peer = GetFirstPeer();
    return peer ? peer->FindByDirection(direction) : nullptr;
}

// Points the shared base description at the matching pin of the owner's current module type. The
// result tells whether the plug ends up with a description it can use.
bool CPlug4::RebindBaseDescription()
{
    auto* base = dynamic_cast<SharedPinDescription*>(GetBaseDescription());
    if (base == nullptr)
    {
        return true; // a stand-alone description belongs to the plug
    }
    Module_Info* type = m_owner ? m_owner->GetModuleType() : nullptr;
    InterfaceObject* current = base->GetDescription();
    if (type == nullptr || current == nullptr)
    {
        return false;
    }
    InterfaceObject* found = nullptr;
    // A GUI plug whose value is not on the output looks among the GUI pins first.
    const bool guiCase = IsGuiPlug() && !OwnsValueOnOutput() && current->IsGuiPin();
    if (guiCase)
    {
        found = type->FindGuiPin(current->GetPinId());
    }
    if (found == nullptr)
    {
        // The fallback searches the DSP pins; in the GUI case it uses the plug's own pin id, since
        // the description's id was a GUI one.
        found = type->FindDspPin(guiCase ? GetPinId() : current->GetPinId());
    }
    if (found)
    {
        base->SetDescription(found);
        return true;
    }
    // With no match by id, the present description is still good if the type itself holds it.
    return type->HoldsPinDescription(current);
}

// Container IO plugs.

CPlugIO4::~CPlugIO4()
{
    // The back pointer is cleared only if it still names this plug, as the partner may have been
    // paired anew.
    if (m_partner && m_partner->m_partner == this)
    {
        m_partner->m_partner = nullptr;
    }
    m_partner = nullptr;
}

void CPlugIO4::Serialize(CArchive& ar)
{
    CPlug4::Serialize(ar);
    int16_t direction = 0;
    int16_t datatype = 0;
    ar >> direction >> datatype;
    // The graph build dissolves a container's boundary by direction; any other value never settles.
    if (direction != 0 && direction != 1)
    {
        throw ProjectLoadError(L"The project is damaged: a container plug stores the direction " +
                               std::to_wstring(direction) + L".");
    }
    // Stored before the partner is read: if the partner's record is read inside that call, it
    // compares its own direction with this one.
    m_direction = direction;
    m_datatype = datatype;
    CObject* object = ar.ReadObject(RUNTIME_CLASS(CPlugIO4));
    auto* partner = dynamic_cast<CPlugIO4*>(object);
    // A plug stored without a partner stays unpaired.
    if (partner == nullptr)
    {
        return;
    }
    // Partners always point at each other, one leading in and one out; a project that pairs plugs
    // otherwise is damaged (two inputs or two outputs would feed each other when the boundary dissolves).
    if (partner == this || (partner->m_partner && partner->m_partner != this) ||
        (m_partner && m_partner != partner) || partner->m_direction == m_direction)
    {
        throw ProjectLoadError(L"The project is damaged: container plugs are paired inconsistently.");
    }
    // The partner may have made this link already while it was being read; setting it again
    // changes nothing.
    m_partner = partner;
    partner->m_partner = this;
}

bool CPlugIO4::IsSurplusDuplicate()
{
    // A pair is surplus when neither side has a wire; one wire on either side keeps both plugs.
    return m_wires.empty() && (m_partner == nullptr || m_partner->GetWireCount() == 0);
}

// A container plug has no nature of its own, so it takes that of the first plug it leads to,
// looking on its own side and then on the partner's. With no destination it counts as an ordinary
// plug.
bool CPlugIO4::IsGuiPlug()
{
    WalkDepthGuard guard;
    if (guard.TooDeep())
    {
        return false;
    }
    it_plug_destinations own(this);
    own.First();
    if (!own.IsDone())
    {
        return own.Current()->IsGuiPlug();
    }
    if (m_partner)
    {
        it_plug_destinations other(m_partner);
        other.First();
        if (!other.IsDone())
        {
            return other.Current()->IsGuiPlug();
        }
    }
    return false;
}

bool CPlugIO4::IsPartnerUnused()
{
    // Wires that lead just to disabled modules do not count as use.
    return m_partner == nullptr || !m_partner->IsWiredToEnabledModule();
}

std::wstring CPlugIO4::GetFileExtension()
{
    // For a GUI connection the answer is sought at an output, otherwise at an input. The
    // comparison with this keeps the plug from calling itself again.
    IPlug* plug = FindByDirection(IsGuiPlug() ? 1 : 0);
    return plug && plug != this ? plug->GetFileExtension() : std::wstring();
}

std::wstring CPlugIO4::GetEffectiveList()
{
    IPlug* plug = FindByDirection(IsGuiPlug() ? 1 : 0);
    return plug && plug != this ? plug->GetEffectiveList() : std::wstring();
}

PinRangeNumbers CPlugIO4::GetRangeNumbers()
{
    // The range comes from the list text of the input this plug leads to; without such an input
    // the fixed numbers below apply.
    IPlug* plug = FindByDirection(0);
    if (plug && plug != this)
    {
        return ParseRangeNumbers(plug->GetEffectiveList());
    }
    return {10, 0, 10, 0};
}

generic_feature* CPlugIO4::GetGuiValue()
{
    if (!IsGuiPlug())
    {
        return nullptr;
    }
    IPlug* plug = FindByDirection(1);
    return plug && plug != this ? plug->GetGuiValue() : nullptr;
}

void CPlugIO4::SetName(const std::wstring& text)
{
    CPlug4::SetName(text);
    // The comparison ends the exchange: the partner's SetName calls back here, finds the name
    // already equal and stops.
    if (m_partner && m_partner->GetName() != text)
    {
        m_partner->SetName(text);
    }
}

// The first wire on a spare decides what the plug becomes: it pairs with the spare across the
// boundary, takes type, direction and name from the far plug, and then joins the wire as usual.
void CPlugIO4::AddWire(CLine2* wire)
{
    const bool wasSpare = IsSpareDuplicate();
    CPlugIO4* partner = nullptr;
    if (wasSpare && m_owner)
    {
        // Pair with the spare on the other side of the boundary: the container's when this plug sits on
        // its IO module, else the IO module's (made when missing).
        CUG* otherSide = nullptr;
        if ((m_owner->GetModuleFlags() & kModuleFlagIoMod) != 0)
        {
            otherSide = m_owner->GetParent();
        }
        else if (auto* container = dynamic_cast<CContainer*>(m_owner))
        {
            otherSide = container->FindOrCreateIoModule();
        }
        if (otherSide)
        {
            // The last IO plug on the other side is taken to be its spare.
            partner = dynamic_cast<CPlugIO4*>(otherSide->FindLastIoPlug());
        }
        IPlug* far = wire->OtherEnd(this);
        if (partner && partner != this && far)
        {
            // An earlier partner is released first; otherwise it would go on pointing at a plug
            // that belongs to another pair.
            if (m_partner && m_partner->m_partner == this)
            {
                m_partner->m_partner = nullptr;
            }
            m_partner = partner;
            partner->m_partner = this;
            m_datatype = partner->m_datatype = far->GetDatatype();
            // Wired to an output, this plug becomes an input (0) and its partner the output (1)
            // that carries the signal on. Wired to an input, the roles swap and the partner takes
            // that input's default.
            if (far->GetDirection() == 1)
            {
                m_direction = 0;
                partner->m_direction = 1;
            }
            else
            {
                m_direction = 1;
                partner->m_direction = 0;
                partner->SetDefault(far->GetDefault());
            }
            SetName(far->GetName());
        }
        else
        {
            // Without a pairing, no new spare is made on the other side below.
            partner = nullptr;
        }
    }
    // Runs after the pairing, so that its notifications can cross the boundary with both
    // directions settled.
    AddWireCommon(wire);
    if (partner && partner->GetOwner())
    {
        // Both sides used up a spare: AddWireCommon deals with this side and this with the
        // partner's.
        if (IPlug* spare = partner->CreateDuplicate())
        {
            partner->GetOwner()->AddPlug(spare);
            spare->Initialise(false);
        }
        partner->SetName(GetName());
    }
}

void CPlugIO4::OnPlugRemoved()
{
    CPlugIO4* partner = m_partner;
    if (partner == nullptr)
    {
        return;
    }
    // Both links are cut before the partner is removed, so its own OnPlugRemoved finds no partner
    // and does not come back here.
    partner->m_partner = nullptr;
    m_partner = nullptr;
    if (CUG* owner = partner->GetOwner())
    {
        CContainer* parent = owner->GetParent();
        owner->RemovePlug(partner);
        if (parent)
        {
            parent->NotifyAll(kNotifyChildPlugsChanged, reinterpret_cast<intptr_t>(owner));
        }
    }
}

// An input-side plug follows its wires like an ordinary input; an output-side one hands the walk
// to its partner, which carries on beyond the boundary.
void CPlugIO4::NotifyUpstream(IPlug* source, int32_t code)
{
    if (m_direction == 0)
    {
        CPlug4::NotifyUpstream(source, code);
    }
    else if (m_partner)
    {
        WalkDepthGuard guard;
        if (!guard.TooDeep())
        {
            m_partner->NotifyUpstream(source, code);
        }
    }
}

// The same with directions swapped: direction 1 follows the wires, direction 0 crosses to the
// partner.
void CPlugIO4::NotifyDownstream(IPlug* source, int32_t code)
{
    if (m_direction == 1)
    {
        CPlug4::NotifyDownstream(source, code);
    }
    else if (m_partner)
    {
        WalkDepthGuard guard;
        if (!guard.TooDeep())
        {
            m_partner->NotifyDownstream(source, code);
        }
    }
}

// A container plug does not return itself, so the search ends at a real module's plug. Looking for
// 0 from a plug of direction 0 crosses to the partner, whose direction is 1, and that one goes on
// along its first wire.
IPlug* CPlugIO4::FindByDirection(int32_t direction)
{
    WalkDepthGuard guard;
    if (guard.TooDeep())
    {
        return nullptr;
    }
    if (direction == m_direction)
    {
        return m_partner ? m_partner->FindByDirection(direction) : nullptr;
    }
    IPlug* peer = GetFirstPeer();
    return peer ? peer->FindByDirection(direction) : nullptr;
}
