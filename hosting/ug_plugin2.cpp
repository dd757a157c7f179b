/*
 * Hosts the audio half of a library module behind the engine's ug_base interface and translates in
 * both directions. Creation takes a module record from "makeModule" or, failing that, "main", and
 * sets m_record or m_mainRecord accordingly; Dispatch picks between the two forms for later
 * requests. Text pins bound through GetPinStorage get their first text in OpenModule, blocks then
 * run through ProcessWithEvents, and Close drops the record. In the other direction the module
 * calls a static callback, which finds the host object from the record and hands the request to
 * OnCallback and its groups. Both directions share the event queue, the clock and m_textPins, so a
 * request made inside a module's event routine changes the state the block loop is working on.
 */
#include "hosting/ug_plugin2.h"

#include "catalogue/InterfaceObject.h"
#include "catalogue/Module_Info_Plugin.h"
#include "core/Datatype.h"
#include "core/LookupTable.h"
#include "core/PathHelpers.h"
#include "core/PinFlags.h"
#include "core/StringIds.h"
#include "engine/DspEvent.h"
#include "engine/IKvAudioMaster.h"
#include "engine/IKvShellDsp.h"
#include "engine/UPlug.h"
#include "engine/queues/QueueMessageHeader.h"
#include "engine/queues/my_output_stream.h"
#include "hosting/ModuleText.h"
#include "modules/ModuleFrame.h"
#include "platform/vst/VstAbi.h"
#include "platform/win32/CodePages.h"
#include "platform/win32/MessageBox.h"

#include <algorithm>
#include <cstring>
#include <mutex>

// The module-side time record is the plug-in host's own, field for field.
static_assert(sizeof(Sdk2TimeInfo) == sizeof(VstTimeInfo));
// Equal sizes alone would let two fields swap places unnoticed. kSdk2CbHostTime copies the record
// with one memcpy, so a shifted field would reach the module as a different value.
static_assert(offsetof(Sdk2TimeInfo, ppqPos) == offsetof(VstTimeInfo, ppqPos));
static_assert(offsetof(Sdk2TimeInfo, barStartPos) == offsetof(VstTimeInfo, barStartPos));
static_assert(offsetof(Sdk2TimeInfo, timeSigNumerator) == offsetof(VstTimeInfo, timeSigNumerator));
static_assert(offsetof(Sdk2TimeInfo, samplesToNextClock) == offsetof(VstTimeInfo, samplesToNextClock));
static_assert(offsetof(Sdk2TimeInfo, flags) == offsetof(VstTimeInfo, flags));

namespace
{
// A message larger than this is dropped: a damaged size must not make the audio thread allocate it.
constexpr int32_t kMaxGuiMessageBytes = 1 << 20;

// Null becomes an empty string. The limit bounds the scan for the terminator, so text without one
// is read for at most that many bytes and longer text is cut there.
std::wstring NarrowToWide(const char* text, size_t limit = 4096)
{
    return text != nullptr ? AnsiToWString(std::string(text, strnlen(text, limit))) : std::wstring();
}

// Event types a module may not queue to itself: they carry engine routines, voice control or pin
// payloads the module cannot describe.
bool MayQueue(int32_t type)
{
    switch (type)
    {
        case UET_SUSPEND:
        case UET_START_PENDING_NOTE:
        case UET_CALLBACK:
        case UET_QUEUE_TIMER:
        case UET_DEACTIVATE_VOICE:
            return false;
        default:
            // Refuses the whole range from UET_EVENT_SETPIN to UET_GRAPH_START, both ends
            // included. Types outside it and not listed above are let through, so a new
            // engine-only type outside the range needs a case of its own.
            return type < UET_EVENT_SETPIN || type > UET_GRAPH_START;
    }
}

// A bound on event passes at one sample time, so that a module re-queueing an event from its event
// routine cannot hold the audio thread; what is left is due at the next call.
constexpr int kMaxPassesPerTime = 16;
} // namespace

ug_plugin2::~ug_plugin2()
{
    // Covers a host deleted without Close, which clears both records and so keeps the module from
    // being closed twice. The records are cleared after the dispatch, because the callbacks refuse
    // a record the host no longer holds and the module may still call while closing.
    if (HasModule())
    {
        Dispatch(kSdk2DspClose);
        m_record = nullptr;
        m_mainRecord = nullptr;
    }
}

// The one path to a module's dispatcher for either form. A host without a module, or a record
// without a dispatcher, answers 0, so callers such as Wake and OpenModule need no check of their
// own.
intptr_t ug_plugin2::Dispatch(int32_t opcode, intptr_t index, intptr_t value, void* pointer, float option)
{
    if (m_mainRecord != nullptr)
    {
        return m_mainRecord->dispatcher != nullptr
                   ? m_mainRecord->dispatcher(m_mainRecord, opcode, index, value, pointer, option)
                   : 0;
    }
    if (m_record == nullptr || m_record->dispatcher == nullptr)
    {
        return 0;
    }
    return m_record->dispatcher(m_record, opcode, index, value, pointer, option);
}

const LibraryModuleRecord ug_plugin2::kRegistration = {L"Plugin", 513, StringId::kShared,
                                                       &ModuleFrame::Factory<ug_plugin2>,
                                                       kModuleFlagListsOwnPins | kModuleFlagStructureView};

ug_base* ug_plugin2::Create(Module_Info_Plugin& type)
{
    // "makeModule" wins when a library exports both entries; "main" is tried only in its absence,
    // and the message appears only when neither exists.
    auto makeModule = reinterpret_cast<Sdk2MakeModuleFunction>(type.Symbol("makeModule"));
    if (makeModule == nullptr && type.Symbol("main") != nullptr)
    {
        return CreateFromMain(type, reinterpret_cast<Sdk2MainFunction>(type.Symbol("main")));
    }
    if (makeModule == nullptr)
    {
        AfxMessageBox(L"Can't load Module. (doesn't export 'makeModule()' or 'MP_GetFactory()' function). (" +
                          type.GetDllPath() + L").",
                      MB_ICONERROR);
        return nullptr;
    }
    auto* host = new ug_plugin2;
    host->m_type = &type;
    host->SetModuleInfo(&type);
    // The host's address goes in here, but m_record is still null during the call. Until it is set
    // below, HostCallback answers the version request and returns -1 to the rest.
    auto* record = static_cast<Sdk2DspRecord*>(makeModule(type.GetModuleIndex(), 1, &HostCallback, host));
    if (record == nullptr || record->magic != kSdk2DspMagic)
    {
        // The refused record was never stored, so the destructor finds no module and sends nothing
        // to it.
        delete host;
        return nullptr;
    }
    host->m_record = record;
    // A cached copy is what the block loop calls. A change the module makes in its record takes
    // effect only after kSdk2CbReloadSubProcess.
    host->m_subProcess = record->subProcess;
    host->flags |= uint32_t(type.GetAudioFlags());
    return host;
}

namespace
{
// Calls into "main" entries are serialised across the process: older libraries keep globals there.
std::mutex g_mainEntryLock;
} // namespace

ug_base* ug_plugin2::CreateFromMain(Module_Info_Plugin& type, Sdk2MainFunction entry)
{
    auto* host = new ug_plugin2;
    host->m_type = &type;
    host->SetModuleInfo(&type);
    Sdk2OldDspRecord* record = nullptr;
    {
        // The lock covers just the entry call; checking the record and filling in the host touch
        // nothing shared between libraries.
        std::lock_guard<std::mutex> lock(g_mainEntryLock);
        record = static_cast<Sdk2OldDspRecord*>(entry(&MainHostCallback));
    }
    if (record == nullptr || record->magic != kSdk2DspMagic)
    {
        delete host;
        return nullptr;
    }
    // This entry receives only a callback and no host address, so the link back is written here.
    // MainHostCallback needs both this field and m_mainRecord to match before it accepts a
    // request.
    record->hostObject = host;
    host->m_mainRecord = record;
    host->flags |= uint32_t(type.GetAudioFlags());
    return host;
}

IDspObject* MakeSdk2AudioHost(Module_Info_Plugin& type)
{
    return ug_plugin2::Create(type);
}

bool ReadSdk2Properties(void* getPropertiesEntry, int32_t moduleIndex,
                        Module_Info_Plugin::LibraryProperties& out)
{
    auto getProperties = reinterpret_cast<Sdk2GetPropertiesFunction>(getPropertiesEntry);
    // Starting from zeros means a field the library leaves alone reads as null or 0, and
    // NarrowToWide turns a null text into an empty one. On failure the caller's record stays
    // unchanged.
    Sdk2ModuleProperties properties{};
    if (getProperties == nullptr || getProperties(moduleIndex, &properties) == 0)
    {
        return false;
    }
    out.name = NarrowToWide(properties.name, 1024);
    out.id = NarrowToWide(properties.id, 1024);
    out.fileText = NarrowToWide(properties.fileText, 1024);
    out.flags = properties.flags;
    out.replaceFlags = properties.replaceFlags;
    out.extraNumber = properties.extraNumber;
    return true;
}

bool ug_plugin2::DescribeModule(bool askIdentity, bool askExtra, Module_Info_Plugin::LibraryProperties& out)
{
    if (!HasModule())
    {
        return false;
    }
    if (askIdentity)
    {
        Sdk2ModuleProperties properties{};
        Dispatch(kSdk2DspGetProperties, 0, 0, &properties);
        // The dispatcher's return value is not used: a non-empty id is what shows that the module
        // filled the record. Otherwise name and id are asked for one at a time, and the flags in
        // the caller's record stay as they were.
        if (properties.id != nullptr && properties.id[0] != 0)
        {
            out.name = NarrowToWide(properties.name, 1024);
            out.id = NarrowToWide(properties.id, 1024);
            out.fileText = NarrowToWide(properties.fileText, 1024);
            out.flags = properties.flags;
            out.replaceFlags = properties.replaceFlags;
            out.extraNumber = properties.extraNumber;
        }
        else
        {
            // 256 bytes each; a module that fills them to the end is cut at the last one.
            char name[257] = {};
            char id[257] = {};
            Dispatch(kSdk2DspGetName, 0, 0, name);
            Dispatch(kSdk2DspGetId, 0, 0, id);
            out.name = NarrowToWide(name, 256);
            out.id = NarrowToWide(id, 256);
            out.fileText = out.id;
        }
    }
    // Runs after the identity step on purpose: when both are asked, this answer replaces the extra
    // number taken from the properties record.
    if (askExtra)
    {
        out.extraNumber = int32_t(Dispatch(kSdk2DspGetExtraNumber));
    }
    return true;
}

bool AskSdk2Module(IDspObject* audioHalf, bool askIdentity, bool askExtra,
                   Module_Info_Plugin::LibraryProperties& out)
{
    // The cast turns away null and audio halves of other classes, which makes the answer false and
    // leaves the output untouched.
    auto* module = dynamic_cast<ug_plugin2*>(audioHalf);
    return module != nullptr && module->DescribeModule(askIdentity, askExtra, out);
}

ug_base* ug_plugin2::CloneModule(CloneMap& /*cloneMap*/)
{
    // Going through the type gives the clone a module instance of its own, with its own variables
    // and record. Without a type, or when no engine object comes back, a bare host stands in, so
    // LinkClone has an object to link in either case.
    ug_base* clone = m_type ? dynamic_cast<ug_base*>(m_type->CreateDspObject()) : nullptr;
    if (clone == nullptr)
    {
        clone = CreateInstance();
    }
    else if (auto* twin = dynamic_cast<ug_plugin2*>(clone); twin && twin->m_record && m_record)
    {
        // The original may have replaced its routines since it was made, so the clone takes over
        // the ones in use now rather than those its fresh record came with. Only "makeModule"
        // records carry these two; a "main" clone keeps its own record as it is.
        twin->m_subProcess = m_subProcess;
        twin->m_record->event = m_record->event;
    }
    LinkClone(clone);
    return clone;
}

void ug_plugin2::ListInterface(std::vector<InterfaceObject*>& list)
{
    // Pins are asked by number from 0 until the module answers 0. The bound of 1024 ends the
    // listing for a module that never does.
    for (int32_t i = 0; HasModule() && i < 1024; ++i)
    {
        Sdk2PinProperties pin{};
        if (Dispatch(kSdk2DspGetPinProperties, i, 0, &pin) == 0)
        {
            break;
        }
        int32_t direction = pin.direction;
        int32_t pinFlags = pin.flags;
        // Flag 0x400 swaps the direction: 1 becomes 0 and other values become 1. Direction 3 adds
        // 0x2000 with or without the swap, ending as 1 with it and as 0 without. The test for 3
        // must come before the direction is overwritten, or the 0x2000 mark would be lost.
        if (pinFlags & 0x400)
        {
            if (direction == 3)
            {
                pinFlags |= 0x2000;
            }
            direction = direction == 1 ? 0 : 1;
        }
        else if (direction == 3)
        {
            direction = 0;
            pinFlags |= 0x2000;
        }
        // Audio pins gain flag 0x1 unless the module set 0x200, which acts as the opt-out.
        if (pin.datatype == DT_AUDIO && (pinFlags & 0x200) == 0)
        {
            pinFlags |= 0x1;
        }
        list.push_back(new InterfaceObject(nullptr, 0, NarrowToWide(pin.name), direction, pin.datatype,
                                           NarrowToWide(pin.defaultValue), NarrowToWide(pin.listText),
                                           pinFlags, L"", nullptr));
    }
}

// Asks the module by pinId where its variable for this pin lives and ties the engine's plug to it.
// It may run repeatedly for a pin: text pins already listed and numeric pins that already have
// storage are left alone. Types other than audio, text, float and int stay unbound.
void ug_plugin2::GetPinStorage(int32_t /*pinIndex*/, UPlug* pin)
{
    Sdk2PinProperties properties{};
    if (!HasModule() || Dispatch(kSdk2DspGetPinProperties, pin->pinId, 0, &properties) == 0 ||
        properties.variableAddress == nullptr)
    {
        return;
    }
    // The module reads its pins through its own variables.
    if (pin->type == DT_AUDIO)
    {
        pin->SetBufferVariable(static_cast<float**>(properties.variableAddress));
    }
    else if (pin->type == DT_TEXT && TextPinFor(pin->index) == nullptr)
    {
        // Text needs a go-between, because the engine keeps a wide string while the module reads a
        // char pointer. Growing the vector can move the bytes of short strings, so the module's
        // pointers hold good only after a RefreshText that follows the last addition.
        m_textPins.push_back({pin->index, static_cast<char**>(properties.variableAddress), {}});
    }
    else if ((pin->type == DT_FLOAT || pin->type == DT_INT) && pin->GetValuePtr() == nullptr)
    {
        pin->SetValuePtr(properties.variableAddress);
    }
}

void ug_plugin2::UpdateAudioBuffers()
{
    // A voice clone's plugs are made from the pin list alone, which names none of the module's
    // variables: they are bound here, to the clone's own module.
    for (UPlug* pin : pins)
    {
        // An audio or numeric pin shows by its null pointer that it is unbound. A text pin's value
        // pointer leads to the engine's wide string and says nothing about the module's variable,
        // so text pins are passed on each time and GetPinStorage skips known ones.
        if (pin->type == DT_AUDIO ? pin->GetBufferVariable() == nullptr
                                  : pin->type == DT_TEXT || pin->GetValuePtr() == nullptr)
        {
            GetPinStorage(pin->index, pin);
        }
    }
    // The base call comes last so that it works with the variables bound just above.
    ug_base::UpdateAudioBuffers();
}

// Returns null for a pin that is not text or has no module variable. The pointer leads into
// m_textPins, so it must not be kept across an addition to that list.
ug_plugin2::TextPin* ug_plugin2::TextPinFor(int32_t pinIndex)
{
    for (TextPin& text : m_textPins)
    {
        if (text.pinIndex == pinIndex)
        {
            return &text;
        }
    }
    return nullptr;
}

void ug_plugin2::RefreshText(TextPin& text)
{
    UPlug* pin = PinAt(text.pinIndex);
    const auto* wide = pin ? static_cast<const std::wstring*>(pin->GetValuePtr()) : nullptr;
    // Assigning can move the buffer, so the module's variable has to be rewritten after each
    // change. A missing pin or value gives an empty string, and the module reads a valid pointer
    // rather than null.
    text.buffer = wide ? WStringToAnsiString(*wide) : std::string();
    *text.variable = text.buffer.data();
}

void ug_plugin2::OpenModule()
{
    ug_base::OpenModule();
    // Room is taken up front so that GUI messages of up to 1024 bytes need no allocation when
    // OnGuiMessage receives them.
    m_messageBytes.reserve(1024);
    Dispatch(kSdk2DspSetSampleRate, 0, 0, nullptr, master->SampleRate());
    Dispatch(kSdk2DspSetBlockSize, 0, master->BlockSize());
    // Text variables are filled before the open request at the end, so a module that reads its
    // texts while opening finds them in place.
    for (TextPin& text : m_textPins)
    {
        RefreshText(text);
    }
    for (UPlug* pin : pins)
    {
        // Outputs announce a starting state to whatever they feed: audio as a one-shot change, the
        // others by sending their present value. MIDI carries messages rather than a held value,
        // so it has nothing to announce.
        if (!pin->IsOutput() || pin->type == DT_MIDI)
        {
            continue;
        }
        if (pin->type == DT_AUDIO)
        {
            pin->TransmitStreamingState(clock, UPlug::kOneShot);
        }
        else
        {
            SendPinValue(clock, pin);
        }
    }
    // Sent last, when sample rate, block size, texts and output states are already in place.
    Dispatch(kSdk2DspOpen, 0, 1);
}

void ug_plugin2::Close()
{
    if (HasModule())
    {
        // The records are cleared straight after, so the destructor does not close again and later
        // Dispatch calls answer 0.
        Dispatch(kSdk2DspClose);
        m_record = nullptr;
        m_mainRecord = nullptr;
    }
    // The entries hold addresses of the closed module's variables, so RefreshText must no longer
    // find them.
    m_textPins.clear();
    ug_base::Close();
}

void ug_plugin2::Wake()
{
    ug_base::Wake();
    Dispatch(kSdk2DspWake, 0);
}

void ug_plugin2::Resume()
{
    ug_base::Resume();
    // The base class may leave the unit asleep, and then the module is not told. Index 1 marks a
    // resume, where Wake sends 0.
    if (!asleep)
    {
        Dispatch(kSdk2DspWake, 1);
    }
}

// Cuts the block at event times so that each event meets the module at its exact sample. With
// clock 1000, 64 samples and one event at 1016, the module runs 16 samples, receives the event at
// clock 1016, then runs the other 48 and leaves the clock at 1064.
void ug_plugin2::ProcessWithEvents(int32_t bufferOffset, int32_t sampleCount)
{
    if (m_mainRecord != nullptr)
    {
        ProcessMainModule(bufferOffset, sampleCount);
        return;
    }
    // Taken once for the whole call. A sub-process reloaded from an event routine therefore runs
    // from the next call on.
    const Sdk2SubProcess subProcess = m_record ? m_subProcess : nullptr;
    void* instance = m_record ? m_record->instance : nullptr;
    auto run = [&](int32_t offset, int32_t count)
    {
        // Empty spans are skipped, as when an event falls on the block's last boundary or the
        // block has no samples left.
        if (subProcess != nullptr && count > 0)
        {
            subProcess(instance, offset, count);
        }
    };
    int32_t remaining = sampleCount;
    int32_t offset = bufferOffset;
    int passes = 0;
    // One less than the clock matches no time in this block, so the first pass starts a fresh
    // count.
    int64_t passTime = clock - 1;
    // The clock grows by as much as the remainder shrinks, so the sum stays at the block's end. An
    // event exactly on that end waits for the next call.
    while (eventsHead != nullptr && eventsHead->time < clock + remaining)
    {
        // An event left over from an earlier call lies before the clock. Its negative distance
        // becomes 0, and it is handled at once without moving the clock backwards.
        const int32_t span = int32_t(std::max<int64_t>(eventsHead->time - clock, 0));
        if (span > 0)
        {
            run(offset, span);
            clock += span;
            offset += span;
            remaining -= span;
        }
        // The first pass at a time sets the count to 0 and the following ones raise it to 15,
        // which makes 16 passes; the next attempt leaves the loop. The rest of the block then runs
        // unsplit, and events still queued are handled in a later call.
        if (clock == passTime && ++passes >= kMaxPassesPerTime)
        {
            break;
        }
        if (clock != passTime)
        {
            passTime = clock;
            passes = 0;
        }
        // Every pin value of this time is in the module's variables before its first event call.
        for (DspEvent* e = eventsHead; e != nullptr && e->time <= clock; e = e->next)
        {
            if (e->type == UET_EVENT_SETPIN)
            {
                UPlug* pin = PinAt(e->param1);
                if (pin != nullptr && pin->type == DT_TEXT)
                {
                    // The wide value has to be stored first, since RefreshText builds the module's
                    // narrow copy from it.
                    SetPinValueFromEvent(*e);
                    if (TextPin* text = TextPinFor(pin->index))
                    {
                        RefreshText(*text);
                    }
                }
                else if (pin != nullptr)
                {
                    SetPinValueFromEvent(*e);
                }
            }
        }
        // Only the events due now when the pass starts: what the module queues meanwhile waits a pass.
        DspEvent* last = nullptr;
        for (DspEvent* e = eventsHead; e != nullptr && e->time <= clock; e = e->next)
        {
            last = e;
        }
        while (last != nullptr)
        {
            DspEvent* event = PopFirstEvent();
            // Compared before the event is handled and deleted, while its address still identifies
            // it.
            const bool end = event == last;
            HandleEvent(event);
            delete event;
            if (end)
            {
                break;
            }
        }
    }
    // Runs what follows the last event, or the whole block when there was none. The clock moves
    // afterwards, so a module asking for it during processing sees the start of the span.
    run(offset, remaining);
    clock += remaining;
}

// Delivers the whole block's events first, each with its own time, then makes one unsplit process
// call. Unlike the other form, pin values are stored one by one in event order, so an event
// routine sees only the values that came before it.
void ug_plugin2::ProcessMainModule(int32_t bufferOffset, int32_t sampleCount)
{
    const int64_t end = clock + sampleCount;
    // Only what is due when the call starts: what the module queues meanwhile waits for the next call.
    DspEvent* last = nullptr;
    for (DspEvent* e = eventsHead; e != nullptr && e->time < end; e = e->next)
    {
        last = e;
    }
    while (last != nullptr)
    {
        DspEvent* event = PopFirstEvent();
        const bool done = event == last;
        if (event->type == UET_EVENT_SETPIN && PinAt(event->param1) != nullptr)
        {
            SetPinValueFromEvent(*event);
            if (TextPin* text = TextPinFor(int32_t(event->param1)))
            {
                RefreshText(*text);
            }
        }
        HandleEvent(event);
        delete event;
        if (done)
        {
            break;
        }
    }
    if (m_mainRecord != nullptr && m_mainRecord->process != nullptr && sampleCount > 0)
    {
        m_mainRecord->process(m_mainRecord, bufferOffset, sampleCount);
    }
    // The clock stands at the block's start through all events and the process call, which is what
    // kSdk2CbModuleClock and HostBlockTime see meanwhile.
    clock = end;
}

// Turns one engine event into the module's record and sends it by the route its form uses. The
// caller keeps ownership and deletes the event afterwards, so the module gets a record on the
// stack that lasts only for the call.
void ug_plugin2::HandleEvent(DspEvent* event)
{
    switch (event->type)
    {
        case UET_SUSPEND:
        case UET_UI_NOTIFY:
        case UET_DEACTIVATE_VOICE:
            // The engine acts on these first and the module is told afterwards. A callback event
            // stops at the base class, because it concerns an engine routine.
            ug_base::HandleEvent(event);
            break;
        case UET_CALLBACK:
            ug_base::HandleEvent(event);
            return;
        default:
            break;
    }
    if (m_mainRecord == nullptr && (m_record == nullptr || m_record->event == nullptr))
    {
        return;
    }
    // Times are cut to 32 bits here and in the clock callbacks alike, so a module can subtract one
    // from the other. Types without a translation below keep their arguments unchanged.
    Sdk2Event out{int32_t(event->time), event->type, event->param1, event->param2, event->param3, 0};
    if (IsPinEvent(event->type))
    {
        UPlug* pin = PinAt(event->param1);
        const int32_t state = event->type == UET_EVENT_STREAMING_START ? UPlug::kStreaming : UPlug::kOneShot;
        if (pin != nullptr)
        {
            pin->streamingState = state;
        }
        // All pin events reach the module as type 0, with the state first and the pin index third.
        // Streaming starting on pin 3 at time 500 becomes {500, 0, kStreaming, 0, 3, 0}; a new
        // value gives kOneShot in the same place.
        out = {int32_t(event->time), 0, state, 0, event->param1, 0};
    }
    else if (event->type == UET_EVENT_MIDI && m_mainRecord == nullptr)
    {
        // The bytes must fit the packed integer below, so empty and longer messages are dropped.
        // "main" modules skip this branch and receive the event's own fields.
        if (event->param2 > 3 || event->param2 < 1)
        {
            return;
        }
        int32_t packed = 0;
        // The first byte lands in the low bits: 90 3C 40 hex becomes 0x00403C90. kSdk2CbSendMidi
        // unpacks in the same order.
        std::memcpy(&packed, event->Payload(), size_t(event->param2));
        int32_t midiInputsBefore = 0;
        for (int32_t i = 0; i < event->param1 && i < int32_t(pins.size()); ++i)
        {
            // The module numbers its MIDI inputs among themselves, not among all pins. If pins 1
            // and 3 are the MIDI inputs, an event for pin 3 carries 1.
            midiInputsBefore += pins[size_t(i)]->type == DT_MIDI && pins[size_t(i)]->IsInput() ? 1 : 0;
        }
        out = {int32_t(event->time), 2, packed, midiInputsBefore, 0, 0};
    }
    if (m_mainRecord != nullptr)
    {
        Dispatch(kSdk2DspEvent, 0, 0, &out);
        return;
    }
    m_record->event(m_record->instance, &out);
}

void ug_plugin2::OnProgramChange(int64_t time, int32_t program)
{
    // Purging has to come before inserting, or the new change would be removed along with the old.
    PurgeEventsOfType(UET_PROG_CHANGE);
    InsertEvent(new DspEvent(time, UET_PROG_CHANGE, program));
}

void ug_plugin2::OnGuiMessage(int32_t messageId, my_input_stream& stream)
{
    ug_base::OnGuiMessage(messageId, stream);
    if (messageId != QueueMessageId::sdk)
    {
        return;
    }
    const int32_t id = stream.ReadInt32();
    const int32_t size = stream.ReadInt32();
    const int32_t available = stream.Remaining();
    // A negative remaining count skips the comparison with the stream, and the size limit then
    // still applies. The checks come before the resize, so a refused message allocates nothing.
    if (size < 0 || (available >= 0 && size > available) || size > kMaxGuiMessageBytes)
    {
        return;
    }
    m_messageBytes.resize(size_t(size));
    if (size > 0)
    {
        stream.Read(m_messageBytes.data(), size);
    }
    // The size travels as the index and the message's id as the value. The buffer is reused for
    // the next message, so the module may read the bytes only during this call.
    Dispatch(kSdk2DspGuiMessage, size, id, m_messageBytes.data());
}

// Takes the full-width index, so a huge number from a module is compared as it stands and not
// first cut to something that looks valid. Callers must handle the null result.
UPlug* ug_plugin2::PinAt(intptr_t index) const
{
    return index >= 0 && index < intptr_t(pins.size()) ? pins[size_t(index)] : nullptr;
}

int64_t ug_plugin2::HostBlockTime(intptr_t offset) const
{
    // With the block starting at 1000 and the clock at 1032, offset 10 gives 1032 instead of 1010,
    // while offset 40 gives 1040.
    return std::max<int64_t>(master->BlockStartClock() + int64_t(offset), clock);
}

intptr_t ug_plugin2::HostCallback(void* record, int32_t opcode, intptr_t index, intptr_t value, void* pointer,
                                  float option)
{
    // Answered before the record is looked at, because a module may ask for the version while it
    // is still being created.
    if (opcode == kSdk2CbHostVersion)
    {
        return kModuleHostVersion;
    }
    auto* dspRecord = static_cast<Sdk2DspRecord*>(record);
    auto* host = dspRecord ? static_cast<ug_plugin2*>(dspRecord->hostPointer) : nullptr;
    // A record is accepted only while its host still holds it, so calls made after Close get -1.
    if (host == nullptr || host->m_record != dspRecord)
    {
        return -1;
    }
    return host->OnCallback(opcode, index, value, pointer, option);
}

intptr_t ug_plugin2::MainHostCallback(void* record, int32_t opcode, intptr_t index, intptr_t value,
                                      void* pointer, float option)
{
    if (opcode == kSdk2CbHostVersion)
    {
        return kModuleHostVersion;
    }
    auto* mainRecord = static_cast<Sdk2OldDspRecord*>(record);
    ug_plugin2* host = mainRecord ? static_cast<ug_plugin2*>(mainRecord->hostObject) : nullptr;
    // Before "main" returns, the record names no object yet: only the version (above) is answered.
    if (host == nullptr || host->m_mainRecord != mainRecord)
    {
        return -1;
    }
    return host->OnCallback(opcode, index, value, pointer, option);
}

// Sorts requests into groups by opcode. An unknown one answers 0, as distinct from the -1 given
// for a refused record or pin.
intptr_t ug_plugin2::OnCallback(int32_t opcode, intptr_t index, intptr_t value, void* pointer, float option)
{
    switch (opcode)
    {
        case kSdk2CbSetOutput:
        case kSdk2CbIsPinConnected:
        case kSdk2CbRefreshText:
        case kSdk2CbSendMidi:
        case kSdk2CbInputCount:
        case kSdk2CbOutputCount:
        case kSdk2CbPinSamples:
        case kSdk2CbPinCount:
        case kSdk2CbSetTextOutput:
            return OnPinCallback(opcode, index, value, pointer);
        case kSdk2CbModuleClock:
        case kSdk2CbBlockStartClock:
        case kSdk2CbSleep:
        case kSdk2CbQueueEvent:
        case kSdk2CbReloadSubProcess:
            return OnTimingCallback(opcode, pointer);
        case kSdk2CbFirstClone:
        case kSdk2CbNextClone:
            return OnCloneCallback(opcode, pointer);
        case kSdk2CbHostTime:
        case kSdk2CbHostText:
        case kSdk2CbCallVstHost:
        case kSdk2CbPinFilePath:
        case kSdk2CbMessageToGui:
        case kSdk2CbHandle:
        case kSdk2CbSharedTable:
        case kSdk2CbFilePath:
            return OnHostCallback(opcode, index, value, pointer, option);
        default:
            return 0;
    }
}

intptr_t ug_plugin2::OnPinCallback(int32_t opcode, intptr_t index, intptr_t value, void* pointer)
{
    switch (opcode)
    {
        case kSdk2CbSetOutput:
        {
            UPlug* pin = PinAt(index);
            if (pin == nullptr)
            {
                return -1;
            }
            // The pointer argument carries a sample offset as a number and is not dereferenced.
            const int64_t time = master->BlockStartClock() + reinterpret_cast<intptr_t>(pointer);
            // An output change timed before the clock is ignored, unlike MIDI and queued events,
            // which are moved up to the clock. Both this and a call on an input pin still answer
            // 0.
            if (time >= clock && pin->IsOutput())
            {
                if (pin->type == DT_AUDIO)
                {
                    // For audio the value argument is the streaming state. Other types send what
                    // the pin's variable holds now, so the module must store the new value before
                    // calling.
                    pin->TransmitStreamingState(time, int32_t(value));
                }
                else
                {
                    SendPinValue(time, pin);
                }
            }
            return 0;
        }
        case kSdk2CbIsPinConnected:
        {
            UPlug* pin = PinAt(index);
            return pin != nullptr && pin->IsConnected() ? 1 : 0;
        }
        case kSdk2CbRefreshText:
        {
            TextPin* text = TextPinFor(int32_t(index));
            if (text == nullptr)
            {
                return -1;
            }
            RefreshText(*text);
            return 0;
        }
        case kSdk2CbSendMidi:
        {
            UPlug* pin = PinAt(index);
            if (pin == nullptr || pin->type != DT_MIDI)
            {
                return -1;
            }
            const int64_t time = HostBlockTime(reinterpret_cast<intptr_t>(pointer));
            const auto packed = uint32_t(value);
            const uint8_t bytes[3] = {uint8_t(packed), uint8_t(packed >> 8), uint8_t(packed >> 16)};
            if (pin->IsOutput())
            {
                // The module has no variable of ours for its MIDI output: the plug itself sends.
                UPlug* const output = pin;
                SendMidiFromPlug(&output, time, bytes, 3);
            }
            else
            {
                // A message for an input pin goes into the module's own queue and returns through
                // HandleEvent, which uses this length. Status bytes C0 to DF take one data byte,
                // so C5 gives 2; F0 and above count as 1 and the rest as 3.
                const int32_t length = bytes[0] >= 0xF0 ? 1 : (bytes[0] >= 0xC0 && bytes[0] <= 0xDF ? 2 : 3);
                InsertEvent(
                    DspEvent::MakeDataEvent(time, UET_EVENT_MIDI, pin->index, bytes, length, nullptr, 0));
            }
            return 0;
        }
        case kSdk2CbInputCount:
        case kSdk2CbOutputCount:
        {
            intptr_t count = 0;
            for (UPlug* pin : pins)
            {
                // Each pin counts when its direction matches the question: inputs for
                // kSdk2CbInputCount, the others for kSdk2CbOutputCount.
                count += (opcode == kSdk2CbInputCount) == pin->IsInput() ? 1 : 0;
            }
            return count;
        }
        case kSdk2CbPinSamples:
        {
            UPlug* pin = PinAt(index);
            return pin != nullptr && pin->type == DT_AUDIO ? reinterpret_cast<intptr_t>(pin->GetSamplePtr())
                                                           : 0;
        }
        case kSdk2CbPinCount:
            return intptr_t(pins.size());
        case kSdk2CbSetTextOutput:
        {
            UPlug* pin = PinAt(index);
            // A text output's value is the engine's wide string, so the module hands over narrow
            // text to be converted instead of writing a variable. Null text sends an empty string.
            if (pin == nullptr || pin->type != DT_TEXT || !pin->IsOutput() || pin->GetValuePtr() == nullptr)
            {
                return -1;
            }
            *static_cast<std::wstring*>(pin->GetValuePtr()) = NarrowToWide(static_cast<const char*>(pointer));
            SendPinValue(clock, pin);
            return 0;
        }
        default:
            return 0;
    }
}

intptr_t ug_plugin2::OnTimingCallback(int32_t opcode, void* pointer)
{
    switch (opcode)
    {
        case kSdk2CbModuleClock:
            return intptr_t(int32_t(clock));
        case kSdk2CbBlockStartClock:
            return intptr_t(int32_t(master->BlockStartClock()));
        case kSdk2CbSleep:
            // Sleep is only requested here: the answer is 1 whether or not waiting events keep the
            // unit awake.
            SuspendIfNoEvents();
            return 1;
        case kSdk2CbQueueEvent:
        {
            const auto* queued = static_cast<const Sdk2QueuedEvent*>(pointer);
            if (queued == nullptr || !MayQueue(queued->eventType))
            {
                return -1;
            }
            // A time before the module's clock is due at once, never lost in the past.
            InsertEvent(new DspEvent(HostBlockTime(queued->sampleOffset), queued->eventType, queued->parm1,
                                     queued->parm2, queued->parm3, 0));
            return 0;
        }
        case kSdk2CbReloadSubProcess:
            // Only the "makeModule" form caches its routine; the "main" form reads process from
            // its record for each block, so there is nothing to reload.
            if (m_record != nullptr)
            {
                m_subProcess = m_record->subProcess;
            }
            return 0;
        default:
            return 0;
    }
}

intptr_t ug_plugin2::OnCloneCallback(int32_t opcode, void* pointer)
{
    if (pointer == nullptr)
    {
        return 0;
    }
    // A module without clones gets itself as the first, so a walk over all voices visits at least
    // one. The next clone is asked with the current clone's own record, as the record decides
    // which host answers.
    ug_base* clone = opcode == kSdk2CbFirstClone ? (FirstClone() ? FirstClone() : this) : nextClone;
    auto* twin = dynamic_cast<ug_plugin2*>(clone);
    *static_cast<void**>(pointer) =
        twin ? (twin->m_mainRecord ? static_cast<void*>(twin->m_mainRecord) : twin->m_record) : nullptr;
    // Means the request was understood, not that a clone was found: the end of the walk shows as a
    // null record written through the pointer.
    return 1;
}

intptr_t ug_plugin2::OnHostCallback(int32_t opcode, intptr_t index, intptr_t value, void* pointer,
                                    float option)
{
    switch (opcode)
    {
        case kSdk2CbHostTime:
        {
            // Musical position, tempo and bar start asked for, so that a module sees them moved to
            // the internal block it runs in.
            const VstTimeInfo* info = master->HostTimeInfo(kVstPpqPosValid | kVstTempoValid | kVstBarsValid);
            // The time is copied into the module's record if it gave one, and the host's own
            // pointer is returned as well. Without time information the record stays untouched and
            // the answer is 0.
            if (info != nullptr && pointer != nullptr)
            {
                std::memcpy(pointer, info, sizeof(Sdk2TimeInfo));
            }
            return reinterpret_cast<intptr_t>(info);
        }
        case kSdk2CbHostText:
            WriteModuleNarrowText("Korvane module host", 50, static_cast<char*>(pointer));
            return 1;
        case kSdk2CbCallVstHost:
        {
            auto* call = static_cast<Sdk2HostCall*>(pointer);
            return call != nullptr ? master->CallHost(call->opcode, int32_t(call->index), call->value,
                                                      call->pointer, call->option)
                                   : 0;
        }
        case kSdk2CbPinFilePath:
        {
            UPlug* pin = PinAt(index);
            IKvShellDsp* shell = master->Shell();
            if (pin == nullptr || pin->type != DT_TEXT || shell == nullptr || pin->GetValuePtr() == nullptr)
            {
                return -1;
            }
            const std::wstring& name = *static_cast<const std::wstring*>(pin->GetValuePtr());
            const std::wstring path = shell->FindFile(name, GetExtensionLower(name));
            // The value argument is the size of the module's buffer. The path is looked up from
            // the pin's present text on each call, so it follows changes to that text.
            return WriteModuleNarrowText(WStringToAnsiString(path), value, static_cast<char*>(pointer)) ? 0
                                                                                                        : -1;
        }
        case kSdk2CbMessageToGui:
        {
            IKvShellDsp* shell = master->Shell();
            // The limit leaves room for the 8 bytes added below, so the length cannot overflow. A
            // null pointer is accepted only for an empty message.
            if (shell == nullptr || index < 0 || index > INT32_MAX - 8 || (index > 0 && pointer == nullptr))
            {
                return -1;
            }
            my_output_stream& stream = shell->DspToGuiStream();
            stream.WriteInt32(handle);
            stream.WriteInt32(QueueMessageId::sdk);
            // The length counts the two integers that follow as well as the data: 12 bytes of data
            // give 20. Id and then size is also the order OnGuiMessage reads.
            stream.WriteInt32(int32_t(index) + 8);
            stream.WriteInt32(int32_t(value));
            stream.WriteInt32(int32_t(index));
            if (index > 0)
            {
                stream.Write(pointer, int32_t(index));
            }
            return 0;
        }
        case kSdk2CbHandle:
            return handle;
        case kSdk2CbSharedTable:
        {
            // The index argument carries the address of the module's table pointer, and the value
            // argument the number of entries wanted.
            auto** data = reinterpret_cast<float**>(index);
            if (data == nullptr || value < 0)
            {
                return 0;
            }
            ULookup* table = nullptr;
            GetSharedLookup(NarrowToWide(static_cast<const char*>(pointer), 256), &table, int32_t(option),
                            true);
            if (table == nullptr)
            {
                *data = nullptr;
                return 0;
            }
            intptr_t mustFill = 0;
            // The first to ask sizes the table and gets 1, meaning it must fill in the values.
            // Later askers with the same key get 0 and the same storage, and their size is not
            // applied.
            if (!table->IsInitialised())
            {
                table->SetSize(int32_t(value));
                table->MarkInitialised();
                mustFill = 1;
            }
            *data = table->GetValues();
            return mustFill;
        }
        case kSdk2CbFilePath:
        {
            IKvShellDsp* shell = master->Shell();
            if (shell == nullptr)
            {
                return -1;
            }
            const std::wstring name = ReadModuleText(reinterpret_cast<const gmpi::MpChar*>(index));
            const std::wstring path = shell->FindFile(name, GetExtensionLower(name));
            // The wider size argument is capped before narrowing, so a very large one does not
            // wrap to a negative number.
            return WriteModuleText(path, int32_t(std::min<intptr_t>(value, INT32_MAX)),
                                   static_cast<gmpi::MpChar*>(pointer)) == gmpi::kResultOk
                       ? 0
                       : -1;
        }
        default:
            return 0;
    }
}
