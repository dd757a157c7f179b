#pragma once

class CUG;
class IKvAudioMaster;
class ug_base;

// Gives a DSP object just made from a document module its engine (when one is given), one pin per
// document plug that takes part in the DSP (so the i-th such plug is DSP pin i), its handle and its link
// back to the module.
void SetupDspFromDocument(ug_base* dsp, CUG* module, IKvAudioMaster* engine);

// Host-control plugs are served by the container; outputs that hold a default keep it to send.
void ConnectHostAndParameterPins(ug_base* dsp, CUG* module);

// After the container's wires are made: every input that no wire reaches takes its plug's default
// text (the type's, for pins the project lacks); host-control and parameter plugs are served elsewhere.
void BindUnfedInputs(ug_base* dsp, CUG* module);
