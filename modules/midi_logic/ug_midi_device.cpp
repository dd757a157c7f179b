/*
 * Receives events for MIDI-driven modules and forwards the accepted messages to the virtual
 * OnMidiData. HandleEvent is the entry point: it leaves other event types to ug_base, sends long
 * messages past the filter and asks PassesChannelFilter about the short ones.
 */
#include "modules/midi_logic/ug_midi_device.h"

#include "core/Datatype.h"
#include "engine/DspEvent.h"

#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"Channel", kPinInput, DT_ENUM, L"-1", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
     kPinFlagNonLinear | kPinFlagIgnorePatchChange, L"MIDI Channel"},
    {L"MIDI In", kPinInput, DT_MIDI, L"0", L"", 0, L""},
};
static_assert(std::size(kPins) == ug_midi_device::kPinCount);
} // namespace

ug_base* ug_midi_device::CreateInstance()
{
    return new ug_midi_device;
}

void ug_midi_device::ListInterface(std::vector<InterfaceObject*>& list)
{
    ModuleFrame::PushPins(list, kPins, {ModuleFrame::ValueMember(kChannel, &midiChannel)});
}

void ug_midi_device::OpenModule()
{
    SetProcess(&ug_base::SleepProcess);
    ug_base::OpenModule();
}

bool ug_midi_device::PassesChannelFilter(int32_t size, const unsigned char* bytes) const
{
    if (size > 4)
    {
        return true;
    }
    if (size <= 0 || bytes == nullptr)
    {
        // An empty message has no channel to compare, so it passes only when all channels do.
        // OnMidiData can therefore be called with size 0 and has to cope with it.
        return midiChannel == kAllChannels;
    }
    const unsigned char status = bytes[0];
    // The channel is compared from 0: with midiChannel 2, status 0x92 passes, 0x93 is dropped and
    // 0xF8 passes.
    return midiChannel == kAllChannels || (status & 0x0F) == midiChannel || (status & 0xF0) == 0xF0;
}

void ug_midi_device::HandleEvent(DspEvent* event)
{
    if (event->type != UET_EVENT_MIDI)
    {
        ug_base::HandleEvent(event);
        return;
    }
    const int32_t size = event->PayloadLength();
    const auto* bytes = static_cast<const unsigned char*>(event->Payload());
    if (size > 4)
    {
        if (event->data != nullptr)
        {
            OnMidiData(size, bytes);
        }
        return;
    }
    if (!PassesChannelFilter(size, bytes))
    {
        return;
    }
    OnMidiData(size, bytes);
}

void ug_midi_device::OnMidiData(int32_t /*size*/, const unsigned char* /*bytes*/) {}
