#pragma once

#include "document/CUG.h"

class Module_Info;
class ug_base;
class ug_container;
class IKvAudioMaster;

// "Feedback Delay": one module in the document, two in the engine. The input half is the module's DSP
// object; the output half joins the same container beside it, and wires drawn from the module's outputs
// start at the output half. The record is exactly a CUG's.
class CFeedbackDelay : public CUG
{
    DECLARE_SERIAL(CFeedbackDelay, CUG, 1)

public:
    CFeedbackDelay() = default;
    explicit CFeedbackDelay(Module_Info* moduleType) : CUG(moduleType) {}

    // The input half, and the output half paired with it (none without an input half).
    ug_base* CreateDspObject(IKvAudioMaster* engine) override;
    void AddToDspGraph(ug_container* dspContainer, ug_container* patchHostContainer,
                       IKvAudioMaster* engine) override;
    void ForgetDspObject() override;

    ug_base* GetOutputHalf() const { return m_outputHalf; }

private:
    // Owned by the container it joins.
    ug_base* m_outputHalf = nullptr;
};

// "Feedback Delay - MIDI": the same for MIDI.
class CFeedbackDelayMidi : public CUG
{
    DECLARE_SERIAL(CFeedbackDelayMidi, CUG, 1)

public:
    CFeedbackDelayMidi() = default;
    explicit CFeedbackDelayMidi(Module_Info* moduleType) : CUG(moduleType) {}

    ug_base* CreateDspObject(IKvAudioMaster* engine) override;
    void AddToDspGraph(ug_container* dspContainer, ug_container* patchHostContainer,
                       IKvAudioMaster* engine) override;
    void ForgetDspObject() override;

    ug_base* GetOutputHalf() const { return m_outputHalf; }

private:
    ug_base* m_outputHalf = nullptr;
};

// Document factories of the two types: a module made at run time must be the class that builds both
// halves, or its loop would never close.
CUG* CreateFeedbackDelayDocObject(Module_Info* moduleType);
CUG* CreateFeedbackDelayMidiDocObject(Module_Info* moduleType);
