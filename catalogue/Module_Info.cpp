/*
 * Builds and holds the description of one module type: identity, factories, pins and parameters.
 * The content comes from a throw-away DSP object, a static record, panel callbacks or a project
 * archive, and the record and callback routes can add to the same description in turn. On each
 * route pins enter through InsertPin, which sets the owner and keeps displaced pins alive.
 * Parameters are derived from pins by AddParameterFromPin, except in an archive, which stores them
 * itself. Pins and parameters belong to the description and are freed in ClearDescriptions.
 */
#include "catalogue/Module_Info.h"

#include "catalogue/IDspObject.h"
#include "catalogue/InterfaceObject.h"
#include "core/FileVersion.h"
#include "core/StringHelpers.h"
#include "platform/mfc/ArchiveString.h"
#include "platform/mfc/CArchive.h"
#include "platform/win32/StringTable.h"

#include <algorithm>
#include <iterator>
#include <memory>

namespace
{
// Record fields that newer file versions add.
constexpr int32_t kNameAndGroupAfterVersion = 117999;
// The version tests are strictly greater: a file of version 119069 has no help URL, one of 119070
// has.
constexpr int32_t kHelpUrlAfterVersion = 119069;
constexpr int32_t kParameterNameAfterVersion = 119081;

// Either flag is enough to make a pin a parameter pin.
bool IsParameterPin(const InterfaceObject& pin)
{
    return (pin.GetFlags() & (kPinFlagReversedDirection | kPinFlagParameterPin)) != 0;
}

// Descriptions store the address of a forwarding function, not of the real factory. They can
// therefore be built before InstallDocumentFactories has run, and a later install also takes
// effect for descriptions that already exist. Until then, creating a document gives null.
DocumentFactory g_installedDefaultFactory = nullptr;
DocumentFactory g_installedCug2Factory = nullptr;

CUG* MakeDefaultDocument(Module_Info* type)
{
    return g_installedDefaultFactory != nullptr ? g_installedDefaultFactory(type) : nullptr;
}

CUG* MakeCug2Document(Module_Info* type)
{
    return g_installedCug2Factory != nullptr ? g_installedCug2Factory(type) : nullptr;
}

constexpr DocumentFactory kDefaultDocumentFactory = &MakeDefaultDocument;
constexpr DocumentFactory kCug2DocumentFactory = &MakeCug2Document;

std::wstring Widen(const char* text)
{
    return text != nullptr ? AnsiToWString(text) : std::wstring();
}
} // namespace

Module_Info::Module_Info(const std::wstring& id, int32_t nameStringId, int32_t groupStringId,
                         DocumentFactory documentFactory, DspFactory dspFactory, uint32_t flags)
    : m_documentFactory(documentFactory != nullptr ? documentFactory : kDefaultDocumentFactory),
      m_dspFactory(dspFactory), m_uniqueId(id), m_nameStringId(nameStringId), m_groupStringId(groupStringId),
      m_flags(flags | kModuleFlagListsOwnPins), m_catalogueOwned(true)
{
    // The members are initialised by now, which matters because CreateDspObject reads m_dspFactory
    // and hands this to the new object. The qualified call states that the base version runs, as
    // it would inside a constructor anyway. Without a DSP factory the type simply gets no pins.
    DescribePinsFromDspObject(Module_Info::CreateDspObject());
    m_hasDsp = true;
}

// No document factory is set here; ApplyDspDescription relies on that to tell whether another
// registration has already supplied one.
Module_Info::Module_Info(const std::wstring& id) : m_uniqueId(id), m_catalogueOwned(true) {}

// Starting point for Serialize. The archive carries no factory, so the default one is set here.
Module_Info::Module_Info() : m_documentFactory(kDefaultDocumentFactory) {}

Module_Info::~Module_Info()
{
    ClearDescriptions();
}

// Ends the life of each pin and parameter record, replaced pins included; pointers obtained from
// the Find methods are invalid afterwards.
void Module_Info::ClearDescriptions()
{
    for (auto& entry : m_parameters)
    {
        delete entry.second;
    }
    m_parameters.clear();
    for (auto* map : {&m_dspPins, &m_guiPins})
    {
        for (auto& entry : *map)
        {
            delete entry.second;
        }
        map->clear();
    }
    for (InterfaceObject* pin : m_replacedPins)
    {
        delete pin;
    }
    m_replacedPins.clear();
}

// Replaced pins count too, since they are still alive. The address is only compared and not
// dereferenced, so the question can be asked about a pointer whose object may be gone.
bool Module_Info::HoldsPinDescription(const InterfaceObject* description) const
{
    for (const auto* map : {&m_guiPins, &m_dspPins})
    {
        for (const auto& [id, pin] : *map)
        {
            if (pin == description)
            {
                return true;
            }
        }
    }
    return std::find(m_replacedPins.begin(), m_replacedPins.end(), description) != m_replacedPins.end();
}

// A displaced pin moves to m_replacedPins instead of being deleted, so pointers taken earlier stay
// valid until ClearDescriptions. Inserting the pin that is already there changes nothing;
// otherwise it would be in both containers and be deleted twice.
void Module_Info::InsertPin(PinMap& map, int32_t pinId, InterfaceObject* pin)
{
    pin->SetOwner(this);
    auto [it, inserted] = map.try_emplace(pinId, pin);
    if (!inserted && it->second != pin)
    {
        m_replacedPins.push_back(it->second);
        it->second = pin;
    }
}

DocumentFactory Module_Info::DefaultDocumentFactory()
{
    return kDefaultDocumentFactory;
}

DocumentFactory Module_Info::Cug2DocumentFactory()
{
    return kCug2DocumentFactory;
}

void Module_Info::InstallDocumentFactories(DocumentFactory defaultFactory, DocumentFactory cug2Factory)
{
    g_installedDefaultFactory = defaultFactory;
    g_installedCug2Factory = cug2Factory;
}

std::wstring Module_Info::GetUniqueId() const
{
    return m_uniqueId;
}

CVisualOb* Module_Info::CreateGuiObject()
{
    return m_guiFactory != nullptr ? m_guiFactory(this) : nullptr;
}

// The caller owns the result. The object gets its description only after the factory returns, so
// its constructor knows the type only through the factory's argument.
IDspObject* Module_Info::CreateDspObject()
{
    if (m_dspFactory == nullptr)
    {
        return nullptr;
    }
    IDspObject* object = m_dspFactory(this);
    if (object != nullptr)
    {
        object->SetModuleInfo(this);
    }
    return object;
}

CUG* Module_Info::CreateDocumentObject()
{
    return m_documentFactory != nullptr ? m_documentFactory(this) : nullptr;
}

std::wstring Module_Info::GetGroupName() const
{
    // A non-zero string id decides alone here, even if the resource text is empty; GetName falls
    // back to m_name in that case.
    if (m_groupStringId != 0)
    {
        return LoadStringResource(static_cast<uint32_t>(m_groupStringId));
    }
    return m_group;
}

std::wstring Module_Info::GetName() const
{
    if (m_nameStringId != 0)
    {
        std::wstring text = LoadStringResource(static_cast<uint32_t>(m_nameStringId));
        if (!text.empty())
        {
            return text;
        }
    }
    return m_name;
}

std::wstring Module_Info::GetFileName() const
{
    return {};
}

int32_t Module_Info::GetSdkVersion() const
{
    return 0;
}

// This and the next three methods are the answers of a type without a library of its own: always
// ready, nothing held, nothing to release. The registry can thus call them on an entry without
// asking its kind.
bool Module_Info::EnsureLoaded()
{
    return true;
}

bool Module_Info::HoldsLoadedDll() const
{
    return false;
}

void Module_Info::FreeDll() {}

void Module_Info::AbandonDll() {}

InterfaceObject* Module_Info::FindDspPin(int32_t pinId) const
{
    auto it = m_dspPins.find(pinId);
    return it != m_dspPins.end() ? it->second : nullptr;
}

InterfaceObject* Module_Info::FindGuiPin(int32_t pinId) const
{
    auto it = m_guiPins.find(pinId);
    return it != m_guiPins.end() ? it->second : nullptr;
}

ParameterDescription* Module_Info::FindParameter(int32_t parameterId) const
{
    auto it = m_parameters.find(parameterId);
    return it != m_parameters.end() ? it->second : nullptr;
}

// n counts map entries and is not a pin id: with only pins 0 and 5, position 1 holds a pin while
// FindDspPin(1) gives null. Each call walks from the start of the map.
InterfaceObject* Module_Info::DspPinAtPosition(size_t n) const
{
    if (n >= m_dspPins.size())
    {
        return nullptr;
    }
    return std::next(m_dspPins.begin(), static_cast<std::ptrdiff_t>(n))->second;
}

ParameterDescription* Module_Info::ParameterAtPosition(size_t n) const
{
    if (n >= m_parameters.size())
    {
        return nullptr;
    }
    return std::next(m_parameters.begin(), static_cast<std::ptrdiff_t>(n))->second;
}

// The record's address stays the same for the life of the description, so later pins and archive
// records update it in place.
ParameterDescription* Module_Info::GetOrCreateParameter(int32_t parameterId)
{
    auto it = m_parameters.find(parameterId);
    if (it != m_parameters.end())
    {
        return it->second;
    }
    auto* record = new ParameterDescription();
    record->id = parameterId;
    m_parameters.emplace(parameterId, record);
    return record;
}

// Takes ownership of object and deletes it; null leaves the description unchanged. The listed pins
// outlive it and pass to this description, numbered by their position in the list.
void Module_Info::DescribePinsFromDspObject(IDspObject* object)
{
    if (object == nullptr)
    {
        return;
    }
    std::vector<InterfaceObject*> list;
    {
        // The inner scope deletes the object as soon as the list is filled, also when
        // ListInterface throws.
        std::unique_ptr<IDspObject> owner(object);
        owner->ListInterface(list);
    }
    for (size_t i = 0; i < list.size(); ++i)
    {
        InterfaceObject* pin = list[i];
        const auto pinId = static_cast<int32_t>(i);
        pin->SetPinIdField(pinId);
        // The members belong to the throw-away object just deleted.
        pin->ClearMembers();
        InsertPin(m_dspPins, pinId, pin);
        if (pin->IsGuiPin())
        {
            pin->AddFlags(kPinFlagValueOnOutput);
        }
        if (IsParameterPin(*pin))
        {
            if (pin->GetParameterId() < 0)
            {
                pin->SetParameterIdField(0);
            }
            // GUI pins define a parameter only as outputs.
            const bool guiInput = pin->IsGuiPin() && pin->GetDirection() == 0;
            // A pin with a non-zero parameter field keeps its parameter id but adds no record.
            if (pin->GetParameterField() == 0 && !guiInput)
            {
                AddParameterFromPin(*pin);
            }
        }
    }
}

void Module_Info::AddParameterFromPin(const InterfaceObject& pin)
{
    // Several pins may share a parameter. Name, type and default come from the last one, while a
    // lost persistent flag and setByDsp stick.
    ParameterDescription* record = GetOrCreateParameter(pin.GetParameterId());
    // A value the audio side writes (a meter's level, a readout) is no state to keep: stored, it would
    // make every saved state differ by what happened to sound. The panel pin that shares the parameter
    // does not make it persistent again.
    const bool setByDsp = !pin.IsGuiPin() && pin.GetDirection() == kPinOutput;
    // Reads the old flags, so it must precede the assignment below. An audio output clears
    // persistence; a panel pin on the same parameter then has setByDsp false but finds the flag
    // already gone, so the result stays false.
    const bool keepsState = !setByDsp && (record->flags & ParameterDescription::kPersistent) != 0;
    record->name = pin.GetName();
    record->flags =
        (pin.GetFlags() & kPinFlagsKeptByParameter) | (keepsState ? ParameterDescription::kPersistent : 0);
    record->setByDsp = record->setByDsp || setByDsp;
    record->datatype = pin.GetDatatype();
    record->defaultText = pin.GetDefault();
    // Only datatype 0 carries list text; for other types the record's metadata is left as it was.
    if (pin.GetDatatype() == 0)
    {
        record->metadata = pin.GetListText();
    }
}

void Module_Info::ApplyDescription(const ModuleDescription& record)
{
    // Flags are added to those of an earlier registration, whereas the id and both factories are
    // overwritten.
    m_flags |= static_cast<uint32_t>(record.flags);
    m_uniqueId = Widen(record.id);
    m_documentFactory = record.documentFactory;
    m_dspFactory = record.dspFactory;
    // A negative name id means the record brings no string ids, so the group id is skipped with it
    // and earlier values stay.
    if (record.nameStringId >= 0)
    {
        m_nameStringId = record.nameStringId;
        m_groupStringId = record.groupStringId;
    }
    m_catalogueOwned = true;
    for (int32_t i = 0; i < record.pinCount; ++i)
    {
        auto* pin = new InterfaceObject(i, record.pins[i]);
        InsertPin(m_dspPins, i, pin);
        if (pin->IsGuiPin())
        {
            pin->AddFlags(kPinFlagValueOnOutput);
        }
        if (IsParameterPin(*pin))
        {
            // Parameter pins of a static record share parameter 0; with two of them in field 0,
            // the later one supplies name, type and default.
            pin->SetParameterIdField(0);
            if (pin->GetParameterField() == 0)
            {
                AddParameterFromPin(*pin);
            }
        }
    }
    m_hasDsp = true;
}

void Module_Info::ApplyGuiCallbacks(const ModuleIdentity& identity, PinCallback pins, GuiFactory guiFactory)
{
    m_guiFactory = guiFactory;
    m_flags |= static_cast<uint32_t>(identity.flags);
    m_uniqueId = Widen(identity.id);
    // Splits at the first slash only: "Filters/Low/Pass" gives group "Filters" and name
    // "Low/Pass". Without a slash the whole path is the name and the group is left alone.
    const auto slash = identity.menuPath.find(L'/');
    if (slash == std::wstring::npos)
    {
        m_name = identity.menuPath;
    }
    else
    {
        m_group = identity.menuPath.substr(0, slash);
        m_name = identity.menuPath.substr(slash + 1);
    }
    m_documentFactory = kCug2DocumentFactory;
    // Tells ApplyDspDescription that the document class is settled, so the panel half and the DSP
    // half can be registered in either order.
    m_documentFactoryChosen = true;
    if (pins != nullptr)
    {
        // The callback ends the list by answering false; the index of each accepted call becomes
        // the pin id.
        for (int32_t i = 0;; ++i)
        {
            PinDescription record;
            if (!pins(i, &record))
            {
                break;
            }
            auto* pin = new InterfaceObject(i, record);
            pin->AddFlags(kPinFlagGuiPin);
            // Panel pins have a map of their own, so panel pin 0 and DSP pin 0 can exist side by
            // side. No parameters are derived from them here.
            InsertPin(m_guiPins, i, pin);
        }
    }
    m_hasGui = true;
}

void Module_Info::ApplyDspDescription(const ModuleDescriptionDsp& record)
{
    m_flags |= static_cast<uint32_t>(record.flags) | kModuleFlagStructureView;
    m_uniqueId = Widen(record.id);
    m_dspFactory = record.dspFactory;
    // Fills in the default only when no document factory exists yet, so the one chosen by the
    // panel half survives.
    if (m_documentFactory == nullptr && !m_documentFactoryChosen)
    {
        m_documentFactory = kDefaultDocumentFactory;
    }
    if (record.nameStringId >= 0)
    {
        m_nameStringId = record.nameStringId;
        m_groupStringId = record.groupStringId;
    }
    m_catalogueOwned = true;
    for (int32_t i = 0; i < record.pinCount; ++i)
    {
        auto* pin = new InterfaceObject(i, record.pins[i]);
        InsertPin(m_dspPins, i, pin);
        // Only the parameter-pin flag counts on this route; a pin with just the reversed-direction
        // flag adds no parameter.
        if (pin->GetFlags() & kPinFlagParameterPin)
        {
            pin->SetParameterIdField(0);
            AddParameterFromPin(*pin);
        }
    }
    m_hasDsp = true;
}

void Module_Info::ReadPinList(CArchive& archive, PinMap& map)
{
    int32_t count = 0;
    archive >> count;
    for (int32_t i = 0; i < count; ++i)
    {
        // The object is read before it is judged, so a skipped entry is still consumed and the
        // archive stays in step. InsertPin sets the owner, which is how a pin met a second time is
        // recognised.
        auto* pin = dynamic_cast<InterfaceObject*>(archive.ReadObject(RUNTIME_CLASS(InterfaceObject)));
        // A reference back to a description that a type keeps already must not be owned twice.
        if (pin == nullptr || pin->GetOwner() != nullptr)
        {
            continue;
        }
        // The key is the id stored in the pin, not its place in the list.
        InsertPin(map, pin->GetPinId(), pin);
    }
}

// Loads only; storing throws. The reads follow the file's layout, so their order must not change,
// and a field missing from an older version must be skipped and not read.
void Module_Info::Serialize(CArchive& archive)
{
    if (archive.IsStoring())
    {
        AfxThrowArchiveException(CArchiveException::writeOnly);
    }
    const int32_t version = GetFileVersion();
    m_uniqueId = ReadWString(archive);
    int32_t flags = 0;
    archive >> m_nameStringId >> m_groupStringId >> flags;
    // Replaces the flags, unlike the Apply methods, which add to them.
    m_flags = static_cast<uint32_t>(flags);
    if (version > kNameAndGroupAfterVersion)
    {
        m_name = ReadWString(archive);
        m_group = ReadWString(archive);
    }
    if (version > kHelpUrlAfterVersion)
    {
        m_helpUrl = ReadWString(archive);
    }
    ReadPinList(archive, m_dspPins);
    ReadPinList(archive, m_guiPins);

    int32_t count = 0;
    archive >> count;
    for (int32_t i = 0; i < count; ++i)
    {
        // A fresh record each time, so a file without parameter names does not carry over the
        // previous one. If an id occurs twice, the later record overwrites the earlier in place.
        ParameterDescription record;
        archive >> record.id >> record.datatype >> record.flags;
        if (version > kParameterNameAfterVersion)
        {
            record.name = ReadWString(archive);
        }
        *GetOrCreateParameter(record.id) = record;
    }
}
