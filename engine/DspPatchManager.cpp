/*
 * Keeps a container's patch parameters and its current program, and passes values between host,
 * GUI, MIDI automation and the modules. Parameters are created through CreateParameterOfType,
 * found again by handle, by owning module or through automationIndex, and deleted with the
 * manager. SendInitialValues sends the monophonic values and sorts out the polyphonic parameters,
 * which OnVoiceStart then serves note by note, so it has to run before voices start. Program
 * changes from the GUI queue, the host and SetProgram meet in ApplyProgram, which logs each one so
 * that ProgramAt can tell which program held at a slightly earlier time.
 */
#include "engine/DspPatchManager.h"

#include "catalogue/ParameterDescription.h"
#include "catalogue/PersistanceRegistry.h"
#include "core/AutomationId.h"
#include "core/Datatype.h"
#include "engine/IKvAudioMaster.h"
#include "engine/IKvShellDsp.h"
#include "engine/PatchStorageBase.h"
#include "engine/VoiceList.h"
#include "engine/VoiceModuleInterfaces.h"
#include "engine/dsp_patch_parameter_base.h"
#include "engine/queues/QueueMessageHeader.h"
#include "engine/queues/my_output_stream.h"
#include "engine/ug_container.h"

#include <algorithm>

namespace
{
// The audio twin's persistence id for a description datatype; -1 when no twin exists.
int32_t TwinIdForDatatype(int32_t datatype)
{
    switch (datatype)
    {
        case DT_ENUM:
            return 21;
        case DT_TEXT:
            return 20;
        case DT_BOOL:
            return 23;
        case DT_FLOAT:
            return 22;
        case DT_INT:
            return 24;
        case DT_BLOB:
            return 28;
        default:
            return -1;
    }
}

constexpr int32_t kVoiceTriggerId = MakeAutomationId(AT_VOICE_TRIGGER, 0);
} // namespace

DspPatchManager::DspPatchManager(ug_base* ownerContainer) : container(ownerContainer) {}

DspPatchManager::~DspPatchManager()
{
    for (dsp_patch_parameter_base* parameter : parameters)
    {
        delete parameter;
    }
}

// Null when there is no container or it is another kind of ug_base, so callers test the result
// before they use it.
ug_container* DspPatchManager::Container() const
{
    return dynamic_cast<ug_container*>(container);
}

// Writes one message: target handle, message id, payload length in bytes, then the value. Without
// an engine or a shell the message is dropped silently.
void DspPatchManager::SendIntToGui(int32_t targetHandle, int32_t messageId, int32_t value)
{
    IKvAudioMaster* engine = container != nullptr ? container->master : nullptr;
    IKvShellDsp* shell = engine != nullptr ? engine->Shell() : nullptr;
    if (shell == nullptr)
    {
        return;
    }
    my_output_stream& stream = shell->DspToGuiStream();
    stream.WriteInt32(targetHandle);
    stream.WriteInt32(messageId);
    stream.WriteInt32(4);
    stream.WriteInt32(value);
}

// Rebuilds polyphonicParameters from scratch, so a parameter created later is not served by
// OnVoiceStart until this runs again. Polyphonic parameters get no value here, because their
// values go out per key when a voice starts.
void DspPatchManager::SendInitialValues()
{
    polyphonicParameters.clear();
    ug_container* c = Container();
    for (dsp_patch_parameter_base* parameter : parameters)
    {
        if (parameter->isPolyphonic)
        {
            polyphonicParameters.push_back(parameter);
            continue;
        }
        if (parameter->IsHostTimeAutomated() && c != nullptr)
        {
            if (auto* automator = dynamic_cast<IPatchAutomator*>(c->patchAutomator))
            {
                automator->RegisterForHostTime();
            }
        }
        parameter->SendToModules(0, nullptr);
    }
}

// Sends the polyphonic values for one key to the voices playing it. A key outside the table is
// ignored, since it would index the per-key stores out of range.
void DspPatchManager::OnVoiceStart(int64_t time, int32_t key, bool /*voiceWasIdle*/, bool retrigger)
{
    if (key < 0 || key >= dsp_patch_parameter_base::kKeyCount)
    {
        return;
    }
    for (dsp_patch_parameter_base* parameter : polyphonicParameters)
    {
        if (parameter->automationId == kVoiceTriggerId)
        {
            if (!retrigger)
            {
                // A start without retrigger leaves the trigger parameter unsent, so its modules
                // see no new trigger.
                continue;
            }
            // The stored value is a running count, so each trigger differs from the one before.
            // The count is shared by the trigger parameters: with two of them and a count of 5,
            // the first stores 6 and the second 7.
            ++triggerCounter;
            if (PatchStorageBase* store = parameter->GetStore(key))
            {
                store->Set(&triggerCounter, 4, parameter->EffectiveProgram());
            }
        }
        // The voice may live in a container below this one: each parameter looks where its modules are.
        parameter->SendToVoicesOfKey(time, key);
    }
}

// Announces the current program again without changing it. ApplyProgram can't serve for this, as
// it returns at once when the program is the same.
void DspPatchManager::ResendProgram()
{
    ug_container* c = Container();
    if (c != nullptr)
    {
        if (auto* output = dynamic_cast<IAutomatorOutput*>(c->automatorOutput))
        {
            output->SendProgramChange(currentProgram);
        }
        c->NotifyProgramChange(c, currentProgram);
    }
    for (dsp_patch_parameter_base* parameter : parameters)
    {
        if (!parameter->isPolyphonic)
        {
            parameter->OnValueChanged(true, 0, true);
        }
    }
}

void DspPatchManager::OnQueMessage(int32_t messageId, my_input_stream& stream)
{
    if (messageId == QueueMessageId::setc)
    {
        midiChannel = stream.ReadInt32();
        ug_container* c = Container();
        if (c != nullptr)
        {
            if (auto* automator = dynamic_cast<IMidiChannelUser*>(c->patchAutomator))
            {
                automator->SetMidiChannel(midiChannel);
            }
        }
    }
    else if (messageId == QueueMessageId::setp)
    {
        // The GUI asked for this change, so ApplyProgram is used rather than SetProgram, which
        // would send "pat2" back.
        ApplyProgram(stream.ReadInt32());
    }
}

void DspPatchManager::ApplyProgram(int32_t program, int64_t time)
{
    // A program outside the bank would index the stores out of range.
    if (program == currentProgram || program < 0 || program > 127)
    {
        return;
    }
    const int32_t old = currentProgram;
    // currentProgram is replaced before anyone is notified, so code called from the notifications
    // that reads it back gets the new program.
    NoteChange(old, time);
    currentProgram = program;
    ug_container* c = Container();
    if (c != nullptr)
    {
        if (auto* output = dynamic_cast<IAutomatorOutput*>(c->automatorOutput))
        {
            output->SendProgramChange(program);
        }
        c->NotifyProgramChange(c, program);
    }
    for (dsp_patch_parameter_base* parameter : parameters)
    {
        parameter->OnProgramChanged(old, program, time);
    }
}

// Logs the program being left and when. A negative time stands for the end of the current
// sub-block; with no engine it stays -1, which ProgramAt treats as before any time from 0 on.
void DspPatchManager::NoteChange(int32_t from, int64_t time)
{
    if (time < 0)
    {
        IKvAudioMaster* engine = container != nullptr ? container->master : nullptr;
        time = engine != nullptr ? engine->SubBlockEnd() : -1;
    }
    // A ring: changeCount keeps growing and its remainder picks the slot. With 8 slots, the ninth
    // change would overwrite the first.
    recentChanges[changeCount % kRecentChanges] = {time, from};
    ++changeCount;
}

// Starts from the current program and undoes changes, newest first, until one is not later than
// the time asked for. Say 3 became 5 at time 100 and 5 became 7 at 200: time 150 gives 5, time 50
// gives 3, and time 200 gives 7, as a change counts from its own time on. This relies on changes
// being logged in time order; before the oldest one kept, the answer is the program that one left.
int32_t DspPatchManager::ProgramAt(int64_t time)
{
    int32_t program = currentProgram;
    const size_t kept = std::min(changeCount, kRecentChanges);
    for (size_t i = 1; i <= kept; ++i)
    {
        const ProgramChange& change = recentChanges[(changeCount - i) % kRecentChanges];
        if (change.time <= time)
        {
            break;
        }
        program = change.from;
    }
    return program;
}

// The returned stamps are dropped: unlike FollowHost, no SendSharedValue follows.
void DspPatchManager::TakeHostValues()
{
    for (dsp_patch_parameter_base* parameter : parameters)
    {
        parameter->TakeSharedValues();
    }
}

// Takes the host's values first and sends them afterwards, in the order of their stamps. A stamp
// of 0 means there is nothing to send for that parameter.
void DspPatchManager::FollowHost(int32_t hostProgram, bool startValues)
{
    sharedSends.clear();
    for (dsp_patch_parameter_base* parameter : parameters)
    {
        if (const uint32_t stamp = parameter->TakeSharedValues();
            stamp != 0 && sharedSends.size() < sharedSends.capacity())
        {
            // The capacity test keeps this from allocating; CreateParameterOfType reserves one
            // place per parameter. Without room, a value is sent at once, out of order.
            sharedSends.emplace_back(stamp, parameter);
        }
        else if (stamp != 0)
        {
            parameter->SendSharedValue(startValues);
        }
    }
    // Stamps come from one counter that may wrap round: compared by their distance.
    std::sort(sharedSends.begin(), sharedSends.end(),
              [](const auto& a, const auto& b) { return static_cast<int32_t>(a.first - b.first) < 0; });
    // Oldest first, also across the wrap: stamp 0xFFFFFFFF goes before stamp 1, as their distance
    // is -2.
    for (const auto& [stamp, parameter] : sharedSends)
    {
        parameter->SendSharedValue(startValues);
    }
    if (hostFacing)
    {
        // The program comes last, after the values have gone out under the program held until now.
        ApplyProgram(hostProgram);
    }
}

// ApplyProgram checks the range too, but only after the engine would have been told, so the check
// is repeated here.
void DspPatchManager::SetProgram(int64_t time, int32_t program)
{
    if (program < 0 || program > 127)
    {
        return;
    }
    // The host reads the program back before the GUI side has serviced "pat2" (offline renders never
    // wait for it).
    IKvAudioMaster* engine = container != nullptr ? container->master : nullptr;
    if (hostFacing && engine != nullptr)
    {
        engine->SetPluginProgram(program);
    }
    ApplyProgram(program, time);
    // Sent even when the program did not change.
    SendIntToGui(container != nullptr ? container->handle : -1, QueueMessageId::pat2, currentProgram);
}

// Searches by parameter because SetAutomationId has already overwritten the id that gave the old
// key. One hit is enough: an entry is added only after the previous one is removed.
void DspPatchManager::RemoveFromIndex(dsp_patch_parameter_base* parameter)
{
    for (auto it = automationIndex.begin(); it != automationIndex.end(); ++it)
    {
        if (it->second == parameter)
        {
            automationIndex.erase(it);
            return;
        }
    }
}

void DspPatchManager::SetAutomationId(dsp_patch_parameter_base* parameter, int32_t automationId)
{
    if (parameter == nullptr)
    {
        return;
    }
    parameter->automationId = automationId;
    RemoveFromIndex(parameter);
    if (learnTarget == parameter)
    {
        learnTarget = nullptr;
    }
    if (automationId >= 0)
    {
        // A polyphonic parameter is filed without the key number, so one entry answers for every
        // key; OnMidiAutomation strips the number the same way.
        const int32_t key = parameter->isPolyphonic ? AutomationIdWithoutNumber(automationId) : automationId;
        automationIndex.emplace(key, parameter); // after existing entries of the key
    }
    else if (automationId == kAutomationIdLearn)
    {
        // One parameter learns at a time; a later request takes the place of an earlier one.
        learnTarget = parameter;
    }
}

void DspPatchManager::OnMidiAutomation(int64_t time, int32_t automationId, float normalized)
{
    // The first message that is not transport state binds the learning parameter, and the GUI is
    // told the new id. The same message then goes on to the lookups below.
    if (learnTarget != nullptr && AutomationIdType(automationId) != AT_TRANSPORT_PLAYING)
    {
        dsp_patch_parameter_base* target = learnTarget;
        target->SetAutomationId(automationId);
        learnTarget = nullptr;
        SendIntToGui(target->handle, QueueMessageId::lern, automationId);
    }
    // Per-voice types are looked up without their number, and the key taken from the id is passed
    // on. The second lookup uses the full id and passes key 0.
    if (AutomationIdType(automationId) >= AT_VOICE_PITCH)
    {
        const auto range = automationIndex.equal_range(AutomationIdWithoutNumber(automationId));
        for (auto it = range.first; it != range.second; ++it)
        {
            it->second->OnAutomation(time, AutomationIdKey(automationId), normalized);
        }
    }
    const auto range = automationIndex.equal_range(automationId);
    for (auto it = range.first; it != range.second; ++it)
    {
        it->second->OnAutomation(time, 0, normalized);
    }
}

void DspPatchManager::OnAutomationValue(int64_t time, int32_t automationId, const void* bytes, int32_t size)
{
    const auto range = automationIndex.equal_range(automationId);
    for (auto it = range.first; it != range.second; ++it)
    {
        it->second->SetValue(time, 0, bytes, size);
    }
}

dsp_patch_parameter_base* DspPatchManager::FindParameter(int32_t handle)
{
    for (dsp_patch_parameter_base* parameter : parameters)
    {
        if (parameter->handle == handle)
        {
            return parameter;
        }
    }
    return nullptr;
}

dsp_patch_parameter_base* DspPatchManager::FindModuleParameter(int32_t moduleHandle, int32_t parameterId)
{
    // Keeps a negative handle from matching parameters whose own module handle is negative.
    if (moduleHandle < 0)
    {
        return nullptr;
    }
    for (dsp_patch_parameter_base* parameter : parameters)
    {
        if (parameter->ownerModuleHandle == moduleHandle && parameter->ownerParameterId == parameterId)
        {
            return parameter;
        }
    }
    return nullptr;
}

dsp_patch_parameter_base* DspPatchManager::CreateParameterOfType(int32_t persistenceId)
{
    auto* parameter = PersistanceRegistry::Instance().CreateObject<dsp_patch_parameter_base>(persistenceId);
    if (parameter == nullptr)
    {
        return nullptr;
    }
    parameter->manager = this;
    parameters.push_back(parameter);
    // Reserved here so that FollowHost need not allocate.
    sharedSends.reserve(parameters.size());
    return parameter;
}

dsp_patch_parameter_base* DspPatchManager::CreateParameterFromDescription(ParameterDescription* description,
                                                                          InterfaceObject* pin)
{
    if (description == nullptr)
    {
        return nullptr;
    }
    dsp_patch_parameter_base* parameter = CreateParameterOfType(TwinIdForDatatype(description->datatype));
    if (parameter == nullptr)
    {
        return nullptr;
    }
    if (container != nullptr && container->master != nullptr)
    {
        container->master->AssignNewHandle(parameter);
    }
    parameter->SetAutomationId(description->automationId);
    parameter->InitFromDescription(*description, pin);
    return parameter;
}

void DspPatchManager::ConnectParameterPin(int32_t handle, UPlug* plug)
{
    if (dsp_patch_parameter_base* parameter = FindParameter(handle))
    {
        parameter->ConnectPlug(plug);
    }
}

// The first parameter with this host control gets the plug; false tells the caller that none has
// it.
bool DspPatchManager::ConnectHostControlPin(int32_t hostControlId, UPlug* plug)
{
    for (dsp_patch_parameter_base* parameter : parameters)
    {
        if (parameter->hostControlId == hostControlId)
        {
            parameter->AddPlug(plug);
            return true;
        }
    }
    return false;
}

void DspPatchManager::AddPlugToParameter(int32_t handle, UPlug* plug)
{
    if (dsp_patch_parameter_base* parameter = FindParameter(handle))
    {
        parameter->AddPlug(plug);
    }
}

// Sets the number alone: nothing is logged, sent or notified. ResendProgram can announce it,
// whereas ApplyProgram with the same number would do nothing.
void DspPatchManager::SetProgramField(int32_t program)
{
    if (program >= 0 && program <= 127)
    {
        currentProgram = program;
    }
}
