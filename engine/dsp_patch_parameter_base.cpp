/*
 * Keeps one patch parameter's values on the audio side, one store for a key and in it one value
 * for a program, and moves them between the queue, the modules, the GUI and MIDI. A new value is
 * stored first; the senders then read it back from the store for the effective program, so storing
 * has to come before sending. Changes bound for the GUI are flagged in the stores and written
 * later, when the shell asks for a message. With a shared home attached, values go through it
 * instead: TakeSharedValues copies newer entries into the stores and SendSharedValue passes the
 * result on. CreateStorage must have run before any of this has an effect, since keys are checked
 * against the stores.
 */
#include "engine/dsp_patch_parameter_base.h"

#include "catalogue/InterfaceObject.h"
#include "catalogue/ParameterDescription.h"
#include "core/AutomationId.h"
#include "core/Datatype.h"
#include "core/HostControls.h"
#include "core/WireText.h"
#include "engine/IDspPatchManager.h"
#include "engine/IKvAudioMaster.h"
#include "engine/IKvShellDsp.h"
#include "engine/PatchStorageBase.h"
#include "engine/UPlug.h"
#include "engine/VoiceList.h"
#include "engine/VoiceModuleInterfaces.h"
#include "engine/dsp_patch_parameter_values.h"
#include "engine/queues/QueueMessageHeader.h"
#include "engine/queues/my_output_stream.h"
#include "engine/ug_container.h"

#include <algorithm>
#include <cstring>

dsp_patch_parameter_base::dsp_patch_parameter_base()
{
    // The same marker is written again by CreateStorage, so values encoded for earlier stores
    // don't carry over to new ones.
    std::fill(std::begin(lastMidiValues), std::end(lastMidiValues), kNoMidiValue);
}

dsp_patch_parameter_base::~dsp_patch_parameter_base() = default;

// Null when there is no manager yet or its container is of another type, so callers test the
// result before use.
ug_container* dsp_patch_parameter_base::Container() const
{
    return manager != nullptr ? dynamic_cast<ug_container*>(manager->GetContainer()) : nullptr;
}

PatchStorageBase* dsp_patch_parameter_base::GetStore(int32_t key) const
{
    return ValidKey(key) ? stores[key].get() : nullptr;
}

const void* dsp_patch_parameter_base::GetValueData(int32_t key, int32_t program) const
{
    PatchStorageBase* store = GetStore(key);
    return store != nullptr ? store->GetData(program) : nullptr;
}

int32_t dsp_patch_parameter_base::GetValueSize(int32_t key, int32_t program) const
{
    PatchStorageBase* store = GetStore(key);
    // Size 0 for a key or program that doesn't exist lets callers add up sizes without checking
    // first.
    return store != nullptr && store->IsValidProgram(program) ? store->GetSize(program) : 0;
}

// ------------------------------------------------------------------------------------------- messages

void dsp_patch_parameter_base::OnMessage(int32_t messageId, my_input_stream& stream)
{
    OnQueMessage(messageId, stream);
}

// Reads one message from the GUI side. A ppc payload is a flag byte, the program, the key if the
// parameter is polyphonic, then the value. This is not the layout WriteMessage sends, which puts
// the key first, writes it for monophonic parameters too and can hold several entries.
void dsp_patch_parameter_base::OnQueMessage(int32_t messageId, my_input_stream& stream)
{
    if (messageId == QueueMessageId::CCID)
    {
        SetAutomationId(stream.ReadInt32());
    }
    else if (messageId == QueueMessageId::CCSX)
    {
        sysexTemplate = stream.ReadWString();
    }
    else if (messageId == QueueMessageId::meta)
    {
        ReadMetadata(stream);
    }
    else if (messageId == QueueMessageId::ppc)
    {
        const bool fromChunk = stream.ReadByte() != 0;
        const int32_t program = stream.ReadInt32();
        // The sender has to agree on isPolyphonic: if it wrote a key that isn't read here, the
        // value would be read four bytes too early.
        const int32_t key = isPolyphonic ? stream.ReadInt32() : 0;
        if (shared != nullptr && !stores.empty())
        {
            // The value comes from the shared home at the start of the block, whichever is newer; a
            // restored chunk asks for it to be sent again with its MIDI, a panel's write for it to reach
            // the modules even when this copy holds it (they may have moved on, as to a bank's fall-back).
            stores[0]->ReadFromStream(stream, -1);
            sharedRefresh = sharedRefresh || fromChunk;
            // Both flags are or-ed because several messages may arrive before SendSharedValue
            // clears them. A value for a program that isn't playing asks for no resend.
            sharedResend = sharedResend || program == EffectiveProgram();
            return;
        }
        if (!ValidKey(key))
        {
            // Read and dropped: a key outside the stores has nowhere to go.
            if (!stores.empty())
            {
                stores[0]->ReadFromStream(stream, -1);
            }
            return;
        }
        // A structural control (polyphony, oversampling ...) restarts the engine only when its value
        // changes: a restored chunk that repeats the current value must not fade out a playing patch.
        const bool structural = hostControlId >= HC_POLYPHONY && hostControlId <= HC_OVERSAMPLING_FILTER;
        uint8_t before[8] = {};
        // -1 means nothing to compare with: a missing value, or one longer than the 8 bytes of the
        // buffer, counts as changed.
        int32_t beforeSize = -1;
        if (structural)
        {
            const void* data = GetValueData(key, program);
            const int32_t size = GetValueSize(key, program);
            if (data != nullptr && size >= 0 && size <= static_cast<int32_t>(sizeof(before)))
            {
                std::memcpy(before, data, static_cast<size_t>(size));
                beforeSize = size;
            }
        }
        ReadValue(stream, key, program);
        bool unchanged = false;
        if (beforeSize >= 0)
        {
            const void* data = GetValueData(key, program);
            unchanged = data != nullptr && GetValueSize(key, program) == beforeSize &&
                        std::memcmp(before, data, static_cast<size_t>(beforeSize)) == 0;
        }
        // A value for another program stays in its store and reaches the modules through
        // OnProgramChanged once that program is selected.
        if (program == EffectiveProgram())
        {
            OnValueChanged(fromChunk, key, unchanged);
        }
    }
}

// A key outside the stores leaves the stream where it was, so the caller has to check the key and
// skip the value itself.
void dsp_patch_parameter_base::ReadValue(my_input_stream& stream, int32_t key, int32_t program)
{
    if (PatchStorageBase* store = GetStore(key))
    {
        store->ReadFromStream(stream, program);
    }
}

// The bytes written here must match EntrySize: a variable-size value has its length in front, and
// an empty one is just that length, 0.
void dsp_patch_parameter_base::WriteValue(my_output_stream& stream, int32_t key, int32_t program)
{
    const int32_t size = GetValueSize(key, program);
    if (IsVariableSize())
    {
        stream.WriteInt32(size);
    }
    if (size > 0)
    {
        stream.Write(GetValueData(key, program), size);
    }
}

// ------------------------------------------------------------------------------------------ GUI sending

int32_t dsp_patch_parameter_base::EntrySize(int32_t key, int32_t program) const
{
    // 8 bytes for key and program, 4 for the length of a variable-size value, then the value. A
    // float takes 8 + 4 = 12 bytes, a text of 10 bytes 8 + 4 + 10 = 22.
    return 8 + (IsVariableSize() ? 4 : 0) + GetValueSize(key, program);
}

// Works out the payload for the flagged values that fit, walking keys and programs in the same
// order as WriteMessage so that both stop at the same entry. With two flagged floats and room for
// 20 bytes, 5 + 12 = 17 fits but 29 doesn't, so the answer is 17.
int32_t dsp_patch_parameter_base::MessageSize(int32_t maxPayload)
{
    int32_t size = 5; // flag byte and the closing -1
    for (int32_t key = 0; key < StoreCount(); ++key)
    {
        const PatchStorageBase& store = *stores[key];
        for (int32_t program = store.GetCount() - 1; program >= 0; --program)
        {
            if (!store.GetFlag(program))
            {
                continue;
            }
            const int32_t entry = EntrySize(key, program);
            if (size + entry > maxPayload)
            {
                // Stops at the first entry that doesn't fit, even if a smaller one follows:
                // WriteMessage stops there too, and skipping ahead in one of them would break the
                // announced size.
                return size;
            }
            size += entry;
        }
    }
    return size;
}

// Writes handle, message id and payload size, then the payload itself; those first 12 bytes are
// not part of payloadSize. The flag byte is 0 when a change made on this side is among those
// waiting, else 1.
void dsp_patch_parameter_base::WriteMessage(my_output_stream& stream, int32_t payloadSize)
{
    stream.WriteInt32(handle);
    stream.WriteInt32(QueueMessageId::ppc);
    stream.WriteInt32(payloadSize);
    stream.WriteByte(changedHere ? 0 : 1);
    int32_t written = 5;
    bool complete = true;
    for (int32_t key = 0; key < StoreCount() && complete; ++key)
    {
        PatchStorageBase& store = *stores[key];
        for (int32_t program = store.GetCount() - 1; program >= 0; --program)
        {
            if (!store.GetFlag(program))
            {
                continue;
            }
            const int32_t entry = EntrySize(key, program);
            // A value may have grown since the size was worked out. Writing it anyway would run
            // past the announced length, so it waits for the next message.
            if (written + entry > payloadSize)
            {
                complete = false;
                break;
            }
            stream.WriteInt32(key);
            stream.WriteInt32(program);
            WriteValue(stream, key, program);
            // Cleared once the entry is written, so entries left out keep their flag and are found
            // again by the next message.
            store.SetFlag(program, false);
            written += entry;
        }
    }
    // Stands where the next key would be; keys start at 0, so -1 ends the list. Its 4 bytes are
    // already counted in the starting 5.
    stream.WriteInt32(-1);
    // The length was announced: whatever it leaves after the list is padding the reader skips.
    static const uint8_t zeros[16] = {};
    // Pads in pieces of up to 16 bytes: 40 left over go out as 16, 16 and 8.
    for (int32_t left = payloadSize - written; left > 0; left -= 16)
    {
        stream.Write(zeros, std::min(left, 16));
    }
    if (complete)
    {
        // Kept while entries remain, so the message that carries the rest has the same flag byte.
        changedHere = false;
    }
    else
    {
        RequestGuiSend();
    }
}

// Queues this parameter with the shell. If container, engine or shell is missing the request is
// dropped, but the flags in the stores stay set for a later one.
void dsp_patch_parameter_base::RequestGuiSend()
{
    ug_container* container = Container();
    IKvAudioMaster* engine = container != nullptr ? container->master : nullptr;
    IKvShellDsp* shell = engine != nullptr ? engine->Shell() : nullptr;
    if (shell != nullptr)
    {
        shell->AddPendingSender(this, immediate);
    }
}

// Flags the current program's value for the GUI. A host change leaves changedHere as it is rather
// than clearing it, so a change made here that is still waiting keeps its mark.
void dsp_patch_parameter_base::MarkForGui(bool fromHost, int32_t key)
{
    if (audioOnly || !ValidKey(key))
    {
        return;
    }
    if (!fromHost)
    {
        changedHere = true;
    }
    stores[key]->SetFlag(EffectiveProgram(), true);
    RequestGuiSend();
}

// --------------------------------------------------------------------------------------------- set-up

void dsp_patch_parameter_base::RegisterHandle(int32_t newHandle)
{
    handle = newHandle;
    ug_container* container = Container();
    if (container != nullptr && container->master != nullptr)
    {
        container->master->RegisterHandle(this, newHandle);
    }
}

// Replaces the stores, so earlier values are lost and pointers got from GetValueData or GetStore
// no longer hold. FollowSharedValues sizes its stamps from the new stores and therefore has to
// come after this. Counts are clamped: 0 programs become 1, 200 become 128.
void dsp_patch_parameter_base::CreateStorage(int32_t programs, int32_t keys)
{
    programs = std::clamp(programs, 1, 128);
    keys = std::clamp(keys, 1, kKeyCount);
    stores.clear();
    for (int32_t k = 0; k < keys; ++k)
    {
        if (IsVariableSize())
        {
            // Each program holds what its value needs; the GUI side offers room for a longer one before
            // it sends it (PatchValueRooms), so reading it on the audio thread allocates nothing.
            stores.push_back(std::make_unique<PatchStorageVariableSize>(programs));
        }
        else
        {
            stores.push_back(std::make_unique<PatchStorageFixedSize>(programs, ElementSize()));
        }
    }
    std::fill(std::begin(lastMidiValues), std::end(lastMidiValues), kNoMidiValue);
}

// Stores and nothing more: no module, GUI or shared home hears of it, and a key outside the stores
// is ignored. Callers do the rest.
void dsp_patch_parameter_base::StorePatchValue(const void* bytes, int32_t size, int32_t program, int32_t key)
{
    if (PatchStorageBase* store = GetStore(key))
    {
        store->Set(bytes, size, program);
    }
}

// Sets up a parameter that exists on the audio side alone; audioOnly keeps it out of the GUI
// queue. Polyphony comes from the pin's flags when a pin is given, but the number of programs
// comes from the parameter's own flags.
void dsp_patch_parameter_base::InitFromDescription(const ParameterDescription& parameter,
                                                   const InterfaceObject* pin)
{
    audioOnly = true;
    automationId = parameter.automationId;
    const int32_t pinFlags = pin != nullptr ? pin->GetFlags() : parameter.flags;
    isPolyphonic = (pinFlags & kPinFlagIsPolyphonic) != 0;
    isPolyphonicGate = (pinFlags & kPinFlagIsPolyphonicGate) != 0;
    const int32_t programs = (parameter.flags & kPinFlagIgnorePatchChange) != 0 ? 1 : 128;
    CreateStorage(programs, isPolyphonic ? kKeyCount : 1);
    if (automationId == MakeAutomationId(AT_VOICE_VIRTUAL_VOICE_ID, 0))
    {
        // Each key's store holds its own number, so key 60 reads 60 in program 0.
        for (int32_t k = 0; k < StoreCount(); ++k)
        {
            SetValueFromText(std::to_wstring(k), k, 0);
        }
    }
    else
    {
        SetAllFromText(parameter.defaultText);
    }
}

// Attaches the shared home. The stamps tell which write of a program this copy already holds;
// programs beyond the given list start at 0, so an entry with another stamp is taken by the next
// scan.
void dsp_patch_parameter_base::FollowSharedValues(SharedProgramValues* values,
                                                  const std::vector<uint32_t>& stamps)
{
    shared = values;
    sharedStamps.assign(stores.empty() ? 0 : static_cast<size_t>(stores[0]->GetCount()), 0);
    for (size_t p = 0; p < sharedStamps.size() && p < stamps.size(); ++p)
    {
        sharedStamps[p] = stamps[p];
    }
    // Forces a full comparison on the next call of TakeSharedValues, even if the change count
    // happens to equal the one last seen.
    sharedScan = true;
}

// Copies newer entries from the shared home into the stores and answers the stamp of the value
// waiting to be sent, or 0 if none is. Modules hear nothing until SendSharedValue, and this may be
// called several times before it.
uint32_t dsp_patch_parameter_base::TakeSharedValues()
{
    if (shared == nullptr || stores.empty())
    {
        return 0;
    }
    // Read before the entries: a write counted while the loop runs then gives the next call a
    // different number, and it scans again.
    const uint32_t changes = shared->Changes();
    if (changes != sharedChanges || sharedScan || sharedRefresh || sharedResend)
    {
        sharedChanges = changes;
        sharedScan = false;
        const int32_t current = EffectiveProgram();
        uint32_t currentStamp = 0;
        for (int32_t p = 0; p < static_cast<int32_t>(sharedStamps.size()); ++p)
        {
            const SharedProgramValues::Entry entry = shared->Get(p);
            if (p == current)
            {
                currentStamp = entry.stamp;
            }
            // An equal stamp means this copy has that write already, its own writes included,
            // because PublishShared records their stamps.
            if (entry.stamp == sharedStamps[static_cast<size_t>(p)])
            {
                continue;
            }
            sharedStamps[static_cast<size_t>(p)] = entry.stamp;
            FixedRawBytes bytes;
            // Set answers whether the bytes changed. A write that repeats the stored value takes
            // the new stamp but leaves sharedMoved alone, so by itself it causes no send.
            if (NormalizedToBytes(entry.value, bytes) && stores[0]->Set(bytes.data(), bytes.size, p) &&
                p == current)
            {
                sharedMoved = true;
            }
        }
        sharedSend = sharedSend || sharedMoved || sharedRefresh || sharedResend;
        // At least 1, because an answer of 0 means there is nothing to send.
        sharedSendStamp = std::max(currentStamp, 1u);
    }
    if (sharedSend)
    {
        // Taken earlier in the block and not sent yet: the GUI side's messages since may have changed what
        // the value means (a list's entries), so the current program's value is read again as it is sent.
        const int32_t current = EffectiveProgram();
        if (current >= 0 && current < static_cast<int32_t>(sharedStamps.size()))
        {
            const SharedProgramValues::Entry entry = shared->Get(current);
            FixedRawBytes bytes;
            // If the stamp has moved on, a newer write has come in; it is left for the next scan,
            // which also notes whether the value changed.
            if (entry.stamp == sharedStamps[static_cast<size_t>(current)] &&
                NormalizedToBytes(entry.value, bytes))
            {
                stores[0]->Set(bytes.data(), bytes.size, current);
            }
        }
    }
    return sharedSend ? sharedSendStamp : 0;
}

// Passes on what TakeSharedValues left pending, then clears the pending flags. A start value goes
// out at time 0, another at the end of the sub-block. Without a pending send the flags are cleared
// all the same.
void dsp_patch_parameter_base::SendSharedValue(bool startValue)
{
    if (sharedSend)
    {
        // A restore's value is sent again as a restore's; a write made after the restore, taken in the same
        // block, as any write (its MIDI included).
        const int32_t current = EffectiveProgram();
        const bool refresh = sharedRefresh && current >= 0 &&
                             current < static_cast<int32_t>(sharedStamps.size()) &&
                             shared->IsRestoredWrite(current, sharedStamps[static_cast<size_t>(current)]);
        // A structural control restarts the engine only when its value moved.
        if (startValue)
        {
            OnValueChangedAt(0, refresh, 0, !sharedMoved);
        }
        else
        {
            OnValueChanged(refresh, 0, !sharedMoved);
        }
    }
    sharedSend = false;
    sharedMoved = false;
    sharedRefresh = false;
    sharedResend = false;
}

// Writes the current program's value to the shared home. It is read back from the store, so the
// store has to be set first. The home has one value for a program and none per key, hence key 0
// alone.
void dsp_patch_parameter_base::PublishShared(int32_t key)
{
    if (shared == nullptr || key != 0 || stores.empty())
    {
        return;
    }
    const int32_t program = EffectiveProgram();
    if (const uint32_t stamp = shared->Write(program, GetNormalized(0)); stamp != 0)
    {
        if (program >= 0 && program < static_cast<int32_t>(sharedStamps.size()))
        {
            // Marks the write as seen; otherwise TakeSharedValues would take this copy's own value
            // for news.
            sharedStamps[static_cast<size_t>(program)] = stamp;
        }
    }
}

void dsp_patch_parameter_base::SetAutomationId(int32_t id)
{
    automationId = id;
    if (manager != nullptr)
    {
        manager->SetAutomationId(this, id);
    }
}

// Takes a plug by its direction: an input is kept and later receives values, an output is a source
// and goes to the watcher. AddPlug decides the other way round, so the two are not
// interchangeable. The plugs are not owned here.
void dsp_patch_parameter_base::ConnectPlug(UPlug* plug)
{
    if (plug == nullptr)
    {
        return;
    }
    if (plug->IsInput())
    {
        // Only the XML graph set-up hands inputs here; the setter path covers them in the plug-in.
        connectedPlugs.push_back(plug);
        return;
    }
    ug_container* container = Container();
    auto* watcher =
        container != nullptr ? dynamic_cast<IParameterWatcher*>(container->GetParamWatcher()) : nullptr;
    if (watcher != nullptr)
    {
        watcher->AddWatchedPin(this, plug);
    }
}

// The counterpart of ConnectPlug: here it is the output that is kept and sent through, while an
// input is watched for values written to the parameter. Without a watcher in the container an
// input is dropped.
void dsp_patch_parameter_base::AddPlug(UPlug* plug)
{
    if (plug == nullptr)
    {
        return;
    }
    if (plug->IsOutput())
    {
        connectedPlugs.push_back(plug);
        return;
    }
    ug_container* container = Container();
    auto* watcher =
        container != nullptr ? dynamic_cast<IParameterWatcher*>(container->GetParamWatcher()) : nullptr;
    if (watcher != nullptr)
    {
        watcher->AddWatchedPin(this, plug);
    }
}

// ---------------------------------------------------------------------------------------- audio thread

int32_t dsp_patch_parameter_base::EffectiveProgram() const
{
    // A parameter with one program holds the same value whatever patch is chosen, so its index
    // stays 0. CreateStorage gives every store the same count, so the first speaks for all.
    if (stores.empty() || stores[0]->GetCount() <= 1 || manager == nullptr)
    {
        return 0;
    }
    return std::clamp(manager->GetProgram(), 0, stores[0]->GetCount() - 1);
}

bool dsp_patch_parameter_base::IsHostTimeAutomated() const
{
    // Tests a range of ids, so it relies on the host time types lying next to each other from
    // AT_BPM to AT_SONG_POSITION.
    return automationId >= MakeAutomationId(AT_BPM, 0) &&
           automationId <= MakeAutomationId(AT_SONG_POSITION, 0);
}

// Stores a timed value, as from automation, and sends it to the modules at that time. It goes
// around OnValueChangedAt, so no MIDI is sent and no restart requested. Without a shared home a
// repeated value ends here, with no send and no GUI message.
void dsp_patch_parameter_base::SetValue(int64_t time, int32_t key, const void* bytes, int32_t size)
{
    PatchStorageBase* store = GetStore(key);
    if (store == nullptr)
    {
        return;
    }
    const bool changed = store->Set(bytes, size, EffectiveProgram());
    if (shared != nullptr)
    {
        // The latest write even when it repeats this copy's value: a newer one may wait in the home.
        PublishShared(key);
        if (changed)
        {
            SendToModulesAtTime(time, key);
        }
        return;
    }
    if (!changed)
    {
        return;
    }
    SendToModulesAtTime(time, key);
    if (!audioOnly)
    {
        changedHere = true;
        store->SetFlag(EffectiveProgram(), true);
        RequestGuiSend();
    }
}

// Takes a value a module wrote to its pin. It is stored and reported but not sent to the connected
// plugs. StoreFromPlug doesn't tell whether the value changed, so it is flagged or published each
// time.
void dsp_patch_parameter_base::SetValueFromModule(int32_t key, UPlug* plug)
{
    if (!isPolyphonic)
    {
        key = 0;
    }
    if (!ValidKey(key) || plug == nullptr)
    {
        return;
    }
    StoreFromPlug(key, plug);
    if (shared != nullptr)
    {
        PublishShared(key);
        return;
    }
    if (!audioOnly)
    {
        changedHere = true;
        stores[key]->SetFlag(EffectiveProgram(), true);
        RequestGuiSend();
    }
}

int64_t dsp_patch_parameter_base::ClockForPlug(UPlug* plug, int64_t time) const
{
    ug_container* container = Container();
    if (container == nullptr || plug == nullptr || plug->owner == nullptr)
    {
        return time;
    }
    // Times here count in the clock of the parameter's own container; a plug inside a nested one
    // needs the time in its container's clock.
    return container->ClockForContainer(plug->owner->parentContainer, time);
}

// Sends the current program's value to one plug, converted to what the pin holds. With a voice the
// data goes to that voice alone, without one to the plug as a whole.
void dsp_patch_parameter_base::SendValueToPlug(UPlug* plug, int64_t time, const Voice* voice, int32_t key)
{
    const int32_t program = EffectiveProgram();
    const void* data = GetValueData(key, program);
    int32_t size = GetValueSize(key, program);
    // Declared out here because data may point to it until the send at the end.
    int16_t narrow = 0;
    if (plug->type == DT_ENUM && !IsVariableSize() && size >= 4 && data != nullptr)
    {
        // Enum pins hold 16 bits; parameters keep the item's value as int32.
        int32_t wide = 0;
        std::memcpy(&wide, data, 4);
        narrow = static_cast<int16_t>(wide);
        data = &narrow;
        size = 2;
    }
    static const uint8_t kEmpty[4] = {};
    if (data == nullptr)
    {
        // Gives the plug a valid pointer even when the store has no bytes to offer.
        data = kEmpty;
    }
    else if (plug->type == DT_TEXT && IsVariableSize() && size > 0)
    {
        // The modules have room for the longest text a wire carries; a longer stored one plays its start.
        size = static_cast<int32_t>(WireTextBytes(data, static_cast<size_t>(size)));
    }
    const int64_t t = ClockForPlug(plug, time);
    if (voice != nullptr)
    {
        plug->SendDataToVoice(t, voice->voiceId, size, data);
    }
    else
    {
        plug->SendData(t, size, data);
    }
}

// A monophonic value goes to the connected plugs whatever the voice. A polyphonic one needs a
// voice, whose key picks the store.
void dsp_patch_parameter_base::SendToModules(int64_t time, Voice* voice)
{
    if (!isPolyphonic)
    {
        for (UPlug* plug : connectedPlugs)
        {
            SendValueToPlug(plug, time, nullptr, 0);
        }
        return;
    }
    if (voice == nullptr)
    {
        return;
    }
    const int32_t key = voice->key;
    if (!ValidKey(key))
    {
        return;
    }
    for (UPlug* plug : connectedPlugs)
    {
        SendValueToPlug(plug, time, voice, key);
    }
}

// Chooses the route: monophonic values go to every connected plug, polyphonic ones to the voices
// playing the key, and a gate starts or releases a note instead.
void dsp_patch_parameter_base::SendToModulesAtTime(int64_t time, int32_t key)
{
    if (!isPolyphonic)
    {
        SendToModules(time, nullptr);
        return;
    }
    ug_container* container = Container();
    if (container == nullptr || !ValidKey(key))
    {
        return;
    }
    if (!isPolyphonicGate)
    {
        SendToVoicesOfKey(time, key);
        return;
    }
    // The gate plays this container's own voices.
    if (container->VoiceStartListener() != nullptr)
    {
        // Stays 0 if no value can be read, which is handled as a release.
        float gate = 0.0f;
        const void* data = GetValueData(key, EffectiveProgram());
        if (data != nullptr && GetValueSize(key, EffectiveProgram()) >= 4)
        {
            std::memcpy(&gate, data, 4);
        }
        const int32_t mode = manager != nullptr ? manager->GetVoiceAllocationMode() : VoiceList::kDefaultMode;
        if (gate > 0.0f)
        {
            container->NoteOn(time, key, 1, mode, -1);
            return;
        }
        // Looked up before MonoKeyReleased runs, so the release below goes to the voice that held
        // the key until now.
        Voice* voice = container->FindVoiceForKey(key);
        container->MonoKeyReleased(time, key, mode);
        if (voice != nullptr)
        {
            // Set before the gate value is sent, so a module that looks at the voice in response
            // finds its release time.
            voice->releaseTime = time;
            SendToModules(time, voice);
        }
    }
}

// Searches outwards from the container that holds the plug's module up to the parameter's own, and
// the first with a voice for the key wins. A plug in a nested container thus gets the nearer voice
// when both have one.
Voice* dsp_patch_parameter_base::VoiceForKey(const UPlug* plug, int32_t key) const
{
    ug_container* top = Container();
    ug_base* holder = plug != nullptr && plug->owner != nullptr ? plug->owner->parentContainer : nullptr;
    if (holder == nullptr)
    {
        holder = top;
    }
    for (; holder != nullptr; holder = holder->parentContainer)
    {
        if (auto* voices = dynamic_cast<ug_container*>(holder))
        {
            if (Voice* voice = voices->FindVoiceForKey(key))
            {
                return voice;
            }
        }
        // The search includes the parameter's own container but goes no further out, where the
        // same key may belong to other voices.
        if (holder == top)
        {
            break;
        }
    }
    return nullptr;
}

void dsp_patch_parameter_base::SendToVoicesOfKey(int64_t time, int32_t key)
{
    if (!isPolyphonic || !ValidKey(key))
    {
        return;
    }
    for (UPlug* plug : connectedPlugs)
    {
        // Looked up for each plug, since plugs in different containers may be played by different
        // voices. A plug without a voice for this key is skipped.
        if (Voice* voice = VoiceForKey(plug, key))
        {
            SendValueToPlug(plug, time, voice, key);
        }
    }
}

void dsp_patch_parameter_base::OnValueChanged(bool refresh, int32_t key, bool noRestart)
{
    ug_container* container = Container();
    IKvAudioMaster* engine = container != nullptr ? container->master : nullptr;
    // For changes that come without a time of their own: they take effect at the end of the
    // current sub-block, or at 0 if there is no engine.
    OnValueChangedAt(engine != nullptr ? engine->SubBlockEnd() : 0, refresh, key, noRestart);
}

// Carries a stored value to all that depends on it: modules first, then MIDI, then the effects of
// a host control. refresh is handed to the MIDI output, and noRestart holds back the restart when
// the value is the same as before.
void dsp_patch_parameter_base::OnValueChangedAt(int64_t time, bool refresh, int32_t key, bool noRestart)
{
    ug_container* container = Container();
    IKvAudioMaster* engine = container != nullptr ? container->master : nullptr;
    SendToModulesAtTime(time, key);

    auto* output =
        container != nullptr ? dynamic_cast<IAutomatorOutput*>(container->automatorOutput) : nullptr;
    // Texts and blobs have no normalised value (GetNormalized answers 0 for them), so they are not
    // sent as MIDI.
    if (!IsVariableSize() && output != nullptr)
    {
        const int32_t midiKey = isPolyphonic ? key : (automationId & 0x7F);
        // The MIDI output gets the cell's address, so a polyphonic key is clamped to stay inside
        // the array; a monophonic parameter uses cell 0.
        const int32_t cell = isPolyphonic ? std::clamp(key, 0, kKeyCount - 1) : 0;
        output->SendParameterAsMidi(GetNormalized(key), midiKey, automationId, sysexTemplate, refresh,
                                    &lastMidiValues[cell]);
    }

    if (hostControlId == HC_VOICE_ALLOCATION_MODE)
    {
        int32_t mode = 0;
        const void* data = GetValueData(key, EffectiveProgram());
        if (data != nullptr && GetValueSize(key, EffectiveProgram()) >= 4)
        {
            std::memcpy(&mode, data, 4);
        }
        if (manager != nullptr)
        {
            manager->SetVoiceAllocationMode(mode);
        }
        // The comparison looks at the low byte alone, while the manager got the whole number:
        // 0x0102 counts as 2 here.
        if ((mode & 0xFF) >= VoiceList::kMono && container != nullptr)
        {
            container->NoteOff(time, -1);
        }
    }
    // The same range of ids as the structural test in OnQueMessage. The two belong together: a
    // control added to one alone would restart on repeated values or not at all.
    if (hostControlId >= HC_POLYPHONY && hostControlId <= HC_OVERSAMPLING_FILTER && !noRestart &&
        engine != nullptr)
    {
        engine->RequestRestart();
    }
}

// Sends the new program's value to modules and MIDI, with refresh set. Polyphonic parameters and
// those with one program are left alone. A negative time means none was given, and the end of the
// sub-block is used.
void dsp_patch_parameter_base::OnProgramChanged(int32_t /*oldProgram*/, int32_t /*newProgram*/, int64_t time)
{
    if (isPolyphonic || stores.empty() || stores[0]->GetCount() <= 1)
    {
        return;
    }
    if (time < 0)
    {
        OnValueChanged(true, 0, false);
    }
    else
    {
        OnValueChangedAt(time, true, 0, false);
    }
}
