/*
 * Builds a host around a module's audio half, made by a library's factory or by a built-in create
 * function, and then drives it from the engine. OpenModule attaches the sample buffers and opens
 * the module; after that each ProcessWithEvents call moves the due events into one chain, hands it
 * over with the whole block and frees it. While it runs, the module calls back into the same
 * object for output values, files, shared tables and clones. Those callbacks measure time from
 * clock, which must stay at the block's start until Process returns.
 */
#include "hosting/ug_plugin3.h"

#include "catalogue/InterfaceObject.h"
#include "catalogue/Module_Info3.h"
#include "catalogue/Module_Info3_base.h"
#include "core/Datatype.h"
#include "core/LookupTable.h"
#include "core/PathHelpers.h"
#include "engine/DspEvent.h"
#include "engine/IKvAudioMaster.h"
#include "engine/IKvShellDsp.h"
#include "engine/UPlug.h"
#include "engine/queues/QueueMessageHeader.h"
#include "engine/queues/my_output_stream.h"
#include "hosting/ModuleText.h"
#include "modules/FileNameRule.h"
#include "platform/mfc/CFile.h"
#include "platform/win32/CodePages.h"
#include "platform/win32/MessageBox.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

// From blockOffset on, an engine event is the module's event record: the chain is handed over in place.
static_assert(offsetof(DspEvent, type) - offsetof(DspEvent, blockOffset) ==
              offsetof(gmpi::ModuleEvent, eventType));
static_assert(offsetof(DspEvent, param4) - offsetof(DspEvent, blockOffset) ==
              offsetof(gmpi::ModuleEvent, parm4));
static_assert(offsetof(DspEvent, data) - offsetof(DspEvent, blockOffset) ==
              offsetof(gmpi::ModuleEvent, extraData));
// The module walks the chain through its own next field, so that field has to fall on sdkLink. The
// engine's separate next pointer is what the freeing loop follows.
static_assert(offsetof(DspEvent, sdkLink) - offsetof(DspEvent, blockOffset) ==
              offsetof(gmpi::ModuleEvent, next));

namespace
{
// A message larger than this is dropped: a damaged size must not make the audio thread allocate it.
constexpr int32_t kMaxGuiMessageBytes = 1 << 20;

// Gives a view into the event, not a copy, so the result is good only until the DspEvent is
// deleted.
gmpi::ModuleEvent* AsModuleEvent(DspEvent* event)
{
    return reinterpret_cast<gmpi::ModuleEvent*>(&event->blockOffset);
}

constexpr char16_t kHostName[] = u"Korvane";

// The clones of one module, as the module sees them.
class Sdk3CloneIterator final : public gmpi::IMpCloneIterator
{
public:
    // A module without a recorded first clone becomes the start of the walk itself, so a lone
    // module is still visited.
    explicit Sdk3CloneIterator(ug_base* module)
        : m_first(module->FirstClone() ? module->FirstClone() : module)
    {
    }

    int32_t QueryInterface(const gmpi::InterfaceId* iid, void** returnInterface) override
    {
        if (returnInterface == nullptr)
        {
            return gmpi::kResultFail;
        }
        if (iid != nullptr && (*iid == gmpi::kIidCloneIterator || *iid == gmpi::kIidUnknown))
        {
            *returnInterface = this;
            AddRef();
            return gmpi::kResultOk;
        }
        *returnInterface = nullptr;
        return gmpi::kResultNoInterface;
    }
    int32_t AddRef() override { return ++m_count; }
    // The count starts at zero and CreateCloneIterator adds the first reference, so the caller's
    // one matching Release frees the iterator.
    int32_t Release() override
    {
        const int32_t count = --m_count;
        if (count <= 0)
        {
            delete this;
            return 0;
        }
        return count;
    }
    // Has to be called before Next: m_current is null until then, and Next hands out nothing while
    // it is null.
    int32_t First() override
    {
        m_current = m_first;
        return gmpi::kResultOk;
    }
    int32_t Next(gmpi::IMpPlugin** returnClone) override
    {
        if (m_current != nullptr && returnClone != nullptr)
        {
            // A clone that is not a ug_plugin3 yields null, yet the walk still moves past it.
            auto* host = dynamic_cast<ug_plugin3*>(m_current);
            *returnClone = host ? host->Module() : nullptr;
            m_current = m_current->nextClone;
        }
        return gmpi::kResultOk;
    }

private:
    ug_base* m_first;
    ug_base* m_current = nullptr;
    int32_t m_count = 0;
};

// A file opened read-only for a module; the module closes it, which destroys it.
class ProtectedFile final : public gmpi::IProtectedFile
{
public:
    explicit ProtectedFile(std::unique_ptr<CFile> file) : m_file(std::move(file)) {}

    int32_t Close() override
    {
        delete this;
        return gmpi::kResultOk;
    }
    // The length is compared in 64 bits and capped before it is narrowed: a file of 3,000,000,000
    // bytes reports 2,147,483,647 instead of a negative size.
    int32_t GetSize(int32_t* returnSize) override
    {
        if (returnSize == nullptr)
        {
            return gmpi::kResultFail;
        }
        *returnSize = int32_t(std::min<uint64_t>(m_file->GetLength(), INT32_MAX));
        return gmpi::kResultOk;
    }
    int32_t Read(void* buffer, int32_t count) override
    {
        if (buffer == nullptr || count < 0)
        {
            return gmpi::kResultFail;
        }
        try
        {
            // Success means the full count: asking for 100 bytes when 60 are left returns
            // kResultFail, even though the buffer may hold those 60. Exceptions end as the same
            // result code, so none crosses the module's interface.
            return m_file->Read(buffer, size_t(count)) == size_t(count) ? gmpi::kResultOk : gmpi::kResultFail;
        }
        catch (...)
        {
            return gmpi::kResultFail;
        }
    }

private:
    std::unique_ptr<CFile> m_file;
};
} // namespace

// Gives back the reference that AttachModule took over. A host made by CreateInstance holds no
// module and has nothing to release.
ug_plugin3::~ug_plugin3()
{
    if (m_module != nullptr)
    {
        m_module->Release();
    }
}

ug_base* ug_plugin3::CloneModule(CloneMap& /*cloneMap*/)
{
    // Every voice runs its own instance of the module.
    Module_Info* type = ModuleInfo();
    ug_base* clone = type != nullptr ? dynamic_cast<ug_base*>(type->CreateDspObject()) : nullptr;
    if (clone == nullptr)
    {
        // With no type, or when the type yields no usable object, the voice still gets a host to
        // link, but one without a module. The methods that call m_module must therefore test it
        // for null.
        clone = CreateInstance();
    }
    LinkClone(clone);
    return clone;
}

void ug_plugin3::ListInterface(std::vector<InterfaceObject*>& list)
{
    if (ModuleInfo() == nullptr)
    {
        return;
    }
    // Names are looked up by list position, which is the pin id: stop at the first gap.
    for (const auto& [pinId, d] : ModuleInfo()->DspPins())
    {
        // With pins 0, 1 and 3, the list holds two entries when pin 3 comes up; 3 differs from 2,
        // so the loop ends and pin 3 is not listed.
        if (pinId != int32_t(list.size()))
        {
            break;
        }
        list.push_back(new InterfaceObject(nullptr, 0, d->GetName(), d->GetDirection(), d->GetDatatype(),
                                           d->GetDefault(), d->GetListText(), d->GetFlags(), d->GetNotes(),
                                           nullptr));
    }
}

int32_t ug_plugin3::CheckPinDeclaration(int32_t pinId, int32_t direction, int32_t datatype)
{
    Module_Info* type = ModuleInfo();
    if (type != nullptr)
    {
        const auto found = type->DspPins().find(pinId);
        // Id, direction and datatype must all agree; a known id with another datatype ends in the
        // same error box as an unknown id.
        if (found != type->DspPins().end() && found->second->GetDirection() == direction &&
            found->second->GetDatatype() == datatype)
        {
            return gmpi::kResultOk;
        }
    }
    AfxMessageBox(PinDeclarationMismatchText(type != nullptr ? type->GetName() : std::wstring(), pinId),
                  MB_ICONERROR);
    return gmpi::kResultFail;
}

void ug_plugin3::AttachBuffers(int32_t bufferOffset)
{
    if (m_module == nullptr)
    {
        return;
    }
    for (UPlug* pin : pins)
    {
        if (pin->type == DT_AUDIO)
        {
            // A pin without samples must stay null: adding the offset to a null pointer would give
            // the module an address that looks usable.
            float* samples = pin->GetSamplePtr();
            m_module->SetPinBuffer(pin->pinId, samples ? samples + bufferOffset : nullptr);
        }
    }
    // Remembered so that ProcessWithEvents sets the pin buffers again only when the offset
    // changes.
    m_bufferOffset = bufferOffset;
}

void ug_plugin3::OpenModule()
{
    ug_base::OpenModule();
    // Reserved up front, so a GUI message of up to 1024 bytes fits without an allocation when
    // OnGuiMessage resizes the buffer.
    m_messageBytes.reserve(1024);
    // The buffers go in before Open, so the module already has its sample pointers when its own
    // opening code runs.
    AttachBuffers(0);
    if (m_module != nullptr)
    {
        m_module->Open();
    }
}

void ug_plugin3::ProcessWithEvents(int32_t bufferOffset, int32_t sampleCount)
{
    const int64_t end = clock + sampleCount;
    DspEvent* first = nullptr;
    DspEvent* last = nullptr;
    // Takes the events due before the end of the block. With clock at 1000 and 64 samples, an
    // event at 1010 gets offset 10, one at 990 gets offset 0, and one at 1064 stays queued for the
    // next block.
    while (eventsHead != nullptr && eventsHead->time < end)
    {
        DspEvent* event = PopFirstEvent();
        // These types concern the host as well: it acts on them here, and they still go into the
        // module's chain below.
        if (event->type == UET_SUSPEND || event->type == UET_UI_NOTIFY || event->type == UET_DEACTIVATE_VOICE)
        {
            HandleEvent(event);
        }
        // An event due before the module's clock is due now: a negative offset would send the module
        // looking before its buffers.
        event->blockOffset = int32_t(std::max<int64_t>(event->time - clock, 0));
        event->sdkLink = nullptr;
        if (last != nullptr)
        {
            // Two links are kept in step: sdkLink, aimed inside the next event, is for the module,
            // while next, aimed at its start, lets the loop at the end delete the chain.
            last->sdkLink = AsModuleEvent(event);
            last->next = event;
        }
        else
        {
            first = event;
        }
        last = event;
    }
    if (bufferOffset != m_bufferOffset)
    {
        AttachBuffers(bufferOffset);
    }
    if (m_module != nullptr)
    {
        m_module->Process(sampleCount, first ? AsModuleEvent(first) : nullptr);
    }
    // Moves on only after Process has returned, because ModuleTime adds the module's offsets to
    // clock as the block's start. Moved earlier, it would push every output of this block one
    // block late.
    clock = end;
    while (first != nullptr)
    {
        // The successor is read before the delete. The events live only for the one Process call,
        // so nothing may hold on to them afterwards. The loop needs a null next on the last event,
        // which is not set here.
        DspEvent* next = first->next;
        first->next = nullptr;
        delete first;
        first = next;
    }
}

void ug_plugin3::OnGuiMessage(int32_t messageId, my_input_stream& stream)
{
    ug_base::OnGuiMessage(messageId, stream);
    if (messageId != QueueMessageId::sdk)
    {
        return;
    }
    const int32_t id = stream.ReadInt32();
    const int32_t size = stream.ReadInt32();
    const int32_t remaining = stream.Remaining();
    // The claimed size is tested before the buffer grows: a negative one, one above what Remaining
    // reports or one above 1,048,576 drops the message before a module sees it. A negative
    // Remaining switches off only the second test.
    if (size < 0 || (remaining >= 0 && size > remaining) || size > kMaxGuiMessageBytes)
    {
        return;
    }
    m_messageBytes.resize(size_t(size));
    if (size > 0)
    {
        stream.Read(m_messageBytes.data(), size);
    }
    // The stream is read once, above, and the clones then share the same bytes; reading inside
    // this loop would leave nothing for the second clone.
    for (it_ug_clones it(this); !it.IsDone(); it.Next())
    {
        auto* clone = dynamic_cast<ug_plugin3*>(it.Current());
        if (clone == nullptr || clone->m_module == nullptr)
        {
            continue;
        }
        // A sleeping clone is woken before delivery, so that it runs again after taking in the
        // message. One that was suspended on request stays suspended but still receives the
        // message.
        if (clone->asleep && (clone->flags & kFlagSuspendedOnRequest) == 0)
        {
            clone->Wake();
        }
        clone->m_module->ReceiveGuiMessage(id, size, m_messageBytes.data());
    }
}

// An input pin counts as not found, so a module cannot send values out through one of its own
// inputs.
UPlug* ug_plugin3::OutputPin(int32_t pinId) const
{
    UPlug* pin = FindPlugById(pinId);
    return pin != nullptr && pin->IsOutput() ? pin : nullptr;
}

int64_t ug_plugin3::ModuleTime(int32_t time) const
{
    // With clock at 1000, a time of 12 becomes 1012 and a time of -5 becomes 1000. Only the lower
    // end is limited.
    return clock + std::max(time, 0);
}

int32_t ug_plugin3::QueryInterface(const gmpi::InterfaceId* iid, void** returnInterface)
{
    if (returnInterface == nullptr)
    {
        return gmpi::kResultFail;
    }
    // The cast below matters: the class has two bases, and the caller will read the void pointer
    // as an IMpHost, so it must point at that part of the object. No reference is added because
    // this face counts none.
    if (iid != nullptr && (*iid == gmpi::kIidHost || *iid == gmpi::kIidUnknown))
    {
        *returnInterface = static_cast<gmpi::IMpHost*>(this);
        return gmpi::kResultOk;
    }
    *returnInterface = nullptr;
    return gmpi::kResultNoInterface;
}

int32_t ug_plugin3::SetOutputValue(int32_t time, int32_t pinId, int32_t size, const void* value)
{
    UPlug* pin = OutputPin(pinId);
    // A null value is accepted only together with size 0, which sends an empty value.
    if (pin == nullptr || size < 0 || (size > 0 && value == nullptr))
    {
        return gmpi::kResultFail;
    }
    pin->SendData(ModuleTime(time), size, value);
    return gmpi::kResultOk;
}

int32_t ug_plugin3::SetOutputStreaming(int32_t time, int32_t pinId, int32_t streaming)
{
    UPlug* pin = OutputPin(pinId);
    if (pin == nullptr)
    {
        return gmpi::kResultFail;
    }
    pin->TransmitStreamingState(ModuleTime(time), streaming != 0 ? UPlug::kStreaming : UPlug::kOneShot);
    return gmpi::kResultOk;
}

int32_t ug_plugin3::Sleep()
{
    // Events still waiting keep the module awake, and the module is told kResultOk either way.
    SuspendIfNoEvents();
    return gmpi::kResultOk;
}

int32_t ug_plugin3::SendGuiMessage(int32_t messageId, int32_t size, const void* bytes)
{
    IKvShellDsp* shell = master ? master->Shell() : nullptr;
    if (shell == nullptr || size < 0 || (size > 0 && bytes == nullptr))
    {
        return gmpi::kResultFail;
    }
    my_output_stream& stream = shell->DspToGuiStream();
    stream.WriteInt32(handle);
    stream.WriteInt32(QueueMessageId::sdk);
    // The length covers the two integers that follow as well as the bytes: for a 3-byte message it
    // is 3 + 8 = 11. Changing what is written after this line means changing the 8 too.
    stream.WriteInt32(size + 8);
    stream.WriteInt32(messageId);
    stream.WriteInt32(size);
    if (size > 0)
    {
        stream.Write(bytes, size);
    }
    return gmpi::kResultOk;
}

int32_t ug_plugin3::GetBlockSize(int32_t* returnValue)
{
    if (returnValue == nullptr)
    {
        return gmpi::kResultFail;
    }
    *returnValue = master->BlockSize();
    return gmpi::kResultOk;
}

int32_t ug_plugin3::GetSampleRate(float* returnValue)
{
    if (returnValue == nullptr)
    {
        return gmpi::kResultFail;
    }
    *returnValue = master->SampleRate();
    return gmpi::kResultOk;
}

int32_t ug_plugin3::GetHandle(int32_t* returnValue)
{
    if (returnValue == nullptr)
    {
        return gmpi::kResultFail;
    }
    *returnValue = handle;
    return gmpi::kResultOk;
}

int32_t ug_plugin3::GetHostName(int32_t bufferSize, gmpi::MpChar* buffer)
{
    return WriteModuleText(std::u16string(kHostName), bufferSize, buffer);
}

int32_t ug_plugin3::GetHostVersion(int32_t* returnValue)
{
    if (returnValue == nullptr)
    {
        return gmpi::kResultFail;
    }
    *returnValue = kModuleHostVersion;
    return gmpi::kResultOk;
}

int32_t ug_plugin3::GetHostInfoText(int32_t bufferSize, gmpi::MpChar* buffer)
{
    return WriteModuleText(std::u16string(u"Korvane module host"), bufferSize, buffer);
}

int32_t ug_plugin3::GetZero(int32_t* returnValue)
{
    if (returnValue == nullptr)
    {
        return gmpi::kResultFail;
    }
    *returnValue = 0;
    return gmpi::kResultOk;
}

int32_t ug_plugin3::IsPolyphonic(int32_t* returnValue)
{
    if (returnValue == nullptr)
    {
        return gmpi::kResultFail;
    }
    *returnValue = (flags & 0x4) != 0 ? 1 : 0;
    return gmpi::kResultOk;
}

int32_t ug_plugin3::CreateCloneIterator(void** returnIterator)
{
    if (returnIterator == nullptr)
    {
        return gmpi::kResultFail;
    }
    auto* iterator = new Sdk3CloneIterator(this);
    // The iterator starts at a count of zero, so this reference is the caller's, to be given back
    // with Release.
    iterator->AddRef();
    *returnIterator = static_cast<gmpi::IMpCloneIterator*>(iterator);
    return gmpi::kResultOk;
}

int32_t ug_plugin3::GetSharedTable(const gmpi::MpChar* tableName, void** returnData, float sampleRate,
                                   int32_t size, int32_t* returnMustFill)
{
    if (returnData == nullptr || returnMustFill == nullptr || size < 0)
    {
        return gmpi::kResultFail;
    }
    ULookup* table = nullptr;
    // The table is found by its name and by the sample rate cut to a whole number, so modules
    // asking with the same pair share one table.
    GetSharedLookup(ReadModuleText(tableName), &table, int32_t(sampleRate), true);
    if (table == nullptr)
    {
        *returnData = nullptr;
        *returnMustFill = 0;
        return gmpi::kResultFail;
    }
    *returnMustFill = 0;
    if (!table->IsInitialised())
    {
        // Only the first caller gets here: it sets the size and is told to fill the table. The
        // table is marked initialised before it holds any values, so the module must fill it at
        // once; later callers are told that there is nothing to fill.
        table->SetSize(size);
        table->MarkInitialised();
        *returnMustFill = 1;
    }
    *returnData = table->GetValues();
    return gmpi::kResultOk;
}

int32_t ug_plugin3::FindFile(const gmpi::MpChar* fileName, int32_t bufferSize, gmpi::MpChar* buffer)
{
    IKvShellDsp* shell = master ? master->Shell() : nullptr;
    if (shell == nullptr)
    {
        return gmpi::kResultFail;
    }
    const std::wstring name = ReadModuleText(fileName);
    return WriteModuleText(shell->FindFile(name, GetExtensionLower(name)), bufferSize, buffer);
}

int32_t ug_plugin3::OpenDataFile(const gmpi::MpChar* fileName, gmpi::IProtectedFile** returnFile)
{
    if (returnFile == nullptr)
    {
        return gmpi::kResultFail;
    }
    *returnFile = nullptr;
    if (master == nullptr)
    {
        return gmpi::kResultFail;
    }
    const std::wstring name = ReadModuleText(fileName);
    // The outcome picks the route: an accepted name is opened through the master, a refused one
    // that may still name an embedded file goes to the shell, and any other refusal opens nothing.
    const FileNameRule::Refusal refusal = FileNameRule::CheckForReading(name);
    auto file = std::make_unique<CFile>();
    bool opened = false;
    if (refusal == FileNameRule::Refusal::kNone)
    {
        opened = master->OpenProtectedFile(*file, name, L"", CFile::modeRead | CFile::typeBinary);
    }
    else if (FileNameRule::MayNameEmbeddedFile(refusal))
    {
        IKvShellDsp* shell = master->Shell();
        opened = shell != nullptr && shell->OpenEmbeddedFile(*file, name);
    }
    if (!opened)
    {
        // Only a refused name is explained to the user; an accepted name that fails to open is
        // reported to the module alone.
        if (refusal != FileNameRule::Refusal::kNone)
        {
            ShowMessage(FileNameRule::CannotOpenText(name, refusal));
        }
        return gmpi::kResultFail;
    }
    *returnFile = new ProtectedFile(std::move(file));
    return gmpi::kResultOk;
}

ug_base* ug_plugin3::Create(Module_Info3& type, gmpi::IModuleFactory& factory)
{
    // The host has to exist first, since the factory is given its IMpHost face while making the
    // module. Each failure below must therefore delete it.
    auto* host = new ug_plugin3;
    const std::u16string id = WStringToUtf16(type.GetUniqueId());
    void* made = nullptr;
    if (factory.CreateInstance(id.c_str(), gmpi::kModuleKindAudio, static_cast<gmpi::IMpHost*>(host),
                               &made) != gmpi::kResultOk ||
        made == nullptr)
    {
        delete host;
        AfxMessageBox(L"Fail to instansiate module audio class (" + type.GetUniqueId() +
                          L"). check RegisterPlugin() matches XML file module id",
                      MB_ICONERROR);
        return nullptr;
    }
    auto* object = static_cast<gmpi::IMpUnknown*>(made);
    void* plugin = nullptr;
    object->QueryInterface(&gmpi::kIidPlugin, &plugin);
    // The query result carries its own reference, so the first one is dropped here and
    // AttachModule receives exactly one. If the query failed, this already let go of the object,
    // and only the host is left to delete.
    object->Release();
    if (plugin == nullptr)
    {
        delete host;
        AfxMessageBox(L"Fail to instansiate module audio class (" + type.GetUniqueId() +
                          L"). check RegisterPlugin() matches XML file module id",
                      MB_ICONERROR);
        return nullptr;
    }
    host->AttachModule(static_cast<gmpi::IMpPlugin*>(plugin));
    host->SetModuleInfo(&type);
    // Combined with OR, so flags the host already has are kept.
    host->flags |= uint32_t(type.GetAudioFlags());
    return host;
}

IDspObject* MakeSdk3AudioHost(Module_Info3& type, void* getFactoryEntry)
{
    auto getFactory = reinterpret_cast<MpGetFactoryFunction>(getFactoryEntry);
    void* unknown = nullptr;
    if (getFactory == nullptr || getFactory(&unknown) != gmpi::kResultOk || unknown == nullptr)
    {
        return nullptr;
    }
    void* factory = nullptr;
    static_cast<gmpi::IMpUnknown*>(unknown)->QueryInterface(&gmpi::kIidModuleFactory, &factory);
    // The first face is dropped whether or not the query worked; the factory pointer has its own
    // reference, given back after Create.
    static_cast<gmpi::IMpUnknown*>(unknown)->Release();
    if (factory == nullptr)
    {
        return nullptr;
    }
    ug_base* host = ug_plugin3::Create(type, *static_cast<gmpi::IModuleFactory*>(factory));
    static_cast<gmpi::IModuleFactory*>(factory)->Release();
    return host;
}

gmpi::IProtectedFile* MakeProtectedFile(std::unique_ptr<CFile> file)
{
    return file ? new ProtectedFile(std::move(file)) : nullptr;
}

IDspObject* MakeSdk3InternalAudioHost(Module_Info3_internal& type)
{
    auto* host = new ug_plugin3;
    gmpi::IMpUnknown* made = nullptr;
    try
    {
        made = type.GetDspCreate()(static_cast<gmpi::IMpHost*>(host));
    }
    catch (...)
    {
        // A throwing create function is treated like one that returns null, so the exception does
        // not reach the catalogue.
        made = nullptr;
    }
    if (made == nullptr)
    {
        delete host;
        return nullptr;
    }
    // A module object starts with no reference: the one added here keeps it alive while it is asked
    // for its plug-in face, which then holds the host's one reference.
    made->AddRef();
    void* plugin = nullptr;
    made->QueryInterface(&gmpi::kIidPlugin, &plugin);
    made->Release();
    if (plugin == nullptr)
    {
        delete host;
        return nullptr;
    }
    host->AttachModule(static_cast<gmpi::IMpPlugin*>(plugin));
    host->SetModuleInfo(&type);
    host->flags |= type.GetSdkFlags();
    return host;
}
