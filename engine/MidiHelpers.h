#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Replaces bits 0-6 of a 14-bit number by a 7-bit value, keeping bits 7-13 (RPN/NRPN parameter numbers).
void MidiSetLsb7(int16_t& number, int value);
// Replaces bits 7 and up by a 7-bit value, keeping bits 0-6.
void MidiSetMsb7(int16_t& number, int value);
// The same pair for 14-bit controller values (controller n and its LSB controller n + 32).
void MidiSetControllerLsb(int16_t& number, int value);
void MidiSetControllerMsb(int16_t& number, int value);

// Scales a 14-bit value so that 127 * 128 = 16256 maps to 1.0 (16383 lands a little above 1.0).
float MidiValueToNormalized(int16_t value);

// Automation types 19 to 25 and 27 are per-voice controls.
bool IsPerVoiceAutomationType(int automationType);

// The 128 MIDI controller names, index = controller number ("64 - Hold Pedal"). Made once on first use,
// safely from any thread, and kept until unload.
const std::vector<std::wstring>& MidiControllerNames();
// The list text of controller-choice pins: "<none>=-1", then every controller by its name.
const wchar_t* MidiControllerListText();
// Makes sure the table exists; callers that read the table through other paths call it first.
void InitMidiControllerNames();
