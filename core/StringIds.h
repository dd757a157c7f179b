#pragma once

#include <cstdint>

// String-resource ids that module registrations give as their name and group. Only the ids marked with
// a text have an entry in the plug-in's string table; any other id reads as an empty text, so its type
// shows its own name and an empty group. The numbers are part of the catalogue every project is read
// against and never change. A name id used by one type only stays a number in that type's record.
namespace StringId
{
// Shared by the types filed under no group of their own (and the name of "Line").
constexpr int32_t kShared = 32829;

// Group ids.
constexpr int32_t kGroupGuiConversion = 131; // GUI-side converters and the command module
constexpr int32_t kGroupAssorted = 144;      // ADSR, Inverter, the SoundFont modules and some GUI helpers
constexpr int32_t kGroupDiagnostic = 150;
constexpr int32_t kGroupSwitches = 239;
constexpr int32_t kGroupMidi = 292;
constexpr int32_t kGroupConversion = 299;
constexpr int32_t kGroupFilters = 301;
constexpr int32_t kGroupModifiers = 303;
constexpr int32_t kGroupMath = 312;
constexpr int32_t kGroupEffects = 317;
constexpr int32_t kGroupAudioInputOutput = 323;
constexpr int32_t kGroupSpecial = 324;
constexpr int32_t kGroupLogic = 325;
constexpr int32_t kGroupControls = 32828;
constexpr int32_t kGroupWaveform = 32820; // "Waveform"

// Name ids with a text of their own.
constexpr int32_t kNameVstInput = 494;       // "VST Input"
constexpr int32_t kNameVstOutput = 495;      // "VST Output"
constexpr int32_t kNameOscillator = 32819;   // "Oscillator"
constexpr int32_t kNamePhaseDistOsc = 32822; // "Phase Dist Osc"
} // namespace StringId
