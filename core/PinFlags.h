#pragma once

#include <cstdint>

// The words that describe a pin and a module type. The values reach saved projects and module
// descriptions, so they never change.

// Direction of a pin description.
enum PinDirection : int32_t
{
    kPinInput = 0,
    kPinOutput = 1,
};

// Bits of a pin description's flag word. Bits not listed are unused.
constexpr int32_t kPinFlagNonLinear = 0x1; // added to every audio input that lacks kPinFlagLinearInput
constexpr int32_t kPinFlagIgnorePatchChange = 0x2;
constexpr int32_t kPinFlagAutoRename = 0x4;    // renamed from what it is wired to
constexpr int32_t kPinFlagAutoDuplicate = 0x8; // a spare copy appears when wired
constexpr int32_t kPinFlagIsFilename = 0x10;   // the list text holds a file extension
// Holds a value of its own whatever its direction; the graph build fills such an output from its default.
constexpr int32_t kPinFlagValueFromDefault = 0x20;
// Not made from a module's own pin list on the audio side.
constexpr int32_t kPinFlagValueFieldPin = 0x40;
constexpr int32_t kPinFlagSummingInput = 0x80; // the audio-side pin accepts several sources
constexpr int32_t kPinFlagPrivate = 0x100;
constexpr int32_t kPinFlagLinearInput = 0x200; // may take the sum of several voices
constexpr int32_t kPinFlagGuiPin = 0x400;
constexpr int32_t kPinFlagAutoEnumList = 0x800; // a GUI enum pin whose list comes from its connection
// Hidden unless wired while the owning container hides its controls.
constexpr int32_t kPinFlagHiddenByContainer = 0x1000;
constexpr int32_t kPinFlagNoAutomation = 0x2000;
constexpr int32_t kPinFlag4000 = 0x4000;
// A GUI pin that also exists on the audio side with the opposite direction; counts as a parameter pin.
constexpr int32_t kPinFlagReversedDirection = 0x8000;
constexpr int32_t kPinFlagParameterPin = 0x10000;
constexpr int32_t kPinFlagPrivateParameter = 0x20000; // carried into the parameter made from the pin
constexpr int32_t kPinFlagIsMinimised = 0x40000;
constexpr int32_t kPinFlagIoPlug = 0x80000;         // made as a container input/output plug
constexpr int32_t kPinFlagValueOnOutput = 0x100000; // value and list belong to the output side
constexpr int32_t kPinFlagHostControlPin = 0x200000;
constexpr int32_t kPinFlagIsPolyphonic = 0x400000;
constexpr int32_t kPinFlagIsPolyphonicGate = 0x800000;
constexpr int32_t kPinFlagAutoConfigureParameter = 0x2000000;
constexpr int32_t kPinFlag4000000 = 0x4000000;
constexpr int32_t kPinFlag8000000 = 0x8000000;

// What a parameter made from a pin keeps of the pin's flags: ignore-program-change, private parameter,
// host control, polyphonic and polyphonic gate.
constexpr int32_t kPinFlagsKeptByParameter = kPinFlagIgnorePatchChange | kPinFlagPrivateParameter |
                                             kPinFlagHostControlPin | kPinFlagIsPolyphonic |
                                             kPinFlagIsPolyphonicGate;
// A parameter record's own bit: the value is stored with each program.
constexpr int32_t kParameterFlagPersistent = 0x1000000;

// Bits of a module type's flag word.
constexpr uint32_t kModuleFlag1 = 0x1;     // carried by records; nothing tests it
constexpr uint32_t kModuleFlag2 = 0x2;     // carried by records; nothing tests it
constexpr uint32_t kModuleFlagIoMod = 0x4; // the I/O module of a container
// Set on the engine-inserted, host and sound-card I/O and retired modules; nothing tests it.
constexpr uint32_t kModuleFlagSystem = 0x8;
// Its voice container answers its modules' voice host controls itself.
constexpr uint32_t kModuleFlagVoiceSource = 0x20;
constexpr uint32_t kModuleFlagNeverExpand = 0x40; // its container is never expanded inline
constexpr uint32_t kModuleFlagPanelView = 0x80;
constexpr uint32_t kModuleFlagStructureView = 0x100;
// Registered in code: the DSP object lists its own pins, bound to its own members.
constexpr uint32_t kModuleFlagListsOwnPins = 0x1000;
constexpr uint32_t kModuleFlagNoPanelObject = 0x2000;
constexpr uint32_t kModuleFlagShowOnPanel = 0x4000; // presence on the panel follows "Show On Panel"
