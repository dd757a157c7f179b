#pragma once

#include "platform/vst/VstAbi.h"

#include <cstdint>
#include <string>
#include <vector>

// The host capabilities our hosts answer yes to (MIDI both ways, time info): 1, otherwise 0.
VstIntPtr AnswerHostCanDo(const char* text);

// A minimal VST 2 host for one plug-in instance: loads the shared library, creates the effect through
// its entry point and answers the callbacks a plug-in makes while it runs offline.
class PluginHost
{
public:
    explicit PluginHost(const std::string& path, VstIntPtr versionAnswer = 2400);
    ~PluginHost();

    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    AEffect* Effect() const { return effect_; }
    // Closes the plug-in before the host goes; what it reported (automation, MIDI) stays readable.
    void Close();
    VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f);
    std::string Text(VstInt32 opcode, VstInt32 index = 0, size_t size = 256);

    void SetTransport(double samplePos, double sampleRate);
    // Answer the process level of a real-time host (2) instead of an offline render (4).
    void SetRealtime(bool realtime) { realtime_ = realtime; }

    struct OutgoingMidi
    {
        int64_t samplePos;
        std::vector<uint8_t> bytes;
    };
    const std::vector<OutgoingMidi>& ReceivedMidi() const { return receivedMidi_; }
    const std::vector<std::pair<VstInt32, float>>& Automations() const { return automations_; }
    // audioMasterBeginEdit and audioMasterEndEdit calls: (opcode, parameter index).
    const std::vector<std::pair<VstInt32, VstInt32>>& GestureCalls() const { return gestureCalls_; }
    int64_t BlockStart() const { return static_cast<int64_t>(timeInfo_.samplePos); }

private:
    static VstIntPtr Callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                              float opt);
    VstIntPtr Answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

    void* library_ = nullptr;
    AEffect* effect_ = nullptr;
    VstIntPtr versionAnswer_;
    VstTimeInfo timeInfo_{};
    bool realtime_ = false;
    std::vector<OutgoingMidi> receivedMidi_;
    std::vector<std::pair<VstInt32, float>> automations_;
    std::vector<std::pair<VstInt32, VstInt32>> gestureCalls_;
};
