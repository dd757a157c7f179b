#pragma once

#include "engine/VoiceModuleInterfaces.h"
#include "engine/ug_adder2.h"
#include "modules/ModuleFrame.h"

#include <cstdint>
#include <vector>

class Voice;

// "VoiceMonitor": inserted once per voice, fed by every audio output through which the voice's sound
// leaves it. Once the key is released and nothing it watches streams, it deactivates the voice and,
// a block later, has it suspended so the allocator can reuse it.
class ug_voice_monitor : public ug_adder2, public IVoiceMonitor
{
public:
    enum Stage
    {
        kNothingSent,
        kDeactivationSent,
        kSuspensionSent,
    };

    static const LibraryModuleRecord kRegistration;

    ug_voice_monitor() = default;

    ug_base* CreateInstance() override { return new ug_voice_monitor; }
    ug_base* CloneModule(CloneMap& cloneMap) override;
    void ProcessWithEvents(int32_t bufferOffset, int32_t sampleCount) override;
    void HandleEvent(DspEvent* event) override;
    void OpenModule() override;
    bool OutputIsWriteOnly(const UPlug& pin) const override;
    void SetVoice(Voice* watched) override { voice = watched; }
    void MarkPolyphonic() { SetPolyphonic(true); }

    int32_t countdown = 0;
    Voice* voice = nullptr;
    int32_t inputsStreaming = 0;
    int32_t stage = kNothingSent;
    int64_t startSeen = 0; // the voice's start time when the stage last began
    ug_base* setter = nullptr;
};

// "VoiceSplitter": each voice's copy routes its input to the output whose number is its voice.
class ug_voice_splitter : public ug_base
{
public:
    // Further outputs are duplicates of kOutput made by wiring.
    enum Pin
    {
        kInput,
        kOutput,
        kPinCount,
    };

    static const LibraryModuleRecord kRegistration;

    ug_voice_splitter();

    ug_base* CreateInstance() override { return new ug_voice_splitter; }
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void SelectOutput();

    void Copy(int32_t offset, int32_t count);
    void CopyThenCountdown(int32_t offset, int32_t count);

    UPlug* selectedOutput = nullptr;
    float* input = nullptr;
    float* outputSamples = nullptr;
    int32_t voiceIndex = -1;
    int32_t selectedPinIndex = -2;
    int32_t outputCount = 0;
};
