#pragma once

// Doubles shared by the preset tests: an audio-side patch manager that records what reaches it.

#include "engine/IDspPatchManager.h"

#include <cstdint>
#include <cstring>
#include <vector>

class RecordingDspPatchManager : public IDspPatchManager
{
public:
    struct Call
    {
        int64_t time;
        int32_t id;
        float value;
    };

    void SendInitialValues() override {}
    void OnVoiceStart(int64_t, int32_t, bool, bool) override {}
    void ResendProgram() override { ++resends; }
    void OnQueMessage(int32_t, my_input_stream&) override {}
    void OnMidiAutomation(int64_t time, int32_t id, float value) override { calls.push_back({time, id, value}); }
    void OnAutomationValue(int64_t time, int32_t id, const void* bytes, int32_t size) override
    {
        float value = 0;
        if (size == 4)
            std::memcpy(&value, bytes, 4);
        values.push_back({time, id, value});
    }
    dsp_patch_parameter_base* FindParameter(int32_t) override { return nullptr; }
    dsp_patch_parameter_base* CreateParameterOfType(int32_t) override { return nullptr; }
    dsp_patch_parameter_base* CreateParameterFromDescription(ParameterDescription*, InterfaceObject*) override
    {
        return nullptr;
    }
    void ConnectParameterPin(int32_t, UPlug*) override {}
    bool ConnectHostControlPin(int32_t, UPlug*) override { return false; }
    void AddPlugToParameter(int32_t, UPlug*) override {}
    void SetProgramField(int32_t) override {}
    int32_t GetProgram() override { return 0; }
    void SetProgram(int32_t program) override { programs.push_back(program); }
    void SetMidiChannelField(int32_t) override {}
    int32_t MidiChannel() override { return -1; }
    void SetVoiceAllocationMode(int32_t) override {}
    int32_t GetVoiceAllocationMode() override { return 768; }
    void SetAutomationId(dsp_patch_parameter_base*, int32_t) override {}
    ug_base* GetContainer() override { return nullptr; }

    std::vector<Call> calls;
    std::vector<Call> values;
    std::vector<int32_t> programs;
    int resends = 0;
};
