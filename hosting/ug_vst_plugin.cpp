/*
 * Runs a VST 2 plug-in as an engine module with MIDI and audio pins. ProcessWithEvents first moves
 * the block's MIDI into midiQueue and leaves assigned controllers for HandleEvent, which turns
 * them into parameter moves. The routine picked by ChooseProcessRoutine then hands the queued
 * events to the plug-in, followed by the audio, either directly or in chunks of 32 samples.
 * OpenModule must come first, because it sizes the buffers and reserves the controller lists.
 * Audio calls sit between TryBeginProcess and EndProcess, and silence goes out when the first of
 * these fails.
 */
#include "hosting/ug_vst_plugin.h"

#include "core/AutomationId.h"
#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/DspEvent.h"
#include "engine/IKvAudioMaster.h"
#include "engine/UPlug.h"
#include "hosting/VstPluginLoader.h"
#include "hosting/parameter_vst.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace
{
// One row per kind of pin: the two signal rows each stand for as many audio pins as the plug-in
// needs. The static_assert below ties the number of rows to kPinCount, so adding a pin means
// changing both.
const LibraryPin kPins[] = {
    {L"MIDI In", kPinInput, DT_MIDI, L"", L"", 0, L"MIDI Input Plug"},
    {L"Channel", kPinInput, DT_ENUM, L"-1", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
     kPinFlagNonLinear | kPinFlagIgnorePatchChange, L"MIDI Channel"},
    {L"MIDI Out", kPinOutput, DT_MIDI, L"", L"", 0, L"MIDI Output Plug"},
    {L"Signal in", kPinInput, DT_AUDIO, L"0", L"", kPinFlagNonLinear | kPinFlagValueFieldPin, L""},
    {L"Signal Out", kPinOutput, DT_AUDIO, L"", L"", kPinFlagValueFieldPin, L""},
    {L"ProcessReplacing Fix", kPinInput, DT_BOOL, L"0", L"", kPinFlagIsMinimised,
     L"Some Plugins malfunction in 'ProcessReplacing' mode. This works around the 'bug'"},
    {L"Data Alignment Fix", kPinInput, DT_BOOL, L"0", L"", kPinFlagIsMinimised,
     L"Some Plugins expect audio aligned in memory. This fixes the problem (with some performance overhead)"},
    {L"MIDI Automation", kPinInput, DT_BOOL, L"0", L"", kPinFlagIsMinimised,
     L"Enables Automation of incoming MIDI to plugin's paramters"},
    {L"Controls On Panel", kPinInput, DT_BOOL, L"0", L"", kPinFlagIsMinimised, L""},
    {L"Patch Bar On Panel", kPinInput, DT_BOOL, L"1", L"", kPinFlagIsMinimised | kPinFlag8000000, L""},
};
static_assert(std::size(kPins) == ug_vst_plugin::kPinCount);

constexpr int32_t kRpnHigh = 101;
constexpr int32_t kRpnLow = 100;
constexpr int32_t kNrpnHigh = 99;
constexpr int32_t kNrpnLow = 98;
constexpr int32_t kDataEntry = 6;
constexpr int32_t kDataEntryLow = 38;
constexpr int32_t kNotifyControllerMapChanged = 8;

// A parameter number arrives as two 7-bit halves, and -1 means that none is selected. From -1, a
// high half of 1 gives 1 * 128 = 128; SetLow7 with 5 then gives 133. A missing half counts as 0.
int16_t SetHigh7(int16_t select, int32_t value)
{
    const int32_t low = select < 0 ? 0 : (select & 0x7F);
    return static_cast<int16_t>(((value & 0x7F) << 7) | low);
}

int16_t SetLow7(int16_t select, int32_t value)
{
    // The mask 0x3F80 keeps bits 7 to 13, the high half, so the two halves may arrive in either
    // order.
    const int32_t high = select < 0 ? 0 : (select & 0x3F80);
    return static_cast<int16_t>(high | (value & 0x7F));
}
} // namespace

const LibraryModuleRecord ug_vst_plugin::kRegistration = {
    L"VST Plugin", 440, StringId::kShared, &ModuleFrame::Factory<ug_vst_plugin>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView | kModuleFlagPanelView | kModuleFlagSystem};

ug_vst_plugin::ug_vst_plugin(VstPluginLoader* pluginLoader, std::vector<parameter_vst*> pluginParameters)
    : loader(pluginLoader), parameters(std::move(pluginParameters))
{
}

// Only stores the pointers. The buffers and controller lists are sized from them in OpenModule, so
// the plug-in has to be set before that runs.
void ug_vst_plugin::SetPlugin(VstPluginLoader* pluginLoader, std::vector<parameter_vst*> pluginParameters)
{
    loader = pluginLoader;
    parameters = std::move(pluginParameters);
}

void ug_vst_plugin::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    // MIDI In and the two signal pins have no member bound to them: they are reached through their
    // events and sample buffers instead.
    PushPins(list, kPins,
             {ValueMember(kChannel, &channel), ValueMember(kMidiOut, &midiOut),
              ValueMember(kProcessReplacingFix, &processReplacingFix),
              ValueMember(kDataAlignmentFix, &dataAlignmentFix),
              ValueMember(kMidiAutomation, &midiAutomation), ValueMember(kControlsOnPanel, &panelOptions),
              ValueMember(kPatchBarOnPanel, &panelOptions)});
}

void ug_vst_plugin::OpenModule()
{
    ug_base::OpenModule();
    hostInputs.clear();
    hostOutputs.clear();
    // The signal pins repeat once per plug-in input and output; they are told apart by pin id, so the
    // plugs' order does not matter.
    for (UPlug* plug : pins)
    {
        if (plug->type != DT_AUDIO)
        {
            continue;
        }
        if (plug->pinId == kSignalIn && plug->IsInput())
        {
            hostInputs.push_back(plug);
        }
        else if (plug->pinId == kSignalOut && plug->IsOutput())
        {
            hostOutputs.push_back(plug);
        }
    }
    const bool loaded = loader != nullptr && loader->IsLoaded();
    const size_t blockSize = static_cast<size_t>(std::max(master->BlockSize(), kChunk));
    // A loader that is missing or not loaded leaves both counts at 0, and a negative count is
    // treated as 0, so the sizes below cannot wrap round to huge values.
    const size_t ins = loaded ? static_cast<size_t>(std::max(loader->NumInputs(), 0)) : 0;
    const size_t outs = loaded ? static_cast<size_t>(std::max(loader->NumOutputs(), 0)) : 0;
    pluginInputs.assign(ins, nullptr);
    pluginOutputs.assign(outs, nullptr);
    inputStaging.assign(ins, {});
    outputStaging.assign(outs, {});
    // Plug-in inputs without a plug read silence; outputs without one write into scratch space.
    spareInput.assign(blockSize, 0.0f);
    // With 4 plug-in outputs and 2 output pins this makes (4 - 2) * blockSize samples, one
    // separate stretch for each output that has no pin.
    spareOutputs.assign(outs > hostOutputs.size() ? (outs - hostOutputs.size()) * blockSize : 0, 0.0f);
    staged = 0;
    outputReadPosition = kChunk;

    midiQueue.Init(kMidiRingBytes);
    wrapBuffer.assign(kMidiRingBytes, 0);
    // The event arrays get their full size here, because SendEvents stores pointers to their
    // elements; growing them while it fills the list would leave those pointers dangling.
    eventList.assign(VstEventsSize(kMaxEventsPerCall), 0);
    midiEvents.assign(kMaxEventsPerCall, VstMidiEvent{});
    sysexEvents.assign(kMaxEventsPerCall, VstMidiSysexEvent{});
    for (auto& list : controllerMap)
    {
        // BuildControllerMap never goes beyond this capacity, so rebuilding the map later does not
        // allocate. A parameter enters any one list at most once, so twice the parameter count is
        // ample.
        list.reserve(parameters.size() * 2);
    }

    if (loaded)
    {
        StartPlugin();
    }
    else
    {
        SetProcess(&ug_vst_plugin::ProcessSilence);
        for (UPlug* out : hostOutputs)
        {
            // Tells whatever is connected downstream that the outputs are not changing, since the
            // silent routine writes nothing but zeros.
            out->TransmitStreamingState(clock, UPlug::kOneShot);
        }
    }
    // Has to follow the reserve above: with no capacity, every parameter would be left out of the
    // map.
    BuildControllerMap();
}

void ug_vst_plugin::StartPlugin()
{
    // The plug-in hears the engine's own internal block size, the most it is ever asked to process.
    const auto rate = master->SampleRate();
    const int32_t blockSize = master->BlockSize();
    // VST 2 plug-ins expect the rate and block size to be set while they are suspended, so this
    // pair must come before Resume.
    loader->SetSampleRate(rate);
    loader->SetBlockSize(blockSize);
    loader->Resume();
    loader->SetSampleRate(rate);
    loader->SetBlockSize(blockSize);
    for (UPlug* out : hostOutputs)
    {
        out->TransmitStreamingState(clock, UPlug::kStreaming);
    }
    ChooseProcessRoutine();
}

void ug_vst_plugin::Close()
{
    // The plug-in is suspended before the base class closes the module, which reverses the order
    // used for opening.
    if (loader != nullptr && loader->IsLoaded())
    {
        loader->Suspend();
    }
    ug_base::Close();
}

void ug_vst_plugin::ChooseProcessRoutine()
{
    if (loader == nullptr || !loader->IsLoaded())
    {
        SetProcess(&ug_vst_plugin::ProcessSilence);
        return;
    }
    // Replacing needs both the plug-in's support and the fix pin switched off; otherwise the
    // accumulating call is used.
    const bool replacing = loader->CanReplace() && !processReplacingFix;
    // The old state is read before it is overwritten, because only a change into chunked running
    // may reset the staging below. A reset on each call would drop samples that are still waiting.
    const bool wasAligned = aligned;
    aligned = dataAlignmentFix;
    if (!dataAlignmentFix)
    {
        SetProcess(replacing ? &ug_vst_plugin::ProcessReplacing : &ug_vst_plugin::ProcessAccumulating);
        return;
    }
    SetProcess(replacing ? &ug_vst_plugin::ProcessAlignedReplacing
                         : &ug_vst_plugin::ProcessAlignedAccumulating);
    if (wasAligned)
    {
        return; // staged input and pending output carry on
    }
    staged = 0;
    outputReadPosition = kChunk;
    for (size_t i = 0; i < pluginInputs.size(); ++i)
    {
        // The direct routines aim these pointers at the pins' own buffers on each call, so they
        // have to be set back to the staging buffers when chunking starts again.
        pluginInputs[i] = inputStaging[i].data();
    }
    for (size_t i = 0; i < pluginOutputs.size(); ++i)
    {
        // The plug-in writes only to the second half of each 64-sample buffer; the first half is
        // kept for output not yet read. The second half is cleared because it is read before the
        // first chunk has been processed.
        pluginOutputs[i] = outputStaging[i].data() + kChunk;
        std::fill(outputStaging[i].begin() + kChunk, outputStaging[i].end(), 0.0f);
    }
}

void ug_vst_plugin::OnPlugStateChange(int64_t time, UPlug* pin, int32_t state)
{
    // Either pin can change which routine is right. ChooseProcessRoutine reads the bound members
    // and not the event, so they must already hold the new values here.
    if (pin != nullptr && (pin->pinId == kProcessReplacingFix || pin->pinId == kDataAlignmentFix))
    {
        ChooseProcessRoutine();
    }
    ug_base::OnPlugStateChange(time, pin, state);
}

void ug_vst_plugin::OnGuiNotify(int32_t code, int32_t value)
{
    if (code == kNotifyControllerMapChanged)
    {
        BuildControllerMap();
        return;
    }
    ug_base::OnGuiNotify(code, value);
}

void ug_vst_plugin::BuildControllerMap()
{
    for (auto& list : controllerMap)
    {
        list.clear();
    }
    const auto add = [this](int32_t controller, parameter_vst* parameter)
    {
        // The mask keeps the index between 0 and 127, and the capacity test drops an entry instead
        // of allocating.
        auto& list = controllerMap[static_cast<size_t>(controller & 0x7F)];
        if (list.size() < list.capacity())
        {
            list.push_back(parameter);
        }
    };
    // Walking backwards puts the last parameter first in each list, which is also the order in
    // which HandleController moves them.
    for (auto it = parameters.rbegin(); it != parameters.rend(); ++it)
    {
        parameter_vst* parameter = *it;
        const int32_t id = parameter->GetAutomationId();
        switch (AutomationIdType(id))
        {
            case AT_CC:
            {
                const int32_t n = AutomationIdNumber(id) & 0x7F;
                add(n, parameter);
                // MIDI pairs controllers 0 to 31 with 32 to 63 for the fine half of the value: a
                // parameter on controller 7 is also listed under 39, while one on 40 is listed
                // once.
                if (n < 32)
                {
                    add(n + 32, parameter);
                }
                break;
            }
            case AT_RPN:
            case AT_NRPN:
            {
                // Both kinds of select are taken, so that one kind clears the other in message order.
                add(kRpnHigh, parameter);
                add(kRpnLow, parameter);
                add(kNrpnHigh, parameter);
                add(kNrpnLow, parameter);
                add(kDataEntry, parameter);
                add(kDataEntryLow, parameter);
                break;
            }
            default:
                break;
        }
    }
}

bool ug_vst_plugin::PassesChannel(const uint8_t* bytes, int32_t length) const
{
    // System messages and SysEx always pass; channel messages only on the chosen channel.
    if (length > 4 || length < 1 || bytes[0] >= 0xF0 || channel < 0)
    {
        return true;
    }
    // The low four bits of a MIDI status byte count channels from 0: 0x93 is a note-on for channel
    // 4 and passes when the channel member is 3.
    return (bytes[0] & 0x0F) == channel;
}

bool ug_vst_plugin::IsAssignedController(const uint8_t* bytes, int32_t length) const
{
    // Only control changes, with status 0xB0 to 0xBF, are candidates, and they need the controller
    // and value bytes that HandleController is given.
    if (!midiAutomation || length < 3 || length > 4 || (bytes[0] & 0xF0) != 0xB0)
    {
        return false;
    }
    if (channel >= 0 && (bytes[0] & 0x0F) != channel)
    {
        return false;
    }
    // An empty list means that no parameter listens to this controller, so the message goes on to
    // the plug-in as ordinary MIDI.
    return !controllerMap[bytes[1] & 0x7F].empty();
}

void ug_vst_plugin::QueueMidi(int64_t time, const uint8_t* bytes, int32_t length)
{
    if (length > 0)
    {
        midiQueue.Write(time, bytes, length);
    }
}

void ug_vst_plugin::ProcessWithEvents(int32_t bufferOffset, int32_t sampleCount)
{
    // MIDI due in this block goes straight to the plug-in's queue with its time, so the plug-in sees it
    // at its sample offset in one call; assigned controllers stay to be handled at their time.
    const int64_t end = clock + sampleCount;
    DspEvent* event = eventsHead;
    // Stops at the first event due at or after the end of the block, which counts on the list
    // being in time order.
    while (event != nullptr && event->time < end)
    {
        DspEvent* next = event->next;
        if (!IsMidiInputEvent(*event))
        {
            // The channel and automation settings decide what is queued: one due now is taken at once
            // (the base would set it before anything runs anyway); a later one ends the walk.
            if (event->type == UET_EVENT_SETPIN && event->param1 >= 0 &&
                event->param1 < static_cast<int32_t>(pins.size()) &&
                (pins[static_cast<size_t>(event->param1)]->pinId == kChannel ||
                 pins[static_cast<size_t>(event->param1)]->pinId == kMidiAutomation))
            {
                // With clock at 1000, a channel change at 1020 ends the walk: a note at 1010 has
                // been queued under the old channel, while a note at 1030 stays in the list and is
                // judged by HandleEvent once the change is in force.
                if (event->time > clock)
                {
                    break;
                }
                SetPinValueFromEvent(*event);
            }
            event = next;
            continue;
        }
        const auto* bytes = static_cast<const uint8_t*>(event->Payload());
        const int32_t length = event->PayloadLength();
        if (!IsAssignedController(bytes, length))
        {
            if (PassesChannel(bytes, length))
            {
                QueueMidi(event->time, bytes, length);
            }
            // Removed whether it was queued or filtered out, because HandleEvent would otherwise
            // take it a second time. This is why next is fetched at the top of the loop.
            DeleteEvent(event);
        }
        event = next;
    }
    ug_base::ProcessWithEvents(bufferOffset, sampleCount);
}

bool ug_vst_plugin::IsMidiInputEvent(const DspEvent& event) const
{
    return event.type == UET_EVENT_MIDI && event.param1 >= 0 &&
           event.param1 < static_cast<int32_t>(pins.size()) &&
           pins[static_cast<size_t>(event.param1)]->pinId == kMidiIn;
}

void ug_vst_plugin::HandleEvent(DspEvent* event)
{
    // MIDI arrives here only if the walk in ProcessWithEvents left it behind: assigned
    // controllers, and messages after a later settings change. The tests are made again because
    // the settings may have changed since.
    if (IsMidiInputEvent(*event))
    {
        const auto* bytes = static_cast<const uint8_t*>(event->Payload());
        const int32_t length = event->PayloadLength();
        if (IsAssignedController(bytes, length))
        {
            HandleController(bytes[1] & 0x7F, bytes[2] & 0x7F);
        }
        else if (PassesChannel(bytes, length))
        {
            // Stamped with clock and not with the event's own time, so the next SendEvents call
            // finds it due.
            QueueMidi(clock, bytes, length);
        }
        return;
    }
    ug_base::HandleEvent(event);
}

void ug_vst_plugin::HandleController(int32_t controller, int32_t value)
{
    switch (controller)
    {
        // The four select controllers only record which parameter the following data entry is
        // meant for, and choosing one kind clears the other, so data entry can match an RPN or an
        // NRPN but never both.
        case kNrpnHigh:
            nrpnSelect = SetHigh7(nrpnSelect, value);
            rpnSelect = -1;
            return;
        case kNrpnLow:
            nrpnSelect = SetLow7(nrpnSelect, value);
            rpnSelect = -1;
            return;
        case kRpnHigh:
            rpnSelect = SetHigh7(rpnSelect, value);
            nrpnSelect = -1;
            return;
        case kRpnLow:
            rpnSelect = SetLow7(rpnSelect, value);
            nrpnSelect = -1;
            return;
        default:
            break;
    }
    bool moved = false;
    for (parameter_vst* parameter : controllerMap[static_cast<size_t>(controller)])
    {
        const int32_t id = parameter->GetAutomationId();
        const int32_t number = AutomationIdNumber(id);
        // The controller that carries this parameter's coarse value, or -1 when it is not
        // addressed. An RPN parameter answers to data entry 6 only while its number is the
        // selected one.
        int32_t own = -1;
        switch (AutomationIdType(id))
        {
            case AT_CC:
                own = number & 0x7F;
                break;
            case AT_RPN:
                own = number == rpnSelect ? kDataEntry : -1;
                break;
            case AT_NRPN:
                own = number == nrpnSelect ? kDataEntry : -1;
                break;
            default:
                break;
        }
        if (own < 0)
        {
            continue;
        }
        if (controller == own)
        {
            parameter->SetControllerHigh(value);
        }
        else if (own < 32 && controller == own + 32)
        {
            parameter->SetControllerLow(value);
        }
        else
        {
            continue;
        }
        // The new value is already stored in the parameter; it is passed on only if the plug-in
        // can be entered now, and EndProcess must follow each successful begin.
        if (loader != nullptr && loader->TryBeginProcess())
        {
            parameter->ApplyMidiControllerValue();
            loader->EndProcess();
        }
        moved = true;
    }
    if (moved)
    {
        // Asked for once after the loop, however many parameters have moved.
        RequestGuiRefresh();
    }
}

void ug_vst_plugin::SendEvents(int64_t start, int32_t n)
{
    auto* list = reinterpret_cast<VstEvents*>(eventList.data());
    VstEvent** pointers = VstEventPointers(list);
    int32_t count = 0;
    int32_t sysexCount = 0;
    int32_t midiCount = 0;
    // Takes events due before start + n, including overdue ones, which go out at offset 0. What
    // exceeds kMaxEventsPerCall waits in the queue for the next call.
    while (!midiQueue.IsEmpty() && count < kMaxEventsPerCall && midiQueue.PeekTime() - start < n)
    {
        MidiRingBuffer::Record record;
        const int32_t area = midiQueue.Read(record);
        // A record can be split where the ring ends, so bytes are picked from whichever part holds
        // them: with a first part of 2 bytes, index 2 is second[0].
        const auto byteAt = [&record](int32_t k) -> uint8_t
        { return k < record.firstLength ? record.first[k] : record.second[k - record.firstLength]; };
        const auto delta = static_cast<VstInt32>(std::max<int64_t>(record.time - start, 0));
        if (record.length > 0 && byteAt(0) == 0xF0)
        {
            // A message wrapping round the ring's end is laid out whole in the wrap buffer; the ring's
            // bytes stay untouched until the next block queues more.
            const uint8_t* dump = record.first;
            if (record.second != nullptr && record.secondLength > 0)
            {
                std::memcpy(wrapBuffer.data(), record.first, static_cast<size_t>(record.firstLength));
                std::memcpy(wrapBuffer.data() + record.firstLength, record.second,
                            static_cast<size_t>(record.secondLength));
                dump = wrapBuffer.data();
            }
            VstMidiSysexEvent& sysex = sysexEvents[static_cast<size_t>(sysexCount++)];
            sysex = VstMidiSysexEvent{};
            sysex.type = kVstSysExType;
            // By VST 2 convention the byte size leaves out the type and byteSize fields
            // themselves, hence the two integers taken off.
            sysex.byteSize = sizeof(VstMidiSysexEvent) - 2 * sizeof(VstInt32);
            sysex.deltaFrames = delta;
            sysex.dumpBytes = record.length;
            sysex.sysexDump = reinterpret_cast<char*>(const_cast<uint8_t*>(dump));
            pointers[count++] = reinterpret_cast<VstEvent*>(&sysex);
        }
        else if (record.length > 0)
        {
            VstMidiEvent& midi = midiEvents[static_cast<size_t>(midiCount++)];
            midi = VstMidiEvent{};
            midi.type = kVstMidiType;
            midi.byteSize = sizeof(VstMidiEvent) - 2 * sizeof(VstInt32);
            midi.deltaFrames = delta;
            for (int32_t k = 0; k < std::min(record.length, 4); ++k)
            {
                midi.midiData[k] = static_cast<char>(byteAt(k));
            }
            pointers[count++] = reinterpret_cast<VstEvent*>(&midi);
        }
        midiQueue.Skip(area);
    }
    if (count > 0)
    {
        // numEvents is set only after the pointers are filled in, and with nothing due the plug-in
        // is not called at all.
        list->numEvents = count;
        list->reserved = 0;
        loader->Dispatch(effProcessEvents, 0, 0, list);
    }
}

void ug_vst_plugin::RunPlugin(bool replacing, float** inputs, float** outputs, int32_t n)
{
    AEffect* effect = loader->Effect();
    if (replacing)
    {
        effect->processReplacing(effect, inputs, outputs, n);
        return;
    }
    // The older process call adds to what the output buffers hold, so they are cleared first;
    // without this, old samples would be mixed into the new ones.
    for (size_t i = 0; i < pluginOutputs.size(); ++i)
    {
        std::fill(outputs[i], outputs[i] + n, 0.0f);
    }
    effect->process(effect, inputs, outputs, n);
}

void ug_vst_plugin::ProcessSilence(int32_t offset, int32_t count)
{
    for (UPlug* out : hostOutputs)
    {
        float* samples = out->GetSamplePtr() + offset;
        std::fill(samples, samples + count, 0.0f);
    }
}

void ug_vst_plugin::ProcessReplacing(int32_t offset, int32_t count)
{
    // If the plug-in cannot be entered, the block is silent and the queued MIDI stays where it is,
    // to be sent late at offset 0.
    if (!loader->TryBeginProcess())
    {
        ProcessSilence(offset, count);
        return;
    }
    // OpenModule gave spareInput exactly one block, so its size is also the step between the
    // stretches in spareOutputs.
    const size_t blockSize = spareInput.size();
    for (size_t i = 0; i < pluginInputs.size(); ++i)
    {
        pluginInputs[i] = i < hostInputs.size() ? hostInputs[i]->GetSamplePtr() + offset : spareInput.data();
    }
    for (size_t i = 0; i < pluginOutputs.size(); ++i)
    {
        pluginOutputs[i] = i < hostOutputs.size()
                               ? hostOutputs[i]->GetSamplePtr() + offset
                               : spareOutputs.data() + (i - hostOutputs.size()) * blockSize;
    }
    // The events go in before the audio they belong to, since the plug-in applies them during the
    // process call that follows.
    SendEvents(clock, count);
    RunPlugin(replacingRoutine, pluginInputs.data(), pluginOutputs.data(), count);
    loader->EndProcess();
}

void ug_vst_plugin::ProcessAccumulating(int32_t offset, int32_t count)
{
    // ProcessReplacing serves both modes and reads this flag when it calls RunPlugin. It is put
    // back afterwards, so that a later direct call replaces again.
    replacingRoutine = false;
    ProcessReplacing(offset, count);
    replacingRoutine = true;
}

void ug_vst_plugin::ProcessAlignedReplacing(int32_t offset, int32_t count)
{
    ProcessAligned(true, offset, count);
}

void ug_vst_plugin::ProcessAlignedAccumulating(int32_t offset, int32_t count)
{
    ProcessAligned(false, offset, count);
}

void ug_vst_plugin::ProcessAligned(bool replacing, int32_t offset, int32_t count)
{
    // The plug-in runs only in whole chunks of 32: input is staged, output trails it by what was
    // staged when chunking began.
    if (!loader->TryBeginProcess())
    {
        ProcessSilence(offset, count);
        return;
    }
    int32_t done = 0;
    while (done < count)
    {
        // Never crosses a chunk border. Two calls of 20 samples go like this: the first stages 20;
        // the second takes 12, which completes a chunk and runs the plug-in, then takes the other
        // 8 into the next chunk.
        const int32_t take = std::min(kChunk - staged, count - done);
        for (size_t i = 0; i < inputStaging.size(); ++i)
        {
            float* target = inputStaging[i].data() + staged;
            if (i < hostInputs.size())
            {
                const float* source = hostInputs[i]->GetSamplePtr() + offset + done;
                std::copy(source, source + take, target);
            }
            else
            {
                std::fill(target, target + take, 0.0f);
            }
        }
        const int32_t stagedBefore = staged;
        staged += take;
        if (staged == kChunk)
        {
            // Keep the unread output at the end of the first half before the new chunk fills the second.
            const int32_t unread = 2 * kChunk - outputReadPosition;
            for (auto& buffer : outputStaging)
            {
                std::copy(buffer.begin() + outputReadPosition, buffer.end(),
                          buffer.begin() + kChunk - unread);
            }
            // In that example 12 samples are unread at position 52; they move to 20 to 31, reading
            // resumes at 20, and the plug-in's new samples follow on from 32 without a gap.
            outputReadPosition = kChunk - unread;
            // The chunk began before this call if samples were already staged: in the second call,
            // with done at 0 and 20 staged, it starts 20 samples before clock, so event offsets
            // count from the chunk's first sample.
            SendEvents(clock + done - stagedBefore, kChunk);
            RunPlugin(replacing, pluginInputs.data(), pluginOutputs.data(), kChunk);
            staged = 0;
        }
        // Hand out what is ready, up to the samples of this call copied so far.
        const int32_t available = 2 * kChunk - outputReadPosition;
        const int32_t written = done;
        const int32_t give = std::min(available, take);
        for (size_t i = 0; i < hostOutputs.size(); ++i)
        {
            float* target = hostOutputs[i]->GetSamplePtr() + offset + written;
            if (i < outputStaging.size())
            {
                const float* source = outputStaging[i].data() + outputReadPosition;
                std::copy(source, source + give, target);
            }
            std::fill(target + give, target + take, 0.0f);
        }
        // At the top of the loop the read position is 32 + staged, so what is ready always covers
        // take. The plug-in's first sample comes out after 32 zeros, a steady delay of one chunk.
        outputReadPosition += give;
        done += take;
    }
    loader->EndProcess();
}

void ug_vst_plugin::ProcessEventsFromPlugin(const VstEvents* events)
{
    if (events == nullptr)
    {
        return;
    }
    VstEvent* const* pointers = VstEventPointers(const_cast<VstEvents*>(events));
    for (VstInt32 i = 0; i < events->numEvents; ++i)
    {
        const VstEvent* event = pointers[i];
        if (event == nullptr)
        {
            continue;
        }
        // Offsets from the plug-in count from clock; a negative one is treated as 0, so nothing is
        // sent into the past.
        const int64_t time = clock + std::max<VstInt32>(event->deltaFrames, 0);
        if (event->type == kVstMidiType)
        {
            const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
            SendMidiFromPlug(&midiOut, time, midi->midiData, 3);
        }
        else if (event->type == kVstSysExType)
        {
            const auto* sysex = reinterpret_cast<const VstMidiSysexEvent*>(event);
            // A dump without data or with no positive length is skipped, since its pointer and
            // length are passed straight on.
            if (sysex->sysexDump != nullptr && sysex->dumpBytes > 0)
            {
                SendMidiFromPlug(&midiOut, time, sysex->sysexDump, sysex->dumpBytes);
            }
        }
    }
}
