#pragma once

#include "engine/DspEvent.h"
#include "engine/ValueRamp.h"
#include "engine/VoiceModuleInterfaces.h"
#include "modules/midi_logic/ug_notesource.h"

#include <cstdint>
#include <vector>

// "Drum Trigger": the notes of a MIDI drum part become fifteen trigger and velocity pairs, one per
// drum sound. It is not cloned: at voice set-up each connected pair becomes a voice of its own, so
// only the sub-patch of the struck drum wakes. The hi-hat has a third output, a decay value chosen by
// which of its three notes was struck.
class ug_drum_trigger : public ug_notesource, public IDrumVoiceAssigner
{
public:
    enum Pin
    {
        kOpenHhDecay = ug_notesource::kPinCount,
        kPedalHhDecay,
        kCloseHhDecay,
        kKickTrig,
        kKickVel,
        kSnareTrig,
        kSnareVel,
        kHiHatTrig,
        kHiHatVel,
        kHiHatDecay,
        kCowBellTrig,
        kCowBellVel,
        kTom1Trig,
        kTom1Vel,
        kTom2Trig,
        kTom2Vel,
        kTom3Trig,
        kTom3Vel,
        kClapTrig,
        kClapVel,
        kCrashTrig,
        kCrashVel,
        kTambTrig,
        kTambVel,
        kRideTrig,
        kRideVel,
        kUser1Trig,
        kUser1Vel,
        kUser2Trig,
        kUser2Vel,
        kUser1Note,
        kUser2Note,
        kUser3Note,
        kUser4Note,
        kUser3Trig,
        kUser3Vel,
        kUser4Trig,
        kUser4Vel,
        kPinCount,
    };

    static constexpr int32_t kSlotCount = 15;
    static constexpr int32_t kTableSize = 58; // drum table indices 0 ... 57
    static constexpr int32_t kTriggerDelay = 3;
    // Own event, queued to itself: param1 slot, param2 the new trigger value (0 or 1).
    static constexpr int32_t UET_DRUM_TRIGGER = UET_MODULE_PRIVATE_14;

    struct DrumSlot
    {
        int32_t note = -1;
        int32_t voice = -1; // -1 while the slot's outputs lead nowhere
        UPlug* triggerPin = nullptr;
        float* triggerBuffer = nullptr;
        ValueRamp velocityRamp;
        float triggerValue = 0.0f;
        int64_t triggerTime = 0;
    };

    static const LibraryModuleRecord kRegistration;

    ug_drum_trigger();

    ug_base* CreateInstance() override { return new ug_drum_trigger; }
    void HandleEvent(DspEvent* event) override;
    void Resume() override;
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void SubProcess(int32_t offset, int32_t count) override;
    void NoteOff(int16_t key, int16_t value) override;
    void NoteOn(int16_t key, int16_t velocity, int32_t pitch) override;
    void OnMidiData(int32_t length, const unsigned char* bytes) override;

    // The drum table index (0 to 57) a note strikes, -1 for none.
    int32_t MapNote(int32_t note) const;
    // Numbers the connected output groups 1, 2, ... in slot order and gives each the modules it feeds.
    void AssignDrumVoices() override;

    // Trigger pin of each slot (its velocity pin follows it).
    static const int32_t kSlotTriggerPin[kSlotCount];
    // Drum table index of each slot.
    static const int32_t kSlotNote[kSlotCount];

    int32_t pulseLength = 0;
    int16_t userNote[4] = {62, 64, 70, 37};
    float hiHatDecay = 0.0f;
    int32_t hiHatDecayHold = 0;
    float* hiHatDecayBuffer = nullptr;
    DrumSlot drumSlots[kSlotCount];
    int32_t slotByNote[kTableSize];

private:
    bool SlotBusy(const DrumSlot& slot) const
    {
        return !slot.velocityRamp.holding || slot.velocityRamp.holdCount > 0;
    }
    int32_t SlotOfKey(int32_t key) const { return key >= 0 && key < kTableSize ? slotByNote[key] : -1; }
};
