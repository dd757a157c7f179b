#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <array>
#include <cstdint>
#include <vector>

// "KeyBoard": the DSP half of the panel keyboard. Key presses and releases reported by the panel
// become note-on and note-off messages on "MIDI Out", on the channel of "Channel".
class ug_midi_keyboard : public ug_base
{
public:
    enum Pin
    {
        kChannel,
        kMidiOut,
        kPinCount,
    };

    // Notification codes of the panel keyboard; the value is the key's note number.
    static constexpr int32_t kKeyDown = 3;
    static constexpr int32_t kKeyUp = 4;
    static constexpr uint8_t kNoteOnVelocity = 90;
    static constexpr uint8_t kNoteOffVelocity = 64;
    // Key events of one moment waiting for the process routine; more are sent at once, still in order.
    static constexpr int32_t kQueueCapacity = 128;

    static const LibraryModuleRecord kRegistration;

    ug_midi_keyboard();

    ug_base* CreateInstance() override { return new ug_midi_keyboard; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OnGuiNotify(int32_t code, int32_t value) override;

    void QueueNoteOn(int32_t key);
    void QueueNoteOff(int32_t key);
    void SendPending(int32_t offset, int32_t count);

    UPlug* midiOut = nullptr;
    int16_t midiChannel = 0;

private:
    void Queue(uint8_t status, int32_t key, uint8_t velocity);
    void SendAllPending();

    // Three-byte messages, first byte lowest, in the order the keys moved.
    std::array<uint32_t, kQueueCapacity> pendingNotes{};
    int32_t pendingCount = 0;
};
