#pragma once

#include "engine/IDspPatchManager.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class ug_container;
class ug_base;

// The audio-thread twin of a container's preset manager: the container's parameters, the current
// program, the MIDI channel and the voice allocation mode. Filled on the GUI thread while the engine
// is stopped, then used only on the audio thread.
class DspPatchManager : public IDspPatchManager
{
public:
    explicit DspPatchManager(ug_base* container);
    ~DspPatchManager() override;
    DspPatchManager(const DspPatchManager&) = delete;
    DspPatchManager& operator=(const DspPatchManager&) = delete;

    void SendInitialValues() override;
    void OnVoiceStart(int64_t time, int32_t key, bool voiceWasIdle, bool retrigger) override;
    void ResendProgram() override;
    void OnQueMessage(int32_t messageId, my_input_stream& stream) override;
    void OnMidiAutomation(int64_t time, int32_t automationId, float normalized) override;
    void OnAutomationValue(int64_t time, int32_t automationId, const void* bytes, int32_t size) override;
    dsp_patch_parameter_base* FindParameter(int32_t handle) override;
    dsp_patch_parameter_base* CreateParameterOfType(int32_t persistenceId) override;
    dsp_patch_parameter_base* FindModuleParameter(int32_t moduleHandle, int32_t parameterId) override;
    dsp_patch_parameter_base* CreateParameterFromDescription(ParameterDescription* parameter,
                                                             InterfaceObject* pin) override;
    void ConnectParameterPin(int32_t handle, UPlug* plug) override;
    bool ConnectHostControlPin(int32_t hostControlId, UPlug* plug) override;
    void AddPlugToParameter(int32_t handle, UPlug* plug) override;
    void SetProgramField(int32_t program) override;
    int32_t GetProgram() override { return currentProgram; }
    int32_t ProgramAt(int64_t time) override;
    void SetProgram(int64_t time, int32_t program) override;
    void SetMidiChannelField(int32_t channel) override { midiChannel = channel; }
    int32_t MidiChannel() override { return midiChannel; }
    void SetVoiceAllocationMode(int32_t mode) override { voiceAllocationMode = mode; }
    int32_t GetVoiceAllocationMode() override { return voiceAllocationMode; }
    void SetAutomationId(dsp_patch_parameter_base* parameter, int32_t automationId) override;
    // The manager whose programs the host sees: a MIDI program change also becomes the plug-in's.
    void SetHostFacing(bool isHostFacing) { hostFacing = isHostFacing; }
    ug_base* GetContainer() override { return container; }

    // A program from the GUI ("setp") or MIDI: the parameters follow it, sending at `time` (-1: the end
    // of the current sub-block).
    void ApplyProgram(int32_t program, int64_t time = -1);
    // Start of a block, audio thread, before the GUI side's messages: stores the values written to the
    // shared homes since the last block, so that a program those messages change to starts from them.
    void TakeHostValues();
    // Then, after the messages: the values taken reach the modules in the order they were written (after
    // what the messages told the modules, as a panel's later choice must), then the host's latest program
    // choice stands.
    void FollowHost(int32_t hostProgram, bool startValues);

    const std::vector<dsp_patch_parameter_base*>& Parameters() const { return parameters; }
    dsp_patch_parameter_base* LearnTarget() const { return learnTarget; }

private:
    ug_container* Container() const;
    // Writes one message with an int32 payload into the DSP-to-GUI queue.
    void SendIntToGui(int32_t handle, int32_t messageId, int32_t value);
    void RemoveFromIndex(dsp_patch_parameter_base* parameter);
    // Notes the program left at `time` (-1: the end of the current sub-block).
    void NoteChange(int32_t from, int64_t time);

    std::vector<dsp_patch_parameter_base*> parameters; // owned
    // Values taken from the shared homes in a block, sent in the order they were written: a module that
    // answers one (a bank's fall-back patch) does so before a later write of the host's or the panel's.
    // Room for every parameter is made when it is added.
    std::vector<std::pair<uint32_t, dsp_patch_parameter_base*>> sharedSends;
    std::vector<dsp_patch_parameter_base*> polyphonicParameters;
    dsp_patch_parameter_base* learnTarget = nullptr;
    std::multimap<int32_t, dsp_patch_parameter_base*> automationIndex;
    ug_base* container = nullptr;
    int32_t currentProgram = 0;
    // The latest program changes, newest last in a ring: what ProgramAt walks back through. More changes
    // than this within one sub-block are not met in practice.
    struct ProgramChange
    {
        int64_t time = -1;
        int32_t from = 0;
    };
    static constexpr size_t kRecentChanges = 8;
    std::array<ProgramChange, kRecentChanges> recentChanges{};
    size_t changeCount = 0;
    int32_t midiChannel = -1;
    int32_t voiceAllocationMode = 768;
    int32_t triggerCounter = 0;
    bool hostFacing = false;
};
