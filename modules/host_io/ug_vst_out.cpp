/*
 * Delivers the graph's audio to the host's output buffers and collects its MIDI in a ring.
 * SetBuffers supplies the channel pointers before each host block, and the process routines
 * advance them from one sub-block to the next. The first block settles whether samples replace or
 * add to what the host buffer holds. StartFadeOut swaps in a routine that ramps the sound down to
 * silence and then reports to the master.
 */
#include "modules/host_io/ug_vst_out.h"

#include "core/Datatype.h"
#include "core/PinFlags.h"
#include "core/StringIds.h"
#include "engine/DspEvent.h"
#include "engine/IKvAudioMaster.h"
#include "engine/IKvShellDsp.h"
#include "engine/UPlug.h"
#include "modules/host_io/IVstIoOwner.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace
{
// A null result leaves the module unregistered, and Replacing then answers true, so the output
// overwrites the host buffers.
IVstIoOwner* FindOwner(IKvAudioMaster* master)
{
    auto* source = master ? dynamic_cast<IVstIoOwnerSource*>(master->Shell()) : nullptr;
    return source ? source->GetVstIoOwner() : nullptr;
}
} // namespace

ug_vst_out::ug_vst_out()
{
    flags |= kFlagVoiceBoundary;
    // Set up here and released in the destructor, so the ring outlives any opening and closing of
    // the module and HandleEvent can write to it at any time in between.
    midiRing.Init(kMidiRingBytes);
}

ug_vst_out::~ug_vst_out()
{
    midiRing.Free();
}

IDspObject* ug_vst_out::Create(Module_Info* /*info*/)
{
    return new ug_vst_out;
}

ug_base* ug_vst_out::CreateInstance()
{
    return new ug_vst_out;
}

namespace
{
// "Audio" duplicates itself when wired, stays out of the module's own list on the audio side and
// takes a sum of voices.
const LibraryPin kPins[] = {
    {L"MIDI In", kPinInput, DT_MIDI, L"0", L"", 0, L""},
    {L"Audio", kPinInput, DT_AUDIO, L"", L"",
     kPinFlagLinearInput | kPinFlagValueFieldPin | kPinFlagAutoDuplicate, L""},
};
static_assert(std::size(kPins) == ug_vst_out::kPinCount);
} // namespace

void ug_vst_out::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace PinTable;
    PushPins(list, kPins);
}

void ug_vst_out::OpenModule()
{
    plugin = FindOwner(master);
    if (plugin)
    {
        plugin->SetVstOut(this);
    }
    ug_base::OpenModule();

    pinBuffers.clear();
    for (UPlug* pin : pins)
    {
        if (pin->type == DT_AUDIO)
        {
            pinBuffers.push_back(pin->GetSamplePtr());
        }
    }
    // Copy and Fade skip null entries, so nothing is written to the host until SetBuffers has
    // supplied pointers.
    hostPointers.assign(pinBuffers.size(), nullptr);
    if (pinBuffers.empty())
    {
        SetProcess(&ug_base::ProcessNothing);
    }
    else
    {
        SetProcess(&ug_vst_out::ChooseRoutine);
    }
    // 1 over the number of samples in 50 ms.
    fadeStep = 1000.0f / (SampleRate() * 50.0f);
}

void ug_vst_out::Close()
{
    // Withdraws only its own registration; a newer instance that has taken the place stays
    // registered.
    if (plugin && plugin->GetVstOut() == this)
    {
        plugin->SetVstOut(nullptr);
    }
    ug_base::Close();
}

void ug_vst_out::HandleEvent(DspEvent* event)
{
    // MIDI is stored with its event time and goes no further; the base class handles the other
    // event types.
    if (event->type == UET_EVENT_MIDI)
    {
        midiRing.Write(event->time, event->Payload(), event->PayloadLength());
        return;
    }
    ug_base::HandleEvent(event);
}

// Has to run before each host block, since Copy and Fade leave the pointers just past the samples
// they wrote. Null entries, set when the host gives no channels, make both of them skip the pin.
void ug_vst_out::SetBuffers(float* const* host, int32_t count)
{
    const auto entries = static_cast<int32_t>(hostPointers.size());
    if (host == nullptr || count <= 0)
    {
        std::fill(hostPointers.begin(), hostPointers.end(), nullptr);
        return;
    }
    for (int32_t i = entries - 1; i >= count; --i)
    {
        hostPointers[i] = host[0];
    }
    for (int32_t i = std::min(count, entries) - 1; i >= 0; --i)
    {
        hostPointers[i] = host[i];
    }
}

void ug_vst_out::StartFadeOut()
{
    // A second request during a running fade must not jump back to almost full level.
    if (fadeLevel != 0.0f)
    {
        return;
    }
    // At 48000 Hz the step is 1/2400, so the first faded sample has a gain of 2399/2400 and the
    // ramp lasts about 2400 samples. Starting below 1 continues from the last unfaded sample.
    fadeLevel = 1.0f - fadeStep;
    // Asks the mode itself, so the fade also works when it starts before ChooseRoutine has run.
    if (Replacing())
    {
        SetProcess(&ug_vst_out::FadeWriteToHost);
    }
    else
    {
        SetProcess(&ug_vst_out::FadeAddToHost);
    }
}

bool ug_vst_out::Replacing() const
{
    return plugin == nullptr || plugin->IsReplacing();
}

void ug_vst_out::ChooseRoutine(int32_t bufferOffset, int32_t sampleCount)
{
    // The host's first call decides for the engine's whole life.
    if (Replacing())
    {
        SetProcess(&ug_vst_out::WriteToHost);
        // SetProcess takes care of later blocks; this one still has to be written here, or its
        // samples would be missing.
        WriteToHost(bufferOffset, sampleCount);
    }
    else
    {
        SetProcess(&ug_vst_out::AddToHost);
        AddToHost(bufferOffset, sampleCount);
    }
}

namespace
{
// Planar host buffers (step 1) give a plain run the compiler can vectorise.
template<bool Adding, bool Planar>
void CopyChannel(const float* from, float* to, int32_t sampleCount, int32_t step)
{
    if constexpr (Planar && !Adding)
    {
        // A copy moves bits, so a block-wide copy is the same as the sample loop; the optimiser at the
        // shipped flags left that loop one sample a step.
        if (from != nullptr)
        {
            // Requires that the pin buffer and the host buffer do not overlap.
            std::memcpy(to, from, static_cast<size_t>(sampleCount) * sizeof(float));
        }
        else
        {
            std::fill(to, to + sampleCount, 0.0f);
        }
        return;
    }
    // In planar form the index needs no multiplication. With a step of 2, samples 0, 1 and 2 go to
    // positions 0, 2 and 4, and the positions between belong to other channels.
    const auto out = [to, step](int32_t i) -> float& { return to[Planar ? i : i * step]; };
    for (int32_t i = 0; i < sampleCount; ++i)
    {
        // Adding zero for a missing source still turns a host's -0 into +0.
        const float sample = from ? from[i] : 0.0f;
        if constexpr (Adding)
        {
            out(i) += sample;
        }
        else
        {
            out(i) = sample;
        }
    }
}
} // namespace

// Handles one sub-block for all audio pins. The adding mode is a template argument and the stride
// is tested once per pin, so the sample loops carry neither decision.
template<bool Adding>
void ug_vst_out::Copy(int32_t bufferOffset, int32_t sampleCount)
{
    const int32_t step = stride;
    for (size_t p = 0; p < pinBuffers.size(); ++p)
    {
        float* to = hostPointers[p];
        if (to == nullptr)
        {
            continue;
        }
        // A pin without a buffer still has its channel processed: a null source is treated as
        // silence, which in replacing mode clears what the host buffer held.
        const float* from = pinBuffers[p] ? pinBuffers[p] + bufferOffset : nullptr;
        if (step == 1)
        {
            CopyChannel<Adding, true>(from, to, sampleCount, 1);
        }
        else
        {
            CopyChannel<Adding, false>(from, to, sampleCount, step);
        }
        // 64 samples at a stride of 2 move the pointer 128 floats, to where the next sub-block
        // begins.
        hostPointers[p] = to + static_cast<ptrdiff_t>(sampleCount) * step;
    }
}

// Multiplies each sample by a falling gain, keeping the level in fadeLevel between sub-blocks. It
// runs with no audio pins too: the loop is then skipped and the level computed up front counts the
// time down.
template<bool Adding>
void ug_vst_out::Fade(int32_t bufferOffset, int32_t sampleCount)
{
    const int32_t step = stride;
    // Without a host channel the fade still runs its course, so the restart is not held up.
    float reached = fadeLevel - fadeStep * static_cast<float>(sampleCount);
    for (size_t p = 0; p < pinBuffers.size(); ++p)
    {
        // Each channel starts from the same level, so all of them fade in step; fadeLevel itself
        // may change only after the last one.
        float level = fadeLevel;
        float* to = hostPointers[p];
        const float* from = pinBuffers[p];
        if (to == nullptr)
        {
            continue;
        }
        for (int32_t i = 0; i < sampleCount; ++i)
        {
            // The level can pass zero in the middle of a sub-block, and without the clamp the
            // remaining samples would come back with inverted sign.
            const float gain = level > 0.0f ? level : 0.0f;
            const float sample = (from ? from[bufferOffset + i] : 0.0f) * gain;
            if constexpr (Adding)
            {
                to[i * step] += sample;
            }
            else
            {
                to[i * step] = sample;
            }
            level -= fadeStep;
        }
        hostPointers[p] = to + static_cast<ptrdiff_t>(sampleCount) * step;
        // The channels end at the same level, so it does not matter which one is kept.
        reached = level;
    }
    fadeLevel = reached;
    // Once the end is reached, each further sub-block gets here again from level 0, so
    // OnFadeOutDone is called repeatedly until processing stops.
    if (fadeLevel <= 0.0f)
    {
        fadeLevel = 0.0f;
        // The fading routine stays: the outputs stay silent until the engine is stopped.
        master->OnFadeOutDone();
    }
}

void ug_vst_out::WriteToHost(int32_t bufferOffset, int32_t sampleCount)
{
    Copy<false>(bufferOffset, sampleCount);
}

void ug_vst_out::AddToHost(int32_t bufferOffset, int32_t sampleCount)
{
    Copy<true>(bufferOffset, sampleCount);
}

void ug_vst_out::FadeWriteToHost(int32_t bufferOffset, int32_t sampleCount)
{
    Fade<false>(bufferOffset, sampleCount);
}

void ug_vst_out::FadeAddToHost(int32_t bufferOffset, int32_t sampleCount)
{
    Fade<true>(bufferOffset, sampleCount);
}

const LibraryModuleRecord ug_vst_out::kRegistration = {L"VST Output", StringId::kNameVstOutput,
                                                       StringId::kShared, &ug_vst_out::Create,
                                                       kModuleFlagListsOwnPins | kModuleFlagSystem};
