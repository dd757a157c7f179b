/*
 * Keeps the document's side of one module parameter: its values by voice and program, its fields
 * as raw bytes, and its forms in the message queue, the project record and the preset chunk. A
 * write enters through SetField, which stores it, publishes it to the shared home, sends it to the
 * audio side and then tells the watchers and the manager. Messages from the audio side return
 * through OnDspMessage and, for values, end in the same SetField, with fromDsp and suppressHost
 * marking where they came from so that they do not circle. The shared home holds normalised values
 * with stamps, and a stamp other than the one remembered in sharedStamps marks a write the
 * document has not taken yet. Storage has to be allocated before values can be held, and
 * ShareValues has to run before the home takes part.
 */
#include "presets/PatchParameter_base.h"

#include "catalogue/IPlug.h"
#include "catalogue/ParameterDescription.h"
#include "core/Datatype.h"
#include "core/FileVersion.h"
#include "core/StringHelpers.h"
#include "core/WireText.h"
#include "document/CContainer.h"
#include "document/CUG.h"
#include "document/DocumentLoadTracker.h"
#include "document/ProjectLoadError.h"
#include "engine/PatchStorageBase.h"
#include "engine/dsp_patch_parameter_base.h"
#include "engine/dsp_patch_parameter_display.h"
#include "engine/dsp_patch_parameter_rooms.h"
#include "engine/dsp_patch_parameter_values.h"
#include "engine/queues/QueueMessageHeader.h"
#include "engine/queues/my_output_stream.h"
#include "platform/mfc/ArchiveString.h"
#include "platform/mfc/CArchive.h"
#include "presets/CPatchManager.h"
#include "presets/UserEdit.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{
// Appends the low byte first by shifting, so the order does not depend on the machine. Going
// through uint32_t makes negative values plain bit patterns: -2 becomes FE FF FF FF.
void AppendInt32(std::vector<uint8_t>& bytes, int32_t value)
{
    const auto u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
    {
        bytes.push_back(static_cast<uint8_t>(u >> (8 * i)));
    }
}

// Whether the parameter's value goes along a wire to its module (a "Text Entry"'s text) rather than
// reaching it some other way (a drawing the editor hands over itself).
bool GoesAlongAWire(CUG* module, int32_t parameterId)
{
    // A missing module counts as having no wire, so callers can pass ownerModule unchecked.
    if (module == nullptr)
    {
        return false;
    }
    for (IPlug* plug : module->GetPlugs())
    {
        if (plug != nullptr && plug->IsParameterPin() && plug->GetParameterId() == parameterId &&
            plug->GetDirection() == 0)
        {
            return true;
        }
    }
    return false;
}

void AppendBytes(std::vector<uint8_t>& bytes, const RawBytes& more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
}

// The length in front counts 16-bit units and not bytes: six bytes of text are preceded by 3.
void AppendText(std::vector<uint8_t>& bytes, const std::wstring& text)
{
    const RawBytes units = WStringRawCopy(text);
    AppendInt32(bytes, static_cast<int32_t>(units.size() / 2));
    AppendBytes(bytes, units);
}

RawBytes TextBytes(const std::wstring& text)
{
    return WStringRawCopy(text);
}

// Copies the value in the machine's own byte order, which is what the memcpy reads in
// GetValueAsInt and GetValueAsDouble expect. T has to be a plain type that may be copied byte by
// byte.
template<class T>
RawBytes PlainBytes(T value)
{
    RawBytes bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}
} // namespace

PatchParameter_base::PatchParameter_base() = default;

// Each flag bit is reduced to 0 or 1, because the members are later handed out as one-byte fields
// and compared with zero. No storage is made here: until AllocatePatchStorage runs, GetStore gives
// null and values read as empty.
PatchParameter_base::PatchParameter_base(CUG* owner, const ParameterDescription& description)
    : isPrivate((description.flags & kPinFlagPrivateParameter) != 0 ? 1 : 0),
      automationId(description.automationId), name(description.name),
      ignoreProgramChange((description.flags & kPinFlagIgnorePatchChange) != 0 ? 1 : 0),
      persistent((description.flags & kParameterFlagPersistent) != 0 ? 1 : 0), ownerModule(owner),
      parameterId(description.id), isPolyphonic((description.flags & kPinFlagIsPolyphonic) != 0 ? 1 : 0),
      isPolyphonicGate((description.flags & kPinFlagIsPolyphonicGate) != 0 ? 1 : 0)
{
}

PatchParameter_base::~PatchParameter_base() = default;

// ------------------------------------------------------------------------------------- storage, programs

bool PatchParameter_base::IsSingleProgram() const
{
    if (ignoreProgramChange != 0)
    {
        return true;
    }
    // Walks up through all enclosing containers, so one that ignores program changes, at any
    // depth, puts the parameters below it into single-program mode. The walk starts at the owner's
    // parent, so a container's setting does not come from the owner itself.
    for (CContainer* c = ownerModule != nullptr ? ownerModule->GetParent() : nullptr; c != nullptr;
         c = c->GetParent())
    {
        if (c->IgnoresProgramChange())
        {
            return true;
        }
    }
    return false;
}

// The slot that stands for "now": 0 in single-program mode or without a manager, otherwise the
// manager's current program.
int32_t PatchParameter_base::EffectiveProgram() const
{
    if (IsSingleProgram())
    {
        return 0;
    }
    return manager != nullptr ? manager->GetCurrentProgram() : 0;
}

// Only -1 is replaced. An explicit number passes through unchanged, even in single-program mode,
// and GetValueBytes answers with empty bytes if the store has no such program.
int32_t PatchParameter_base::ResolveProgram(int32_t program) const
{
    if (IsSingleProgram() && program == -1)
    {
        return 0;
    }
    return program == -1 ? EffectiveProgram() : program;
}

bool PatchParameter_base::IsCurrentOrAny(int32_t program) const
{
    return program == -1 || program == EffectiveProgram();
}

// Gives null for a voice out of range and for storage not yet allocated, so callers test the
// pointer instead of checking the index themselves.
PatchStorageBase* PatchParameter_base::GetStore(int32_t voice) const
{
    return voice >= 0 && voice < StoreCount() ? storage[voice].get() : nullptr;
}

// The stores are created with one program count and resized together, so the first speaks for the
// rest.
int32_t PatchParameter_base::GetStoredProgramCount() const
{
    return storage.empty() ? 0 : storage[0]->GetCount();
}

// Returns a copy, which stays valid when the store is written or resized afterwards. An empty
// result can mean a bad voice, a bad program or a value that really is empty; callers cannot tell
// these apart.
RawBytes PatchParameter_base::GetValueBytes(int32_t voice, int32_t program) const
{
    PatchStorageBase* store = GetStore(voice);
    if (store == nullptr || !store->IsValidProgram(program))
    {
        return {};
    }
    const auto* data = static_cast<const uint8_t*>(store->GetData(program));
    const int32_t size = store->GetSize(program);
    return data != nullptr && size > 0 ? RawBytes(data, data + size) : RawBytes();
}

// Starts afresh: values held before are dropped. A programCount of -1 asks for the count that fits
// the program mode; other counts are clamped, so 0 becomes 1. The default value is fetched even
// when it is not filled in, because its length sets the slot size of the fixed-size stores.
void PatchParameter_base::AllocatePatchStorage(bool fillWithDefault, int32_t programCount)
{
    storage.clear();
    const int32_t stores = isPolyphonic != 0 ? kKeyCount : 1;
    if (programCount == -1)
    {
        programCount = IsSingleProgram() ? 1 : kProgramCount;
    }
    programCount = std::clamp(programCount, 1, kProgramCount);
    const RawBytes def = DefaultBytes();
    for (int32_t k = 0; k < stores; ++k)
    {
        if (IsVariableSize())
        {
            storage.push_back(std::make_unique<PatchStorageVariableSize>(programCount));
        }
        else
        {
            storage.push_back(
                std::make_unique<PatchStorageFixedSize>(programCount, static_cast<int32_t>(def.size())));
        }
        if (fillWithDefault)
        {
            for (int32_t p = 0; p < programCount; ++p)
            {
                storage[k]->Set(def.data(), static_cast<int32_t>(def.size()), p);
            }
        }
    }
}

void PatchParameter_base::ApplyProgramMode()
{
    if (storage.empty())
    {
        return;
    }
    // The mode decides the number of slots, so every store is reshaped here. This comes before
    // ShareValues, which sizes its stamps from the stored program count.
    const int32_t count = IsSingleProgram() ? 1 : kProgramCount;
    for (auto& store : storage)
    {
        store->Resize(count);
    }
    if (shared)
    {
        ShareValues(); // the same home, which the host's adapter and the audio side point at
    }
    NotifyFieldChanged(FT_VALUE, 0);
    NotifyFieldChanged(FT_NORMALIZED, 0);
}

void PatchParameter_base::CopyProgram(int32_t /*source*/, int32_t first, int32_t last)
{
    if (IsSingleProgram() || manager == nullptr)
    {
        return;
    }
    // The value copied is what voice 0 holds in the manager's current program. It is taken before
    // the loop, since the range may include that same program.
    const RawBytes value = GetValueBytes(0, manager->GetCurrentProgram());
    // The range is cut to the slots that exist: with 128 programs stored, -3 to 500 becomes 0 to
    // 127. If first then lies past last, nothing is written.
    first = std::max(first, 0);
    last = std::min(last, GetStoredProgramCount() - 1);
    for (int32_t p = first; p <= last; ++p)
    {
        // Going through SetField lets each copy reach the shared home and the audio side as an
        // ordinary write would.
        SetField(FT_VALUE, value.data(), static_cast<int32_t>(value.size()), 0, p);
    }
}

void PatchParameter_base::OnProgramChanged(int32_t /*program*/)
{
    // No value is written when the program changes; EffectiveProgram merely points at another
    // slot, so readers are told to look again. In single-program mode the slot stays the same and
    // there is nothing to tell.
    if (!IsSingleProgram())
    {
        NotifyFieldChanged(FT_VALUE, 0);
        NotifyFieldChanged(FT_NORMALIZED, 0);
    }
}

// There is no range to map onto at this level, so a normalised write changes nothing and the
// getter below gives 0. For a type that keeps this behaviour, SetField finds the host value equal
// before and after an edit and does not report a user edit.
void PatchParameter_base::SetNormalized(float /*normalized*/) {}

float PatchParameter_base::GetNormalized(int32_t /*program*/, int32_t /*voice*/)
{
    return 0.0f;
}

// ---------------------------------------------------------------------------------------------- fields

int32_t PatchParameter_base::FieldDatatype(int32_t field) const
{
    return ParameterFieldDatatype(field);
}

// Takes the field as raw bytes in that field's datatype. Integer fields need four bytes and flag
// fields one; a shorter or null payload leaves them as they were. A program of -1 means the
// effective one.
void PatchParameter_base::SetField(int32_t field, const void* bytes, int32_t size, int32_t voice,
                                   int32_t program)
{
    const auto* b = static_cast<const uint8_t*>(bytes);
    const auto readInt = [&](int32_t& out)
    {
        if (b != nullptr && size >= 4)
        {
            // Copied with memcpy because the caller's bytes need not be aligned for an int32_t.
            std::memcpy(&out, b, 4);
            return true;
        }
        return false;
    };
    const auto readByte = [&](uint8_t& out)
    {
        if (b != nullptr && size >= 1)
        {
            // Any nonzero byte is stored as 1, so later comparisons and saved records see just two
            // states.
            out = b[0] != 0 ? 1 : 0;
            return true;
        }
        return false;
    };
    switch (field)
    {
        case FT_VALUE:
        {
            const int32_t p = program == -1 ? EffectiveProgram() : program;
            PatchStorageBase* store = GetStore(voice);
            // A value the parameter's type refuses stops here, before the store, the shared home
            // or the audio side has seen it.
            if (!AcceptsValue(bytes, size))
            {
                break;
            }
            // Kept whole, so that every saved form reads back what it saved; a wire carries the beginning.
            if (FieldDatatype(FT_VALUE) == DT_TEXT && GoesAlongAWire(ownerModule, parameterId))
            {
                TellLongWireText(bytes, size);
            }
            // The user's edit reaches the host when it moves what the host reads (a text never does).
            const bool userEdit = voice == 0 && fromDsp == 0 && suppressHost == 0 && !followingShared &&
                                  manager != nullptr && UserEdit::Active();
            // Has to be read before Set, which overwrites the slot that GetNormalized works from.
            const float hostValueBefore = userEdit ? GetNormalized(p, 0) : 0.0f;
            // What the state held, for a drag that may end where it began.
            const RawBytes valueBefore = userEdit && IsPersistent() ? GetValueBytes(0, p) : RawBytes{};
            // The result of Set decides whether anyone else needs to hear: a repeated value is
            // neither sent to the audio side nor announced by the two notifications below.
            const bool changed = store != nullptr && store->Set(bytes, size, p);
            if (store != nullptr && voice == 0)
            {
                // Even when it repeats what the document holds: a newer value may wait in the home.
                PublishValue(p);
            }
            if (changed)
            {
                // A value that came from the audio side is not sent back there, or each side would
                // keep answering the other.
                if (fromDsp == 0)
                {
                    SendValueToDsp(p, voice, 0);
                }
                // A write to another program is stored and sent but not announced, since the panel
                // and the host show the effective program.
                if (p == EffectiveProgram())
                {
                    // Before the panel hears of it: what the panel's wiring does next follows from it.
                    if (userEdit)
                    {
                        const bool moved = GetNormalized(p, 0) != hostValueBefore;
                        if (moved)
                        {
                            manager->ReportUserEdit(this);
                        }
                        // Saved, but not as a value the host records (a text, a file's selections, a
                        // parameter outside the host's list): the host hears that the state changed.
                        const bool heard = moved && vstIndex >= 0 && IsHostAutomatable() && !IsPrivate();
                        if (IsPersistent() && !heard)
                        {
                            manager->ReportUserStateChange(this, FT_VALUE, p, valueBefore);
                        }
                    }
                    NotifyFieldChanged(FT_NORMALIZED, voice);
                    NotifyFieldChanged(FT_VALUE, voice);
                }
            }
            break;
        }
        case FT_SHORT_NAME:
            name = RawToWString(bytes, size);
            NotifyFieldChanged(FT_SHORT_NAME, voice);
            break;
        case FT_MENU_SELECTION:
        {
            int32_t command = 0;
            if (!readInt(command))
            {
                break;
            }
            if (command == kMenuLearn || command == kMenuUnlearn)
            {
                // Learning and forgetting become ordinary writes of the automation id: -2 while
                // waiting for a controller, -1 for none. The sending, the notification and the
                // report to the host are thus left to the FT_AUTOMATION case.
                const int32_t id = command == kMenuLearn ? -2 : -1;
                SetField(FT_AUTOMATION, &id, 4, voice, program);
            }
            else if (command == kMenuEdit && manager != nullptr)
            {
                manager->OpenAssignControllerDialog(this);
            }
            break;
        }
        case FT_IGNORE_PROGRAM_CHANGE:
            // This flag decides how many programs are stored, so changing it also reshapes the
            // stores and restarts the shared home.
            if (readByte(ignoreProgramChange))
            {
                ApplyProgramMode();
            }
            break;
        case FT_PRIVATE:
            if (readByte(isPrivate))
            {
                NotifyFieldChanged(FT_PRIVATE, voice);
            }
            break;
        case FT_AUTOMATION:
        {
            // Remembered first because readInt writes straight into automationId. The old id tells
            // a real change from a repeat and goes along with the report to the manager.
            const int32_t before = automationId;
            if (readInt(automationId))
            {
                SendAutomationIdToDsp();
                NotifyFieldChanged(FT_AUTOMATION, voice);
                // A controller learned, forgotten or assigned is saved with the state; an echo, or a
                // dialog's setting while it is open, is told by what caused it.
                if (automationId != before && IsPersistent() && manager != nullptr && !UserEdit::Refreshing())
                {
                    manager->ReportUserStateChange(this, FT_AUTOMATION, -1, PlainBytes<int32_t>(before));
                }
            }
            break;
        }
        case FT_AUTOMATION_SYSEX:
        {
            const std::wstring before = automationSysex;
            automationSysex = RawToWString(bytes, size);
            SendAutomationSysexToDsp();
            if (automationSysex != before && IsPersistent() && manager != nullptr && !UserEdit::Refreshing())
            {
                manager->ReportUserStateChange();
            }
            break;
        }
        case FT_GRAB:
            if (readByte(grab))
            {
                NotifyFieldChanged(FT_GRAB, voice);
            }
            break;
        case FT_NORMALIZED:
        {
            float n = 0.0f;
            if (b != nullptr && size >= 4)
            {
                std::memcpy(&n, b, 4);
                SetNormalized(n);
            }
            break;
        }
        case FT_VST_PARAMETER_INDEX:
            if (readInt(vstIndex))
            {
                NotifyFieldChanged(FT_VST_PARAMETER_INDEX, voice);
            }
            break;
        default:
            break;
    }
    // The manager hears of writes that concern the program being shown; one aimed at another
    // program stays silent. It receives the caller's own bytes here, whereas NotifyFieldChanged
    // reads the field afresh.
    if (IsCurrentOrAny(program) && manager != nullptr)
    {
        manager->OnParameterChanged(this, field, voice, bytes, size);
    }
}

// Builds new bytes on every call and gives none for a field it does not know. Voice and program
// matter for FT_VALUE alone.
RawBytes PatchParameter_base::GetField(int32_t field, int32_t voice, int32_t program)
{
    switch (field)
    {
        case FT_VALUE:
            return GetValueBytes(voice, ResolveProgram(program));
        case FT_SHORT_NAME:
            return TextBytes(name);
        case FT_LONG_NAME:
            // Title and name are joined with a slash: a module titled "Filter" with a parameter
            // "Cutoff" gives "Filter/Cutoff". Without an owner the title is empty and the slash
            // stays, giving "/Cutoff".
            return TextBytes((ownerModule != nullptr ? ownerModule->GetTitle() : std::wstring()) + L"/" +
                             name);
        case FT_MENU_ITEMS:
        {
            const int32_t type = FieldDatatype(FT_VALUE);
            // A text or a blob offers no controller menu, so the list is empty for them.
            if (type == DT_TEXT || type == DT_BLOB)
            {
                return {};
            }
            // A choice from this list returns to SetField as FT_MENU_SELECTION and is compared
            // with kMenuLearn, kMenuUnlearn and kMenuEdit, so the items and those constants have
            // to be changed together.
            return TextBytes(L"Learn=1, UnLearn, Edit...");
        }
        case FT_MENU_SELECTION:
            // A menu choice is a command and is not kept, so the field reads as nothing selected.
            return PlainBytes<int32_t>(-1);
        case FT_IGNORE_PROGRAM_CHANGE:
            return PlainBytes<uint8_t>(ignoreProgramChange);
        case FT_PRIVATE:
            return PlainBytes<uint8_t>(isPrivate);
        case FT_AUTOMATION:
            return PlainBytes<int32_t>(automationId);
        case FT_AUTOMATION_SYSEX:
            return TextBytes(automationSysex);
        case FT_GRAB:
            return PlainBytes<uint8_t>(grab);
        case FT_NORMALIZED:
            // Ignores the voice and program asked for: asking for program 3 while program 1 is
            // effective gives the position of program 1.
            return PlainBytes<float>(GetNormalized(EffectiveProgram(), 0));
        case FT_FIELD_16:
            return PlainBytes<uint8_t>(0);
        case FT_VST_PARAMETER_INDEX:
            return PlainBytes<int32_t>(vstIndex);
        default:
            return {};
    }
}

// Measures the field by building it, so the size agrees with what GetField returns; for a long
// text this costs a full copy.
int32_t PatchParameter_base::GetFieldSize(int32_t field, int32_t voice, int32_t program)
{
    return static_cast<int32_t>(GetField(field, voice, program).size());
}

// Meant for enum, bool and int fields; another datatype gives 0. Four bytes are read as one
// integer, and a shorter value gives its first byte, so a one-byte switch holding 01 reads as 1.
// An empty value gives 0.
int32_t PatchParameter_base::GetValueAsInt(int32_t field, int32_t voice, int32_t program)
{
    const int32_t type = FieldDatatype(field);
    if (type != DT_ENUM && type != DT_BOOL && type != DT_INT)
    {
        return 0;
    }
    const RawBytes bytes = GetField(field, voice, ResolveProgram(program));
    if (bytes.size() >= 4)
    {
        int32_t v = 0;
        std::memcpy(&v, bytes.data(), 4);
        return v;
    }
    return bytes.empty() ? 0 : bytes[0];
}

// Does not convert between types: only a float or double field gives its value, and an integer
// parameter reads as 0.0 here.
double PatchParameter_base::GetValueAsDouble(int32_t field, int32_t voice, int32_t program)
{
    const int32_t type = FieldDatatype(field);
    const RawBytes bytes = GetField(field, voice, ResolveProgram(program));
    if (type == DT_FLOAT && bytes.size() >= 4)
    {
        float v = 0;
        std::memcpy(&v, bytes.data(), 4);
        return v;
    }
    if (type == DT_DOUBLE && bytes.size() >= 8)
    {
        double v = 0;
        std::memcpy(&v, bytes.data(), 8);
        return v;
    }
    return 0.0;
}

// The bytes are read as text as they stand, so the result makes sense for text fields and not for
// numbers.
std::wstring PatchParameter_base::GetFieldAsWideText(int32_t field, int32_t voice, int32_t program)
{
    const RawBytes bytes = GetField(field, voice, program);
    return RawToWString(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void PatchParameter_base::NotifyFieldChanged(int32_t field, int32_t voice)
{
    // Watchers get just the handle and the field and fetch the value themselves, while the manager
    // below gets the bytes. The loop walks the live list, so a watcher must not add or remove
    // watchers from inside this call.
    for (IGuiHostParameterWatcher* watcher : watchers)
    {
        watcher->OnParameterFieldChanged(Handle(), field, voice);
    }
    if (manager == nullptr)
    {
        return;
    }
    const RawBytes bytes = GetField(field, voice, EffectiveProgram());
    manager->OnParameterChanged(this, field, voice, bytes.data(), static_cast<int32_t>(bytes.size()));
}

int32_t PatchParameter_base::GetOwnerHandle() const
{
    return ownerModule != nullptr ? ownerModule->Handle() : -1;
}

// -------------------------------------------------------------------------------------------- messages

void PatchParameter_base::SendToDsp(int32_t messageId, const std::vector<uint8_t>& payload)
{
    // Without a manager the message is dropped and not kept for later.
    if (manager != nullptr)
    {
        manager->SendToDsp(Handle(), messageId, payload);
    }
}

// Sends, in this order, the flag, the program, the voice if polyphonic, the length if the size
// varies, and the value. A four-byte value for program 2 of a monophonic fixed-size parameter
// takes 1 + 4 + 4 = 9 bytes. Nothing is sent while the audio side is stopped; FillDspParameter
// copies the stored values when a twin is filled.
void PatchParameter_base::SendValueToDsp(int32_t program, int32_t voice, uint8_t flag)
{
    if (manager == nullptr || !manager->IsDspRunning())
    {
        return;
    }
    // A twin that follows the shared home takes the value from there; the message only tells it that
    // the panel wrote it, so that the modules hear it even when the twin holds it already.
    std::vector<uint8_t> payload;
    payload.push_back(flag);
    AppendInt32(payload, program);
    if (isPolyphonic != 0)
    {
        AppendInt32(payload, voice);
    }
    const RawBytes value = GetValueBytes(voice, program);
    // A negative program turns into a huge slot number here, so the comparisons with
    // twinRoom.size() reject it along with those past the end.
    const auto slot = static_cast<size_t>(program);
    // A long text or blob travels in its room: through the queue it would be gathered on the audio thread.
    constexpr size_t kLongValueBytes = 2048;
    if (twinRooms != nullptr && voice == 0 && slot < twinRoom.size() && value.size() > kLongValueBytes)
    {
        twinRoom[slot] = twinRooms->OfferValue(program, value.data(), value.size());
        // Stands where the length would stand, and tells the reader to fetch the value from its
        // room instead of from the bytes that follow.
        AppendInt32(payload, PatchValueRooms::kValueInRoom);
        SendToDsp(QueueMessageId::ppc, payload);
        return;
    }
    if (IsVariableSize())
    {
        AppendInt32(payload, static_cast<int32_t>(value.size()));
    }
    AppendBytes(payload, value);
    if (twinRooms != nullptr)
    {
        if (voice == 0 && slot < twinRoom.size() && value.size() > twinRoom[slot])
        {
            // Grown here, off the audio thread, before the value that needs it is on its way.
            constexpr size_t kStep = 64;
            // The size is rounded up to a multiple of 64, so a text growing letter by letter does
            // not need a new room each time: 130 bytes ask for (130 + 63) / 64 * 64 = 192, while
            // exactly 64 stays 64. The size granted is remembered, and a later value that fits it
            // skips this step.
            twinRoom[slot] = twinRooms->Offer(program, (value.size() + kStep - 1) / kStep * kStep);
        }
        twinRooms->CollectRetired();
    }
    SendToDsp(QueueMessageId::ppc, payload);
}

void PatchParameter_base::SendAutomationIdToDsp()
{
    std::vector<uint8_t> payload;
    AppendInt32(payload, automationId);
    SendToDsp(QueueMessageId::CCID, payload);
}

void PatchParameter_base::SendAutomationSysexToDsp()
{
    std::vector<uint8_t> payload;
    AppendText(payload, automationSysex);
    SendToDsp(QueueMessageId::CCSX, payload);
}

void PatchParameter_base::OnDspMessage(int32_t messageId, my_input_stream& stream)
{
    // Lives until the method returns, so that what the panel does in answer counts as a refresh
    // and not as the user's own edit.
    const UserEdit::Refresh fromAudio;
    if (messageId == QueueMessageId::lern)
    {
        const int32_t before = automationId;
        // Stored directly and not through SetField, which would send the id straight back to the
        // audio side that just reported it.
        automationId = stream.ReadInt32();
        NotifyFieldChanged(FT_AUTOMATION, 0);
        // The controller the user's "Learn" waited for: saved with the state.
        if (automationId != before && IsPersistent() && manager != nullptr)
        {
            manager->ReportUserStateChange();
        }
    }
    else if (messageId == QueueMessageId::ppc)
    {
        // A value the audio side set (a meter's level, a learned controller, a module output) is shown
        // and can be read by the host, but is never sent to it as automation: hosts record every automate
        // call as a move and mark the session changed. The flag byte only says whether the host set it.
        (void)stream.ReadByte();
        suppressHost = 1;
        ReadValuesFromStream(stream);
        suppressHost = 0;
    }
    else if (messageId == QueueMessageId::ppca)
    {
        // This message holds one normalised float, with no flag, voice or program. Unlike the case
        // above, fromDsp stays 0, so a value that SetNormalized passes on to SetField is also sent
        // to the audio side.
        suppressHost = 1;
        SetNormalized(stream.ReadFloat());
        suppressHost = 0;
    }
}

// Reads entries of voice, program, length if the size varies, and bytes, until a voice of -1 or
// until fewer than four bytes are left. The voice is present here even for a monophonic parameter,
// unlike in the payload SendValueToDsp builds.
void PatchParameter_base::ReadValuesFromStream(my_input_stream& stream)
{
    // The destructor runs at every way out of the loop, the damaged entry included, so writes
    // waiting in the shared home are taken however the message ends.
    struct Follow
    {
        PatchParameter_base& parameter;
        ~Follow() { parameter.FollowSharedValues(); }
    } follow{*this};
    for (;;)
    {
        const int32_t remaining = stream.Remaining();
        // A negative count means the stream cannot tell how much is left; the length checks are
        // then skipped and the -1 voice ends the loop.
        if (remaining >= 0 && remaining < 4)
        {
            return;
        }
        const int32_t voice = stream.ReadInt32();
        if (voice == -1)
        {
            return;
        }
        const int32_t program = stream.ReadInt32();
        // A fixed-size entry carries no length, so the length of the default value is used. It has
        // to match what the audio side writes, or the following entries would be read out of step.
        int32_t size = IsVariableSize() ? stream.ReadInt32() : GetFieldSize(FT_DEFAULT, 0, 0);
        const int32_t left = stream.Remaining();
        if (size < 0 || (left >= 0 && size > left))
        {
            return; // a damaged entry: nothing more can be read safely
        }
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        if (size > 0)
        {
            stream.Read(bytes.data(), size);
        }
        // Tested only after the bytes were read, so an entry that is passed over still leaves the
        // stream at the start of the next one.
        if (GetStore(voice) == nullptr || program < 0 || program >= GetStoredProgramCount() ||
            TwinFollowsShared())
        {
            // A shared value came through the home, where a newer write may stand: taken from there.
            continue;
        }
        // Tells SetField not to send this value back to the audio side.
        fromDsp = 1;
        SetField(FT_VALUE, bytes.data(), size, voice, program);
        fromDsp = 0;
    }
}

void PatchParameter_base::WriteValueToStream(my_output_stream& stream)
{
    const RawBytes value = GetValueBytes(0, EffectiveProgram());
    // The length is written only when the size can vary, matching the way ReadValuesFromStream
    // reads it.
    if (IsVariableSize())
    {
        stream.WriteInt32(static_cast<int32_t>(value.size()));
    }
    if (!value.empty())
    {
        stream.Write(value.data(), static_cast<int32_t>(value.size()));
    }
}

void PatchParameter_base::WriteMetadataToStream(my_output_stream& /*stream*/) {}

// ----------------------------------------------------------------------------------------- audio twin

void PatchParameter_base::FillDspParameter(dsp_patch_parameter_base* twin)
{
    if (twin == nullptr)
    {
        return;
    }
    twin->RegisterHandle(Handle());
    twin->ownerModuleHandle = ownerModule != nullptr ? ownerModule->Handle() : -1;
    twin->ownerParameterId = parameterId;
    twin->isPolyphonic = isPolyphonic != 0;
    twin->isPolyphonicGate = isPolyphonicGate != 0;
    twin->immediate = olderInterface != 0;
    twin->hostControlId = hostControlId;
    // The twin gets at least one program and one store, even when nothing is allocated here. It
    // must have its storage before the loop below can copy values into it.
    const int32_t programs = std::max(GetStoredProgramCount(), 1);
    twin->CreateStorage(programs, std::max(StoreCount(), 1));
    for (int32_t k = 0; k < StoreCount() && k < twin->StoreCount(); ++k)
    {
        for (int32_t p = 0; p < programs; ++p)
        {
            const RawBytes value = GetValueBytes(k, p);
            twin->StorePatchValue(value.data(), static_cast<int32_t>(value.size()), p, k);
        }
    }
    // Rooms belong to one twin. The earlier ones are let go before the new twin's store is looked
    // at, so no remembered capacity outlives the storage it described.
    twinRooms.reset();
    twinRoom.clear();
    auto* texts =
        twin->StoreCount() == 1 ? dynamic_cast<PatchStorageVariableSize*>(twin->GetStore(0)) : nullptr;
    // Only a twin with a single store of variable size gets rooms. For others twinRooms stays null
    // and SendValueToDsp puts the whole value in the message.
    if (texts != nullptr)
    {
        twinRooms = std::make_shared<PatchValueRooms>(programs);
        texts->UseRooms(twinRooms);
        for (int32_t p = 0; p < programs; ++p)
        {
            // SendValueToDsp compares each new value with this capacity to decide when the twin
            // needs a larger room.
            twinRoom.push_back(texts->Capacity(p));
        }
    }
    CopyMetadataToDsp(twin);
    twin->sysexTemplate = automationSysex;
    twin->SetAutomationId(automationId);
    if (TwinFollowsShared())
    {
        // The twin is given a bare pointer, so the home has to outlive it. The stamps go along
        // because they belong to the values copied just above.
        twin->FollowSharedValues(shared.get(), sharedStamps);
    }
}

// ------------------------------------------------------------------------------------ the shared home

void PatchParameter_base::ShareValues()
{
    // The home is made once and reused afterwards, because others keep pointers to it; only its
    // contents are reset.
    if (!shared)
    {
        shared = std::make_unique<SharedProgramValues>();
    }
    shared->SetSingleProgram(IsSingleProgram());
    const int32_t programs = std::clamp(GetStoredProgramCount(), 1, kProgramCount);
    sharedStamps.assign(static_cast<size_t>(programs), 0);
    for (int32_t p = 0; p < programs; ++p)
    {
        // Each program gets a fresh stamp, recorded on both sides, so the document and the home
        // start in agreement and nothing looks pending.
        const uint32_t stamp = SharedProgramValues::NextStamp();
        shared->Reset(p, GetNormalized(p, 0), stamp);
        sharedStamps[static_cast<size_t>(p)] = stamp;
    }
    // Taken after the resets, so FollowSharedValues does not mistake them for news from the host.
    sharedChanges = shared->Changes();
    PublishHostDisplay(-1);
}

// The home holds one normalised number for each program, so only monophonic fixed-size parameters
// can follow it. For these ReadValuesFromStream skips the value in the message, since the home may
// already hold a newer one.
bool PatchParameter_base::TwinFollowsShared() const
{
    // A readout's level comes from the audio side alone, past its range's ends too: it keeps the queue.
    return shared != nullptr && HasDspTwin() && !IsVariableSize() && isPolyphonic == 0 && IsStoredInState();
}

// Brings a stored value into the shared home and remembers the stamp it stands under. While
// followingShared is set the value has just come from the home, so writing it again would pass off
// the host's write as the document's.
void PatchParameter_base::PublishValue(int32_t program)
{
    if (shared && FieldDatatype(FT_VALUE) == DT_TEXT)
    {
        PublishHostDisplay(program); // a text is named by itself, which no normalised value holds
    }
    if (!shared || followingShared || program < 0 || program >= static_cast<int32_t>(sharedStamps.size()))
    {
        return;
    }
    const float value = GetNormalized(program, 0);
    const SharedProgramValues::Entry held = shared->Get(program);
    if (held.value == value)
    {
        sharedStamps[static_cast<size_t>(program)] = held.stamp; // the latest write says the same
        return;
    }
    // This change answers another write, so it takes that write's stamp and does not pass for
    // something newer.
    if (const uint32_t origin = SharedProgramValues::Consequences::Origin(); origin != 0)
    {
        // A later write stands against it: the document takes that one back when it next follows.
        const bool stands = shared->WriteAs(program, value, origin);
        // A refused write leaves 0 as the remembered stamp, which differs from the one in the
        // home. Together with sharedRetake this makes the next FollowSharedValues fetch the home's
        // value, even if the count of changes has not moved.
        sharedStamps[static_cast<size_t>(program)] = stands ? origin : 0;
        sharedRetake = sharedRetake || !stands;
        return;
    }
    // A stamp of 0 means the write did not stand. The old stamp is then kept, so the home's newer
    // entry still counts as pending.
    if (const uint32_t stamp = shared->Write(program, value); stamp != 0)
    {
        sharedStamps[static_cast<size_t>(program)] = stamp;
    }
}

// Builds a complete new description and publishes it in one step, so a reader still holding the
// previous one is not disturbed. A program of -1 reads all texts again; a program number reads
// that one and takes the others over from the previous description where they exist.
void PatchParameter_base::PublishHostDisplay(int32_t program)
{
    if (!shared)
    {
        return;
    }
    auto next = std::make_shared<HostValueDisplay>();
    DescribeHostDisplay(*next);
    if (next->kind == HostValueDisplay::Kind::kText)
    {
        const std::shared_ptr<const HostValueDisplay> previous = shared->Display();
        const int32_t programs = std::clamp(GetStoredProgramCount(), 1, kProgramCount);
        next->texts.resize(static_cast<size_t>(programs));
        for (int32_t p = 0; p < programs; ++p)
        {
            const auto slot = static_cast<size_t>(p);
            if (program >= 0 && p != program && previous != nullptr && slot < previous->texts.size() &&
                previous->texts[slot] != nullptr)
            {
                next->texts[slot] = previous->texts[slot];
                continue;
            }
            const RawBytes bytes = GetValueBytes(0, p);
            std::wstring text = RawToWString(bytes.data(), static_cast<int32_t>(bytes.size()));
            // Programs mostly hold the same text: kept once.
            if (p > 0 && next->texts[slot - 1] != nullptr && *next->texts[slot - 1] == text)
            {
                next->texts[slot] = next->texts[slot - 1];
            }
            else
            {
                next->texts[slot] = std::make_shared<const std::wstring>(std::move(text));
            }
        }
    }
    shared->PublishDisplay(std::move(next));
}

std::wstring PatchParameter_base::HostDisplayText(int32_t program) const
{
    return shared ? shared->DisplayText(program) : std::wstring();
}

// Gives the stamp of a write in the home that the document has not taken, or 0 if there is none.
// With 57 in the home and 41 remembered the answer is 57; once both are 57 it is 0.
uint32_t PatchParameter_base::PendingSharedStamp() const
{
    const int32_t program = EffectiveProgram();
    if (!shared || program < 0 || program >= static_cast<int32_t>(sharedStamps.size()))
    {
        return 0;
    }
    const uint32_t stamp = shared->Get(program).stamp;
    return stamp != sharedStamps[static_cast<size_t>(program)] ? stamp : 0;
}

void PatchParameter_base::OutweighLaterWrite()
{
    // Also when the home holds the document's own write: a write stamped before now may still land.
    const int32_t program = EffectiveProgram();
    if (!shared || program < 0 || program >= static_cast<int32_t>(sharedStamps.size()))
    {
        return;
    }
    // Written even when the home already holds the same value, unlike in PublishValue, because the
    // newer stamp is what is wanted here.
    if (const uint32_t stamp = shared->Write(program, GetNormalized(program, 0)); stamp != 0)
    {
        sharedStamps[static_cast<size_t>(program)] = stamp;
    }
}

// Corrects the positions in the home when the same stored value now maps to another normalised
// position. An entry with a different stamp is a write still to be taken and is left alone, or the
// document's older value would cover it.
void PatchParameter_base::KeepSharedPositions()
{
    if (!shared)
    {
        return;
    }
    for (size_t p = 0; p < sharedStamps.size(); ++p)
    {
        const int32_t program = static_cast<int32_t>(p);
        const SharedProgramValues::Entry entry = shared->Get(program);
        if (entry.stamp != sharedStamps[p])
        {
            continue;
        }
        const float position = GetNormalized(program, 0);
        if (position != entry.value)
        {
            shared->Replace(program, entry, position);
        }
    }
}

// Takes the writes waiting in the shared home into the stores. The followingShared test stops a
// nested call, since the SetField below can lead back here through those it notifies.
void PatchParameter_base::FollowSharedValues()
{
    if (!shared || followingShared)
    {
        return;
    }
    const uint32_t changes = shared->Changes();
    if (changes == sharedChanges && !sharedRetake)
    {
        return;
    }
    // Remembered before the entries are read, so a write that lands during the loop moves the
    // count past this number and the next call looks again.
    sharedChanges = changes;
    sharedRetake = false;
    const UserEdit::Refresh taken;
    const int32_t programs = std::min(GetStoredProgramCount(), static_cast<int32_t>(sharedStamps.size()));
    for (int32_t p = 0; p < programs; ++p)
    {
        const SharedProgramValues::Entry entry = shared->Get(p);
        if (entry.stamp == sharedStamps[static_cast<size_t>(p)])
        {
            continue;
        }
        // Adopted before the conversion, so a position that cannot be turned into a value is
        // passed over once and not tried again at each call.
        sharedStamps[static_cast<size_t>(p)] = entry.stamp;
        RawBytes bytes;
        if (!NormalizedToValueBytes(entry.value, bytes))
        {
            continue;
        }
        // Neither sent back to the home nor reported to the host: it came from there. What other values
        // change in answer keeps its stamp.
        const SharedProgramValues::Consequences answers(entry.stamp);
        followingShared = true;
        // The earlier state is put back instead of a plain 0, because OnDspMessage may have
        // suppressHost set around this call and still rely on it.
        const uint8_t wasSuppressing = suppressHost;
        suppressHost = 1;
        SetField(FT_VALUE, bytes.data(), static_cast<int32_t>(bytes.size()), 0, p);
        suppressHost = wasSuppressing;
        followingShared = false;
        if (FieldDatatype(FT_VALUE) != DT_FLOAT)
        {
            // An integer, a list item or a switch: the host reads back the step it landed on.
            const float held = GetNormalized(p, 0);
            // If a position of 0.6 lands on a step whose own position is 0.5, the home's 0.6 is
            // replaced by 0.5. Floats are left out, so rounding on the way there and back does not
            // alter what the host wrote.
            if (held != entry.value)
            {
                shared->Replace(p, entry, held);
            }
        }
    }
}

// ------------------------------------------------------------------------------------ project record

void PatchParameter_base::ReadBaseRecord(CArchive& ar)
{
    // The record grew over the file versions. Each early return leaves the later fields as they
    // were, and the reading order has to match WriteBaseRecord exactly, because the archive holds
    // no field names.
    const int32_t v = GetFileVersion();
    int32_t h = 0;
    ar >> h;
    SetHandle(h);
    if (v < 111000)
    {
        legacyId = h;
    }
    if (v < 95311)
    {
        return;
    }
    bool created = false;
    CObject* plug = ar.ReadObject(nullptr, &created);
    documentPlug = dynamic_cast<IPlug*>(plug);
    if (plug != nullptr && documentPlug == nullptr)
    {
        // Whatever the archive made just now for this place has no other owner (a pin description no
        // module description took, or an object of another class altogether); the load ends here, so
        // no later reference meets the freed object.
        DocumentLoadTracker::DropMisplaced(plug, created);
        throw ProjectLoadError(
            L"The project is damaged: a parameter's plug is something that is not a plug.");
    }
    if (v < 95391)
    {
        return;
    }
    name = ReadWString(ar);
    if (v < 95401)
    {
        return;
    }
    ar >> ignoreProgramChange >> automationId;
    if (v >= 111000)
    {
        automationSysex = ReadWString(ar);
    }
    if (v < 95601)
    {
        return;
    }
    ar >> isPrivate;
    // Older records end here, with no owner, shape or values, so this method allocates no storage
    // for them; Serialize skips their tail too.
    if (v < 111000)
    {
        parameterId = -1;
        return;
    }
    if (v >= 111360)
    {
        ar >> legacyFlag;
        // This one version has an additional byte at this place. It is read and thrown away so
        // that the fields after it stay in step.
        if (v == 120242)
        {
            uint8_t skipped = 0;
            ar >> skipped;
        }
        if (v >= 120243)
        {
            ar >> hostControlId;
        }
        if (v >= 120244)
        {
            ar >> vstIndex;
        }
        if (v >= 120290)
        {
            ar >> persistent;
        }
    }
    lookupName = ReadWString(ar);
    ar >> legacyId;
    bool ownerCreated = false;
    CObject* owner = ar.ReadObject(nullptr, &ownerCreated);
    ownerModule = dynamic_cast<CUG*>(owner);
    // An object the archive had already made for another place is not dropped; ownerModule is just
    // left null and the load goes on.
    if (owner != nullptr && ownerModule == nullptr && ownerCreated)
    {
        // Made just now for this place, it has no other owner; the archive still maps it, so the load
        // ends here rather than leave a freed object to later references.
        DocumentLoadTracker::DropMisplaced(owner, true);
        throw ProjectLoadError(
            L"The project is damaged: a parameter's owner is something that is not a module.");
    }
    ar >> parameterId >> isPolyphonic >> isPolyphonicGate;
    int32_t voices = 0;
    int32_t programs = 0;
    ar >> voices >> programs;
    // The record says how many stores and programs follow; the parameter keeps its own shape and
    // drops what does not fit, so a damaged count cannot index outside a store.
    if (voices < 0 || voices > kKeyCount || programs < 0 || programs > kProgramCount)
    {
        AfxThrowArchiveException(CArchiveException::genericException);
    }
    // Must follow the reading of isPolyphonic, which decides the number of stores. Even a record
    // of 0 programs gets one slot. Nothing is filled in, as the values come next.
    AllocatePatchStorage(false, std::max(programs, 1));
    if (persistent != 0)
    {
        for (int32_t k = 0; k < voices; ++k)
        {
            for (int32_t p = 0; p < programs; ++p)
            {
                int32_t size = 0;
                ar >> size;
                // The length is checked before memory is taken for it; 1 << 26 is 67108864 bytes,
                // or 64 MiB.
                if (size < 0 || size > (1 << 26))
                {
                    AfxThrowArchiveException(CArchiveException::genericException);
                }
                std::vector<uint8_t> bytes;
                ar.ReadBytes(bytes, static_cast<size_t>(size));
                // A value this type refuses is replaced by the default, so the slot does not stay
                // unfilled.
                if (!AcceptsValue(bytes.data(), size))
                {
                    bytes = DefaultBytes();
                    size = static_cast<int32_t>(bytes.size());
                }
                // The bytes have been read by now even if this voice has no store, which keeps the
                // archive in step for the next value.
                if (PatchStorageBase* store = GetStore(k))
                {
                    store->Set(bytes.data(), size, p);
                }
            }
        }
    }
    // A record with fewer programs is widened so that each program has its own slot. A monophonic
    // parameter has one store, so resizing the first is enough.
    if (isPolyphonic == 0 && ignoreProgramChange == 0 && programs < kProgramCount && !storage.empty())
    {
        storage[0]->Resize(kProgramCount);
    }
}

// Writes the newest layout only. Any change of order or type here needs the matching change in
// ReadBaseRecord, under a new file version.
void PatchParameter_base::WriteBaseRecord(CArchive& ar)
{
    ar << Handle();
    // The archive stores objects as CObject, so the plug is cast across to that base; without a
    // plug a null reference is written.
    CObject* plug = documentPlug != nullptr ? dynamic_cast<CObject*>(documentPlug) : nullptr;
    ar.WriteObject(plug);
    WriteWString(ar, name);
    ar << ignoreProgramChange << automationId;
    WriteWString(ar, automationSysex);
    ar << isPrivate;
    // A readout's record says what the project writer writes for it: not persistent, no level.
    const uint8_t stored = IsStoredInState() ? 1 : 0;
    ar << legacyFlag << hostControlId << vstIndex << stored;
    WriteWString(ar, lookupName);
    ar << legacyId;
    ar.WriteObject(ownerModule);
    ar << parameterId << isPolyphonic << isPolyphonicGate;
    const int32_t voices = StoreCount();
    const int32_t programs = GetStoredProgramCount();
    // The counts are written even when no values follow. On reading, the stored byte above becomes
    // persistent and says whether to expect values.
    ar << voices << programs;
    if (stored != 0)
    {
        for (int32_t k = 0; k < voices; ++k)
        {
            for (int32_t p = 0; p < programs; ++p)
            {
                const RawBytes value = GetValueBytes(k, p);
                ar << static_cast<int32_t>(value.size());
                if (!value.empty())
                {
                    ar.Write(value.data(), value.size());
                }
            }
        }
    }
}

void PatchParameter_base::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
    {
        WriteBaseRecord(ar);
        SerializeTail(ar);
        return;
    }
    ReadBaseRecord(ar);
    if (GetFileVersion() >= 111000)
    {
        SerializeTail(ar);
    }
}

bool PatchParameter_base::CutRestoredText(RawBytes& value)
{
    // Two bytes make one unit, so an odd byte at the end is not counted. The method gives true
    // only if something was cut.
    const size_t units = value.size() / 2;
    if (units <= CPatchManager::kMaxRestoredTextUnits)
    {
        return false;
    }
    size_t keep = CPatchManager::kMaxRestoredTextUnits;
    // Never half a pair: a high half as the last unit kept goes too.
    const auto unit = [&value](size_t i) { return uint16_t(value[2 * i] | (value[2 * i + 1] << 8)); };
    // If the last unit kept is D83D, a high half, its partner lies just past the cut; keeping one
    // unit less leaves the text ending on a whole character.
    if (unit(keep - 1) >= 0xD800 && unit(keep - 1) <= 0xDBFF)
    {
        --keep;
    }
    value.resize(keep * 2);
    value.shrink_to_fit();
    if (manager != nullptr)
    {
        manager->NoteCutText(units);
    }
    return true;
}

bool PatchParameter_base::CutRestoredText(std::wstring& text)
{
    // Counted as stored, in UTF-16 units: a character past the BMP is two.
    size_t units = 0;
    size_t keep = text.size();
    for (size_t i = 0; i < text.size(); ++i)
    {
        units += uint32_t(text[i]) > 0xFFFF ? 2 : 1;
        // Remembers the first character that goes over the limit, which itself is dropped whole.
        // With a limit of 4, three plain letters and one character that takes two units count 1,
        // 2, 3, 5, so keep becomes 3. The loop still runs to the end, because NoteCutText is given
        // the full length.
        if (units > CPatchManager::kMaxRestoredTextUnits && keep == text.size())
        {
            keep = i;
        }
    }
    if (keep == text.size())
    {
        return false;
    }
    text.resize(keep);
    text.shrink_to_fit();
    if (manager != nullptr)
    {
        manager->NoteCutText(units);
    }
    return true;
}

// Saves or restores the values of voice 0 with the automation settings. A program of -1 covers all
// programs and another number just that one, while single-program mode uses slot 0 whatever was
// asked. With apply set, a restore also reaches the audio side, the watchers and the manager.
void PatchParameter_base::SerializeChunk(CArchive& ar, int32_t program, int32_t chunkVersion, bool apply)
{
    int32_t first = 0;
    int32_t last = 0;
    if (IsSingleProgram())
    {
        program = 0;
    }
    else if (program == -1)
    {
        last = kProgramCount - 1;
    }
    else
    {
        first = last = program;
    }
    if (ar.IsStoring())
    {
        ar << (last - first + 1);
        for (int32_t p = first; p <= last; ++p)
        {
            WriteChunkValue(ar, GetValueBytes(0, p));
        }
        ar << automationId;
        WriteWString(ar, automationSysex);
        return;
    }
    int32_t count = 0;
    ar >> count;
    if (count < 0)
    {
        AfxThrowArchiveException(CArchiveException::genericException);
    }
    const int32_t stored = GetStoredProgramCount();
    const int32_t kept = GetProgramCapacity();
    const auto storeAndSend = [&](int32_t p, const RawBytes& value)
    {
        // A value no session could have saved keeps what the program held.
        if (GetStore(0) == nullptr || p < 0 || p >= stored ||
            !AcceptsValue(value.data(), static_cast<int32_t>(value.size())))
        {
            return;
        }
        // Written straight into the store and not through SetField, so a restore does not pass for
        // a user edit and does not notify for each program; the notifications at the end cover
        // them together.
        GetStore(0)->Set(value.data(), static_cast<int32_t>(value.size()), p);
        // Comes before MarkRestored, because it settles the stamp that MarkRestored is then given.
        PublishValue(p);
        if (shared && static_cast<size_t>(p) < sharedStamps.size())
        {
            shared->MarkRestored(p, sharedStamps[static_cast<size_t>(p)]);
        }
        if (apply && p < kept)
        {
            suppressHost = 1;
            SendValueToDsp(p, 0, 1);
            suppressHost = 0;
        }
    };
    // Told once for the restore, however many programs hold a long text.
    bool told = !apply || FieldDatatype(FT_VALUE) != DT_TEXT || !GoesAlongAWire(ownerModule, parameterId);
    const bool text = FieldDatatype(FT_VALUE) == DT_TEXT;
    // Every value in the chunk is read, even when fewer programs are stored here. storeAndSend
    // drops those that do not fit, and the archive arrives at the automation fields in step.
    for (int32_t i = first; i < first + count; ++i)
    {
        RawBytes value = ReadChunkValue(ar);
        if (text && CutRestoredText(value))
        {
            told = true; // the message about the cut says that only the beginning is kept
        }
        if (!told)
        {
            told = TellLongWireText(value.data(), static_cast<int32_t>(value.size()));
        }
        HoldRestoredValue(value);
        storeAndSend(i, value);
    }
    if (program == -1 && count < stored && !IsSingleProgram())
    {
        // A chunk saved in single-program mode holds one value, which here has to serve all
        // programs, so program 0 is spread over the rest. It is copied first because the loop
        // writes slot 0 as well.
        const RawBytes value0 = GetValueBytes(0, 0);
        for (int32_t p = 0; p < kProgramCount; ++p)
        {
            storeAndSend(p, value0);
        }
    }
    // Saving writes the automation fields each time, but loading looks for them only under this
    // chunk version, so a caller has to pass the version that matches what was saved.
    if (chunkVersion == 852174)
    {
        int32_t id = -1;
        ar >> id;
        std::wstring sysex = ReadWString(ar);
        CutRestoredText(sysex);
        // Assigned only after both reads have succeeded, so a read that throws leaves the former
        // id and sysex together.
        automationId = id;
        automationSysex = std::move(sysex);
        if (apply)
        {
            SendAutomationIdToDsp();
            SendAutomationSysexToDsp();
        }
    }
    if (apply)
    {
        const int32_t current = EffectiveProgram();
        // Restoring program 5 with one value gives 5 + 1 - 1 = 5, so the panel is told only if
        // program 5 is the effective one. A restore of all programs counts up to the last slot,
        // since a short chunk is spread over them.
        const int32_t lastRead = program == -1 ? kProgramCount - 1 : first + std::max(count, 1) - 1;
        if (IsSingleProgram() || (current >= first && current <= lastRead))
        {
            // These reach the host too: a loaded chunk changes what the host shows.
            NotifyFieldChanged(FT_VALUE, 0);
            NotifyFieldChanged(FT_NORMALIZED, 0);
            NotifyFieldChanged(FT_AUTOMATION, 0);
            NotifyFieldChanged(FT_AUTOMATION_SYSEX, 0);
        }
    }
}

// ----------------------------------------------------------------------------------- IGuiHostParameter

int32_t PatchParameter_base::CanBeAutomated(bool& out)
{
    // As in the methods below, the answer goes into out and the returned 0 is a plain success
    // code. A private parameter is withheld from automation even if its type allows it.
    out = IsHostAutomatable() && !IsPrivate();
    return 0;
}

int32_t PatchParameter_base::IsPolyphonic(bool& out)
{
    out = isPolyphonic != 0;
    return 0;
}

int32_t PatchParameter_base::AutomatesDuringHostSet(bool& out)
{
    out = AutomateDuringHostSet();
    return 0;
}

int32_t PatchParameter_base::IsPrivateParameter(bool& out)
{
    out = IsPrivate();
    return 0;
}

int32_t PatchParameter_base::IsPersistentParameter(bool& out)
{
    out = persistent != 0;
    return 0;
}

int32_t PatchParameter_base::GetHandle(int32_t& out)
{
    out = Handle();
    return 0;
}

int32_t PatchParameter_base::GetFieldDatatype(int32_t field, int32_t& out)
{
    out = FieldDatatype(field);
    return 0;
}

int32_t PatchParameter_base::SetFieldFace(int32_t field, int32_t voice, const void* bytes, int32_t size)
{
    // Callers of this interface cannot name a program; -1 makes the write go to the effective one,
    // as do the two readers below.
    SetField(field, bytes, size, voice, -1);
    return 0;
}

int32_t PatchParameter_base::GetFieldSizeFace(int32_t field, int32_t voice, int32_t& out)
{
    out = GetFieldSize(field, voice, -1);
    return 0;
}

int32_t PatchParameter_base::GetFieldFace(int32_t field, int32_t voice, std::vector<uint8_t>& out)
{
    out = GetField(field, voice, -1);
    return 0;
}

// The pointer is kept and not owned, so a watcher has to be removed before it is destroyed. Adding
// the same one twice means two calls for each change.
int32_t PatchParameter_base::AddWatcher(IGuiHostParameterWatcher* watcher)
{
    watchers.push_back(watcher);
    return 0;
}

int32_t PatchParameter_base::RemoveWatcher(IGuiHostParameterWatcher* watcher)
{
    // Takes out the first match only, so a watcher added twice needs two removals; one that is not
    // in the list is ignored.
    const auto it = std::find(watchers.begin(), watchers.end(), watcher);
    if (it != watchers.end())
    {
        watchers.erase(it);
    }
    return 0;
}
