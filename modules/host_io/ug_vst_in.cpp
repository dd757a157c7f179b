/*
 * Copies the host's input channels into the audio pins of the graph. Opening registers the module
 * with the plug-in object, caches the pin buffers and picks the process routine. From then on
 * SetBuffers must come before each host block, because CopyFromHost moves the stored host pointers
 * forward as it consumes the block in pieces. Closing withdraws the registration.
 */
#include "modules/host_io/ug_vst_in.h"

#include "core/Datatype.h"
#include "core/PinFlags.h"
#include "core/StringIds.h"
#include "engine/IKvAudioMaster.h"
#include "engine/IKvShellDsp.h"
#include "engine/UPlug.h"
#include "modules/host_io/IVstIoOwner.h"

#include <iterator>

namespace
{
// Gives null when there is no master or when its shell does not belong to a plug-in object; the
// module then opens without registering.
IVstIoOwner* FindOwner(IKvAudioMaster* master)
{
    auto* source = master ? dynamic_cast<IVstIoOwnerSource*>(master->Shell()) : nullptr;
    return source ? source->GetVstIoOwner() : nullptr;
}
} // namespace

ug_vst_in::ug_vst_in() = default;
ug_vst_in::~ug_vst_in() = default;

IDspObject* ug_vst_in::Create(Module_Info* /*info*/)
{
    return new ug_vst_in;
}

ug_base* ug_vst_in::CreateInstance()
{
    return new ug_vst_in;
}

namespace
{
const LibraryPin kPins[] = {
    {L"MIDI Out", kPinOutput, DT_MIDI, L"0", L"", 0, L""},
    {L"Audio", kPinOutput, DT_AUDIO, L"", L"", kPinFlagAutoDuplicate, L""},
};
static_assert(std::size(kPins) == ug_vst_in::kPinCount);
} // namespace

void ug_vst_in::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace PinTable;
    PushPins(list, kPins, {ValueMember(kMidiOut, &midiOut)});
}

void ug_vst_in::OpenModule()
{
    owner = FindOwner(master);
    if (owner)
    {
        owner->SetVstIn(this);
    }
    ug_base::OpenModule();

    pinBuffers.clear();
    // Pins are picked by type rather than by enum value, because "Audio" duplicates itself and
    // their number varies.
    for (UPlug* pin : pins)
    {
        if (pin->type == DT_AUDIO)
        {
            pinBuffers.push_back(pin->GetSamplePtr());
            // Host input may change at any sample.
            pin->TransmitStreamingState(clock, UPlug::kStreaming);
        }
    }
    // Null until the first SetBuffers call, so a block processed before it yields silence.
    hostPointers.assign(pinBuffers.size(), nullptr);
    if (pinBuffers.empty())
    {
        SetProcess(&ug_base::ProcessNothing);
    }
    else
    {
        SetProcess(&ug_vst_in::CopyFromHost);
    }
}

void ug_vst_in::Close()
{
    // Another instance may have registered since this one opened; its entry must not be cleared.
    if (owner && owner->GetVstIn() == this)
    {
        owner->SetVstIn(nullptr);
    }
    ug_base::Close();
}

void ug_vst_in::SetBuffers(float* const* host, int32_t count)
{
    const auto entries = static_cast<int32_t>(hostPointers.size());
    if (host == nullptr || count <= 0)
    {
        // No host channel at all: the pins read silence rather than a pointer the host never gave.
        std::fill(hostPointers.begin(), hostPointers.end(), nullptr);
        return;
    }
    // With four audio pins and two host channels, entries 3 and 2 take channel 0, then entries 1
    // and 0 take their own channels. With more channels than pins, the surplus is ignored.
    for (int32_t i = entries - 1; i >= count; --i)
    {
        hostPointers[i] = host[0];
    }
    for (int32_t i = std::min(count, entries) - 1; i >= 0; --i)
    {
        hostPointers[i] = host[i];
    }
}

void ug_vst_in::CopyFromHost(int32_t bufferOffset, int32_t sampleCount)
{
    for (size_t p = 0; p < pinBuffers.size(); ++p)
    {
        float* to = pinBuffers[p];
        if (to == nullptr)
        {
            continue;
        }
        // The offset applies to the pin buffer alone. The host pointer already stands at the right
        // sample, so adding the offset to it as well would skip input.
        to += bufferOffset;
        const float* from = hostPointers[p];
        if (from == nullptr)
        {
            std::fill(to, to + sampleCount, 0.0f);
            continue;
        }
        // With a stride of 2 the samples come from host positions 0, 2, 4 and so on, and land in
        // consecutive pin samples.
        const int32_t step = stride;
        for (int32_t i = 0; i < sampleCount; ++i)
        {
            to[i] = from[i * step];
        }
        // The next sub-block of this host block continues where this one ended.
        hostPointers[p] = from + static_cast<ptrdiff_t>(sampleCount) * step;
    }
}

const LibraryModuleRecord ug_vst_in::kRegistration = {L"VST Input", StringId::kNameVstInput,
                                                      StringId::kShared, &ug_vst_in::Create,
                                                      kModuleFlagListsOwnPins | kModuleFlagSystem};
