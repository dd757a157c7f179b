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

// Once the module's wires are known: host-control plugs are served by the container, and every input
// that nothing enabled drives takes its default text.
void ConnectHostAndParameterPins(ug_base* dsp, CUG* module);
