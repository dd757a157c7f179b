/*
 * Fills a module description from its XML element and supplies the variant whose code is built
 * into the program. ReadPluginXml drives the parsing: identity and flags first, then parameters,
 * then the audio pins and the GUI pins, with each pin checked against the parameters already read.
 * Mistakes in the XML are shown in a message box and parsing goes on, so a description can be
 * complete yet have been complained about. The built-in variant creates its objects through two
 * host functions that must be installed first; until then it returns null.
 */
#include "catalogue/Module_Info3_base.h"

#include "catalogue/InterfaceObject.h"
#include "core/AutomationId.h"
#include "core/HostControls.h"
#include "core/StringHelpers.h"
#include "core/TypedValue.h"
#include "platform/mfc/CArchive.h"
#include "platform/win32/MessageBox.h"

#include <tinyxml.h>

#include <charconv>

namespace
{
constexpr int32_t kDatatypeFloat = 6;
constexpr int32_t kDatatypeAudio = 5;

// Audio (5) has no name here, so a pin gets that type through its rate attribute instead.
// Parameters and pins both fall back to float (6) for an absent or unlisted name.
const NamedValue kDatatypes[] = {
    {L"float", 6}, {L"int", 8}, {L"string", 1}, {L"blob", 10}, {L"midi", 2}, {L"bool", 4}, {L"enum", 0},
};

const NamedValue kAutomationTypes[] = {
    {L"CC", AT_CC},
    {L"RPN", AT_RPN},
    {L"NRPN", AT_NRPN},
    {L"Voice/Trigger", AT_VOICE_TRIGGER},
    {L"Voice/Gate", AT_VOICE_GATE},
    {L"Voice/Pitch", AT_VOICE_PITCH},
    {L"Voice/VelocityKeyOn", AT_VOICE_VELOCITY_KEY_ON},
    {L"Voice/VelocityKeyOff", AT_VOICE_VELOCITY_KEY_OFF},
    {L"Voice/Aftertouch", AT_VOICE_AFTERTOUCH},
    {L"Voice/Active", AT_VOICE_ACTIVE},
    {L"Bender", AT_BENDER},
    {L"ChannelPressure", AT_CHANNEL_PRESSURE},
};

// An absent or unlisted field name reads as 0, the same as "Value", so the two cannot be told
// apart later.
const NamedValue kParameterFields[] = {
    {L"Value", 0},         {L"ShortName", 1},     {L"MenuItems", 3},
    {L"MenuSelection", 4}, {L"RangeMinimum", 5},  {L"RangeMaximum", 6},
    {L"EnumList", 7},      {L"FileExtension", 8}, {L"IgnoreProgramChange", 9},
    {L"Private", 10},      {L"Automation", 11},   {L"Automation Sysex", 12},
    {L"Default", 13},      {L"Grab", 14},         {L"Normalized", 15},
};

// Exact, case-sensitive; empty and unlisted texts give the default.
template<size_t N>
int32_t Lookup(const std::wstring& text, const NamedValue (&table)[N], int32_t defaultValue)
{
    return FindNamedValue(text, table, N, defaultValue);
}

// Absent attributes read as empty text; values are UTF-8.
std::wstring Attribute(const TiXmlElement* element, const char* name)
{
    // TinyXML returns null for an absent attribute, which must not reach the UTF-8 conversion.
    // Callers therefore cannot tell an absent attribute from an empty one.
    const char* value = element->Attribute(name);
    return value != nullptr ? Utf8ToWString(value) : std::wstring();
}

bool BoolAttribute(const TiXmlElement* element, const char* name)
{
    // The match is exact: "True" and "1" both count as false.
    return Attribute(element, name) == L"true";
}

int32_t DecimalAttribute(const TiXmlElement* element, const char* name)
{
    int32_t value = 0;
    WideTextToInt(Attribute(element, name), value);
    return value;
}

// The shortest text that reads back as the same double.
std::wstring ShortestNumberText(double value)
{
    // The shortest form of a double needs at most 24 characters, so the conversion cannot run out
    // of room and its error code is not tested. No terminator is written, hence the string built
    // from a pointer range.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return AnsiToWString(std::string(buffer, result.ptr));
}

void ReportError(const std::wstring& text)
{
    AfxMessageBox(text, MB_ICONERROR);
}
} // namespace

Module_Info3_base::Module_Info3_base()
{
    InitialiseSdk3();
}

Module_Info3_base::Module_Info3_base(const std::wstring& id) : Module_Info(id)
{
    InitialiseSdk3();
}

void Module_Info3_base::InitialiseSdk3()
{
    // Both constructors come through here after the base class has set its own values, so these
    // assignments win. The document factory is a fixed entry point and can be named before the
    // document classes are installed.
    m_flags = (m_flags & ~kModuleFlagListsOwnPins) | kModuleFlagStructureView;
    m_documentFactory = Cug2DocumentFactory();
    // The GUI host of SDK3 modules comes with module hosting.
    m_guiFactory = nullptr;
}

CVisualOb* Module_Info3_base::CreateGuiObject()
{
    return nullptr;
}

IDspObject* Module_Info3_base::CreateDspObject()
{
    return nullptr;
}

CUG* Module_Info3_base::CreateDocumentObject()
{
    return m_documentFactory != nullptr ? m_documentFactory(this) : nullptr;
}

std::wstring Module_Info3_base::GetFileName() const
{
    return m_fileName;
}

int32_t Module_Info3_base::GetSdkVersion() const
{
    return 2;
}

void Module_Info3_base::ShowInfo()
{
    AfxMessageBox(L"SDK3 (internal). ID: " + m_uniqueId, MB_ICONINFORMATION);
}

std::wstring Module_Info3_base::GetSourceFileName() const
{
    return L"Korvane.exe";
}

void Module_Info3_base::ReadPluginXml(const TiXmlElement* element)
{
    m_uniqueId = Attribute(element, "id");
    if (m_uniqueId.empty())
    {
        // The id identifies the type in messages and stands in for a missing name, so it is never
        // left empty.
        m_uniqueId = L"<!!!BLANK-ID!!!>";
    }
    m_name = Attribute(element, "name");
    if (m_name.empty())
    {
        m_name = m_uniqueId;
    }
    m_group = Attribute(element, "category");
    m_helpUrl = Attribute(element, "helpUrl");

    const std::wstring graphics = Attribute(element, "graphicsApi");
    if (graphics == L"HWND")
    {
        m_graphicsApi = 1;
    }
    else if (graphics == L"composited")
    {
        m_graphicsApi = 2;
    }
    else if (graphics.empty() || graphics == L"none")
    {
        // Other unrecognised texts match no branch: they leave both the graphics kind and this
        // flag as they were.
        m_flags |= kModuleFlagNoPanelObject;
    }

    if (BoolAttribute(element, "polyphonicSource"))
    {
        m_flags |= kModuleFlagVoiceSource | kModuleFlagNeverExpand;
        // The source value 0x24 contains the polyphonic bit 0x4, so a polyphonic source is also
        // marked polyphonic without the separate attribute.
        m_sdkFlags |= kSdkPolyphonicSource;
    }
    if (BoolAttribute(element, "polyphonicAggregator"))
    {
        m_sdkFlags |= kSdkPolyphonicAggregator;
    }
    if (BoolAttribute(element, "polyphonic"))
    {
        m_sdkFlags |= kSdkPolyphonic;
    }
    if (BoolAttribute(element, "cloned"))
    {
        m_sdkFlags |= kSdkCloned;
    }
    if (BoolAttribute(element, "voiceMonitorIgnore"))
    {
        m_sdkFlags |= kSdkVoiceMonitorIgnore;
    }

    // Parameters must be read before the pins: ReadPinXml looks up each parameterId in
    // m_parameters and would report "not defined" for all of them otherwise.
    if (const TiXmlElement* parameters = element->FirstChildElement("Parameters"))
    {
        ReadParametersXml(parameters);
    }

    // "Audio" before "GUI", whatever their order in the text.
    for (const bool gui : {false, true})
    {
        const TiXmlElement* section = element->FirstChildElement(gui ? "GUI" : "Audio");
        if (section == nullptr)
        {
            continue;
        }
        bool& read = gui ? m_guiSectionRead : m_audioSectionRead;
        // The two read marks belong to the description, not to this call. Calling again with a
        // second element can therefore add a GUI half to a type that has its audio half, while a
        // repeated half is reported and skipped.
        if (read)
        {
            ReportError(L"Module FOUND TWICE!, only one loaded\n\n" + GetSourceFileName());
            continue;
        }
        read = true;
        if (gui)
        {
            m_flags |= kModuleFlagPanelView;
        }
        ReadPinsXml(section, gui ? m_guiPins : m_dspPins, gui);
    }
}

void Module_Info3_base::ReadParametersXml(const TiXmlElement* element)
{
    for (const TiXmlElement* child = element->FirstChildElement("Parameter"); child != nullptr;
         child = child->NextSiblingElement("Parameter"))
    {
        auto* record = new ParameterDescription();
        record->id = DecimalAttribute(child, "id");
        record->datatype = Lookup(Attribute(child, "datatype"), kDatatypes, kDatatypeFloat);
        record->name = Attribute(child, "name");
        record->metadata = Attribute(child, "metadata");
        record->defaultText = Attribute(child, "default");
        // An absent or unknown automation type means no automation (-1), not type 0xFF.
        const int32_t automationType = Lookup(Attribute(child, "automation"), kAutomationTypes, -1);
        record->automationId = automationType < 0 ? kAutomationIdNone : MakeAutomationId(automationType, 0);

        if (BoolAttribute(child, "private"))
        {
            record->flags |= kPinFlagPrivateParameter;
        }
        if (BoolAttribute(child, "ignorePatchChange"))
        {
            record->flags |= kPinFlagIgnorePatchChange;
        }
        if (BoolAttribute(child, "isFilename"))
        {
            record->flags |= kPinFlagIsFilename;
        }
        if (BoolAttribute(child, "isPolyphonic"))
        {
            record->flags |= kPinFlagIsPolyphonic;
        }
        if (BoolAttribute(child, "isPolyphonicGate"))
        {
            record->flags |= kPinFlagIsPolyphonicGate;
        }
        // This flag works the other way round from those above: only the exact text "false" clears
        // it, and anything else keeps the record's initial setting. The attribute name is matched
        // in this spelling.
        if (Attribute(child, "persistant") == L"false")
        {
            record->flags &= ~ParameterDescription::kPersistent;
        }

        const std::wstring idText = IntToWString(record->id);
        // The mismatch is only reported; the parameter is still added below with the flags as
        // read.
        if ((record->flags & kPinFlagIsPolyphonic) != 0 && (record->flags & kPinFlagIgnorePatchChange) == 0)
        {
            ReportError(L"err. '" + m_name + L"' module XML file: pin id " + idText +
                        L" - Polyphonic parameters need ignorePatchChange=true");
        }
        // On success the map takes over the record. If the id is taken, emplace leaves the first
        // parameter in place, so the rejected record has to be deleted here.
        if (!m_parameters.emplace(record->id, record).second)
        {
            ReportError(L"err. module XML file: parameter id " + idText + L" used twice.");
            delete record;
        }
    }
    // Set even when the element held no parameters: it says that the section was seen, not that it
    // had content.
    m_parametersRead = true;
}

void Module_Info3_base::ReadPinsXml(const TiXmlElement* element, PinMap& target, bool gui)
{
    for (const TiXmlElement* child = element->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement())
    {
        const std::string name = child->ValueStr();
        if (name == "Pin")
        {
            ReadPinXml(child, target, gui);
        }
        else if (name == "Group")
        {
            // Groups are flattened: their pins go into the same map as the rest, so pin ids must
            // be unique across the whole section, not just within a group. Groups may be nested.
            ReadPinsXml(child, target, gui);
        }
    }
}

void Module_Info3_base::ReadPinXml(const TiXmlElement* element, PinMap& target, bool gui)
{
    XmlPinDescription record;
    record.flags = gui ? kPinFlagGuiPin : 0;
    const int32_t pinId = DecimalAttribute(element, "id");
    const std::wstring prefix =
        L"ERROR. module XML file (" + GetSourceFileName() + L"): pin id " + IntToWString(pinId);
    record.name = Attribute(element, "name");
    record.datatype = Lookup(Attribute(element, "datatype"), kDatatypes, kDatatypeFloat);
    record.defaultText = Attribute(element, "default");

    if (Attribute(element, "rate") == L"audio")
    {
        // Audio pins hold volts: a default of 1.0 means 10 V.
        if (!record.defaultText.empty())
        {
            double value = 0.0;
            WideTextToDouble(record.defaultText, value);
            // For example, a default of "0.5" becomes 5.0 and is stored as "5". An empty default
            // is left empty rather than turned into "0".
            record.defaultText = ShortestNumberText(value * 10.0);
        }
        // Float is also the fallback datatype, so a pin that gives just the audio rate passes. For
        // other datatypes the error is shown, but the pin still becomes an audio pin.
        if (record.datatype != kDatatypeFloat)
        {
            ReportError(prefix + L" audio-rate not supported.");
        }
        record.datatype = kDatatypeAudio;
    }

    if (Attribute(element, "direction") == L"out")
    {
        record.direction = 1;
        if (!record.defaultText.empty())
        {
            // The default text is kept on the output pin despite the message.
            ReportError(L"module data: default not supported on output pin");
        }
    }

    static const struct
    {
        const char* attribute;
        int32_t flag;
    } kBooleanFlags[] = {
        {"private", kPinFlagPrivate},
        {"autoRename", kPinFlagAutoRename},
        {"isFilename", kPinFlagIsFilename},
        {"linearInput", kPinFlagLinearInput},
        {"ignorePatchChange", kPinFlagIgnorePatchChange},
        {"autoDuplicate", kPinFlagAutoDuplicate},
        {"isMinimised", kPinFlagIsMinimised},
        {"isPolyphonic", kPinFlagIsPolyphonic},
        {"autoConfigureParameter", kPinFlagAutoConfigureParameter},
        {"noAutomation", kPinFlagNoAutomation},
    };
    for (const auto& entry : kBooleanFlags)
    {
        if (BoolAttribute(element, entry.attribute))
        {
            record.flags |= entry.flag;
        }
    }

    if (!Attribute(element, "isParameter").empty())
    {
        // Neither this attribute nor the next one stops the pin: after the message it is built
        // from its other attributes.
        ReportError(L"'isParameter' not allowed in pin XML");
    }
    if (!Attribute(element, "automation").empty())
    {
        ReportError(L"'automation' not allowed in pin XML");
    }

    int32_t parameterId = -1;
    const std::wstring parameterText = Attribute(element, "parameterId");
    if (!parameterText.empty())
    {
        // Any non-empty parameterId makes this a parameter pin and private, whether or not the XML
        // says private. Without the attribute the id stays -1 and the checks at the end are
        // skipped.
        WideTextToInt(parameterText, parameterId);
        record.flags |= kPinFlagParameterPin | kPinFlagPrivate;
    }
    const int32_t parameterField = Lookup(Attribute(element, "parameterField"), kParameterFields, 0);
    record.metadata = Attribute(element, "metadata");
    record.notes = Attribute(element, "notes");
    record.hostConnect = Attribute(element, "hostConnect");
    if (!record.hostConnect.empty())
    {
        // As with parameter pins, a host connection makes the pin private without asking for it in
        // the XML.
        record.flags |= kPinFlagHostControlPin | kPinFlagPrivate;
    }

    // The first pin with an id wins. The test has to come before InsertPin, which accepts a
    // repeated id and replaces the earlier pin. Returning before the allocation also leaves
    // nothing to free.
    if (target.count(pinId) != 0)
    {
        ReportError(prefix + L" used twice.");
        return;
    }

    auto* pin = new InterfaceObject(pinId, record);
    pin->SetParameterIdField(parameterId);
    pin->SetParameterFieldField(parameterField);

    const int32_t flags = pin->GetFlags();
    const bool parameterPin = (flags & kPinFlagParameterPin) != 0;
    if (parameterPin)
    {
        // From here on the checks only report. A pin that fails one or several of them is still
        // inserted, so code that uses the pins cannot assume that the named parameter exists.
        if (gui && pin->GetDirection() == 1)
        {
            ReportError(prefix + L" Can't have isParameter on output Gui Pin");
        }
        if ((flags & kPinFlagPrivate) == 0)
        {
            ReportError(prefix + L" Patch-store input pins must have private=true.");
        }
        if (!gui && parameterField != 0)
        {
            ReportError(prefix + L" parameterField not supported on Audio (DSP) pins.");
        }
        if (m_parameters.count(parameterId) == 0)
        {
            ReportError(prefix + L" parameter:" + IntToWString(parameterId) + L" not defined");
        }
        if ((flags & kPinFlagAutoDuplicate) != 0)
        {
            ReportError(prefix + L"  - can't have both 'autoDuplicate' and 'parameterId'");
        }
    }
    // Ownership of the pin passes to the description here.
    InsertPin(target, pinId, pin);
}

void Module_Info3_internal::Serialize(CArchive& archive)
{
    Module_Info::Serialize(archive);
    int32_t sdkFlags = 0;
    // The reads follow the record's layout and must keep this order. The factory pointers are not
    // part of the record, so a description just read may say it has an audio half while
    // m_dspCreate is still null.
    archive >> sdkFlags >> m_graphicsApi >> m_hasGui >> m_hasDsp;
    m_sdkFlags = static_cast<uint32_t>(sdkFlags);
}

namespace
{
Module_Info3_internal::AudioHostMaker g_internalAudioHost = nullptr;
Module_Info3_internal::GuiHostMaker g_internalGuiHost = nullptr;
} // namespace

void Module_Info3_internal::InstallAudioHost(AudioHostMaker maker)
{
    g_internalAudioHost = maker;
}

void Module_Info3_internal::InstallGuiHost(GuiHostMaker maker)
{
    g_internalGuiHost = maker;
}

CVisualOb* Module_Info3_internal::CreateGuiObject()
{
    // A type without a GUI half still goes to the host if its graphics kind is set: with
    // m_graphicsApi 2 and no GUI the host is called, with 0 the result is null. The host gets only
    // the type and must tell these cases apart itself.
    if (g_internalGuiHost == nullptr || (!m_hasGui && m_graphicsApi == 0))
    {
        return nullptr;
    }
    return g_internalGuiHost(*this);
}

IDspObject* Module_Info3_internal::CreateDspObject()
{
    // The flag alone is not enough, since Serialize can set it without a factory; both are needed
    // before the host is asked.
    if (!m_hasDsp || m_dspCreate == nullptr || g_internalAudioHost == nullptr)
    {
        return nullptr;
    }
    return g_internalAudioHost(*this);
}

void Module_Info3_internal::SetDspFactory(Sdk3Factory factory)
{
    m_dspCreate = factory;
    // Setting the factory also marks the half as present, and passing null does not clear the
    // mark. SetGuiFactory works in the same way.
    m_hasDsp = true;
}

void Module_Info3_internal::SetGuiFactory(Sdk3Factory factory)
{
    m_guiCreate = factory;
    m_hasGui = true;
}
