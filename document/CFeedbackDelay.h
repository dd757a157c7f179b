#pragma once

#include "document/CUG.h"

class Module_Info;
class ug_base;
class ug_container;
class IKvAudioMaster;
class ug_feedback_delay;
class ug_feedback_delay_out;
class ug_feedback_delay_midi;
class ug_feedback_delay_midi_out;

// The document side of a module made of two DSP halves: the input half is the module's DSP object; the
// output half joins the same container beside it, and wires drawn from the module's outputs start at the
// output half. The record is exactly a CUG's.
template<class Input, class Output>
class CFeedbackDelayHalves : public CUG
{
public:
    CFeedbackDelayHalves() = default;
    explicit CFeedbackDelayHalves(Module_Info* moduleType) : CUG(moduleType) {}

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

// "Feedback Delay".
class CFeedbackDelay : public CFeedbackDelayHalves<ug_feedback_delay, ug_feedback_delay_out>
{
    DECLARE_SERIAL(CFeedbackDelay, CUG, 1)

public:
    CFeedbackDelay() = default;
    explicit CFeedbackDelay(Module_Info* moduleType) : CFeedbackDelayHalves(moduleType) {}
};

// "Feedback Delay - MIDI": the same for MIDI.
class CFeedbackDelayMidi : public CFeedbackDelayHalves<ug_feedback_delay_midi, ug_feedback_delay_midi_out>
{
    DECLARE_SERIAL(CFeedbackDelayMidi, CUG, 1)

public:
    CFeedbackDelayMidi() = default;
    explicit CFeedbackDelayMidi(Module_Info* moduleType) : CFeedbackDelayHalves(moduleType) {}
};

// Document factories of the two types: a module made at run time must be the class that builds both
// halves, or its loop would never close.
CUG* CreateFeedbackDelayDocObject(Module_Info* moduleType);
CUG* CreateFeedbackDelayMidiDocObject(Module_Info* moduleType);
