#pragma once

class UPlug;
class VoiceCloneMap;
class ug_base;

// Wires an output to an input. A second wire into an audio input goes through a summing module (the
// newer wire on its first input); MIDI inputs take any number of wires. An input that can be neither
// summed nor shared keeps the newer wire only.
void ConnectPins(UPlug* from, UPlug* to);

// Where a polyphonic module's outputs meet monophonic inputs: a voice mute (when the catalogue has the
// type) and a summing module that is the voice boundary.
void InsertVoiceMutes(ug_base* module);

// On a clone: remakes the prototype's wires for the clone. Outputs go to the destinations' clones (or
// the destination itself when it is monophonic); inputs from monophonic sources feed the clone too.
void RewireClone(ug_base* clone, ug_base* prototype, VoiceCloneMap& cloneMap);
// Only the wires leaving the prototype.
void RewireCloneOutputs(ug_base* clone, ug_base* prototype, VoiceCloneMap& cloneMap);
