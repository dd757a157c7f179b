/*
 * Builds the shared description of a module pin from constructor arguments, a registration record,
 * an XML record or an archive, and answers as the last link of a plug's description chain. Many
 * answers ask the plug again instead of reading the fields here, so decorators nearer the head
 * take part in them. Setters compare with the shared value and hand a difference to the plug
 * instead of writing it. An observer installed on the thread is told when a description dies, so a
 * holder of raw pointers can drop them.
 */
#include "catalogue/InterfaceObject.h"

#include "catalogue/IPlug.h"
#include "catalogue/Module_Info.h"
#include "catalogue/PinDescription.h"
#include "core/FileVersion.h"
#include "core/HostControls.h"
#include "core/TypedValue.h"
#include "platform/mfc/ArchiveString.h"
#include "platform/mfc/CArchive.h"

#include <cwctype>

namespace
{
constexpr int32_t kDatatypeAudio = 5;
// Files from this version on store the host control as its id rather than its name.
constexpr int32_t kHostControlIdVersion = 120260;
} // namespace

// The pin id stays -1 with this form until SetPinIdField gives one.
InterfaceObject::InterfaceObject(void* valueMember, int32_t /*valueMemberType*/, const std::wstring& name,
                                 int32_t direction, int32_t datatype, const std::wstring& defaultText,
                                 const std::wstring& listText, int32_t flags, const std::wstring& notes,
                                 void* samplePointerMember)
    : m_samplePointerMember(samplePointerMember), m_direction(direction), m_notes(notes), m_name(name),
      m_default(defaultText), m_list(listText), m_flags(flags), m_datatype(datatype),
      m_valueMember(valueMember)
{
    ApplyAudioInputRule();
    if (m_flags & kPinFlagHostControlPin)
    {
        // The pin's own name selects the host control here, while an XML record names the control
        // in a separate field.
        m_hostControlId = HostControlIdFromName(m_name);
    }
}

InterfaceObject::InterfaceObject(int32_t pinId, const PinDescription& record)
    : m_direction(record.direction), m_name(record.name), m_default(record.defaultText),
      m_list(record.metadata), m_flags(record.flags), m_datatype(record.datatype), m_pinId(pinId)
{
    // Two marker texts in the notes select a parameter field, 1 or 7; any other text leaves it at
    // 0. The notes themselves are not kept, so GetNotes is empty for these pins.
    if (record.notes == L"{FT_SHORT_NAME}")
    {
        m_parameterField = 1;
    }
    else if (record.notes == L"{FT_ENUM_LIST}")
    {
        m_parameterField = 7;
    }
    ApplyAudioInputRule();
}

InterfaceObject::InterfaceObject(int32_t pinId, const XmlPinDescription& record)
    : m_direction(record.direction), m_name(record.name), m_default(record.defaultText),
      m_list(record.metadata), m_flags(record.flags), m_datatype(record.datatype), m_pinId(pinId)
{
    m_hostControlId = HostControlIdFromName(record.hostConnect);
    ApplyAudioInputRule();
}

InterfaceObject::InterfaceObject() = default;

InterfaceObject::~InterfaceObject()
{
    // This body runs before the fields are destroyed, so the observer can still read them through
    // the pointer but must not keep it.
    if (PinDescriptionObserver* observer = PinDescriptionObserver::Current())
    {
        observer->OnPinDescriptionDestroyed(this);
    }
}

void InterfaceObject::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
    {
        AfxThrowArchiveException(CArchiveException::writeOnly);
    }
    // The archive holds plain values one after another, so the reads must keep this order and
    // these types.
    ar >> m_direction;
    m_name = ReadWString(ar);
    m_default = ReadWString(ar);
    m_list = ReadWString(ar);
    ar >> m_flags;
    ar >> m_datatype;
    ar >> m_pinId;
    ar >> m_parameterId;
    ar >> m_parameterField;
    if (GetFileVersion() >= kHostControlIdVersion)
    {
        ar >> m_hostControlId;
    }
    else
    {
        // Older records hold a text at this place, for example version 120259. It has to be read
        // as text, or whatever follows in the archive would start at the wrong position.
        m_hostControlId = HostControlIdFromName(ReadWString(ar));
    }
    ClearMembers();
}

void InterfaceObject::AddReference()
{
    // Without an owner nothing is counted. The owner must stay the same between a plug's
    // AddReference and its ReleaseReference, or the two calls would reach different counts.
    if (m_owner != nullptr)
    {
        m_owner->AddReference();
    }
}

void InterfaceObject::ReleaseReference()
{
    if (m_owner != nullptr)
    {
        m_owner->ReleaseReference();
    }
}

// Marks an audio input as non-linear unless its flags already say linear or non-linear. It tests
// the stored fields, so it must run after they are set. Flags that come later from SetFlagsField
// or Serialize do not pass through it.
void InterfaceObject::ApplyAudioInputRule()
{
    if (m_direction == kPinInput && m_datatype == kDatatypeAudio &&
        (m_flags & (kPinFlagNonLinear | kPinFlagLinearInput)) == 0)
    {
        m_flags |= kPinFlagNonLinear;
    }
}

void InterfaceObject::ClearMembers()
{
    m_valueMember = nullptr;
    m_samplePointerMember = nullptr;
}

bool InterfaceObject::HasAutoEnumListText() const
{
    return m_datatype == 0 && m_list == L"{AUTO}";
}

RangeNumbers InterfaceObject::GetRangeNumbers() const
{
    // Cut at commas; after each comma the rest loses its leading white space.
    std::vector<std::wstring> pieces;
    std::wstring rest = m_list;
    while (!rest.empty())
    {
        const auto comma = rest.find(L',');
        if (comma == std::wstring::npos)
        {
            pieces.push_back(rest);
            break;
        }
        pieces.push_back(rest.substr(0, comma));
        rest.erase(0, comma + 1);
        size_t skip = 0;
        while (skip < rest.size() && std::iswspace(rest[skip]))
        {
            ++skip;
        }
        rest.erase(0, skip);
    }
    // "10, -10, 10, -10" gives four pieces and those four numbers; "10,-10" gives two and falls
    // back to 100, 0, 10, 0. An empty piece between two commas counts, but a trailing comma adds
    // none, because the loop ends once the rest is empty.
    if (pieces.size() != 4)
    {
        return RangeNumbers{100.0, 0.0, 10.0, 0.0};
    }
    auto toDouble = [](const std::wstring& text)
    {
        double value = 0.0;
        WideTextToDouble(text, value);
        return value;
    };
    return RangeNumbers{toDouble(pieces[0]), toDouble(pieces[1]), toDouble(pieces[2]), toDouble(pieces[3])};
}

bool InterfaceObject::CanEditValue(IPlug* plug)
{
    if (m_datatype == 2)
    {
        return false;
    }
    // A plug owns its value when its value side is its own direction.
    const bool ownsValue = plug->OwnsValueOnOutput() == (plug->GetDirection() == 1);
    // With OwnsValueOnOutput false and direction 0 both comparisons are false, so they match and
    // the plug owns its value. With direction 1 they differ, and only HasFlag20 can still make the
    // value editable.
    return !plug->IsHidden() && !plug->IsSpareDuplicate() && (ownsValue || plug->HasFlag20());
}

bool InterfaceObject::RenamesFromConnection(IPlug* plug)
{
    return plug->HasAutoRename() && !plug->IsSpareDuplicate();
}

bool InterfaceObject::AcceptsAnotherWire(IPlug* plug)
{
    // Audio and MIDI inputs sum or merge; any other input takes one wire.
    const int32_t datatype = plug->GetDatatype();
    return plug->GetWireCount() == 0 || datatype == 5 || datatype == 2 || plug->GetDirection() == 1;
}

bool InterfaceObject::IsSurplusDuplicate(IPlug* plug)
{
    return plug->IsAutoDuplicate() && plug->GetWireCount() == 0;
}

bool InterfaceObject::UsesDefaultValue(IPlug* plug)
{
    // An input wired only to disabled modules counts as unwired here and falls back to its
    // default.
    return (plug->GetDirection() == 0 && !plug->IsWiredToEnabledModule()) || plug->IsDspMirroredGuiPin() ||
           plug->HasFlag20();
}

bool InterfaceObject::IsVisible(IPlug* plug)
{
    // Wires are tested first, so a connected pin stays visible even when its flags or its
    // container would hide it.
    if (plug->GetWireCount() > 0)
    {
        return true;
    }
    if (Flag(kPinFlagHiddenByContainer))
    {
        if (plug->OwnerHidesUnwiredPins())
        {
            return false;
        }
    }
    return !plug->IsMinimised() && !plug->IsHidden() && !plug->IsPrivate() && !Flag(kPinFlagNoAutomation);
}

bool InterfaceObject::HasAutoEnumList(IPlug* plug)
{
    if (plug->GetDatatype() != 0)
    {
        return false;
    }
    // A GUI pin marks an automatic list by flag, any other pin by the list text itself.
    if (plug->IsGuiPlug())
    {
        return Flag(kPinFlagAutoEnumList);
    }
    return m_list == L"{AUTO}";
}

std::wstring InterfaceObject::GetValueText(IPlug* plug)
{
    return plug->GetDefault();
}

std::wstring InterfaceObject::GetFileExtension(IPlug* plug)
{
    return plug->IsFilename() ? plug->GetEffectiveList() : std::wstring();
}

UPlug* InterfaceObject::GetDspPlug(IPlug* plug)
{
    return plug->GetOwnerDspPin();
}

std::wstring InterfaceObject::GetUnits(IPlug* plug)
{
    return plug->GetDatatype() == kDatatypeAudio ? L"Volts" : std::wstring();
}

void InterfaceObject::SetDefault(IPlug* plug, const std::wstring& text)
{
    // Setting the text that is already shared creates no decorator. The comparison is with the
    // shared default, not with one kept higher in the chain.
    if (text != m_default)
    {
        plug->KeepOwnDefault(text, false);
    }
}

void InterfaceObject::SetDefaultQuietly(IPlug* plug, const std::wstring& text)
{
    if (text != m_default)
    {
        plug->KeepOwnDefault(text, true);
    }
}

void InterfaceObject::SetName(IPlug* plug, const std::wstring& text)
{
    if (text != m_name)
    {
        plug->KeepOwnName(text);
    }
}

void InterfaceObject::SetPinId(IPlug* plug, int32_t id)
{
    if (id != m_pinId)
    {
        plug->KeepOwnPinId(id);
    }
}

namespace
{
thread_local PinDescriptionObserver* t_observer = nullptr;
} // namespace

PinDescriptionObserver::PinDescriptionObserver()
{
    // A later observer on the same thread leaves the first in place and hears nothing, even after
    // the first is gone, since only construction installs one.
    if (t_observer == nullptr)
    {
        t_observer = this;
    }
}

PinDescriptionObserver::~PinDescriptionObserver()
{
    // Without this test, a second observer that dies early would silence the first.
    if (t_observer == this)
    {
        t_observer = nullptr;
    }
}

PinDescriptionObserver* PinDescriptionObserver::Current()
{
    return t_observer;
}

void DestroyPinDescriptionList(std::vector<InterfaceObject*>& list)
{
    // Each delete may call the observer while the list still holds pointers already deleted, so
    // the observer must not walk this list.
    for (InterfaceObject* description : list)
    {
        delete description;
    }
    list.clear();
    list.shrink_to_fit();
}
