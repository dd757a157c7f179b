#pragma once

class CUG;
class IKvAudioMaster;
class ug_base;

// The engine a DSP graph is being built for on this thread. The shell opens a scope around the build;
// every DSP object made from a document module takes that engine as its master.
class DspGraphBuildScope
{
public:
    explicit DspGraphBuildScope(IKvAudioMaster* engine);
    ~DspGraphBuildScope();
    DspGraphBuildScope(const DspGraphBuildScope&) = delete;
    DspGraphBuildScope& operator=(const DspGraphBuildScope&) = delete;

    static IKvAudioMaster* Engine();

private:
    IKvAudioMaster* previous;
};

// Gives a DSP object just made from a document module its master, one pin per document plug that takes
// part in the DSP (so the i-th such plug is DSP pin i), its handle and its link back to the module.
void SetupDspFromDocument(ug_base* dsp, CUG* module);

// Host-control plugs are served by the container; outputs that hold a default keep it to send.
void ConnectHostAndParameterPins(ug_base* dsp, CUG* module);

// After the container's wires are made: every input that no wire reaches takes its plug's default
// text (the type's, for pins the project lacks); host-control and parameter plugs are served elsewhere.
void BindUnfedInputs(ug_base* dsp, CUG* module);
