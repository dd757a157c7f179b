/*
 * Gives plugs their storage and default values, joins them with wires, and sends data and
 * streaming changes along those wires as events to the receiving modules. An audio input points at
 * its source's sample block, while other value types keep a value behind binding that is copied
 * when a wire is made. Flags record who owns a plug's storage, and freeing goes by them. Partner
 * and redirect links and the memory of the wires live in two process-wide objects, each with its
 * own mutex.
 */
#include "engine/UPlug.h"

#include "catalogue/InterfaceObject.h"
#include "core/Datatype.h"
#include "core/MpBlob.h"
#include "core/TypedValue.h"
#include "engine/DspEvent.h"
#include "engine/IKvAudioMaster.h"
#include "engine/USampBlock.h"
#include "engine/ug_base.h"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <type_traits>
#include <unordered_map>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace
{
// These values fit in the plug's storage member itself, so they need no heap block and never set
// kOwnsStorage.
bool HasInlineStorage(int32_t datatype)
{
    return datatype == DT_ENUM || datatype == DT_BOOL || datatype == DT_FLOAT || datatype == DT_INT;
}

struct PlugLinks
{
    UPlug* partner = nullptr;
    UPlug* redirect = nullptr;
};

// The links of the plugs flagged kHasLinks. Several engines of one process may build their graphs at
// once. The map exists only while some plug has a link, so nothing is left when the last engine goes
// (the library may be unloaded then) and nothing is destroyed at exit under a plug that outlives it.
class LinkTable
{
public:
    // Returns a copy, so that nothing refers into the map once the lock is released.
    PlugLinks Find(const UPlug* plug)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (links == nullptr)
        {
            return {};
        }
        const auto found = links->find(plug);
        return found != links->end() ? found->second : PlugLinks{};
    }
    // False when the plug has no links left.
    bool Set(const UPlug* plug, const PlugLinks& value)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Two null links mean the entry goes, and the last entry takes the map with it.
        if (value.partner == nullptr && value.redirect == nullptr)
        {
            if (links != nullptr)
            {
                links->erase(plug);
                if (links->empty())
                {
                    delete links;
                    links = nullptr;
                }
            }
            return false;
        }
        if (links == nullptr)
        {
            links = new std::unordered_map<const UPlug*, PlugLinks>;
        }
        (*links)[plug] = value;
        return true;
    }

private:
    std::mutex mutex;
    std::unordered_map<const UPlug*, PlugLinks>* links = nullptr;
};
static_assert(std::is_trivially_destructible_v<LinkTable>);

constinit LinkTable g_links;

LinkTable& Links()
{
    return g_links;
}
} // namespace

UPlug::UPlug(ug_base* plugOwner, const InterfaceObject& description)
    : owner(plugOwner), pinId(description.GetPinId()),
      direction(static_cast<int8_t>(description.GetDirection())),
      type(static_cast<int8_t>(description.GetDatatype()))
{
    const int32_t d = description.GetFlags();
    // This flag is the inverse of the pin's: it is set when the linear-input bit is absent.
    if ((d & kPinFlagLinearInput) == 0)
    {
        flags |= kNoVoiceSum;
    }
    if (d & kPinFlagSummingInput)
    {
        flags |= kSumsSources;
    }
    if (d & (kPinFlagReversedDirection | kPinFlagParameterPin))
    {
        flags |= kDefaultFromParamSetter;
    }
    if (d & kPinFlagHostControlPin) // the host control supplies the value
    {
        flags |= kNoDefault;
    }
    if (d & kPinFlag4000000)
    {
        flags |= kPassedFlag4000000;
    }
    // Applied after the description's direction was stored, so from here on the plug's direction
    // is the effective one.
    if (d & kPinFlagReversedDirection)
    {
        direction = direction == kInput ? kOutput : kInput;
    }
    // For audio the binding is the address of the module's sample pointer; for other types it is
    // the address of the value itself.
    binding = type == DT_AUDIO ? description.GetSamplePointerMember() : description.GetValueMember();
}

UPlug::UPlug(ug_base* plugOwner, int32_t plugDirection, int32_t datatype)
    : owner(plugOwner), direction(static_cast<int8_t>(plugDirection)), type(static_cast<int8_t>(datatype))
{
}

// Copies what the plug is, but not what it holds. The masked flags speak of the prototype's own
// storage, memory block and links; with kOwnsStorage copied, the new plug would claim storage it
// never allocated.
UPlug::UPlug(ug_base* plugOwner, const UPlug& prototype)
    : owner(plugOwner),
      flags(prototype.flags & ~(kOwnsStorage | kWritesSharedBlock | kInModuleBlock | kHasLinks)),
      pinId(prototype.pinId), direction(prototype.direction), type(prototype.type)
{
}

UPlug::~UPlug()
{
    // Modules delete their wires first; a plug deleted on its own must not leave its wires behind
    // in the other plugs.
    DeleteConnections();
    FreeStorage();
    // The flag spares plugs without links the lock on the table.
    if (flags & kHasLinks)
    {
        Links().Set(this, {});
    }
}

// The flag is read before the destructor ends the plug's life. A plug inside its module's block is
// only destroyed here, since its memory is part of that block and was not allocated singly.
void UPlug::operator delete(UPlug* plug, std::destroying_delete_t)
{
    const bool inModuleBlock = (plug->flags & kInModuleBlock) != 0;
    plug->~UPlug();
    if (!inModuleBlock)
    {
        ::operator delete(plug);
    }
}

// Binding means different things for audio and for other types, so this setter and
// SetBufferVariable each ignore the other's kind of plug.
void UPlug::SetValuePtr(void* pointer)
{
    if (type != DT_AUDIO)
    {
        binding = pointer;
    }
}

void UPlug::SetBufferVariable(float** variable)
{
    if (type == DT_AUDIO)
    {
        binding = variable;
    }
}

UPlug* UPlug::GetPartner() const
{
    return (flags & kHasLinks) ? Links().Find(this).partner : nullptr;
}

UPlug* UPlug::GetRedirect() const
{
    return (flags & kHasLinks) ? Links().Find(this).redirect : nullptr;
}

namespace
{
// Sets one of a plug's links, keeping its kHasLinks flag true to whether it has any.
void SetLink(UPlug& owner, UPlug* PlugLinks::*link, UPlug* plug)
{
    // Clearing a link on a plug that has none needs neither lookup nor lock.
    if (plug == nullptr && (owner.flags & UPlug::kHasLinks) == 0)
    {
        return;
    }
    // Both links share one table entry, so the other one is read first and written back unchanged.
    PlugLinks links = (owner.flags & UPlug::kHasLinks) ? Links().Find(&owner) : PlugLinks{};
    links.*link = plug;
    owner.flags =
        Links().Set(&owner, links) ? owner.flags | UPlug::kHasLinks : owner.flags & ~UPlug::kHasLinks;
}
} // namespace

// Returns the plug itself when it has no redirect. A plug with only a partner link also ends the
// walk. The chain must not contain a ring, because plugs already visited are not remembered.
UPlug* UPlug::FollowRedirects()
{
    UPlug* plug = this;
    while ((plug->flags & kHasLinks) != 0)
    {
        UPlug* next = Links().Find(plug).redirect;
        if (next == nullptr)
        {
            break;
        }
        plug = next;
    }
    return plug;
}

void UPlug::SetPartner(UPlug* plug)
{
    SetLink(*this, &PlugLinks::partner, plug);
}

void UPlug::SetRedirect(UPlug* plug)
{
    SetLink(*this, &PlugLinks::redirect, plug);
}

// An audio input gets nothing here; ConnectDirect gives it the source's block. Calling this again
// on a plug that has its storage changes nothing.
void UPlug::CreateBuffer()
{
    if (type == DT_AUDIO)
    {
        if (direction == kOutput)
        {
            // The shared block is let go first; as the plug does not own it, the next test then
            // creates one of its own.
            if (flags & kWritesSharedBlock)
            {
                storage.block = nullptr;
                flags &= ~kWritesSharedBlock;
            }
            if ((flags & kOwnsStorage) == 0 && owner && owner->master)
            {
                storage.block = USampBlock::Create(owner->master->BlockSize());
                flags |= kOwnsStorage;
            }
        }
        return;
    }
    // The value already has a place, for example in a module's member, so none is allocated.
    if (binding)
    {
        return;
    }
    if (HasInlineStorage(type))
    {
        binding = &storage;
        return;
    }
    switch (type)
    {
        case DT_TEXT:
            storage.pointer = new std::wstring;
            break;
        case DT_DOUBLE:
            storage.pointer = new double(0.0);
            break;
        case DT_BLOB:
            storage.pointer = new MpBlob;
            break;
        case DT_MIDI:
            if (direction != kOutput)
            {
                return;
            }
            // The cell holds null until ConnectDirect writes the plug into it, which is how a
            // module's MIDI output learns that it is wired.
            storage.pointer = new UPlug*(nullptr);
            break;
        default:
            return;
    }
    // Only the types that allocated above get this far, so the ownership flag matches a real
    // allocation.
    binding = storage.pointer;
    flags |= kOwnsStorage;
}

void UPlug::FreeStorage()
{
    if (type == DT_AUDIO && (direction == kInput || (flags & kWritesSharedBlock)))
    {
        // The source's block, or the engine's write-only one: only forgotten.
        storage.block = nullptr;
        flags &= ~kWritesSharedBlock;
    }
    if ((flags & kOwnsStorage) == 0)
    {
        return;
    }
    // The pointer carries no type, so each case must delete exactly what CreateBuffer allocated
    // for that type.
    switch (type)
    {
        case DT_AUDIO:
            delete storage.block;
            break;
        case DT_TEXT:
            delete static_cast<std::wstring*>(storage.pointer);
            break;
        case DT_DOUBLE:
            delete static_cast<double*>(storage.pointer);
            break;
        case DT_BLOB:
            delete static_cast<MpBlob*>(storage.pointer);
            break;
        case DT_MIDI:
            delete static_cast<UPlug**>(storage.pointer);
            break;
        default:
            break;
    }
    // Only a binding to the storage just freed is cleared; one that points to a module's variable
    // stays.
    if (type != DT_AUDIO && binding == storage.pointer)
    {
        binding = nullptr;
    }
    storage.pointer = nullptr;
    flags &= ~kOwnsStorage;
}

// Accepted only for an audio output without wires, because nothing may read a block that several
// plugs write. The plug never frees it, and ConnectDirect swaps it for an own block when a reader
// comes.
void UPlug::UseWriteOnlyBlock(USampBlock* shared)
{
    if (!shared || type != DT_AUDIO || direction != kOutput || !connections.empty())
    {
        return;
    }
    FreeStorage();
    storage.block = shared;
    flags |= kWritesSharedBlock;
}

USampBlock* UPlug::GetSampleBlock() const
{
    return type == DT_AUDIO ? storage.block : nullptr;
}

float* UPlug::GetSamplePtr() const
{
    USampBlock* block = GetSampleBlock();
    return block ? block->samples : nullptr;
}

float UPlug::GetValue() const
{
    const float* samples = GetSamplePtr();
    if (!samples || !owner)
    {
        return 0.0f;
    }
    // Read between blocks (a program change, a notice) the owner's clock may stand at the block's end,
    // or far behind it while the owner sleeps: the value then is the block's last sample.
    const int32_t last = owner->master->BlockSize() - 1;
    // With blocks of 96 samples, a position of 96 or more reads sample 95 and a negative one reads
    // sample 0. The max keeps the upper bound from falling below the lower one, which clamp
    // requires.
    return samples[std::clamp(owner->BlockPosition(), 0, std::max(last, 0))];
}

bool UPlug::IsConnected() const
{
    if (connections.empty())
    {
        return false;
    }
    if (direction == kOutput)
    {
        return true;
    }
    // An input is judged by its first wire alone: a source module flagged kFlagNotASource does not
    // count as a connection, while a source plug without an owner does.
    const ug_base* source = connections.front()->from->owner;
    return source == nullptr || (source->flags & ug_base::kFlagNotASource) == 0;
}

void UPlug::MarkDownstream()
{
    flags |= kPolyphonicFeed;
    if (owner)
    {
        owner->PropagateFlagsDown();
    }
}

void UPlug::MarkUpstream()
{
    if (owner)
    {
        owner->PropagateFlagsUp();
    }
}

void UPlug::ParseValue(const std::wstring& text)
{
    if (type == DT_AUDIO)
    {
        if (USampBlock* block = GetSampleBlock())
        {
            float volts = 0.0f;
            WideTextToFloat(text, volts);
            // The text "5" fills the block with 0.5.
            block->FillAll(volts * 0.1f, block->GetBlockSize()); // 10 V is 1.0
        }
        return;
    }
    void* value = binding;
    if (!value)
    {
        return;
    }
    switch (type)
    {
        case DT_ENUM:
            // An enum is held in 16 bits; writing it as a 32-bit integer would overrun the
            // variable.
            WideTextToShort(text, *static_cast<int16_t*>(value));
            break;
        case DT_TEXT:
            *static_cast<std::wstring*>(value) = text;
            break;
        case DT_DOUBLE:
            WideTextToDouble(text, *static_cast<double*>(value));
            break;
        case DT_FLOAT:
            WideTextToFloat(text, *static_cast<float*>(value));
            break;
        case DT_BOOL:
            WideTextToBool(text, *static_cast<bool*>(value));
            break;
        case DT_INT:
            WideTextToInt(text, *static_cast<int32_t*>(value));
            break;
        default:
            break;
    }
}

void UPlug::CopyValueFrom(const UPlug& other)
{
    if (other.type != type)
    {
        return;
    }
    if (type == DT_AUDIO)
    {
        USampBlock* mine = GetSampleBlock();
        const float* theirs = other.GetSamplePtr();
        if (mine && theirs)
        {
            // Only the first sample is taken and spread over the block, so the source is treated
            // as a steady level.
            mine->FillAll(theirs[0], mine->GetBlockSize());
        }
        return;
    }
    void* value = binding;
    if (!value || !other.binding)
    {
        return;
    }
    switch (type)
    {
        case DT_ENUM:
            *static_cast<int16_t*>(value) = *static_cast<const int16_t*>(other.binding);
            break;
        case DT_TEXT:
            *static_cast<std::wstring*>(value) = *static_cast<const std::wstring*>(other.binding);
            break;
        case DT_DOUBLE:
            *static_cast<double*>(value) = *static_cast<const double*>(other.binding);
            break;
        case DT_FLOAT:
            *static_cast<float*>(value) = *static_cast<const float*>(other.binding);
            break;
        case DT_BOOL:
            *static_cast<bool*>(value) = *static_cast<const bool*>(other.binding);
            break;
        case DT_INT:
            *static_cast<int32_t*>(value) = *static_cast<const int32_t*>(other.binding);
            break;
        case DT_BLOB:
            *static_cast<MpBlob*>(value) = *static_cast<const MpBlob*>(other.binding);
            break;
        default:
            break;
    }
}

// Finds the plug that supplies the value and parses the text there. An output takes it itself; an
// input passes it to its partner's redirect, else to its first source, else to a new output on the
// default setter. Whichever output ends up with the text is marked kDefaultPending.
void UPlug::SetDefaultFromText(const std::wstring& text)
{
    if (type == DT_MIDI || (flags & kNoDefault))
    {
        return;
    }
    if (direction == kOutput)
    {
        ParseValue(text);
        flags |= kDefaultPending;
        return;
    }
    UPlug* partner = GetPartner();
    UPlug* partnerRedirect = partner ? partner->GetRedirect() : nullptr;
    // A redirect that leads back to this plug is skipped, as following it would recurse without
    // end.
    if (partnerRedirect && partnerRedirect != this)
    {
        partnerRedirect->SetDefaultFromText(text);
        return;
    }
    if (!connections.empty())
    {
        connections.front()->from->SetDefaultFromText(text);
        return;
    }

    // Unconnected: a new output of the container's default setter feeds the default. Inputs bound to a
    // parameter or a host control are wired from the parameter setter before their defaults are given.
    ug_base* container = owner ? owner->parentContainer : nullptr;
    ug_base* setter = container ? container->GetDefaultSetter() : nullptr;
    if (!setter)
    {
        return;
    }
    // The order matters: the buffer must exist before the text is parsed into it, and the value
    // must be parsed before ConnectDirect copies it to this plug.
    auto* source = new UPlug(setter, kOutput, type);
    source->CreateBuffer();
    setter->AddPlug(source);
    source->ParseValue(text);
    ConnectDirect(source, this);
    if (type == DT_TEXT && binding != nullptr)
    {
        // The default arrives in the first block: the text it lands in has room for it already.
        static_cast<std::wstring*>(binding)->reserve(text.size());
    }
    source->flags |= kDefaultPending;
    if (partner)
    {
        // A later default for this plug then goes straight to the same output instead of adding
        // another.
        partner->SetRedirect(source);
    }
}

void UPlug::TransmitStreamingState(int64_t time, int32_t state)
{
    // A repeated start or stop is dropped here; a one-shot passes on to the next test.
    if (state == streamingState && state != kOneShot)
    {
        return;
    }
    // One-shots at times 100, 100 and 164 go out at 100 and 164 only. While the plug is streaming,
    // a one-shot is sent whatever the time.
    if (state == kOneShot && streamingState != kStreaming && lastTransmitTime == time)
    {
        return;
    }
    streamingState = state;

    // A one-shot travels as a stop event: the receivers learn of the new value and that it now
    // stands still.
    const int32_t eventType = state == kStreaming ? UET_EVENT_STREAMING_START : UET_EVENT_STREAMING_STOP;
    for (UPlugConnection* connection : connections)
    {
        UPlug* input = connection->to;
        ug_base* receiver = input->owner;
        // A suspended receiver's waiting events for this pin are purged first, so the new one
        // replaces them rather than joining them.
        if (receiver->flags & ug_base::kFlagSuspended)
        {
            receiver->PurgePinEvents(input->index);
        }
        receiver->InsertEvent(new DspEvent(time, eventType, input->index));
    }

    if (state == kOneShot)
    {
        // The plug counts as static after a one-shot, so a kStatic call that follows sends
        // nothing.
        streamingState = kStatic;
        lastTransmitTime = time;
    }
    else
    {
        // Only a one-shot marks the time: a later one-shot at any time, also 0, must go out.
        lastTransmitTime = kNoTransmitTime;
    }
}

void UPlug::SendData(int64_t time, int32_t length, const void* bytes)
{
    for (UPlugConnection* connection : connections)
    {
        UPlug* input = connection->to;
        input->owner->PostDataEvent(time, input->index, type, bytes, length);
    }
}

void UPlug::SendDataToVoice(int64_t time, int32_t voice, int32_t length, const void* bytes)
{
    for (UPlugConnection* connection : connections)
    {
        UPlug* input = connection->to;
        ug_base* receiver = input->owner;
        // A receiver that is not polyphonic gets nothing from here, even when its voiceId matches.
        if ((receiver->flags & ug_base::kFlagPolyphonic) && receiver->voiceId == voice)
        {
            receiver->PostDataEvent(time, input->index, type, bytes, length);
        }
    }
}

void UPlug::RemoveConnection(UPlugConnection* connection)
{
    const auto found = std::find(connections.begin(), connections.end(), connection);
    if (found != connections.end())
    {
        connections.erase(found);
    }
}

void UPlug::DeleteConnections()
{
    // Each Delete takes the wire out of this list, which both ends the loop and would invalidate
    // an iterator. Taking the last wire leaves nothing to shift.
    while (!connections.empty())
    {
        UPlugConnection::Delete(connections.back());
    }
}

// Takes a pair of partner plugs out of the signal path by wiring every source of the partner to
// every destination of this plug: 2 sources and 3 destinations make 6 calls to connect. Without a
// partner nothing changes.
void UPlug::BypassProxy(const std::function<void(UPlug* from, UPlug* to)>& connect)
{
    UPlug* partner = GetPartner();
    if (!partner)
    {
        return;
    }
    while (!connections.empty())
    {
        UPlugConnection* last = connections.back();
        // Read before the wire is deleted, as its record is gone afterwards.
        UPlug* destination = last->to;
        UPlugConnection::Delete(last);
        // Copy: connecting may add wires to the partner's sources.
        std::vector<UPlugConnection*> sources(partner->connections.begin(), partner->connections.end());
        for (UPlugConnection* source : sources)
        {
            connect(source->from, destination);
        }
        if (direction == kOutput)
        {
            // Overwritten on each pass, so the redirect ends at the destination handled last.
            partner->SetRedirect(destination);
        }
    }
    // The partner's wires go only now, because each pass above reads the sources from them.
    partner->DeleteConnections();
}

// The new wire belongs to the lists of both plugs and is released through UPlugConnection::Delete.
// What else happens depends on the type: MIDI announces the plug to its module, audio shares the
// block, and other values are copied once.
UPlugConnection* UPlug::ConnectDirect(UPlug* from, UPlug* to)
{
    auto* connection = new UPlugConnection(from, to);
    if (from->type == DT_MIDI)
    {
        if (from->binding)
        {
            *static_cast<UPlug**>(from->binding) = from; // the module sends MIDI through its plug
        }
        return connection;
    }
    if (from->type == DT_AUDIO && to->type == DT_AUDIO)
    {
        if (from->flags & kWritesSharedBlock)
        {
            // Something reads it now: back to a block of its own.
            from->CreateBuffer();
            // The module writes through this variable, so it must follow the plug to its new block
            // or the reader would see none of the output.
            if (float** variable = from->GetBufferVariable())
            {
                *variable = from->GetSamplePtr();
            }
        }
        // Set after the swap above, so that the input gets the final block. Samples are shared,
        // not copied.
        to->storage.block = from->GetSampleBlock();
        return connection;
    }
    // The input starts with the source's present value; CopyValueFrom leaves it alone when the
    // types differ.
    if (from->GetValuePtr() && to->GetValuePtr())
    {
        to->CopyValueFrom(*from);
    }
    return connection;
}

// ----------------------------------------------------------------------------------- UPlugConnection

namespace
{
// Wires live in 4 KB slabs aligned to their size, so a record finds its slab from its address. A slab
// goes back to the heap as soon as its last wire does; slabs with free records form a list. Wires are
// made and removed while graphs are built, on any thread that builds one, hence the lock.
constexpr size_t kSlabBytes = 4096;
constexpr size_t kRecordBytes = sizeof(UPlugConnection);

// A free record's own memory holds the link to the next one, so the list costs no extra space.
struct FreeRecord
{
    FreeRecord* next;
};

struct Slab
{
    FreeRecord* free;
    Slab* previous; // in the list of slabs with free records
    Slab* next;
    uint32_t live;
};

// The header is rounded up to whole records, which keeps every record aligned. With 16-byte
// records and a 32-byte Slab, the header takes 32 bytes and 254 records fit.
constexpr size_t kHeaderBytes = (sizeof(Slab) + kRecordBytes - 1) / kRecordBytes * kRecordBytes;
constexpr size_t kRecordsPerSlab = (kSlabBytes - kHeaderBytes) / kRecordBytes;
static_assert(kRecordBytes >= sizeof(FreeRecord) && kRecordBytes % alignof(UPlugConnection) == 0);

// The lock covers the list and the fields of every slab; the slab helpers below rely on their
// caller to hold it.
struct WirePool
{
    std::mutex lock;
    Slab* withRoom = nullptr;
};

// Constant-initialised and trivially destroyed: wires of engines that outlive static destruction
// still have a pool to go back to.
constinit WirePool wirePool;

void PoisonRecord([[maybe_unused]] void* record)
{
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(record, kRecordBytes);
#endif
}

void UnpoisonRecord([[maybe_unused]] void* record)
{
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(record, kRecordBytes);
#endif
}

void LinkSlab(Slab* slab)
{
    slab->previous = nullptr;
    slab->next = wirePool.withRoom;
    if (wirePool.withRoom)
    {
        wirePool.withRoom->previous = slab;
    }
    wirePool.withRoom = slab;
}

// A slab without a previous one is the head, so the pool's own pointer is moved on instead.
void UnlinkSlab(Slab* slab)
{
    (slab->previous ? slab->previous->next : wirePool.withRoom) = slab->next;
    if (slab->next)
    {
        slab->next->previous = slab->previous;
    }
}

Slab* NewSlab()
{
    auto* bytes = static_cast<std::byte*>(::operator new (kSlabBytes, std::align_val_t{kSlabBytes}));
    auto* slab = new (bytes) Slab{nullptr, nullptr, nullptr, 0};
    // Filled from the back, so that the list hands out the lowest address first.
    for (size_t i = kRecordsPerSlab; i-- > 0;)
    {
        auto* record = new (bytes + kHeaderBytes + i * kRecordBytes) FreeRecord{slab->free};
        slab->free = record;
        PoisonRecord(record);
    }
    return slab;
}
} // namespace

void* UPlugConnection::operator new([[maybe_unused]] size_t size)
{
    std::lock_guard<std::mutex> hold(wirePool.lock);
    if (!wirePool.withRoom)
    {
        LinkSlab(NewSlab());
    }
    Slab* slab = wirePool.withRoom;
    FreeRecord* record = slab->free;
    // Free records are poisoned, so this must come before the link in the record is read.
    UnpoisonRecord(record);
    slab->free = record->next;
    ++slab->live;
    // A full slab leaves the list. Each slab in it therefore has a free record, and the record
    // taken above is never null.
    if (!slab->free)
    {
        UnlinkSlab(slab);
    }
    return record;
}

void UPlugConnection::operator delete(void* record)
{
    if (!record)
    {
        return;
    }
#if defined(__SANITIZE_ADDRESS__)
    // A record freed twice is poisoned: reading it makes the sanitizer report the second free.
    [[maybe_unused]] const volatile char probe = *static_cast<const volatile char*>(record);
#endif
    // Slabs are aligned to 4096 bytes, so clearing the low 12 bits gives the slab: a record at
    // 0x12350 lies in the slab at 0x12000.
    auto* slab = reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(record) & ~uintptr_t{kSlabBytes - 1});
    std::lock_guard<std::mutex> hold(wirePool.lock);
    // A slab with no free record is not in the list; it rejoins before this record is given back.
    if (!slab->free)
    {
        LinkSlab(slab);
    }
    slab->free = new (record) FreeRecord{slab->free};
    PoisonRecord(record);
    if (--slab->live == 0)
    {
        // With a free record the slab is surely in the list, so it must be unlinked before its
        // memory goes. The alignment passed has to match the one used to allocate it.
        UnlinkSlab(slab);
        ::operator delete (slab, std::align_val_t{kSlabBytes});
    }
}

// Both plugs list the wire from the start, so either one can find and delete it.
UPlugConnection::UPlugConnection(UPlug* source, UPlug* destination) : from(source), to(destination)
{
    from->connections.push_back(this);
    to->connections.push_back(this);
}

void UPlugConnection::Unlink()
{
    from->RemoveConnection(this);
    to->RemoveConnection(this);
}

// Unlinking comes first: a plain delete would leave both plugs pointing at freed memory.
void UPlugConnection::Delete(UPlugConnection* connection)
{
    connection->Unlink();
    delete connection;
}

// Takes the address of the module's MIDI output variable, which stays null until the plug is
// wired, so an unwired output sends nothing. Both byte ranges go into one event for each wire.
void SendMidiFromPlug(UPlug* const* midiOutputVariable, int64_t time, const void* bytes1, int32_t length1,
                      const void* bytes2, int32_t length2)
{
    if (!midiOutputVariable || !*midiOutputVariable)
    {
        return;
    }
    for (UPlugConnection* connection : (*midiOutputVariable)->connections)
    {
        UPlug* input = connection->to;
        input->owner->PostDataEvent(time, input->index, DT_MIDI, bytes1, length1, bytes2, length2);
    }
}
