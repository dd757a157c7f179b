/*
 * Turns key movements reported by the panel into MIDI notes. OnGuiNotify sorts them into presses
 * and releases, and Queue packs each into one word of pendingNotes and wakes the module. The
 * process routine SendPending then empties the list in order and lets the module suspend again.
 */
#include "modules/midi_logic/ug_midi_keyboard.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/UPlug.h"

#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"Channel", kPinInput, DT_ENUM, L"0", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
     kPinFlagNonLinear | kPinFlagIgnorePatchChange, L"MIDI Channel"},
    {L"MIDI Out", kPinOutput, DT_MIDI, L"", L"", 0, L""},
};
static_assert(std::size(kPins) == ug_midi_keyboard::kPinCount);
} // namespace

const LibraryModuleRecord ug_midi_keyboard::kRegistration = {
    L"KeyBoard", 464, StringId::kGroupControls, &ModuleFrame::Factory<ug_midi_keyboard>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView | kModuleFlagPanelView};

ug_midi_keyboard::ug_midi_keyboard()
{
    SetProcess(&ug_midi_keyboard::SendPending);
}

void ug_midi_keyboard::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins, {ValueMember(kChannel, &midiChannel), ValueMember(kMidiOut, &midiOut)});
}

void ug_midi_keyboard::OnGuiNotify(int32_t code, int32_t value)
{
    switch (code)
    {
        case kKeyDown:
            QueueNoteOn(value);
            break;
        case kKeyUp:
            if (value >= 0)
            {
                QueueNoteOff(value);
            }
            break;
        default:
            ug_base::OnGuiNotify(code, value);
            break;
    }
}

void ug_midi_keyboard::QueueNoteOn(int32_t key)
{
    Queue(0x90, key, kNoteOnVelocity);
}

void ug_midi_keyboard::QueueNoteOff(int32_t key)
{
    Queue(0x80, key, kNoteOffVelocity);
}

// The channel is taken when the key moves, not when the message leaves.
void ug_midi_keyboard::Queue(uint8_t status, int32_t key, uint8_t velocity)
{
    // A suspended module would not run SendPending, and the note would stay in the list.
    Wake();
    SetProcess(&ug_midi_keyboard::SendPending);
    if (pendingCount == kQueueCapacity)
    {
        // Emptying the full list first makes room without losing a key or letting the new one
        // overtake older ones.
        SendAllPending();
    }
    // A message needs one definite channel, so the "All" setting (-1) sends on the first, 0.
    const uint32_t channel = midiChannel >= 0 ? static_cast<uint32_t>(midiChannel & 0x0F) : 0u;
    // Key 60 pressed on channel 0 packs 0x90, 0x3C and 0x5A into 0x5A3C90; SendAllPending takes
    // them out again from the low byte up.
    pendingNotes[pendingCount++] = (status + channel) | (static_cast<uint32_t>(key & 0x7F) << 8) |
                                   (static_cast<uint32_t>(velocity) << 16);
}

void ug_midi_keyboard::SendAllPending()
{
    for (int32_t k = 0; k < pendingCount; ++k)
    {
        const uint32_t word = pendingNotes[k];
        const uint8_t bytes[3] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                                  static_cast<uint8_t>(word >> 16)};
        SendMidiFromPlug(&midiOut, clock, bytes, 3);
    }
    pendingCount = 0;
}

void ug_midi_keyboard::SendPending(int32_t /*offset*/, int32_t /*count*/)
{
    // Sending comes before the request to suspend, so no note is left waiting in a sleeping
    // module.
    SendAllPending();
    SuspendIfNoEvents();
}
