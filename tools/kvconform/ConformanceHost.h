#pragma once

#include "platform/vst/VstAbi.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// The plug-in's shared library, opened once and shared by every instance the checks create.
class PluginLibrary
{
public:
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    using Entry = AEffect* (*)(audioMasterCallback);
    Entry EntryPoint() const { return entry_; }

private:
    void* handle_ = nullptr;
    Entry entry_ = nullptr;
};

// One plug-in instance with the host side a real host gives it: a clock, time info and the callbacks
// a plug-in makes while it runs. The callbacks allocate nothing, so they may run on the audio thread.
class PluginInstance
{
public:
    explicit PluginInstance(const PluginLibrary& library);
    ~PluginInstance();
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    AEffect* Effect() const { return effect_; }
    VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f);

    // Open, rate and block size, then resume.
    void Start(double sampleRate, int32_t maxBlock);
    void Suspend();
    void Resume();

    // One host block: the events are handed over first, then the audio is processed.
    void Process(float** inputs, float** outputs, int32_t frames, VstEvents* events);

    uint64_t AutomationCalls() const { return automationCalls_; }

    // Gestures out of balance in every instance so far (audioMasterBeginEdit / audioMasterEndEdit of a
    // parameter): an end with no begin, a begin inside an open one, a begin still open after effClose.
    struct GestureFaults
    {
        uint64_t endWithoutBegin = 0;
        uint64_t beginTwice = 0;
        uint64_t neverEnded = 0;
        uint64_t Total() const { return endWithoutBegin + beginTwice + neverEnded; }
    };
    static GestureFaults GestureFaultsSoFar();
    uint64_t EventsReceived() const { return eventsReceived_; }
    bool EventRecordsWellFormed() const { return eventRecordsWellFormed_; }

private:
    static VstIntPtr Callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                              float opt);
    VstIntPtr Answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

    AEffect* effect_ = nullptr;
    VstTimeInfo timeInfo_{};
    int32_t maxBlock_ = 0;
    bool started_ = false;
    uint64_t automationCalls_ = 0;
    uint64_t eventsReceived_ = 0;
    bool eventRecordsWellFormed_ = true;
    // Open gestures of the first parameters (more are not followed); the host may hear them on any thread.
    static constexpr size_t kFollowedParameters = 1024;
    std::array<std::atomic<uint8_t>, kFollowedParameters> openGestures_{};
};
