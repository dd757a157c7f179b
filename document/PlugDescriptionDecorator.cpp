/*
 * Answers questions about a plug by passing them along a chain of description objects: decorators
 * on the outside, each overriding a few answers and handing the rest to m_inner, and a description
 * with the base values at the end. The end often asks the plug again instead of using its own
 * fields, so that an outer layer still has its say. A setter that reaches the shared description
 * adds a decorator to that plug, because other plugs use the same description. Loading builds the
 * chain recursively from the archive; Initialise then runs along it to bind GUI values and apply
 * defaults.
 */
#include "document/PlugDescriptionDecorator.h"

#include "catalogue/InterfaceObject.h"
#include "catalogue/Module_Info.h"
#include "core/FileVersion.h"
#include "core/StringHelpers.h"
#include "core/TypedValue.h"
#include "document/CContainer.h"
#include "document/CPlug4.h"
#include "document/CUG.h"
#include "document/DocumentLoadTracker.h"
#include "document/IKvDocument.h"
#include "document/ProjectLoadError.h"
#include "document/it_doc_ob.h"
#include "engine/ug_base.h"
#include "gui/GuiValueHolders.h"
#include "gui/variable.h"
#include "platform/mfc/ArchiveString.h"
#include "platform/mfc/CArchive.h"

// Reads the next link of a chain. A null reference gives null, a decorator is returned itself, and
// an InterfaceObject comes back inside a new SharedPinDescription, so the caller owns what it gets
// in both cases. Anything else ends the load with an exception.
IPlugDescriptionDecorator* ReadDescriptionReference(CArchive& ar)
{
    bool created = false;
    CObject* object = ar.ReadObject(nullptr, &created);
    if (object == nullptr)
    {
        return nullptr;
    }
    if (auto* decorator = dynamic_cast<PlugDescriptionDecorator*>(object))
    {
        // A decorator belongs to one chain; a second reference to it would make two plugs own it.
        if (!created || decorator->IsAdopted())
        {
            throw ProjectLoadError(L"The project is damaged: a pin description is shared between plugs.");
        }
        return decorator;
    }
    if (auto* description = dynamic_cast<InterfaceObject*>(object))
    {
        if (created)
        {
            // Being created by this read means that no earlier reference in the archive brought
            // the description in, so the tracker, when one is active, is told of it.
            if (DocumentLoadTracker* tracker = DocumentLoadTracker::Current())
            {
                tracker->NoteLooseDescription(description);
            }
        }
        // Only the wrapper is made per plug. The description under it may be referred to many
        // times, so the duplicate check that decorators get does not apply here.
        return new SharedPinDescription(description);
    }
    // Reading on would leave the archive able to hand the dropped object out again.
    DocumentLoadTracker::DropMisplaced(object, created);
    throw ProjectLoadError(
        L"The project is damaged: a plug's description is something that is not a description.");
}

// Deleting the inner link runs its destructor in turn, so the whole rest of the chain goes with
// this object.
PlugDescriptionDecorator::~PlugDescriptionDecorator()
{
    IPlugDescriptionDecorator* inner = m_inner;
    m_inner = nullptr;
    delete inner;
}

void PlugDescriptionDecorator::Serialize(CArchive& ar)
{
    ThrowIfStoring(ar);
    // Reading the reference runs the inner decorator's own Serialize, which reads the next link,
    // so one call loads the chain down to its end. Derived classes call this before reading their
    // own fields, because the inner chain comes first in the archive.
    m_inner = ReadDescriptionReference(ar);
    if (auto* inner = dynamic_cast<PlugDescriptionDecorator*>(m_inner))
    {
        // The mark is what makes ReadDescriptionReference refuse a later reference to the same
        // decorator; without it two chains could own and delete one object.
        inner->SetAdopted(true);
    }
}

// This and the queries below go inward with the same plug until a layer overrides them. With no
// inner link the answer is neutral: false, an empty text, 0, null, or -1 for ids and the parameter
// field.
bool PlugDescriptionDecorator::CanEditValue(IPlug* plug)
{
    return m_inner ? m_inner->CanEditValue(plug) : false;
}

bool PlugDescriptionDecorator::RenamesFromConnection(IPlug* plug)
{
    return m_inner ? m_inner->RenamesFromConnection(plug) : false;
}

bool PlugDescriptionDecorator::AcceptsAnotherWire(IPlug* plug)
{
    return m_inner ? m_inner->AcceptsAnotherWire(plug) : false;
}

bool PlugDescriptionDecorator::IsSurplusDuplicate(IPlug* plug)
{
    return m_inner ? m_inner->IsSurplusDuplicate(plug) : false;
}

bool PlugDescriptionDecorator::UsesDefaultValue(IPlug* plug)
{
    return m_inner ? m_inner->UsesDefaultValue(plug) : false;
}

bool PlugDescriptionDecorator::IgnoresProgramChange(IPlug* plug)
{
    return m_inner ? m_inner->IgnoresProgramChange(plug) : false;
}

bool PlugDescriptionDecorator::IsVisible(IPlug* plug)
{
    return m_inner ? m_inner->IsVisible(plug) : false;
}

bool PlugDescriptionDecorator::IsFilename(IPlug* plug)
{
    return m_inner ? m_inner->IsFilename(plug) : false;
}

bool PlugDescriptionDecorator::IsSpareDuplicate(IPlug* plug)
{
    return m_inner ? m_inner->IsSpareDuplicate(plug) : false;
}

bool PlugDescriptionDecorator::IsOutsidePinList(IPlug* plug)
{
    return m_inner ? m_inner->IsOutsidePinList(plug) : false;
}

bool PlugDescriptionDecorator::HasAutoRename(IPlug* plug)
{
    return m_inner ? m_inner->HasAutoRename(plug) : false;
}

bool PlugDescriptionDecorator::IsParameterPin(IPlug* plug)
{
    return m_inner ? m_inner->IsParameterPin(plug) : false;
}

bool PlugDescriptionDecorator::IsHostConnected(IPlug* plug)
{
    return m_inner ? m_inner->IsHostConnected(plug) : false;
}

bool PlugDescriptionDecorator::IsPolyphonic(IPlug* plug)
{
    return m_inner ? m_inner->IsPolyphonic(plug) : false;
}

bool PlugDescriptionDecorator::IsPolyphonicGate(IPlug* plug)
{
    return m_inner ? m_inner->IsPolyphonicGate(plug) : false;
}

bool PlugDescriptionDecorator::HasFlag4000000(IPlug* plug)
{
    return m_inner ? m_inner->HasFlag4000000(plug) : false;
}

int32_t PlugDescriptionDecorator::GetParameterId(IPlug* plug)
{
    return m_inner ? m_inner->GetParameterId(plug) : -1;
}

int32_t PlugDescriptionDecorator::GetParameterField(IPlug* plug)
{
    return m_inner ? m_inner->GetParameterField(plug) : -1;
}

int32_t PlugDescriptionDecorator::GetHostControlId(IPlug* plug)
{
    return m_inner ? m_inner->GetHostControlId(plug) : -1;
}

bool PlugDescriptionDecorator::IsGuiPlug(IPlug* plug)
{
    return m_inner ? m_inner->IsGuiPlug(plug) : false;
}

bool PlugDescriptionDecorator::OwnsValueOnOutput(IPlug* plug)
{
    return m_inner ? m_inner->OwnsValueOnOutput(plug) : false;
}

bool PlugDescriptionDecorator::IsDspMirroredGuiPin(IPlug* plug)
{
    return m_inner ? m_inner->IsDspMirroredGuiPin(plug) : false;
}

bool PlugDescriptionDecorator::IsMinimised(IPlug* plug)
{
    return m_inner ? m_inner->IsMinimised(plug) : false;
}

bool PlugDescriptionDecorator::IsAutoConfigureParameter(IPlug* plug)
{
    return m_inner ? m_inner->IsAutoConfigureParameter(plug) : false;
}

bool PlugDescriptionDecorator::IsIoPlug(IPlug* plug)
{
    return m_inner ? m_inner->IsIoPlug(plug) : false;
}

bool PlugDescriptionDecorator::IsPartnerUnused(IPlug* plug)
{
    return m_inner ? m_inner->IsPartnerUnused(plug) : false;
}

bool PlugDescriptionDecorator::HasFlag20(IPlug* plug)
{
    return m_inner ? m_inner->HasFlag20(plug) : false;
}

bool PlugDescriptionDecorator::HasFlag8000000(IPlug* plug)
{
    return m_inner ? m_inner->HasFlag8000000(plug) : false;
}

bool PlugDescriptionDecorator::IsAutoDuplicate(IPlug* plug)
{
    return m_inner ? m_inner->IsAutoDuplicate(plug) : false;
}

bool PlugDescriptionDecorator::LacksFlag4000(IPlug* plug)
{
    return m_inner ? m_inner->LacksFlag4000(plug) : false;
}

bool PlugDescriptionDecorator::IsPrivate(IPlug* plug)
{
    return m_inner ? m_inner->IsPrivate(plug) : false;
}

bool PlugDescriptionDecorator::HasAutoEnumList(IPlug* plug)
{
    return m_inner ? m_inner->HasAutoEnumList(plug) : false;
}

std::wstring PlugDescriptionDecorator::GetValueText(IPlug* plug)
{
    return m_inner ? m_inner->GetValueText(plug) : std::wstring();
}

std::wstring PlugDescriptionDecorator::GetName(IPlug* plug)
{
    return m_inner ? m_inner->GetName(plug) : std::wstring();
}

int32_t PlugDescriptionDecorator::GetDatatype(IPlug* plug)
{
    return m_inner ? m_inner->GetDatatype(plug) : 0;
}

std::wstring PlugDescriptionDecorator::GetHelpText(IPlug* plug)
{
    return m_inner ? m_inner->GetHelpText(plug) : std::wstring();
}

std::wstring PlugDescriptionDecorator::GetFileExtension(IPlug* plug)
{
    return m_inner ? m_inner->GetFileExtension(plug) : std::wstring();
}

std::wstring PlugDescriptionDecorator::GetDefault(IPlug* plug)
{
    return m_inner ? m_inner->GetDefault(plug) : std::wstring();
}

std::wstring PlugDescriptionDecorator::GetEffectiveListRaw(IPlug* plug)
{
    return m_inner ? m_inner->GetEffectiveListRaw(plug) : std::wstring();
}

int32_t PlugDescriptionDecorator::GetDirection(IPlug* plug)
{
    return m_inner ? m_inner->GetDirection(plug) : 0;
}

UPlug* PlugDescriptionDecorator::GetDspPlug(IPlug* plug)
{
    return m_inner ? m_inner->GetDspPlug(plug) : nullptr;
}

std::wstring PlugDescriptionDecorator::GetNotes(IPlug* plug)
{
    return m_inner ? m_inner->GetNotes(plug) : std::wstring();
}

PinRangeNumbers PlugDescriptionDecorator::GetRangeNumbers(IPlug* plug)
{
    return m_inner ? m_inner->GetRangeNumbers(plug) : PinRangeNumbers();
}

std::wstring PlugDescriptionDecorator::GetUnits(IPlug* plug)
{
    return m_inner ? m_inner->GetUnits(plug) : std::wstring();
}

// A new text travels inward until a layer keeps it: Plug_decorator_default does so for defaults
// and Plug_decorator_namable for names. If none does, the description at the end of the chain
// decides whether to add such a layer. With no inner link the text is dropped.
void PlugDescriptionDecorator::SetDefault(IPlug* plug, const std::wstring& text)
{
    if (m_inner)
    {
        m_inner->SetDefault(plug, text);
    }
}

void PlugDescriptionDecorator::SetDefaultQuietly(IPlug* plug, const std::wstring& text)
{
    if (m_inner)
    {
        m_inner->SetDefaultQuietly(plug, text);
    }
}

void PlugDescriptionDecorator::SetName(IPlug* plug, const std::wstring& text)
{
    if (m_inner)
    {
        m_inner->SetName(plug, text);
    }
}

void PlugDescriptionDecorator::OnWireAdded(IPlug* plug, CLine2* wire)
{
    if (m_inner)
    {
        m_inner->OnWireAdded(plug, wire);
    }
}

void PlugDescriptionDecorator::DetachGui(IPlug* plug)
{
    if (m_inner)
    {
        m_inner->DetachGui(plug);
    }
}

void PlugDescriptionDecorator::Initialise(IPlug* plug, bool loaded)
{
    if (m_inner)
    {
        m_inner->Initialise(plug, loaded);
    }
}

void PlugDescriptionDecorator::OnConnectionsChanged(IPlug* plug)
{
    if (m_inner)
    {
        m_inner->OnConnectionsChanged(plug);
    }
}

int32_t PlugDescriptionDecorator::GetPinId(IPlug* plug)
{
    return m_inner ? m_inner->GetPinId(plug) : -1;
}

void PlugDescriptionDecorator::SetPinId(IPlug* plug, int32_t id)
{
    if (m_inner)
    {
        m_inner->SetPinId(plug, id);
    }
}

generic_feature* PlugDescriptionDecorator::GetGuiValue(IPlug* plug)
{
    return m_inner ? m_inner->GetGuiValue(plug) : nullptr;
}

generic_control* PlugDescriptionDecorator::GetGuiPin(IPlug* plug)
{
    return m_inner ? m_inner->GetGuiPin(plug) : nullptr;
}

// Frees the chain while telling each link which plug it belonged to. The object is gone when this
// returns, so the caller must not use its pointer again.
void PlugDescriptionDecorator::ReleaseChain(IPlug* plug)
{
    IPlugDescriptionDecorator* inner = m_inner;
    // Must be cleared before the delete below, or the destructor would delete the inner chain a
    // second time.
    m_inner = nullptr;
    if (inner)
    {
        inner->ReleaseChain(plug);
    }
    delete this;
}

// Namable.

void Plug_decorator_namable::Serialize(CArchive& ar)
{
    PlugDescriptionDecorator::Serialize(ar);
    m_name = ReadWString(ar);
}

// Keeps the name in this layer and does not pass it inward. Setting the type's own name again
// leaves the layer in place, unlike Plug_decorator_default, which removes itself.
void Plug_decorator_namable::SetName(IPlug* plug, const std::wstring& text)
{
    m_name = text;
    CUG* owner = plug ? plug->GetOwner() : nullptr;
    IKvDocument* document = owner ? owner->GetDocument() : nullptr;
    // The name is kept in any case, but names set while a project is still being read neither
    // notify nor mark the document as modified.
    if (document && document->IsLoaded())
    {
        // The receiver gets the address of the member itself, which is valid only as long as this
        // layer exists.
        plug->Notify(kNotifyText, reinterpret_cast<intptr_t>(&m_name));
        owner->RefreshListPlugs();
        owner->SetDocumentModified();
    }
}

// Hosted VST pin names.

std::wstring Plug_decorator_vst::GetName(IPlug* plug)
{
    if (plug && plug->GetOwner())
    {
        return plug->GetOwner()->GetHostedPinName(plug);
    }
    return plug && plug->GetDirection() == 1 ? L"Output" : L"Input";
}

// GUI value binding.

Plug_decorator_sdk2::~Plug_decorator_sdk2()
{
    // Storage lent by the module is left alone. Initialise creates either a value or a control, so
    // one of the two deletes meets a null pointer, which does nothing.
    if (m_owned)
    {
        delete m_control;
        delete m_value;
    }
}

void Plug_decorator_sdk2::Serialize(CArchive& ar)
{
    PlugDescriptionDecorator::Serialize(ar);
    // Older projects do not hold this field; reading it anyway would eat the bytes of whatever
    // follows in the archive.
    if (GetFileVersion() >= 111380)
    {
        ar >> m_ownParameterId;
    }
}

// Lets duplicated pins of one type refer to different parameters. If the type says 3 and this
// duplicate holds 12, the answer is 12; if the type says -1, the pin has no parameter and stays at
// -1 whatever is held here.
int32_t Plug_decorator_sdk2::GetParameterId(IPlug* plug)
{
    const int32_t id = PlugDescriptionDecorator::GetParameterId(plug);
    if (id >= 0 && plug && plug->IsAutoDuplicate() && m_ownParameterId >= 0)
    {
        return m_ownParameterId;
    }
    return id;
}

// OnConnectionsChanged asks this of the plug at the other end of a wire before it attaches
// anything, so a plug that answers false is never linked to a GUI value there.
bool Plug_decorator_sdk2::OwnsValueOnOutput(IPlug* plug)
{
    return m_valueOnOutput || PlugDescriptionDecorator::OwnsValueOnOutput(plug);
}

// An output shows its live GUI value, while an input, or an output without a value yet, falls back
// to the inner chain's text.
std::wstring Plug_decorator_sdk2::GetValueText(IPlug* plug)
{
    if (plug && plug->GetDirection() == 1 && m_value)
    {
        return GuiValueToText(m_value, plug->GetDatatype());
    }
    return PlugDescriptionDecorator::GetValueText(plug);
}

// An output with an enum value takes the list from that value and passes it through the module's
// DescribeConnections; every other plug uses the inner chain's list.
std::wstring Plug_decorator_sdk2::GetEffectiveListRaw(IPlug* plug)
{
    if (plug && plug->GetDirection() == 1 && IsEnumGuiValue(m_value) && plug->GetOwner())
    {
        return plug->GetOwner()->DescribeConnections(plug, GuiValueEnumList(m_value));
    }
    return PlugDescriptionDecorator::GetEffectiveListRaw(plug);
}

// Borrows storage that the module keeps. Since m_owned stays false, the destructor will not delete
// it. Once this object has made its own storage the call is ignored, as overwriting the pointers
// would lose objects that only this class deletes.
void Plug_decorator_sdk2::UseModuleStorage(generic_feature* value, generic_control* control)
{
    if (m_owned)
    {
        return;
    }
    m_value = value;
    m_control = control;
}

// Forgets borrowed storage so that no pointer to it stays behind. With both members null again, a
// later Initialise asks the module for storage once more.
void Plug_decorator_sdk2::ReleaseModuleStorage()
{
    if (m_owned)
    {
        return;
    }
    if (m_control && m_control->IsAttached())
    {
        // Both sides hold a link, so both are undone: the value drops the control and then the
        // control drops the value. The value has to be fetched while the control is still
        // attached.
        if (generic_feature* value = m_control->GetVariable())
        {
            value->RemoveControl(m_control);
        }
        m_control->Detach();
    }
    m_control = nullptr;
    m_value = nullptr;
}

// The order matters: storage is settled first, then the inner layers are initialised, then the
// parameter is bound, and only then are existing wires followed, since attaching needs a value or
// a control to work with.
void Plug_decorator_sdk2::Initialise(IPlug* plug, bool loaded)
{
    if (plug && m_value == nullptr && m_control == nullptr && plug->GetOwner())
    {
        // The module gets the first chance to supply storage; the same null test repeated below
        // shows whether it did.
        plug->GetOwner()->BindPinStorage(plug->GetPinId(), this);
    }
    if (plug && m_value == nullptr && m_control == nullptr)
    {
        has_features* owner = plug->GetOwner();
        const int32_t datatype = plug->GetDatatype();
        // An output needs a value of its own, started from the plug's default text. An input gets
        // only a control, which later attaches to the value of the output that feeds it.
        if (plug->GetDirection() == 1)
        {
            m_value = CreateGuiValueHolder(datatype, owner);
            SetGuiValueFromText(m_value, datatype, plug->GetDefault());
        }
        else
        {
            m_control = CreateGuiValueControl(datatype, owner);
        }
        // From here on the destructor deletes the storage, and UseModuleStorage and
        // ReleaseModuleStorage do nothing.
        m_owned = true;
    }
    PlugDescriptionDecorator::Initialise(plug, loaded);
    // Only outputs are bound to their parameter, and a spare duplicate is left out.
    if (plug && plug->IsParameterPin() && plug->GetDirection() == 1 && !plug->IsSpareDuplicate() &&
        plug->GetOwner())
    {
        plug->GetOwner()->BindPlugToParameter(plug);
    }
    // Wires may exist before both ends have storage. If the output is initialised first, it finds
    // no control at the input and skips it; the input's own call then completes the link.
    OnConnectionsChanged(plug);
    if (plug && plug->HasAutoEnumList() && plug->GetOwner())
    {
        plug->GetOwner()->RefreshListPlugs();
    }
}

// Adding a wire attaches nothing by itself; that is left to OnConnectionsChanged.
void Plug_decorator_sdk2::OnWireAdded(IPlug* plug, CLine2* wire)
{
    PlugDescriptionDecorator::OnWireAdded(plug, wire);
}

// Breaks the link to the value but keeps the storage, owned or borrowed, so OnConnectionsChanged
// can attach the control again later.
void Plug_decorator_sdk2::DetachGui(IPlug* plug)
{
    if (m_control && m_control->IsAttached())
    {
        if (generic_feature* value = m_control->GetVariable())
        {
            value->RemoveControl(m_control);
        }
        m_control->Detach();
    }
    PlugDescriptionDecorator::DetachGui(plug);
}

// Links GUI values and controls over the wires, from whichever end it is called. Controls already
// attached are skipped, so repeated calls do not attach one twice.
void Plug_decorator_sdk2::OnConnectionsChanged(IPlug* plug)
{
    if (plug == nullptr)
    {
        return;
    }
    if (plug->GetDirection() == 1 && m_value)
    {
        // An output may feed many inputs, so every destination is visited. Those that do not own
        // their value or have no control yet are passed over.
        it_plug_destinations it(plug);
        for (it.First(); !it.IsDone(); it.Next())
        {
            IPlug* target = it.Current();
            generic_control* control = target->OwnsValueOnOutput() ? target->GetGuiPin() : nullptr;
            if (control && !control->IsAttached())
            {
                control->Attach(m_value);
            }
        }
    }
    else if (plug->GetDirection() == 0 && m_control && !m_control->IsAttached())
    {
        // For an input the iterator yields the plugs that feed it. Only the first is looked at,
        // because a control follows one value.
        it_plug_destinations it(plug);
        it.First();
        if (!it.IsDone())
        {
            IPlug* source = it.Current();
            generic_feature* value = source->OwnsValueOnOutput() ? source->GetGuiValue() : nullptr;
            if (value)
            {
                m_control->Attach(value);
            }
        }
        // Datatype 0 is the one HasAutoEnumList accepts. The notice goes out whenever the control
        // was unattached on entry, even if no source was found above.
        if (plug->GetDatatype() == 0)
        {
            plug->NotifyDownstream(plug, kNotifyAutoEnumList);
        }
    }
    PlugDescriptionDecorator::OnConnectionsChanged(plug);
}

// Default value.

void Plug_decorator_default::Serialize(CArchive& ar)
{
    PlugDescriptionDecorator::Serialize(ar);
    m_default = ReadWString(ar);
}

void Plug_decorator_default::SetDefault(IPlug* plug, const std::wstring& text)
{
    Change(plug, text, true);
}

void Plug_decorator_default::SetDefaultQuietly(IPlug* plug, const std::wstring& text)
{
    Change(plug, text, false);
}

// Shared by both setters. The quiet form leaves out only OnPlugPropertyChanged: the document is
// still marked as modified and the GUI still receives the new text. A text equal to the current
// one does nothing at all.
void Plug_decorator_default::Change(IPlug* plug, const std::wstring& text, bool tellOwner)
{
    if (text == m_default)
    {
        return;
    }
    m_default = text;
    CUG* owner = plug ? plug->GetOwner() : nullptr;
    if (owner)
    {
        if (tellOwner)
        {
            owner->OnPlugPropertyChanged(plug);
        }
        owner->SetDocumentModified();
    }
    Apply(plug);
    // Equal to what the shared description says: this decorator no longer changes anything.
    if (plug && m_inner && m_inner->GetDefault(plug) == m_default)
    {
        // Has to stay the last step, as the plug drops this layer and no member may be used
        // afterwards. For example, with a type default of "5" and "7" held here, setting "5" first
        // applies "5" and then finds it equal to the inner default, so the layer goes.
        plug->RemoveDecorator(this);
    }
}

// Brings the default to the GUI side; plugs that are not GUI plugs are left alone.
void Plug_decorator_default::Apply(IPlug* plug)
{
    if (plug == nullptr || !plug->IsGuiPlug())
    {
        return;
    }
    // A plug with its own value holder is written directly and nobody is notified. Without a
    // holder the code falls through to the notification below.
    if (plug->OwnsValueOnOutput())
    {
        if (generic_feature* holder = plug->GetGuiValue())
        {
            SetGuiValueFromText(holder, plug->GetDatatype(), m_default);
            return;
        }
    }
    CUG* owner = plug->GetOwner();
    if (owner && owner->GetParent())
    {
        // The record lives on the stack and only its address is passed on, so a receiver must take
        // what it needs during the call.
        PlugDefaultRecord record{owner->Handle(), plug->GetPinId(), m_default};
        owner->GetParent()->NotifyDocumentAndWatchers(kNotifyPlugDefault,
                                                      reinterpret_cast<intptr_t>(&record));
    }
}

void Plug_decorator_default::Initialise(IPlug* plug, bool loaded)
{
    // Runs before the inner layers are initialised. A holder that an inner Plug_decorator_sdk2 has
    // yet to create is not found here; it takes its text from the plug's default when it is made.
    Apply(plug);
    PlugDescriptionDecorator::Initialise(plug, loaded);
}

// Stand-alone description.

void PlugDescriptionSelfContained::Serialize(CArchive& ar)
{
    // Unlike the decorators, which refuse storing, this class also writes itself. Both branches
    // must keep the same order and widths: pin id, one byte for minimised, name, datatype,
    // direction.
    if (ar.IsStoring())
    {
        ar << m_pinId << uint8_t(m_minimised ? 1 : 0);
        WriteWString(ar, m_name);
        ar << m_datatype << m_direction;
        return;
    }
    uint8_t minimised = 0;
    ar >> m_pinId >> minimised;
    m_minimised = minimised != 0;
    m_name = ReadWString(ar);
    ar >> m_datatype >> m_direction;
}

// The text is not kept here but in a new Plug_decorator_default on the plug; an empty text adds no
// layer.
void PlugDescriptionSelfContained::SetDefault(IPlug* plug, const std::wstring& text)
{
    if (plug && !text.empty())
    {
        auto* decorator = new Plug_decorator_default();
        // The layer joins the plug's chain before it gets its text, because Change asks the plug
        // and the inner link questions that need the finished chain.
        plug->AddDecorator(decorator);
        decorator->SetDefault(plug, text);
    }
}

void PlugDescriptionSelfContained::SetDefaultQuietly(IPlug* plug, const std::wstring& text)
{
    if (plug && !text.empty())
    {
        auto* decorator = new Plug_decorator_default();
        plug->AddDecorator(decorator);
        decorator->SetDefaultQuietly(plug, text);
    }
}

void PlugDescriptionSelfContained::ReleaseChain(IPlug*)
{
    delete this;
}

// Shared pin description.

CObject* SharedPinDescription::AsObject()
{
    // Gives the description, not this wrapper, which matches loading: ReadDescriptionReference
    // reads an InterfaceObject and makes a new wrapper around it.
    return m_description;
}

// With several bits given, one of them being set is enough. Without a description the answer is
// false.
bool SharedPinDescription::Flag(int32_t bit) const
{
    return m_description && (m_description->GetFlags() & bit) != 0;
}

bool SharedPinDescription::CanEditValue(IPlug* plug)
{
    if (GetDatatype(plug) == 2)
    {
        return false;
    }
    // True for an output that owns its value and for an input that does not; the two mixed cases
    // give false. Flag 20 replaces this test, but it cannot make a hidden plug or a spare
    // duplicate editable.
    const bool ownsValue = plug->OwnsValueOnOutput() == (plug->GetDirection() == 1);
    return !plug->IsHidden() && !plug->IsSpareDuplicate() && (ownsValue || plug->HasFlag20());
}

bool SharedPinDescription::RenamesFromConnection(IPlug* plug)
{
    return plug->HasAutoRename() && !plug->IsSpareDuplicate();
}

// The first wire is always accepted. Further ones need an output, or datatype 5 or 2: an input of
// datatype 0 with one wire refuses a second, while an input of datatype 5 takes it.
bool SharedPinDescription::AcceptsAnotherWire(IPlug* plug)
{
    const int32_t datatype = plug->GetDatatype();
    return plug->GetWireCount() == 0 || datatype == 5 || datatype == 2 || plug->GetDirection() == 1;
}

bool SharedPinDescription::IsSurplusDuplicate(IPlug* plug)
{
    return plug->IsAutoDuplicate() && plug->GetWireCount() == 0;
}

// A wire from a disabled module does not count as feeding an input, so the default applies there
// too.
bool SharedPinDescription::UsesDefaultValue(IPlug* plug)
{
    return (plug->GetDirection() == 0 && !plug->IsWiredToEnabledModule()) || plug->IsDspMirroredGuiPin() ||
           plug->HasFlag20();
}

bool SharedPinDescription::IsVisible(IPlug* plug)
{
    // Tested first, so that a wired plug stays visible even when it is minimised, hidden or
    // private.
    if (plug->GetWireCount() > 0)
    {
        return true;
    }
    if (Flag(kPinFlagHiddenByContainer))
    {
        // The option belongs to containers. For a plug of another module the flag has no effect
        // and the general tests below decide.
        auto* container = dynamic_cast<CContainer*>(plug->GetOwner());
        if (container && container->GetHideUnwiredPins())
        {
            return false;
        }
    }
    return !plug->IsMinimised() && !plug->IsHidden() && !plug->IsPrivate() && !Flag(kPinFlagNoAutomation);
}

int32_t SharedPinDescription::GetParameterId(IPlug*)
{
    return m_description ? m_description->GetParameterId() : -1;
}

int32_t SharedPinDescription::GetParameterField(IPlug*)
{
    return m_description ? m_description->GetParameterField() : 0;
}

int32_t SharedPinDescription::GetHostControlId(IPlug*)
{
    return m_description ? m_description->GetHostControlId() : -1;
}

// GUI plugs carry the mark as a flag, other plugs as list text, which must be exactly "{AUTO}"
// with nothing around it. Only datatype 0 qualifies.
bool SharedPinDescription::HasAutoEnumList(IPlug* plug)
{
    if (m_description == nullptr || plug->GetDatatype() != 0)
    {
        return false;
    }
    if (plug->IsGuiPlug())
    {
        return Flag(kPinFlagAutoEnumList);
    }
    return m_description->GetListText() == L"{AUTO}";
}

std::wstring SharedPinDescription::GetValueText(IPlug* plug)
{
    // Asks the plug and not this class's GetDefault, so that a default kept in an outer decorator
    // is the one shown.
    return plug->GetDefault();
}

std::wstring SharedPinDescription::GetName(IPlug*)
{
    return m_description ? m_description->GetName() : std::wstring();
}

int32_t SharedPinDescription::GetDatatype(IPlug*)
{
    return m_description ? m_description->GetDatatype() : 0;
}

std::wstring SharedPinDescription::GetHelpText(IPlug*)
{
    return m_description ? m_description->GetNotes() : std::wstring();
}

std::wstring SharedPinDescription::GetFileExtension(IPlug* plug)
{
    // For a file name plug the list text holds the extension, so it is read through the same path
    // as an enum's list.
    return plug->IsFilename() ? plug->GetEffectiveList() : std::wstring();
}

std::wstring SharedPinDescription::GetDefault(IPlug*)
{
    return m_description ? m_description->GetDefault() : std::wstring();
}

std::wstring SharedPinDescription::GetEffectiveListRaw(IPlug*)
{
    return m_description ? m_description->GetListText() : std::wstring();
}

int32_t SharedPinDescription::GetDirection(IPlug*)
{
    return m_description ? m_description->GetDirection() : 0;
}

UPlug* SharedPinDescription::GetDspPlug(IPlug* plug)
{
    CUG* owner = plug->GetOwner();
    ug_base* dsp = owner ? owner->GetDspObject() : nullptr;
    if (dsp == nullptr)
    {
        return nullptr;
    }
    // The plug's place among the module's plugs is not its pin index, since plugs outside the DSP
    // have no pin. With plugs A, B and C, of which B takes no part, C is pin 1. An index that is
    // negative or past the end gives null.
    const int32_t index = owner->GetDspPinIndex(plug);
    return index >= 0 && size_t(index) < dsp->pins.size() ? dsp->pins[size_t(index)] : nullptr;
}

PinRangeNumbers SharedPinDescription::GetRangeNumbers(IPlug*)
{
    return ParseRangeNumbers(m_description ? m_description->GetListText() : std::wstring());
}

std::wstring SharedPinDescription::GetUnits(IPlug* plug)
{
    return plug->GetDatatype() == 5 ? L"Volts" : std::wstring();
}

// Leaves the shared description untouched, as other plugs read it. A text that differs goes into a
// new Plug_decorator_default, which keeps later changes itself; an equal text adds nothing.
void SharedPinDescription::SetDefault(IPlug* plug, const std::wstring& text)
{
    if (text != GetDefault(plug))
    {
        auto* decorator = new Plug_decorator_default();
        plug->AddDecorator(decorator);
        decorator->SetDefault(plug, text);
    }
}

void SharedPinDescription::SetDefaultQuietly(IPlug* plug, const std::wstring& text)
{
    if (text != GetDefault(plug))
    {
        auto* decorator = new Plug_decorator_default();
        plug->AddDecorator(decorator);
        decorator->SetDefaultQuietly(plug, text);
    }
}

// Works like SetDefault, with a Plug_decorator_namable as the layer that holds the new name.
void SharedPinDescription::SetName(IPlug* plug, const std::wstring& text)
{
    if (text != GetName(plug))
    {
        auto* decorator = new Plug_decorator_namable();
        plug->AddDecorator(decorator);
        decorator->SetName(plug, text);
    }
}

void SharedPinDescription::ReleaseChain(IPlug*)
{
    delete this; // the description itself belongs to the module type
}

int32_t SharedPinDescription::GetPinId(IPlug*)
{
    return m_description ? m_description->GetPinId() : -1;
}

// A different id is held by a new layer on this plug, because the id in the shared description
// serves every plug of that pin.
void SharedPinDescription::SetPinId(IPlug* plug, int32_t id)
{
    if (id != GetPinId(plug))
    {
        plug->AddDecorator(new Plug_decorator_autoduplicate(id));
    }
}

// Splits at commas and needs exactly four pieces: "10,-10,10,-10" gives 10, -10, 10, -10. An empty
// text or any other count, such as "1,2,3", gives 100, 0, 10, 0.
PinRangeNumbers ParseRangeNumbers(const std::wstring& text)
{
    std::vector<std::wstring> pieces;
    if (!text.empty())
    {
        std::wstring rest = text;
        for (;;)
        {
            const size_t comma = rest.find(L',');
            if (comma == std::wstring::npos)
            {
                pieces.push_back(rest);
                break;
            }
            pieces.push_back(rest.substr(0, comma));
            // Spaces after a comma are dropped, so "1, 2" gives "1" and "2". A trailing comma
            // leaves an empty last piece that still counts, so "1,2,3," has four.
            rest = TrimLeft(rest.substr(comma + 1));
        }
    }
    if (pieces.size() != 4)
    {
        return {100, 0, 10, 0};
    }
    // Starts at zero, so a piece from which the conversion stores nothing counts as 0.
    double v[4] = {};
    for (size_t i = 0; i < 4; ++i)
    {
        WideTextToDouble(pieces[i], v[i]);
    }
    return {v[0], v[1], v[2], v[3]};
}

void Plug_decorator_autoduplicate::Serialize(CArchive& ar)
{
    // The inner chain comes before the id in the archive, so these two reads cannot change places.
    PlugDescriptionDecorator::Serialize(ar);
    ar >> m_pinId;
}
