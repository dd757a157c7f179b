#pragma once

#include "modules/midi_logic/ug_midi_device.h"

#include <cstdint>
#include <vector>

class UPlug;
class ug_feedback_delay_out;
class ug_feedback_delay_midi_out;

// "Feedback Delay" and "Feedback Delay - MIDI" make a loop legal: one document module, two DSP modules
// that are not wired to each other. The input half ends the loop and hands what it receives straight to
// its partner, the output half, which starts the loop. The sort sees no cycle, and since the output
// half's consumers run before the input half, they read what the input half wrote one internal block
// earlier.

// Input half, audio: copies "Audio In" into the partner's "Audio Out" buffer and tells the partner of
// each change of the input's streaming state, one block later.
class ug_feedback_delay : public ug_midi_device
{
public:
    enum Pin
    {
        kAudioIn,
        kAudioOut,
        kDelayTimeOut,
        kPinCount,
    };

    static const LibraryModuleRecord kRegistration;

    ug_base* CreateInstance() override { return new ug_feedback_delay; }
    // Links the clone to the partner's clone when that exists already.
    ug_base* CloneModule(CloneMap& cloneMap) override;
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;
    // The two halves are one module to the voice set-up.
    void PropagateFlagsDown() override;
    void PropagateVoiceIdDown(int32_t voice) override;

    // Makes the halves partners and this half's outputs proxies of the partner's, so that wires drawn
    // from them start at the partner. The pins must exist.
    static void Pair(ug_feedback_delay& input, ug_feedback_delay_out& output);

    void ProcessStreamingCopy(int32_t bufferOffset, int32_t sampleCount);
    void ProcessStaticCopy(int32_t bufferOffset, int32_t sampleCount);

    ug_feedback_delay_out* partner = nullptr;
    float* audioIn = nullptr;
    float* audioOut = nullptr;     // unused: wires from "Audio Out" start at the partner
    float* delayTimeOut = nullptr; // likewise
    // No value a real signal takes, so the first static input always reaches the partner.
    float lastStaticValue = -123456.0f;
    int32_t lastInputState = 0;

private:
    void CopyToPartner(int32_t bufferOffset, int32_t sampleCount);
};

// Output half, audio: "Audio Out" is written by the partner; this half reports the delay on
// "Delay Time Out" and passes on the input's streaming state.
class ug_feedback_delay_out : public ug_base
{
public:
    enum Pin
    {
        kPlaceholder, // keeps pin indices equal to the document module's
        kAudioOut,
        kDelayTimeOut,
        kPinCount,
    };

    ug_base* CreateInstance() override { return new ug_feedback_delay_out; }
    ug_base* CloneModule(CloneMap& cloneMap) override;
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void HandleEvent(DspEvent* event) override;
    void PropagateFlagsUp() override;
    void PropagateVoiceIdUp(int32_t voice) override;

    void ProcessDelayTime(int32_t bufferOffset, int32_t sampleCount);

    float* audioOut = nullptr;
    float* delayTimeOut = nullptr;
    ug_feedback_delay* partner = nullptr;
    int32_t spare = 0;
};

// Input half, MIDI: every message goes to the partner, due one internal block later.
class ug_feedback_delay_midi : public ug_midi_device
{
public:
    enum Pin
    {
        kMidiIn,
        kMidiOut,
        kPinCount,
    };

    static const LibraryModuleRecord kRegistration;

    ug_base* CreateInstance() override { return new ug_feedback_delay_midi; }
    ug_base* CloneModule(CloneMap& cloneMap) override;
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    // MIDI events go to the partner; the MIDI base's channel filter is bypassed.
    void HandleEvent(DspEvent* event) override;
    void PropagateFlagsDown() override;
    void PropagateVoiceIdDown(int32_t voice) override;

    static void Pair(ug_feedback_delay_midi& input, ug_feedback_delay_midi_out& output);

    ug_feedback_delay_midi_out* partner = nullptr;
};

// Output half, MIDI: sends what the partner queued, at its due time.
class ug_feedback_delay_midi_out : public ug_base
{
public:
    enum Pin
    {
        kPlaceholder,
        kMidiOut,
        kPinCount,
    };

    ug_base* CreateInstance() override { return new ug_feedback_delay_midi_out; }
    ug_base* CloneModule(CloneMap& cloneMap) override;
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void HandleEvent(DspEvent* event) override;
    void PropagateFlagsUp() override;
    void PropagateVoiceIdUp(int32_t voice) override;

    ug_feedback_delay_midi* partner = nullptr;
    UPlug* midiOut = nullptr;
    int32_t spare = 0;
};
