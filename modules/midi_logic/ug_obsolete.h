#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <cstdint>
#include <vector>

// Retired module types, still registered so that old projects load with their modules and wires. They
// keep their pin lists but process nothing: opening one tells the user it is disabled, and its outputs
// stay at 0 V.
class ug_obsolete : public ug_base
{
public:
    void OpenModule() override;

    // Pin values land here; nothing reads them.
    int16_t valueA = 0;
    int16_t valueB = 0;
    UPlug* midiOut = nullptr; // never used to send
};

// "Button": a push button with MIDI controller and audio pins.
class ug_obs_UPushButton : public ug_obsolete
{
public:
    enum Pin
    {
        kChannel,
        kMidiIn,
        kMidiOut,
        kMidiControllerId,
        kIgnoreProgramChange,
        kMidiNrpn,
        kSignalOut,
        kInverseOut,
        kLoValue,
        kHiValue,
        kToggle,
        kPinCount,
    };
    static const LibraryModuleRecord kRegistration;
    ug_base* CreateInstance() override { return new ug_obs_UPushButton; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
};

// "Switch_obs": one input, four outputs.
class ug_obs_USwitch_v1 : public ug_obsolete
{
public:
    enum Pin
    {
        kChoice,
        kInput,
        kOutput1,
        kOutput2,
        kOutput3,
        kOutput4,
        kPinCount,
    };
    static const LibraryModuleRecord kRegistration;
    ug_base* CreateInstance() override { return new ug_obs_USwitch_v1; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
};

// "Switch2_obs": four inputs, one output.
class ug_obs_USwitch2_v1 : public ug_obsolete
{
public:
    enum Pin
    {
        kChoice,
        kInput1,
        kInput2,
        kInput3,
        kInput4,
        kOutput,
        kPinCount,
    };
    static const LibraryModuleRecord kRegistration;
    ug_base* CreateInstance() override { return new ug_obs_USwitch2_v1; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
};
