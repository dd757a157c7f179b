#pragma once

#include "engine/ValueRamp.h"
#include "modules/midi_logic/ug_notesource.h"

#include <cstdint>
#include <vector>

// "Midi to CV": the keyboard end of a voice. Pitch (1 V per octave, with glide and smoothed bend),
// gate, velocity and aftertouch of the voice it lives in.
class ug_midi_to_cv : public ug_notesource
{
public:
    enum Pin
    {
        kBendRange = ug_notesource::kPinCount,
        kGate,
        kPitch,
        kVelocity,
        kAftertouch,
        kMonoMode,
        kRetrigger,
        kPortamentoTime,
        kMonoNotePriority,
        kPolyphony,
        kPolyphonyReserve,
        kPolyphonyMode,
        kVoiceActive,
        kPortamentoRate,
        kAutoGlide,
        kPinCount,
    };

    static constexpr int32_t kGateDelay = 3;

    static const LibraryModuleRecord kRegistration;

    ug_midi_to_cv();

    ug_base* CreateInstance() override { return new ug_midi_to_cv; }
    void HandleEvent(DspEvent* event) override;
    void Resume() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    // The pitch routine and the ramps only write their outputs.
    bool OutputIsWriteOnly(const UPlug& pin) const override;
    void SubProcess(int32_t offset, int32_t count) override;
    void NoteOff(int16_t key, int16_t value) override;
    void NoteOn(int16_t key, int16_t velocity, int32_t pitch) override;
    void OnMidiData(int32_t length, const unsigned char* bytes) override;
    void Aftertouch(float value) override;
    void Pitch(float value) override;
    void PitchBend(float value) override;

    void GateOnCallback();
    void GateOffCallback();
    // Seconds of a glide for a Portamento Time signal; 0 V and anything below 10 us count as none.
    static double GlideSeconds(float portamentoTime);

    int16_t bendRangeSemitones = 2;
    ValueRamp gateRamp;
    ValueRamp velocityRamp;
    ValueRamp aftertouchRamp;
    float* pitchBuffer = nullptr;
    float targetPitch = 0.5f;
    float glideIncrement = 0.0f;
    float currentPitch = 0.5f;
    float currentBend = 0.0f;
    float targetBend = 0.0f;
    float bendIncrement = 0.0f;
    int64_t gateOnTime = -1;
    bool stepNextVelocity = true;
    float voiceActive = 0.0f;
    int16_t autoGlide = 0;
    int16_t portamentoRate = 0;

private:
    bool RampBusy(const ValueRamp& ramp) const { return !ramp.holding || ramp.holdCount > 0; }
};
