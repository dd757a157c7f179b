/*
 * Keeps the parameters of one container with its current program, program names and MIDI channel,
 * and passes changes between the panel, the audio side and the plug-in's host. Modules and host
 * controls get their parameters here on demand. The list groups them by owner and registers each
 * under a handle, by which clients, messages and newer chunks find it. A program change runs
 * through SelectProgram, which brings parameters, audio side and host into line. State arrives as
 * a host chunk, undone if it fails part-way, or as a project record. While a restore runs, the
 * shared counter restoring keeps the resulting changes from being reported as user edits.
 */
#include "presets/CPatchManager.h"

#include "catalogue/IPlug.h"
#include "catalogue/Module_Info.h"
#include "catalogue/ParameterDescription.h"
#include "catalogue/PersistanceRegistry.h"
#include "core/Datatype.h"
#include "core/EnumList.h"
#include "core/FileVersion.h"
#include "core/HostControls.h"
#include "core/TypedValue.h"
#include "document/CContainer.h"
#include "document/CUG.h"
#include "document/IKvDocument.h"
#include "engine/DspPatchManager.h"
#include "engine/MidiHelpers.h"
#include "engine/PatchStorageBase.h"
#include "engine/dsp_patch_parameter_base.h"
#include "engine/queues/QueueMessageHeader.h"
#include "engine/ug_container.h"
#include "platform/mfc/ArchiveString.h"
#include "platform/mfc/CArchive.h"
#include "platform/mfc/CException.h"
#include "platform/mfc/CMemFile.h"
#include "platform/win32/MessageBox.h"
#include "presets/PatchParameter.h"
#include "presets/PatchParameter_host.h"
#include "presets/UserEdit.h"
#include "presets/control_mapper_sdk2_patchmem.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace
{
// The number at the head of a chunk decides how ReadChunkBody reads the rest: whether values come
// as text, as typed blocks or both, and whether parameters are identified by name, legacy id or
// handle. WriteChunk writes kMagic174, so the other layouts are only read.
constexpr int32_t kMagicOldest = 852154;
constexpr int32_t kMagic170 = 852170;
constexpr int32_t kMagic171 = 852171;
constexpr int32_t kMagic172 = 852172;
constexpr int32_t kMagic173 = 852173;
constexpr int32_t kMagic174 = 852174;
constexpr int32_t kMagicNames = 852218;
// More identifiers than this cannot come from a real patch; such a count means a damaged chunk.
constexpr int32_t kMaxChunkEntries = 1 << 20;

// ReadChunk asks this before it touches any state, so a chunk with a foreign head is refused with
// nothing to undo. A new format number has to be admitted here as well as handled in
// ReadChunkBody.
bool IsKnownMagic(int32_t magic)
{
    return magic == kMagicOldest || (magic >= kMagic170 && magic <= kMagic174) || magic == kMagicNames;
}

// The sort key for matching old chunks by position: names are compared by their UTF-16 units,
// whatever the width of wchar_t, so that the order of the candidates is the same on each platform.
std::u16string Units(const std::wstring& text)
{
    return WStringRawData(text);
}

// Stores a value given as text into program j of voice 0, converted by the parameter's datatype.
void StoreOldValue(PatchParameter_base* parameter, const std::wstring& text, int32_t program)
{
    const int32_t type = parameter->FieldDatatype(FT_VALUE);
    RawBytes bytes;
    if (type == DT_ENUM || type == DT_INT)
    {
        int32_t v = 0;
        WideTextToInt(text, v);
        bytes = ValueToRaw(v);
    }
    else if (type == DT_TEXT)
    {
        bytes = WStringRawCopy(text);
    }
    else if (type == DT_DOUBLE || type == DT_FLOAT)
    {
        float v = 0;
        WideTextToFloat(text, v);
        bytes = ValueToRaw(v);
    }
    else
    {
        // Other datatypes are left as they are. The caller has already read the text from the
        // archive, so ignoring it here does not put the reader out of step.
        return;
    }
    parameter->HoldRestoredValue(bytes);
    parameter->SetField(FT_VALUE, bytes.data(), static_cast<int32_t>(bytes.size()), 0, program);
}

// Gives a new parameter that belongs to the caller and is in neither the list nor a registry yet.
// A datatype without a class of its own gives null, which the callers that take a module's
// description must expect.
PatchParameter_base* CreateTypedParameter(CUG* owner, const ParameterDescription& description)
{
    switch (description.datatype)
    {
        case DT_ENUM:
            return new PatchParameter_enum(owner, description);
        case DT_TEXT:
            return new PatchParameter_text(owner, description);
        case DT_BOOL:
            return new PatchParameter_bool(owner, description);
        case DT_FLOAT:
            return new PatchParameter_float(owner, description);
        case DT_INT:
            return new PatchParameter_int(owner, description);
        case DT_BLOB:
            return new PatchParameter_blob(owner, description);
        default:
            return nullptr;
    }
}

// Counts a restore for as long as it runs, exceptions included. Nothing a restore makes the panel
// write is the user's edit, even when a control's gesture led to it (a program chosen on the panel).
class RestoreScope
{
public:
    // A count rather than a flag, because scopes can nest: a program selected while a chunk is
    // applied takes the depth from 1 to 2 and back to 1, and the outer restore stays in force.
    explicit RestoreScope(int32_t& depth) : depth_(depth) { ++depth_; }
    ~RestoreScope() { --depth_; }
    // A copy would lower the counter a second time for a single rise.
    RestoreScope(const RestoreScope&) = delete;
    RestoreScope& operator=(const RestoreScope&) = delete;

private:
    int32_t& depth_;
    UserEdit::Refresh refresh_;
};
} // namespace

CPatchManager::CPatchManager()
{
    InitMidiControllerNames();
}

CPatchManager::~CPatchManager()
{
    // The registry is reached through ownerContainer and its document, so where these are set they
    // must still exist when the manager is destroyed.
    HandleRegistry& registry = Handles();
    for (const Entry& entry : parameters)
    {
        // Out of the registry before the delete, so that no handle leads to a freed parameter.
        registry.Remove(entry.parameter);
        delete entry.parameter;
    }
}

IKvDocument* CPatchManager::Document() const
{
    return ownerContainer != nullptr ? ownerContainer->GetDocument() : nullptr;
}

// The document's registry is shared by whatever belongs to that document; a manager without one
// makes its own at first use. Handles entered in its own registry do not move by themselves when a
// document appears later: RegisterParameterHandles enters them in the registry it is given.
HandleRegistry& CPatchManager::Handles()
{
    if (IKvDocument* document = Document())
    {
        return document->Handles();
    }
    if (!ownRegistry)
    {
        ownRegistry = std::make_unique<HandleRegistry>();
    }
    return *ownRegistry;
}

// ------------------------------------------------------------------------------------------- IGuiHost

int32_t CPatchManager::AddClient(IGuiHostClient* client)
{
    // Duplicates are not looked for: a client added twice is told twice, and has to be removed
    // twice.
    clients.push_back(client);
    return 0;
}

int32_t CPatchManager::RemoveClient(IGuiHostClient* client)
{
    const auto it = std::find(clients.begin(), clients.end(), client);
    if (it != clients.end())
    {
        clients.erase(it);
    }
    return 0;
}

int32_t CPatchManager::GetParameterByHandle(int32_t handle, IGuiHostParameter*& out)
{
    // Null for an unknown handle and also for a handle of something other than a parameter. The
    // return value is 0 in either case, so callers have to test out.
    out = dynamic_cast<PatchParameter_base*>(Handles().Find(handle));
    return 0;
}

int32_t CPatchManager::CreateParameterIterator(int32_t moduleHandle, IGuiHostParameterIterator*& out)
{
    out = new PmParameterIterator(this, moduleHandle);
    return 0;
}

// ------------------------------------------------------------------------------------------- messages

bool CPatchManager::IsDspRunning() const
{
    // A message sink, where one is set, stands in for the document's host entirely; SendToDsp
    // makes the same choice in the same order.
    if (messageSink != nullptr)
    {
        return messageSink->IsDspRunning();
    }
    IKvDocument* document = Document();
    return document != nullptr && document->GetHost() != nullptr && document->GetHost()->IsDspRunning();
}

void CPatchManager::SendToDsp(int32_t handle, int32_t messageId, const std::vector<uint8_t>& payload)
{
    // With no audio side running the message is dropped, not queued. That loses nothing for the
    // program and the MIDI channel, as BuildDspPatchManager hands over their current values when
    // the audio side is built.
    if (!IsDspRunning())
    {
        return;
    }
    if (messageSink != nullptr)
    {
        messageSink->WriteMessage(handle, messageId, payload);
        return;
    }
    if (IKvDocument* document = Document(); document != nullptr && document->GetHost() != nullptr)
    {
        document->GetHost()->SendToDsp(handle, messageId, payload);
    }
}

void CPatchManager::SendIntToDsp(int32_t messageId, int32_t value)
{
    // The value travels as its four bytes in the machine's own order, addressed to the container,
    // or to handle -1 where there is none.
    std::vector<uint8_t> payload(4);
    std::memcpy(payload.data(), &value, 4);
    SendToDsp(ownerContainer != nullptr ? ownerContainer->Handle() : -1, messageId, payload);
}

// ------------------------------------------------------------------------------------------- programs

int32_t CPatchManager::GetProgramCount() const
{
    // The plug-in's count comes before the document's, and kProgramCount serves where there is
    // neither. The clamp keeps at least one program: a reported 0 becomes 1, and a number above
    // kProgramCount becomes kProgramCount.
    int32_t count = kProgramCount;
    if (plugin != nullptr)
    {
        count = plugin->ProgramCount();
    }
    else if (IKvDocument* document = Document())
    {
        count = document->GetProgramCount();
    }
    return std::clamp(count, 1, kProgramCount);
}

// For a choice made on this side, which the plug-in has yet to hear of. FollowPluginProgram and
// SetProgramFromAudio are for choices the plug-in already has.
void CPatchManager::SetProgram(int32_t program)
{
    SelectProgram(program, true);
}

void CPatchManager::FollowPluginProgram(int32_t program)
{
    // The second argument is false whenever there is a plug-in, so the program is not written back
    // to where it came from. Without a plug-in it is true but has no effect.
    SelectProgram(program, plugin == nullptr);
}

void CPatchManager::SetProgramFromAudio(int32_t program)
{
    // The message from the audio side may arrive after a newer choice. Such a late one is dropped,
    // or the panel would jump back to a program already left.
    if (plugin != nullptr && !plugin->IsLatestProgramChoice(program))
    {
        return;
    }
    // The plug-in's program is this one already, set by the audio side; written again here, it could
    // undo a choice the host makes on another thread meanwhile.
    SelectProgram(program, plugin == nullptr);
}

void CPatchManager::SelectProgram(int32_t program, bool tellPlugin)
{
    // Program numbers come from hosts, chunks and projects: only 0 ... count - 1 exist.
    if (program < 0 || program >= GetProgramCount())
    {
        return;
    }
    // Set before anything is told, so that whoever asks for the current program or its name during
    // the steps below gets the new one.
    currentProgram = program;
    // Held to the end of the method: controls that move because the program changed reach
    // ReportUserEdit and ReportUserStateChange, which stay silent meanwhile.
    const RestoreScope restore(restoring);
    // The program shows the latest of its values, wherever they were written.
    for (const Entry& entry : parameters)
    {
        entry.parameter->FollowSharedValues();
    }
    // Sent once every parameter has caught up with its shared values, and before the parameters
    // announce the new program to their clients below.
    SendIntToDsp(QueueMessageId::setp, program);
    if (ownerContainer != nullptr)
    {
        ownerContainer->NotifyProgramsChanged();
    }
    // This runs over the list itself, not a copy: nothing called from here may add or delete a
    // parameter, as that would invalidate the loop.
    for (const Entry& entry : parameters)
    {
        entry.parameter->OnProgramChanged(program);
    }
    if (plugin != nullptr)
    {
        if (tellPlugin)
        {
            plugin->SetPluginProgram(program);
        }
        // The host's display is refreshed even when the plug-in chose the program itself, because
        // the name and the values it shows have changed either way.
        plugin->UpdateHostDisplay();
    }
}

void CPatchManager::SetMidiChannel(int32_t channel)
{
    // Kept as well as sent, so that an audio side built later starts with this channel.
    midiChannel = channel;
    SendIntToDsp(QueueMessageId::setc, channel);
}

std::wstring CPatchManager::GetProgramName(int32_t program) const
{
    // -1 stands for the current program here and in SetProgramName.
    if (program == -1)
    {
        program = currentProgram;
    }
    const auto it = programNames.find(program);
    if (it != programNames.end())
    {
        return it->second;
    }
    // A program without a stored name gets a numbered one, counted from 1 and padded with spaces
    // to three places so that a list lines up: program 0 gives "Patch   1", program 41 "Patch  42"
    // and program 127 "Patch 128".
    std::wstring number = std::to_wstring(program + 1);
    if (number.size() < 3)
    {
        number.insert(0, 3 - number.size(), L' ');
    }
    return L"Patch " + number;
}

void CPatchManager::SetProgramName(const std::wstring& text, int32_t program)
{
    if (program == -1)
    {
        program = currentProgram;
    }
    // Only a name that really changed is announced; a number out of range or the same name again
    // ends here silently.
    if (StoreProgramName(text, program))
    {
        NotifyProgramNames(program == currentProgram);
    }
}

// Stores without telling anyone, so that ReadChunkBody can store a whole bank of names and
// announce them once. The result says whether the stored name changed, which is what decides about
// the announcement.
bool CPatchManager::StoreProgramName(const std::wstring& text, int32_t program)
{
    if (program < 0 || program >= kProgramCount)
    {
        return false;
    }
    std::wstring cleaned;
    cleaned.reserve(std::min(text.size(), kMaxProgramNameLength));
    for (wchar_t c : text)
    {
        // The limit counts the characters kept, so those dropped below do not use it up.
        if (cleaned.size() == kMaxProgramNameLength)
        {
            break;
        }
        // An enum list such as "Off=0,2x=2" uses these two to part entries and values, so a name
        // with them could not stand in a list of that form. "A=B, C" is kept as "AB C".
        if (c != L'=' && c != L',')
        {
            cleaned += c;
        }
    }
    // The second test matters for a text of exactly kMaxProgramNameLength characters: it fills the
    // limit without losing anything.
    if (cleaned.size() == kMaxProgramNameLength && text.size() > kMaxProgramNameLength)
    {
        NoteCutText(text.size());
    }
    // A program with no entry yet counts as changed, even if the text equals the numbered name
    // GetProgramName would give it. A bank read back therefore turns numbered names into stored
    // ones.
    const auto it = programNames.find(program);
    if (it != programNames.end() && it->second == cleaned)
    {
        return false;
    }
    programNames[program] = std::move(cleaned);
    return true;
}

void CPatchManager::NotifyProgramNames(bool current)
{
    // Looked up without creating: if nothing has asked for the list of names so far, there is no
    // parameter whose clients would need telling.
    if (PatchParameter_base* list = FindOrCreateHostControlParameter(HC_PROGRAM_NAMES_LIST, false, nullptr))
    {
        list->NotifyFieldChanged(FT_VALUE, 0);
    }
    if (current)
    {
        if (PatchParameter_base* name = FindOrCreateHostControlParameter(HC_PROGRAM_NAME, false, nullptr))
        {
            name->NotifyFieldChanged(FT_VALUE, 0);
        }
        if (plugin != nullptr)
        {
            plugin->UpdateHostDisplay();
        }
    }
}

void CPatchManager::NoteCutText(size_t units)
{
    ++cutTexts;
    longestCut = std::max(longestCut, units);
    // During a restore the cuts are only counted, so a bank with many long texts brings one
    // message from ReadChunk instead of one for each text.
    if (restoring == 0)
    {
        TellCutTexts();
    }
}

// Shows the cuts gathered so far in one message and starts counting anew; without any it does
// nothing, so it can be called after every restore.
void CPatchManager::TellCutTexts()
{
    if (cutTexts == 0)
    {
        return;
    }
    AfxMessageBox(std::to_wstring(cutTexts) + (cutTexts == 1 ? L" text" : L" texts") + L" (the longest " +
                      std::to_wstring(longestCut) + L" long) went beyond what a patch keeps: " +
                      std::to_wstring(kMaxProgramNameLength) + L" characters for a program name, " +
                      std::to_wstring(kMaxRestoredTextUnits) +
                      L" UTF-16 units for any other text. Only the beginning of each is kept.",
                  MB_ICONEXCLAMATION);
    cutTexts = 0;
    longestCut = 0;
}

void CPatchManager::CopyCurrentProgramTo(int32_t first, int32_t last)
{
    for (const Entry& entry : parameters)
    {
        // Only the parameters' values are copied here; the programs from first to last keep their
        // names.
        entry.parameter->CopyProgram(currentProgram, first, last);
    }
}

void CPatchManager::ReapplyProgramModes()
{
    for (const Entry& entry : parameters)
    {
        entry.parameter->ApplyProgramMode();
    }
}

void CPatchManager::RunPatchCommand(int32_t command)
{
    // 1 copy patch, 2 load program, 3 save program, 4 load bank, 5 save bank: the container asks the
    // application's file dialog (or the patch-copy dialog) and does the rest.
    if (command >= 1 && command <= 5)
    {
        // Remembered even when there is no container to carry the command out. Numbers outside 1
        // to 5 leave the last command as it was.
        lastPatchCommand = command;
        if (ownerContainer != nullptr)
        {
            ownerContainer->OnPatchCommand(command);
        }
    }
}

void CPatchManager::OpenAssignControllerDialog(PatchParameter_base* parameter)
{
    // The dialog belongs to the panel layer, which the application provides.
    IKvDocument* document = Document();
    IDocumentHost* host = document ? document->GetHost() : nullptr;
    if (host != nullptr && parameter != nullptr)
    {
        host->OpenAssignControllerDialog(this, parameter->Handle());
    }
}

// ----------------------------------------------------------------------------------------- parameters

std::vector<PatchParameter_base*> CPatchManager::Parameters() const
{
    // The list is a copy but the parameters in it still belong to the manager: a pointer from it
    // is good only until that parameter is deleted.
    std::vector<PatchParameter_base*> list;
    list.reserve(parameters.size());
    for (const Entry& entry : parameters)
    {
        list.push_back(entry.parameter);
    }
    return list;
}

PatchParameter_base* CPatchManager::FindParameter(CUG* owner, int32_t parameterId) const
{
    // Host controls made from a description carry id -1, so a negative id does not single out a
    // parameter and finds nothing.
    if (parameterId < 0)
    {
        return nullptr;
    }
    for (const Entry& entry : parameters)
    {
        if (entry.owner == owner && entry.parameter->GetParameterId() == parameterId)
        {
            return entry.parameter;
        }
    }
    return nullptr;
}

PatchParameter_base* CPatchManager::FindParameterByLegacyId(int32_t legacyId, uint8_t legacyFlag) const
{
    for (const Entry& entry : parameters)
    {
        // The flags are compared as yes or no: 1 and 2 count as the same. ReadChunkBody looks up
        // its typed blocks with flag 0, while its text values go to parameters whose flag is set.
        if (entry.parameter->legacyId == legacyId && (entry.parameter->legacyFlag != 0) == (legacyFlag != 0))
        {
            return entry.parameter;
        }
    }
    return nullptr;
}

PatchParameter_base* CPatchManager::FindParameterByHandle(int32_t handle) const
{
    // Searches this manager's own list, while GetParameterByHandle asks the registry, which under
    // a document can also know the parameters of other managers.
    for (const Entry& entry : parameters)
    {
        if (entry.parameter->Handle() == handle)
        {
            return entry.parameter;
        }
    }
    return nullptr;
}

PatchParameter_base* CPatchManager::FindParameterByName(CUG* owner, const std::wstring& name) const
{
    for (const Entry& entry : parameters)
    {
        if (entry.owner == owner && entry.parameter->GetLookupName() == name)
        {
            return entry.parameter;
        }
    }
    return nullptr;
}

// Takes ownership: from here on the parameter is deleted by DeleteModuleParameters or the
// destructor. The manager is set first, then the handle settled, then the place in the list.
void CPatchManager::AddParameter(PatchParameter_base* parameter)
{
    if (parameter == nullptr)
    {
        return;
    }
    parameter->SetManager(this);
    HandleRegistry& registry = Handles();
    // A handle the parameter already has is kept where it is free, because chunks of the newer
    // formats name parameters by handle; one that got a new handle is no longer found by a chunk
    // written before.
    if (parameter->Handle() < 0 || registry.Clashes(parameter))
    {
        registry.InsertWithNewHandle(parameter);
    }
    else
    {
        registry.Insert(parameter);
    }
    CUG* owner = parameter->GetOwnerModule();
    // The place is after the last parameter of the same owner, or the end for an owner's first:
    // with owners A, A, B a new one for A goes third. CollectHostParameters follows this order, so
    // changing it would shift the host's parameter indexes.
    auto position = parameters.end();
    for (auto it = parameters.begin(); it != parameters.end(); ++it)
    {
        if (it->owner == owner)
        {
            position = it + 1;
        }
    }
    parameters.insert(position, Entry{owner, parameter});
}

PatchParameter_base* CPatchManager::FindOrCreateParameter(CUG* owner, const ParameterDescription& description)
{
    // A parameter read from a project is found here and reused. What the module's description
    // decides is then set again, so the module as it is now wins over the record in those points.
    PatchParameter_base* parameter = FindParameter(owner, description.id);
    const bool created = parameter == nullptr;
    if (created)
    {
        parameter = CreateTypedParameter(owner, description);
        if (parameter == nullptr)
        {
            return nullptr;
        }
    }
    parameter->isPolyphonic = (description.flags & kPinFlagIsPolyphonic) != 0 ? 1 : 0;
    parameter->isPolyphonicGate = (description.flags & kPinFlagIsPolyphonicGate) != 0 ? 1 : 0;
    // A readout keeps the place every parameter made from a pin has among the host's parameters
    // (hosts keep automation by index), whatever the project's record says; only its level stays out
    // of saved states.
    parameter->readout = description.setByDsp ? 1 : 0;
    // Three cases: a readout is marked persistent, a description without the persistent flag
    // clears the mark, and otherwise the parameter keeps what it has, which for a reused one is
    // what its record said.
    if (description.setByDsp)
    {
        parameter->persistent = 1;
    }
    else if ((description.flags & kParameterFlagPersistent) == 0)
    {
        parameter->persistent = 0;
    }
    Module_Info* type = owner != nullptr ? owner->GetModuleType() : nullptr;
    parameter->olderInterface = type != nullptr && type->GetSdkVersion() == 1 ? 1 : 0;
    // One text with two uses: the choices of an enum, or the file extension of a text parameter.
    // For other datatypes it is ignored, and an empty one leaves a reused parameter's own text
    // alone.
    if (!description.metadata.empty())
    {
        const RawBytes text = WStringRawCopy(description.metadata);
        if (description.datatype == DT_ENUM)
        {
            parameter->SetField(FT_ENUM_LIST, text.data(), static_cast<int32_t>(text.size()), 0, 0);
        }
        else if (description.datatype == DT_TEXT)
        {
            parameter->SetField(FT_FILE_EXTENSION, text.data(), static_cast<int32_t>(text.size()), 0, 0);
        }
    }
    // A reused parameter stops here: its automation id, its handling of program changes, its
    // handle and its stored values stay as they were.
    if (!created)
    {
        return parameter;
    }
    parameter->automationId = description.automationId;
    parameter->ignoreProgramChange = (description.flags & kPinFlagIgnorePatchChange) != 0 ? 1 : 0;
    AddParameter(parameter);
    parameter->AllocatePatchStorage(true, -1);
    return parameter;
}

// Makes the parameter but leaves it unfinished: FindOrCreateHostControlParameter sets its owner,
// lookup name, final persistent mark, storage, manager and handle. Null means that the id has no
// parameter.
PatchParameter_base* CPatchManager::CreateHostControl(int32_t id)
{
    // For host controls that need a default value or a name from the start. They have no owner and
    // id -1, so FindParameter does not find them; they are looked up by their host control id.
    const auto fromDescription = [](int32_t datatype, int32_t hostControl, const wchar_t* defaultText,
                                    const wchar_t* nameOverride, bool noAutomation) -> PatchParameter_base*
    {
        ParameterDescription description;
        description.datatype = datatype;
        description.flags = kParameterFlagPersistent | kPinFlagPrivateParameter | kPinFlagIgnorePatchChange;
        description.name = nameOverride != nullptr ? nameOverride : HostControlName(hostControl);
        description.automationId = noAutomation ? -1 : HostControlAutomationId(hostControl);
        description.defaultText = defaultText;
        description.id = -1;
        return CreateTypedParameter(nullptr, description);
    };
    PatchParameter_base* parameter = nullptr;
    switch (id)
    {
        case HC_PATCH_COMMANDS:
            return new PatchParameter_host_PatchCommands;
        case HC_MIDI_CHANNEL_IN:
            return new PatchParameter_host_MidiChannelIn;
        case HC_PROGRAM_NAMES_LIST:
            return new PatchParameter_host_ProgramNamesList;
        case HC_PROGRAM:
            return new PatchParameter_host_Program;
        case HC_PROGRAM_NAME:
            return new PatchParameter_host_ProgramName;
        case HC_UNUSED_13:
        case HC_NONE:
            return nullptr;
        case HC_VOICE_VIRTUAL_VOICE_ID:
        {
            auto* p = new PatchParameter_int;
            // SetRange takes the high end first: this is 0 to 127.
            p->SetRange(127, 0);
            parameter = p;
            break;
        }
        case HC_VOICE_ALLOCATION_MODE:
        case HC_POLYPHONY:
        case HC_RESERVE_VOICES:
        {
            // The defaults are 768 for the allocation mode, 6 for the polyphony and 3 for the
            // reserve voices. Of the three, only the reserve may be 0; the other two start at 1.
            const wchar_t* def = id == HC_VOICE_ALLOCATION_MODE ? L"768" : id == HC_POLYPHONY ? L"6" : L"3";
            // The cast holds because CreateTypedParameter makes a PatchParameter_int for DT_INT;
            // the datatype and the class named here have to change together.
            auto* p = static_cast<PatchParameter_int*>(fromDescription(DT_INT, id, def, nullptr, false));
            p->SetRange(128, id == HC_RESERVE_VOICES ? 0 : 1);
            return p;
        }
        case HC_TIME_TRANSPORT_PLAYING:
            parameter = new PatchParameter_bool;
            break;
        case HC_OVERSAMPLING_RATE:
        {
            auto* p = static_cast<PatchParameter_enum*>(fromDescription(DT_ENUM, id, L"2", nullptr, false));
            p->SetEnumList(L"Off=0,2x=2,3x=3,4x=4,8x=8,16x=16,32x=32");
            return p;
        }
        case HC_OVERSAMPLING_FILTER:
        {
            // The shown name differs from the table's and there is no automation id. The lookup
            // name is still set from the table afterwards, so the control is found under its usual
            // name.
            auto* p = static_cast<PatchParameter_enum*>(
                fromDescription(DT_ENUM, id, L"5", L"Oversampling Filter Poles", true));
            p->SetEnumList(L"3=3,5=5,7=7,9=9");
            return p;
        }
        default:
            // Each id without a case of its own becomes a float. A new host control of another
            // type needs its own case, or it silently ends up here.
            if (id < 0 || id >= HC_COUNT)
            {
                return nullptr;
            }
            parameter = new PatchParameter_float;
            break;
    }
    // Reached by the cases that leave the switch with break. Those that return directly have their
    // name from the description or are classes of their own.
    parameter->name = HostControlName(id);
    parameter->automationId = HostControlAutomationId(id);
    parameter->persistent = 0;
    return parameter;
}

PatchParameter_base* CPatchManager::FindOrCreateHostControlParameter(int32_t hostControlId, bool create,
                                                                     CUG* module)
{
    // A control that exists once per module is kept under that module; for the rest the module
    // passed in is ignored and the container is the key. That is why callers such as
    // NotifyProgramNames can pass null.
    CUG* key = HostControlIsPerModule(hostControlId) ? module : ownerContainer;
    for (const Entry& entry : parameters)
    {
        if (entry.parameter->hostControlId == hostControlId && entry.owner == key)
        {
            return entry.parameter;
        }
    }
    // -1 gets past this test but still gives null, as CreateHostControl makes nothing for it.
    if (!create || hostControlId < -1 || hostControlId >= HC_COUNT)
    {
        return nullptr;
    }
    PatchParameter_base* parameter = CreateHostControl(hostControlId);
    if (parameter == nullptr)
    {
        return nullptr;
    }
    const int32_t id = hostControlId;
    // The gate carries both marks; trigger, pitch and the ids up to HC_VOICE_ACTIVE are polyphonic
    // only. The test goes by the order of the ids, so one inserted in that range becomes
    // polyphonic too.
    if (id == HC_VOICE_GATE)
    {
        parameter->isPolyphonic = 1;
        parameter->isPolyphonicGate = 1;
    }
    else if (id == HC_VOICE_TRIGGER || (id >= HC_VOICE_PITCH && id <= HC_VOICE_ACTIVE))
    {
        parameter->isPolyphonic = 1;
    }
    // The bender runs from -1 to 1, with 0 in the middle. Both casts to float rely on these two
    // ids taking the default case of CreateHostControl.
    if (id == HC_BENDER)
    {
        static_cast<PatchParameter_float*>(parameter)->SetRange(1.0f, -1.0f);
    }
    else if (id == HC_CHANNEL_PRESSURE)
    {
        auto* p = static_cast<PatchParameter_float*>(parameter);
        p->SetRange(1.0f, p->GetMinimum());
    }
    parameter->SetOwnerModule(key);
    parameter->lookupName = HostControlName(id);
    // This replaces the mark CreateHostControl left. It too goes by the order of the ids: whatever
    // stands between HC_POLYPHONY and HC_OVERSAMPLING_FILTER is marked persistent.
    const bool persistentKind =
        id == HC_VOICE_ALLOCATION_MODE || (id >= HC_POLYPHONY && id <= HC_OVERSAMPLING_FILTER);
    parameter->persistent = persistentKind ? 1 : 0;
    parameter->hostControlId = id;
    parameter->isPrivate = 1;
    if (id > HC_PROGRAM_NAME)
    {
        parameter->AllocatePatchStorage(true, -1);
    }
    parameter->SetManager(this);
    Handles().InsertWithNewHandle(parameter);
    // The same rule as in AddParameter: after the last parameter with this key, so that the groups
    // by owner stay together.
    auto position = parameters.end();
    for (auto it = parameters.begin(); it != parameters.end(); ++it)
    {
        if (it->owner == key)
        {
            position = it + 1;
        }
    }
    parameters.insert(position, Entry{key, parameter});
    return parameter;
}

// Only reads: a control nobody has created yet is not made for the question. On false, value is
// left as the caller had it.
bool CPatchManager::ReadHostControlValue(int32_t hostControlId, CUG* module, int32_t& value)
{
    PatchParameter_base* parameter = FindOrCreateHostControlParameter(hostControlId, false, module);
    if (parameter == nullptr)
    {
        return false;
    }
    const RawBytes bytes = parameter->GetField(FT_VALUE, 0, GetCurrentProgram());
    if (bytes.size() < 4)
    {
        return false;
    }
    // The lowest byte comes first: 00 03 00 00 gives 3 * 256 = 768. The bytes are taken as they
    // are, so this suits controls whose value is an integer.
    value = int32_t(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                    uint32_t(bytes[3]) << 24);
    return true;
}

void CPatchManager::SetParameterEnumList(CUG* owner, int32_t parameterId, const std::wstring& list)
{
    if (PatchParameter_base* parameter = FindParameter(owner, parameterId))
    {
        const RawBytes bytes = WStringRawCopy(list);
        parameter->SetField(FT_ENUM_LIST, bytes.data(), int32_t(bytes.size()), 0, -1);
    }
}

std::wstring CPatchManager::GetParameterEnumList(CUG* owner, int32_t parameterId)
{
    PatchParameter_base* parameter = FindParameter(owner, parameterId);
    // A parameter whose list field is not text has no choices to give; the empty result is the
    // same as for an unknown parameter.
    if (parameter == nullptr || parameter->FieldDatatype(FT_ENUM_LIST) != DT_TEXT)
    {
        return {};
    }
    return parameter->GetFieldAsWideText(FT_ENUM_LIST, 0, 0);
}

void CPatchManager::ConfigureParameter(CUG* owner, int32_t parameterId,
                                       const ParameterConfiguration& configuration)
{
    PatchParameter_base* parameter = FindParameter(owner, parameterId);
    if (parameter == nullptr)
    {
        return;
    }
    // Each part of the configuration is optional, and one that is not set leaves the parameter's
    // own value in place.
    if (configuration.name)
    {
        const RawBytes bytes = WStringRawCopy(*configuration.name);
        parameter->SetField(FT_SHORT_NAME, bytes.data(), int32_t(bytes.size()), 0, -1);
    }
    if (configuration.defaultText)
    {
        parameter->SetDefaultFromText(*configuration.defaultText);
    }
    if (configuration.enumList && parameter->FieldDatatype(FT_ENUM_LIST) == DT_TEXT)
    {
        const RawBytes bytes = WStringRawCopy(*configuration.enumList);
        parameter->SetField(FT_ENUM_LIST, bytes.data(), int32_t(bytes.size()), 0, -1);
    }
    if (configuration.range)
    {
        const auto [low, high] = *configuration.range;
        const int32_t datatype = parameter->FieldDatatype(FT_RANGE_LO);
        // The high end first: a new low above the old high would otherwise be held below it.
        const auto set = [&](int32_t field, double bound)
        {
            // An integer range drops the fraction of its bounds towards zero: 7.9 becomes 7 and
            // -7.9 becomes -7.
            const RawBytes bytes =
                datatype == DT_FLOAT ? ValueToRaw(float(bound)) : ValueToRaw(int32_t(bound));
            parameter->SetField(field, bytes.data(), int32_t(bytes.size()), 0, -1);
        };
        // Parameters without a numeric range are left alone. Going from 0 ... 10 to 20 ... 30, the
        // high end becomes 30 first and 20 then fits under it; the other way round 20 would meet
        // the old limit of 10.
        if (datatype == DT_FLOAT || datatype == DT_INT)
        {
            set(FT_RANGE_HI, high);
            set(FT_RANGE_LO, low);
        }
    }
}

PatchParameter_base* CPatchManager::FindOrCreateHostControlParameterByName(const std::wstring& name,
                                                                           bool create, CUG* module)
{
    return FindOrCreateHostControlParameter(HostControlIdFromName(name), create, module);
}

// A parameterId of -1 means all parameters of the module, its host controls included.
void CPatchManager::DeleteModuleParameters(CUG* module, int32_t parameterId)
{
    HandleRegistry& registry = Handles();
    for (auto it = parameters.begin(); it != parameters.end();)
    {
        if (it->owner == module && (parameterId == -1 || it->parameter->GetParameterId() == parameterId))
        {
            registry.Remove(it->parameter);
            delete it->parameter;
            // erase gives the entry after the removed one, so the loop must not step on in this
            // branch, or it would pass over a neighbour of the same module.
            it = parameters.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

void CPatchManager::RegisterParameterHandles(HandleRegistry& registry)
{
    // Serialize puts the parameters it reads into the list without entering them in a registry
    // itself; here they are entered under the handles they have.
    for (const Entry& entry : parameters)
    {
        registry.Insert(entry.parameter);
    }
}

// ---------------------------------------------------------------------------------------------------- hub

void CPatchManager::OnParameterChanged(PatchParameter_base* parameter, int32_t field, int32_t voice,
                                       const void* data, int32_t size)
{
    // A client may add or remove clients while it is told, so the round goes over a copy. One
    // removed during the round can still be called in it and must stay alive until the round ends.
    const std::vector<IGuiHostClient*> snapshot = clients;
    for (IGuiHostClient* client : snapshot)
    {
        client->OnParameterChanged(parameter->Handle(), field, voice, data, size);
    }
}

void CPatchManager::ReportUserEdit(PatchParameter_base* parameter)
{
    // Values that change because a program or chunk is being applied are not edits, and the host
    // would otherwise record them as automation by the user.
    if (plugin != nullptr && restoring == 0)
    {
        plugin->OnUserEdit(parameter->vstIndex, parameter->GetNormalized(parameter->EffectiveProgram(), 0));
    }
}

void CPatchManager::ReportUserStateChange()
{
    if (plugin != nullptr && restoring == 0)
    {
        plugin->UpdateHostDisplay();
    }
}

void CPatchManager::ReportUserStateChange(PatchParameter_base* parameter, int32_t field, int32_t program,
                                          const std::vector<uint8_t>& before)
{
    if (plugin == nullptr || restoring != 0)
    {
        return;
    }
    // A drag's moves are one change, told at its end; a drag back to where it began is none.
    if (parameter != nullptr && UserEdit::JoinHold(&heldChanges))
    {
        // The change joins the control's hold with the value from before it, and the host hears of
        // it from OnControlLetGo.
        heldChanges.Note(parameter->Handle(), field, program, before);
        return;
    }
    plugin->UpdateHostDisplay();
}

void CPatchManager::HeldChanges::Note(int32_t handle, int32_t field, int32_t program,
                                      const std::vector<uint8_t>& before)
{
    // Only the first value from before is kept for each parameter, field and program. A drag from
    // 0.2 over 0.5 back to 0.2 notes 0.2 once, and at its end finds nothing changed.
    for (const Change& change : changes)
    {
        if (change.handle == handle && change.field == field && change.program == program)
        {
            return;
        }
    }
    changes.push_back({handle, field, program, before});
}

void CPatchManager::HeldChanges::OnControlLetGo()
{
    // The notes are taken out before anything is called, so that whatever is noted during the
    // calls below belongs to the next hold.
    const std::vector<Change> made = std::move(changes);
    changes.clear();
    bool differs = false;
    for (const Change& change : made)
    {
        // Found by handle and not by a kept pointer, since the parameter may have been deleted
        // during the drag.
        auto* parameter = dynamic_cast<PatchParameter_base*>(manager.Handles().Find(change.handle));
        // A parameter gone meanwhile took its change with it: the state differs all the same.
        differs = differs || parameter == nullptr ||
                  parameter->GetField(change.field, 0, change.program) != change.before;
    }
    if (differs && manager.plugin != nullptr)
    {
        manager.plugin->UpdateHostDisplay();
    }
}

void CPatchManager::MapSdk2PinToParameter(IPlug* plug)
{
    if (plug == nullptr)
    {
        return;
    }
    PatchParameter_base* parameter = FindParameter(plug->GetOwner(), plug->GetParameterId());
    generic_feature* value = plug->GetGuiValue();
    const int32_t datatype = plug->GetDatatype();
    // Blobs and other datatypes have no mapper, and their pins are passed over without a word.
    const bool mapped = datatype == DT_BOOL || datatype == DT_INT || datatype == DT_TEXT ||
                        datatype == DT_ENUM || datatype == DT_FLOAT;
    if (parameter == nullptr || value == nullptr || !mapped)
    {
        return;
    }
    // Mappers whose plug value has gone are dropped here rather than from the value's destructor.
    sdk2Mappers.erase(std::remove_if(sdk2Mappers.begin(), sdk2Mappers.end(),
                                     [](const auto& m) { return !m->IsAttached(); }),
                      sdk2Mappers.end());
    for (const auto& mapper : sdk2Mappers)
    {
        if (mapper->GetVariable() == value)
        {
            // A plug value has at most one mapper. Mapping it again points the existing one at the
            // new parameter and field; a second mapper would have two parameters working on the
            // same value.
            mapper->Rebind(parameter->Handle(), plug->GetParameterField());
            return;
        }
    }
    sdk2Mappers.push_back(std::make_unique<control_mapper_sdk2_patchmem>(
        *this, value, datatype, parameter->Handle(), plug->GetParameterField()));
}

void CPatchManager::BuildDspPatchManager(ug_base* dspContainer)
{
    auto* container = dynamic_cast<ug_container*>(dspContainer);
    if (container == nullptr)
    {
        return;
    }
    auto* manager = new DspPatchManager(container);
    container->SetPatchManager(manager);
    manager->SetHostFacing(plugin != nullptr);
    // Program and channel are set directly as fields: messages would be dropped by SendToDsp while
    // no audio side is running.
    manager->SetProgramField(currentProgram);
    manager->SetMidiChannelField(midiChannel);
    // Host control 14 of the container or the nearest ancestor that has one, each asked through its own
    // preset manager: a container with programs of its own inherits its ancestors' setting.
    manager->SetVoiceAllocationMode(ownerContainer != nullptr ? ownerContainer->GetVoiceAllocationMode()
                                                              : VoiceList::kDefaultMode);
    for (const Entry& entry : parameters)
    {
        // Parameters that exist only on the panel's side have nothing to build here.
        if (!entry.parameter->HasDspTwin())
        {
            continue;
        }
        // The parameter names the type of its counterpart and then fills it, so a new kind of
        // parameter needs no change in this loop.
        dsp_patch_parameter_base* twin =
            manager->CreateParameterOfType(entry.parameter->DspPersistenceTypeId());
        entry.parameter->FillDspParameter(twin);
    }
}

std::vector<PatchParameter_base*> CPatchManager::CollectHostParameters() const
{
    // The result is in list order, which is the order of the host's indexes.
    std::vector<PatchParameter_base*> list;
    for (const Entry& entry : parameters)
    {
        if (!entry.parameter->IsPrivate())
        {
            list.push_back(entry.parameter);
        }
    }
    return list;
}

// ------------------------------------------------------------------------------------------ host chunk

void CPatchManager::WriteChunk(CArchive& ar, bool currentProgramOnly)
{
    // The layout is the format number, the count of parameters, their handles, the count of
    // programs, the programs' names, and then for each parameter its type and its block.
    // ReadChunkBody expects just this order for kMagic174.
    ar << kMagic174;
    std::vector<PatchParameter_base*> persistentParameters;
    for (const Entry& entry : parameters)
    {
        // A negative type cannot be written: no class could be made for it on reading, and the
        // reader uses -1 for a block whose type is unknown. Readouts are left out by the first
        // test.
        if (entry.parameter->IsStoredInState() && entry.parameter->PersistenceTypeId() >= 0)
        {
            persistentParameters.push_back(entry.parameter);
        }
    }
    ar << static_cast<int32_t>(persistentParameters.size());
    for (PatchParameter_base* parameter : persistentParameters)
    {
        ar << parameter->Handle();
    }
    // A single program is a range of one, so for program 5 both ends are 5 and the count written
    // is 1. The bank runs from 0 to kProgramCount - 1 whatever GetProgramCount says.
    const int32_t first = currentProgramOnly ? currentProgram : 0;
    const int32_t last = currentProgramOnly ? currentProgram : kProgramCount - 1;
    ar << (last - first + 1);
    for (int32_t p = first; p <= last; ++p)
    {
        WriteWString(ar, GetProgramName(p));
    }
    for (PatchParameter_base* parameter : persistentParameters)
    {
        ar << parameter->PersistenceTypeId();
        // -1 asks for the values of all programs, a number for those of that program.
        parameter->SerializeChunk(ar, currentProgramOnly ? currentProgram : -1, kMagic174, false);
    }
}

bool CPatchManager::ReadChunk(CArchive& ar, bool currentProgramOnly)
{
    int32_t magic = 0;
    std::vector<uint8_t> before;
    try
    {
        ar >> magic;
        if (!IsKnownMagic(magic))
        {
            return false;
        }
        {
            // The block ends the restore before TellCutTexts puts up its message. If reading
            // throws, the scope also ends before the handlers below go on.
            const RestoreScope restore(restoring);
            // A chunk is applied as it is read; one refused part-way puts back every program as it was.
            before = BankSnapshot();
            ReadChunkBody(ar, currentProgramOnly, magic);
        }
        TellCutTexts();
        return true;
    }
    catch (const CException&)
    {
    }
    catch (const std::exception&)
    {
    }
    // The cuts belonged to values that are about to be put back, so there is nothing to tell.
    cutTexts = 0;
    longestCut = 0;
    // Empty means that reading failed before the snapshot was taken, for example at a chunk too
    // short for its format number; then nothing was changed.
    if (!before.empty())
    {
        const RestoreScope restore(restoring);
        RestoreBankSnapshot(before);
    }
    return false;
}

std::vector<uint8_t> CPatchManager::BankSnapshot()
{
    CMemFile file(4096);
    {
        CArchive ar(&file, CArchive::store, 4096);
        WriteChunk(ar, false);
        // Closing writes out what the archive still holds in its buffer; without it the bytes
        // taken below could lack the end of the chunk.
        ar.Close();
    }
    const uint8_t* bytes = file.GetData();
    // Copied, because the memory belongs to the file and goes with it at the end of the method.
    return std::vector<uint8_t>(bytes, bytes + file.GetLength());
}

void CPatchManager::RestoreBankSnapshot(std::vector<uint8_t>& snapshot)
{
    // The file reads straight from the vector's memory, so the vector must not change until Detach
    // below lets go of it.
    CMemFile file(snapshot.data(), snapshot.size());
    CArchive ar(&file, CArchive::load | CArchive::bNoFlushOnDelete, 4096);
    try
    {
        int32_t magic = 0;
        ar >> magic;
        ReadChunkBody(ar, false, magic);
    }
    catch (const CException&)
    {
    }
    ar.Abort();
    file.Detach();
}

void CPatchManager::ReadChunkBody(CArchive& ar, bool currentProgramOnly, int32_t magic)
{
    int32_t oldCount = 0;
    int32_t newCount = 0;
    // By format: the oldest, 170 and the one with names carry only old entries with values as
    // text, 171 and 172 carry old and new ones, 173 and 174 only new ones as typed blocks.
    if (magic != kMagic173 && magic != kMagic174)
    {
        ar >> oldCount;
    }
    if (magic >= kMagic171 && magic <= kMagic174)
    {
        ar >> newCount;
    }
    // The counts drive the loops below, so they are checked before any entry is read. With both at
    // the limit their sum is 2097152, well within 32 bits.
    if (oldCount < 0 || newCount < 0 || oldCount > kMaxChunkEntries || newCount > kMaxChunkEntries)
    {
        AfxThrowArchiveException(CArchiveException::genericException);
    }
    std::vector<int32_t> ids;
    std::vector<std::wstring> oldNames;
    if (magic == kMagicNames)
    {
        for (int32_t k = 0; k < oldCount; ++k)
        {
            oldNames.push_back(ReadWString(ar));
        }
    }
    else
    {
        // Both kinds share one list, the old ids first: with 3 old and 2 new entries the new ones
        // are at 3 and 4, which is why they are read as ids[oldCount + k] below.
        for (int32_t k = 0; k < oldCount + newCount; ++k)
        {
            int32_t id = 0;
            ar >> id;
            ids.push_back(id);
        }
    }

    int32_t programsInChunk = 0;
    ar >> programsInChunk;
    if (programsInChunk < 0 || programsInChunk > kMaxChunkEntries)
    {
        AfxThrowArchiveException(CArchiveException::genericException);
    }
    // A single program goes into the current one, whichever it was saved from. For a bank, 0
    // programs give last = -1 and the loops over programs do not run.
    const int32_t first = currentProgramOnly ? currentProgram : 0;
    const int32_t last = currentProgramOnly ? currentProgram : programsInChunk - 1;
    // Told once for them all: telling at each name would build the whole list of names each time.
    bool namesChanged = false;
    bool currentNameChanged = false;
    for (int32_t j = first; j <= last; ++j)
    {
        // Names are read for each program in the chunk, also beyond the last one kept here, as the
        // reader must stand at the next part when the loop ends.
        const std::wstring programName = ReadWString(ar);
        if (j < kProgramCount && StoreProgramName(programName, j))
        {
            namesChanged = true;
            currentNameChanged = currentNameChanged || j == currentProgram;
        }
    }
    if (namesChanged)
    {
        NotifyProgramNames(currentNameChanged);
    }

    if (oldCount > 0)
    {
        std::vector<PatchParameter_base*> candidates;
        for (auto it = parameters.rbegin(); it != parameters.rend(); ++it)
        {
            if (it->parameter->legacyFlag != 0)
            {
                candidates.push_back(it->parameter);
            }
        }
        // Equal names: the later parameter first (the list was built backwards).
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](PatchParameter_base* a, PatchParameter_base* b)
                         { return Units(a->name) < Units(b->name); });
        // Old chunks list values in the order of the sorted parameters, so the search goes on from
        // the last match. This also gives parameters of equal name or id their own values in turn.
        size_t cursor = 0;
        for (int32_t k = 0; k < oldCount; ++k)
        {
            PatchParameter_base* matched = nullptr;
            size_t matchedAt = 0;
            const auto matches = [&](PatchParameter_base* p)
            { return magic == kMagicNames ? p->name == oldNames[k] : p->legacyId == ids[k]; };
            // Without candidates the values are still read below, and the remainder by a size of 0
            // is avoided.
            if (!candidates.empty())
            {
                // The oldest format is matched by position alone: entry k goes to candidate k.
                // Others first try the expected place and, if it does not fit, search from the
                // start.
                if (magic == kMagicOldest || matches(candidates[cursor]))
                {
                    matched = candidates[cursor];
                    matchedAt = cursor;
                }
                else
                {
                    for (size_t i = 0; i < candidates.size(); ++i)
                    {
                        if (matches(candidates[i]))
                        {
                            matched = candidates[i];
                            matchedAt = i;
                            break;
                        }
                    }
                }
                if (matched != nullptr)
                {
                    // After the last candidate it goes on with the first: of 3 candidates, a match
                    // at 2 gives (2 + 1) % 3 = 0.
                    cursor = (matchedAt + 1) % candidates.size();
                }
            }
            for (int32_t j = first; j <= last; ++j)
            {
                // Read whether or not there is a parameter to take it, so that the next entry is
                // read from its proper place.
                const std::wstring text = ReadWString(ar);
                if (matched != nullptr && j < kProgramCount && j < matched->GetStoredProgramCount())
                {
                    StoreOldValue(matched, text, j);
                }
            }
        }
    }

    HandleRegistry& registry = Handles();
    for (int32_t k = 0; k < newCount; ++k)
    {
        const int32_t identifier = ids[oldCount + k];
        PatchParameter_base* parameter = nullptr;
        if (magic == kMagic173 || magic == kMagic174)
        {
            parameter = dynamic_cast<PatchParameter_base*>(registry.Find(identifier));
        }
        else
        {
            parameter = FindParameterByLegacyId(identifier, 0);
        }
        // Format 171 stores no type, so -1 remains and means that the block can only be read by
        // the parameter itself.
        int32_t type = -1;
        if (magic >= kMagic172)
        {
            ar >> type;
        }
        if (parameter != nullptr && !parameter->IsStoredInState() &&
            (type != -1 || parameter->PersistenceTypeId() >= 0))
        {
            // A readout (a meter's level) that an older chunk still carries: its block is read past,
            // as the audio side's next value would overwrite a stale one anyway.
            type = type == -1 ? parameter->PersistenceTypeId() : type;
            // With no parameter but a known type, the block takes the way of unknown ones below
            // and is read into a temporary object.
            parameter = nullptr;
        }
        if (parameter != nullptr && (type == -1 || type == parameter->PersistenceTypeId()))
        {
            // Formats 171 and 172 store type 0 in a way of their own, a count and 16-bit values,
            // read in the other branch. All else is read by the parameter itself.
            if (magic == kMagic173 || magic == kMagic174 || parameter->PersistenceTypeId() != 0)
            {
                parameter->SerializeChunk(ar, first == last ? first : -1, magic, true);
            }
            else
            {
                int32_t n = 0;
                ar >> n;
                if (n < 0 || n > kMaxChunkEntries)
                {
                    AfxThrowArchiveException(CArchiveException::genericException);
                }
                const std::wstring list = parameter->GetFieldAsWideText(FT_ENUM_LIST, 0, 0);
                for (int32_t j = first; j < first + n; ++j)
                {
                    int16_t stored = 0;
                    ar >> stored;
                    int32_t v = stored;
                    // A stored 0 that is no choice of the list becomes its first choice: with
                    // "3=3,5=5" a 0 is read as 3. Other values are passed on unchanged.
                    if (v == 0 && !EnumListContainsValue(list, 0))
                    {
                        v = EnumListFirstValue(list);
                    }
                    if (j < parameter->GetStoredProgramCount())
                    {
                        parameter->SetField(FT_VALUE, &v, 4, 0, j);
                    }
                }
            }
            continue;
        }
        // Without a type the length of the block is unknown and reading stops. This is not treated
        // as a failure: what has been applied stays, and ReadChunk still returns true.
        if (parameter == nullptr && type == -1)
        {
            AfxMessageBox(L"Parameters could not be loaded (old file version)");
            return;
        }
        // The same count and 16-bit values as above, read past for a parameter that is missing or
        // of another type: a count of 128 skips 256 bytes.
        if ((magic == kMagic171 || magic == kMagic172) && type == 0)
        {
            int32_t n = 0;
            ar >> n;
            if (n < 0 || n > kMaxChunkEntries)
            {
                AfxThrowArchiveException(CArchiveException::genericException);
            }
            for (int32_t i = 0; i < n; ++i)
            {
                int16_t skipped = 0;
                ar >> skipped;
            }
            continue;
        }
        // An object of the stored type reads the block in place of the missing parameter, as only
        // that class knows the block's length. Its values are thrown away with it.
        auto* scratch = PersistanceRegistry::Instance().CreateObject<PatchParameter_base>(type);
        if (scratch == nullptr)
        {
            // A block of an unknown type has no known length: nothing after it can be read.
            AfxThrowArchiveException(CArchiveException::genericException);
        }
        std::unique_ptr<PatchParameter_base> holder(scratch);
        registry.InsertWithNewHandle(scratch);
        scratch->AllocatePatchStorage(true, kProgramCount);
        try
        {
            scratch->SerializeChunk(ar, 0, magic, false);
        }
        catch (...)
        {
            // holder deletes the object as the exception leaves, so its handle must be gone from
            // the registry before.
            registry.Remove(scratch);
            throw;
        }
        registry.Remove(scratch);
    }
    if (plugin != nullptr)
    {
        plugin->UpdateHostDisplay();
    }
}

// ------------------------------------------------------------------------------------- project record

void CPatchManager::Serialize(CArchive& ar)
{
    // The project record is only read here.
    if (ar.IsStoring())
    {
        AfxThrowArchiveException(CArchiveException::writeOnly);
    }
    const int32_t v = GetFileVersion();
    int32_t program = 0;
    ar >> program;
    // A project may store any number: only 0 ... 127 exist.
    currentProgram = program >= 0 && program < kProgramCount ? program : 0;
    if (v >= 111000)
    {
        ar >> midiChannel;
        // Fields that came and went between versions are read past: one byte in 111000, four bytes
        // from 111001 up to 120209, twelve from 120210 up to 120239, none from 120240 on.
        if (v == 111000)
        {
            uint8_t skipped = 0;
            ar >> skipped;
        }
        else if (v >= 111001 && v < 120240)
        {
            int32_t skipped = 0;
            ar >> skipped;
            if (v >= 120210)
            {
                ar >> skipped >> skipped;
            }
        }
    }
    int32_t names = 0;
    ar >> names;
    if (names < 0 || names > kMaxChunkEntries)
    {
        AfxThrowArchiveException(CArchiveException::genericException);
    }
    for (int32_t i = 0; i < names; ++i)
    {
        int32_t index = 0;
        ar >> index;
        std::wstring text = ReadWString(ar);
        if (index >= 0 && index < kProgramCount)
        {
            // emplace does not replace: if a record holds the same index twice, the first name
            // stays.
            programNames.emplace(index, std::move(text));
        }
    }
    // Records before this version end with the names.
    if (v < 95311)
    {
        return;
    }
    // Versions 95311 to 95320 say how many parameters follow. Later ones leave the limit at -1 and
    // end the list with a negative type, which also ends an older list early.
    int32_t limit = -1;
    if (v < 95321)
    {
        ar >> limit;
    }
    for (int32_t read = 0; limit < 0 || read < limit; ++read)
    {
        int32_t type = -1;
        ar >> type;
        if (type < 0)
        {
            break;
        }
        auto* parameter = PersistanceRegistry::Instance().CreateObject<PatchParameter_base>(type);
        if (parameter == nullptr)
        {
            // The record of an unknown type has no known length: the project cannot be read further.
            AfxThrowArchiveException(CArchiveException::badClass);
        }
        // holder deletes the parameter if reading its record throws, so nothing half-read gets
        // into the list. Once the record is read, the list takes it over.
        std::unique_ptr<PatchParameter_base> holder(parameter);
        parameter->Serialize(ar);
        parameter->SetManager(this);
        // The owner is part of what the record brings, so it can be asked for only after
        // Serialize; the place in the list depends on it.
        CUG* owner = parameter->GetOwnerModule();
        holder.release();
        auto position = parameters.end();
        for (auto it = parameters.begin(); it != parameters.end(); ++it)
        {
            if (it->owner == owner)
            {
                position = it + 1;
            }
        }
        parameters.insert(position, Entry{owner, parameter});
    }
}

// ------------------------------------------------------------------------------------------- iterator

PmParameterIterator::PmParameterIterator(CPatchManager* manager, int32_t handle)
    : list(manager->Parameters()), moduleHandle(handle)
{
    // The iterator walks the copy of the list made when it was created: parameters added later do
    // not appear, and none may be deleted before the walk ends.
    First();
}

// Moves on to the next parameter that belongs to the module or to anything inside it at whatever
// depth; a position that already fits stays. At the end, position equals the size of the list.
void PmParameterIterator::Skip()
{
    while (position < list.size())
    {
        // Parameters without an owner belong to no module and are passed over.
        CUG* owner = list[position]->GetOwnerModule();
        bool inside = false;
        if (owner != nullptr && owner->Handle() == moduleHandle)
        {
            inside = true;
        }
        // Goes up from the owner through its containers until one has the wanted handle, so asking
        // for a container also gives the parameters of modules nested in it.
        for (CContainer* c = owner != nullptr ? owner->GetParent() : nullptr; c != nullptr && !inside;
             c = c->GetParent())
        {
            inside = c->Handle() == moduleHandle;
        }
        if (inside)
        {
            return;
        }
        ++position;
    }
}

int32_t PmParameterIterator::First()
{
    position = 0;
    Skip();
    return 0;
}

int32_t PmParameterIterator::Next()
{
    // Next at the end stays at the end, so calling it too often does no harm to IsDone or Current.
    if (position < list.size())
    {
        ++position;
    }
    Skip();
    return 0;
}

int32_t PmParameterIterator::IsDone(bool& out)
{
    out = position >= list.size();
    return 0;
}

int32_t PmParameterIterator::Current(IGuiHostParameter*& out)
{
    // Past the end this is null, and the return value is 0 all the same.
    out = position < list.size() ? list[position] : nullptr;
    return 0;
}
