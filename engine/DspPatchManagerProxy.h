#pragma once

#include "engine/IDspPatchManager.h"

// Stands in for a patch manager inside an oversampled sub-patch: parameter and host-control pins are
// served by the patch manager outside the oversampler. Everything else belongs to the outer manager
// alone, so it answers nothing here.
class DspPatchManagerProxy : public IDspPatchManager
{
public:
    // oversampler: the module that owns the inner container; its patch host is the outer manager.
    explicit DspPatchManagerProxy(ug_base* oversampler) : owner(oversampler) {}

    void SendInitialValues() override {}
    void OnVoiceStart(int64_t, int32_t, bool, bool) override {}
    void ResendProgram() override {}
    void OnQueMessage(int32_t, my_input_stream&) override {}
    void OnMidiAutomation(int64_t, int32_t, float) override {}
    void OnAutomationValue(int64_t, int32_t, const void*, int32_t) override {}
    dsp_patch_parameter_base* FindParameter(int32_t) override { return nullptr; }
    dsp_patch_parameter_base* CreateParameterOfType(int32_t) override { return nullptr; }
    dsp_patch_parameter_base* FindModuleParameter(int32_t moduleHandle, int32_t parameterId) override;
    dsp_patch_parameter_base* CreateParameterFromDescription(ParameterDescription* parameter,
                                                             InterfaceObject* pin) override;
    void ConnectParameterPin(int32_t handle, UPlug* plug) override;
    bool ConnectHostControlPin(int32_t hostControlId, UPlug* plug) override;
    void AddPlugToParameter(int32_t handle, UPlug* plug) override;
    void SetProgramField(int32_t) override {}
    int32_t GetProgram() override { return 0; }
    void SetProgram(int64_t, int32_t) override {}
    void SetMidiChannelField(int32_t) override {}
    int32_t MidiChannel() override { return 0; }
    void SetVoiceAllocationMode(int32_t) override {}
    int32_t GetVoiceAllocationMode() override { return 0; }
    void SetAutomationId(dsp_patch_parameter_base*, int32_t) override {}
    ug_base* GetContainer() override { return nullptr; }

private:
    IDspPatchManager* Outer() const;

    ug_base* owner;
};
