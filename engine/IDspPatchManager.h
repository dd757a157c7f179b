#pragma once

#include <cstdint>

class InterfaceObject;
struct ParameterDescription;
class UPlug;
class dsp_patch_parameter_base;
class my_input_stream;
class ug_base;

// The audio-side twin of a container's preset manager: its parameters, program, MIDI channel and voice
// allocation mode. A container owns one when its document container has a preset manager.
class IDspPatchManager
{
public:
    virtual ~IDspPatchManager() = default;

    // When the engine opens the container: every non-polyphonic parameter sends its value at time 0.
    virtual void SendInitialValues() = 0;
    // A note started on the voice that plays the key.
    virtual void OnVoiceStart(int64_t time, int32_t key, bool voiceWasIdle, bool retrigger) = 0;
    virtual void ResendProgram() = 0;
    // "setp" and "setc" from the GUI; other ids are ignored (their payload is left for the caller).
    virtual void OnQueMessage(int32_t messageId, my_input_stream& stream) = 0;
    virtual void OnMidiAutomation(int64_t time, int32_t automationId, float normalized) = 0;
    virtual void OnAutomationValue(int64_t time, int32_t automationId, const void* bytes, int32_t size) = 0;
    virtual dsp_patch_parameter_base* FindParameter(int32_t handle) = 0;
    virtual dsp_patch_parameter_base* CreateParameterOfType(int32_t persistenceId) = 0;
    // The parameter a document module made for one of its parameter ids; null when it made none.
    virtual dsp_patch_parameter_base* FindModuleParameter(int32_t /*moduleHandle*/, int32_t /*parameterId*/)
    {
        return nullptr;
    }
    virtual dsp_patch_parameter_base* CreateParameterFromDescription(ParameterDescription* parameter,
                                                                     InterfaceObject* pin) = 0;
    virtual void ConnectParameterPin(int32_t handle, UPlug* plug) = 0;
    // False when no parameter is bound to that host control.
    virtual bool ConnectHostControlPin(int32_t hostControlId, UPlug* plug) = 0;
    virtual void AddPlugToParameter(int32_t handle, UPlug* plug) = 0;
    virtual void SetProgramField(int32_t program) = 0;
    virtual int32_t GetProgram() = 0;
    // The program in force at a sample time of the block running: a MIDI program change is handled by a
    // module that runs ahead of the others through its sub-block, and must not reach back to a note of an
    // earlier sample.
    virtual int32_t ProgramAt(int64_t /*time*/) { return GetProgram(); }
    // A MIDI program change at its time: the parameters send the new program's values then, so that a
    // controller later in the block lands after them.
    virtual void SetProgram(int64_t time, int32_t program) = 0;
    virtual void SetMidiChannelField(int32_t channel) = 0;
    virtual int32_t MidiChannel() = 0;
    virtual void SetVoiceAllocationMode(int32_t mode) = 0;
    virtual int32_t GetVoiceAllocationMode() = 0;
    virtual void SetAutomationId(dsp_patch_parameter_base* parameter, int32_t automationId) = 0;
    virtual ug_base* GetContainer() = 0;
};
