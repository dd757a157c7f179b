#include "modules/samples_io/ug_voice_monitor.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/DspEvent.h"
#include "engine/IKvAudioMaster.h"
#include "engine/UPlug.h"
#include "engine/VoiceList.h"
#include "engine/ug_container.h"

#include <algorithm>
#include <iterator>

namespace
{
const LibraryPin kSplitterPins[] = {
    {L"Input", kPinInput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Output", kPinOutput, DT_AUDIO, L"", L"", kPinFlagAutoDuplicate | kPinFlagValueFieldPin, L""},
};
static_assert(std::size(kSplitterPins) == ug_voice_splitter::kPinCount);
} // namespace

const LibraryModuleRecord ug_voice_monitor::kRegistration = {L"VoiceMonitor", 0, StringId::kShared,
                                                             &ModuleFrame::Factory<ug_voice_monitor>,
                                                             kModuleFlagListsOwnPins | kModuleFlagSystem};
const LibraryModuleRecord ug_voice_splitter::kRegistration = {
    L"VoiceSplitter", 152, StringId::kGroupSpecial, &ModuleFrame::Factory<ug_voice_splitter>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView};

// --- ug_voice_monitor ---------------------------------------------------------------------------------

ug_base* ug_voice_monitor::CloneModule(CloneMap& cloneMap)
{
    ug_base* clone = ug_base::CloneModule(cloneMap);
    if (auto* container = dynamic_cast<ug_container*>(parentContainer);
        container && !container->voices.empty())
    {
        static_cast<ug_voice_monitor*>(clone)->voice = container->voices.back();
    }
    return clone;
}

void ug_voice_monitor::OpenModule()
{
    ug_adder2::OpenModule();
    SetProcess(&ug_base::ProcessNothing);
    inputsStreaming = UPlug::kStreaming; // a freshly opened monitor assumes its voice sounds
    auto* container = dynamic_cast<ug_container*>(parentContainer);
    // The suspension goes through the container's parameter setter when it has one, so it lands
    // behind the per-voice values; without one the container takes it itself.
    setter = container && container->paramSetter ? container->paramSetter : parentContainer;
}

// It only watches its inputs' streaming states: its sum is never computed nor read.
bool ug_voice_monitor::OutputIsWriteOnly(const UPlug& pin) const
{
    return pin.IsOutput();
}

void ug_voice_monitor::HandleEvent(DspEvent* event)
{
    if (event->type != UET_EVENT_STREAMING_START && event->type != UET_EVENT_STREAMING_STOP)
    {
        ug_base::HandleEvent(event);
        return;
    }
    if (event->param1 >= 0 && event->param1 < static_cast<int32_t>(pins.size()))
    {
        pins[event->param1]->streamingState =
            event->type == UET_EVENT_STREAMING_START ? UPlug::kStreaming : UPlug::kStatic;
    }
    countdown = master->BlockSize();
    inputsStreaming = 0;
    for (size_t i = 1; i < pins.size(); ++i)
    {
        if (pins[i]->streamingState == UPlug::kStreaming)
        {
            inputsStreaming = UPlug::kStreaming;
        }
    }
}

void ug_voice_monitor::ProcessWithEvents(int32_t bufferOffset, int32_t sampleCount)
{
    // Every playing voice has one, every sub-block: with a routine that does nothing and nothing due
    // inside the sub-block, the module pass would only move the clock.
    const DspEvent* due = FirstEvent();
    if (sampleCount > 0 && (due == nullptr || due->time >= clock + sampleCount) &&
        IsProcess(&ug_base::ProcessNothing))
    {
        clock += sampleCount;
    }
    else
    {
        ug_base::ProcessWithEvents(bufferOffset, sampleCount);
    }
    if (inputsStreaming == UPlug::kStreaming)
    {
        if (stage == kSuspensionSent)
        {
            stage = kNothingSent;
        }
        return;
    }
    countdown -= sampleCount;
    if (bufferOffset + sampleCount != master->BlockSize() || !voice)
    {
        return;
    }
    // A voice that never played goes to sleep at once: while it ran, the host's moving values would
    // become part of the state its first note starts from.
    if (voice->ParkUnplayed(clock))
    {
        return;
    }
    // A note that started and ended between two of these checks never showed as held or streaming
    // here: its start alone says that the voice needs deactivating and suspending again.
    if (voice->startTime != startSeen)
    {
        startSeen = voice->startTime;
        stage = kNothingSent;
    }
    if (!(voice->releaseTime < clock - 3))
    {
        stage = kNothingSent;
        return;
    }
    switch (stage)
    {
        case kNothingSent:
            if (ug_base* container = parentContainer)
            {
                container->InsertEvent(
                    new DspEvent(master->SubBlockEnd(), UET_DEACTIVATE_VOICE, 0, 0, voice->voiceId));
            }
            stage = kDeactivationSent;
            break;
        case kDeactivationSent:
            if (countdown < 0 && setter)
            {
                setter->InsertEvent(new DspEvent(clock, UET_SUSPEND, 0, 0, voice->voiceId));
                stage = kSuspensionSent;
            }
            break;
        default:
            break;
    }
}

// --- ug_voice_splitter --------------------------------------------------------------------------------

ug_voice_splitter::ug_voice_splitter()
{
    flags |= kFlagMarkedDown;
    SetProcess(&ug_voice_splitter::Copy);
}

void ug_voice_splitter::ListInterface(std::vector<InterfaceObject*>& list)
{
    ModuleFrame::PushPins(list, kSplitterPins, {ModuleFrame::BufferMember(kInput, &input)});
}

void ug_voice_splitter::OpenModule()
{
    ug_base::OpenModule();
    outputCount = static_cast<int32_t>(pins.size()) - 1;
    SetProcess(&ug_base::SleepProcess);
    voiceIndex = std::max<int32_t>(voiceId, 0);
    SelectOutput();
}

void ug_voice_splitter::SelectOutput()
{
    selectedOutput = nullptr;
    outputSamples = nullptr;
    selectedPinIndex = -2;
    if (outputCount > 0 && voiceIndex < outputCount)
    {
        selectedPinIndex = voiceIndex + 1;
        selectedOutput = pins[selectedPinIndex];
        outputSamples = selectedOutput->GetSamplePtr();
    }
}

void ug_voice_splitter::OnPlugStateChange(int64_t time, UPlug* /*pin*/, int32_t state)
{
    if (!selectedOutput)
    {
        return;
    }
    selectedOutput->TransmitStreamingState(time, state);
    if (state == UPlug::kStreaming)
    {
        SetProcess(&ug_voice_splitter::Copy);
    }
    else
    {
        SetProcess(&ug_voice_splitter::CopyThenCountdown);
        ResetSleepCountdown();
    }
}

void ug_voice_splitter::Copy(int32_t offset, int32_t count)
{
    std::copy(input + offset, input + offset + count, outputSamples + offset);
}

void ug_voice_splitter::CopyThenCountdown(int32_t offset, int32_t count)
{
    Copy(offset, count);
    sleepCountdown -= count;
    if (sleepCountdown <= 0)
    {
        SetProcess(&ug_base::SleepProcess);
    }
}
