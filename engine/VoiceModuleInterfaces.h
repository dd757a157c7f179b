#pragma once

#include <cstdint>
#include <string>

class UPlug;
class Voice;
class dsp_patch_parameter_base;
class ug_base;

// Small contracts between the engine and module types built elsewhere. A module type that plays
// one of these roles implements the interface; the voice list finds it with a dynamic cast.

// The "VoiceMonitor" type: told which voice it watches when the voice list creates it.
class IVoiceMonitor
{
public:
    virtual ~IVoiceMonitor() = default;
    virtual void SetVoice(Voice* voice) = 0;
};

// A note source whose voices are made by distribution (the drum trigger): gives each group of its
// outputs a voice number (voice id 1 and up) and pushes it downstream.
class IDrumVoiceAssigner
{
public:
    virtual ~IDrumVoiceAssigner() = default;
    virtual void AssignDrumVoices() = 0;
};

// Modules that take the patch's MIDI channel: the patch automator and its MIDI output.
class IMidiChannelUser
{
public:
    virtual ~IMidiChannelUser() = default;
    virtual void SetMidiChannel(int32_t channel) = 0;
};

// The "MIDI Automator Output" type: sends on behalf of its patch automator.
class IAutomatorOutput
{
public:
    virtual ~IAutomatorOutput() = default;
    virtual void SetAutomator(ug_base* automator) = 0;
    // value: normalised 0 ... 1; key: the voice's key for per-voice ids, else the id's number & 0x7F;
    // lastSent: the parameter's cell holding the last encoded value.
    virtual void SendParameterAsMidi(float value, int32_t key, int32_t automationId,
                                     const std::wstring& sysexTemplate, bool refresh, int32_t* lastSent) = 0;
    virtual void SendProgramChange(int32_t program) = 0;
};

// The "KV Patch Automator" type: asked for the host's time information once a parameter follows it.
class IPatchAutomator
{
public:
    virtual ~IPatchAutomator() = default;
    virtual void RegisterForHostTime() = 0;
};

// The "KV Patch Parameter Setter" type: a module input bound to a patch parameter or to a host control is
// fed by one of its outputs, which it hands to whoever produces the value (the patch manager's parameter of
// that handle; the voice list, patch manager or parent container for a host control). Answers the output.
class IParameterSetter
{
public:
    virtual ~IParameterSetter() = default;
    virtual UPlug* AddParameterOutput(int32_t parameterHandle, UPlug* input) = 0;
    virtual UPlug* AddHostControlOutput(int32_t hostControlId, UPlug* input) = 0;
};

// The "KV Patch Parameter Watcher" type: a module input that writes a parameter is watched by it.
class IParameterWatcher
{
public:
    virtual ~IParameterWatcher() = default;
    virtual void AddWatchedPin(dsp_patch_parameter_base* parameter, UPlug* source) = 0;
};
