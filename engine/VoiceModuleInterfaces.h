#pragma once

#include <cstdint>

class Voice;
class ug_base;

// Small contracts between the voice list and module types built elsewhere. A module type that plays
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
};
