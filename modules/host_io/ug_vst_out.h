#pragma once

#include "catalogue/ModuleRegistration.h"
#include "catalogue/PinTable.h"
#include "core/MidiRingBuffer.h"
#include "engine/ug_base.h"

#include <cstdint>
#include <vector>

class IVstIoOwner;

// "VST Output": writes (or adds) the graph's audio into the host's output buffers and collects the
// graph's MIDI in a ring the plug-in turns into VST events after the block. It also runs the 50 ms
// fade-out that precedes a restart of the engine.
class ug_vst_out : public ug_base
{
public:
    enum Pin
    {
        kMidiIn,
        kAudio,
        kPinCount,
    };

    static constexpr int32_t kMidiRingBytes = 1024;

    ug_vst_out();
    ~ug_vst_out() override;

    static IDspObject* Create(Module_Info* info);
    ug_base* CreateInstance() override;
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void Close() override;
    void HandleEvent(DspEvent* event) override;

    // Before every host block (audio thread). Entries past the host's channel count write channel 0.
    void SetBuffers(float* const* host, int32_t count);
    // Starts the fade once; a fade already running is left alone.
    void StartFadeOut();

    // Process routines.
    void ChooseRoutine(int32_t bufferOffset, int32_t sampleCount);
    void WriteToHost(int32_t bufferOffset, int32_t sampleCount);
    void AddToHost(int32_t bufferOffset, int32_t sampleCount);
    void FadeWriteToHost(int32_t bufferOffset, int32_t sampleCount);
    void FadeAddToHost(int32_t bufferOffset, int32_t sampleCount);

    MidiRingBuffer& MidiRing() { return midiRing; }
    int32_t AudioPinCount() const { return static_cast<int32_t>(hostPointers.size()); }
    float FadeLevel() const { return fadeLevel; }

    static const LibraryModuleRecord kRegistration;

    MidiRingBuffer midiRing;
    std::vector<float*> hostPointers;
    std::vector<const float*> pinBuffers;
    IVstIoOwner* plugin = nullptr;
    float fadeLevel = 0.0f;
    float fadeStep = 0.0f;
    int32_t stride = 1;

private:
    template<bool Adding>
    void Copy(int32_t bufferOffset, int32_t sampleCount);
    template<bool Adding>
    void Fade(int32_t bufferOffset, int32_t sampleCount);
    bool Replacing() const;
};
