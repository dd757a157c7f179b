#include "document/CFeedbackDelay.h"

#include "document/DspGraphBuild.h"
#include "engine/ug_container.h"
#include "modules/midi_logic/ug_feedback_delay.h"

namespace
{
// Both variants: the CUG base made the input half; the output half is made beside it and partnered.
template<class Input, class Output>
ug_base* MakeHalves(CUG& module, ug_base* made, ug_base*& outputHalf)
{
    outputHalf = nullptr;
    auto* input = dynamic_cast<Input*>(made);
    if (input == nullptr)
    {
        return made;
    }
    auto* output = new Output;
    output->SetModuleInfo(module.GetModuleType());
    output->SetDocumentModule(&module);
    Input::Pair(*input, *output);
    outputHalf = output;
    return made;
}

// Once the base has set up and added the input half: the output half takes its pins from the same
// document plugs (so pin indices agree), joins the same container and patch host, and the input half's
// outputs become proxies of its pins, before any wire is made.
template<class Input, class Output>
void AddOutputHalf(CUG& module, ug_base* outputHalf, ug_container* dspContainer,
                   ug_container* patchHostContainer, IKvAudioMaster* engine)
{
    auto* input = dynamic_cast<Input*>(module.GetDspObject());
    auto* output = dynamic_cast<Output*>(outputHalf);
    if (input == nullptr || output == nullptr)
    {
        delete outputHalf;
        return;
    }
    output->master = engine != nullptr ? engine : dspContainer->master;
    SetupDspFromDocument(output, &module, engine);
    dspContainer->AddModule(output);
    output->patchHost = patchHostContainer;
    Input::Pair(*input, *output);
}
} // namespace

// ------------------------------------------------------------------------------------ both variants

template<class Input, class Output>
ug_base* CFeedbackDelayHalves<Input, Output>::CreateDspObject(IKvAudioMaster* engine)
{
    return MakeHalves<Input, Output>(*this, CUG::CreateDspObject(engine), m_outputHalf);
}

template<class Input, class Output>
void CFeedbackDelayHalves<Input, Output>::AddToDspGraph(ug_container* dspContainer,
                                                        ug_container* patchHostContainer,
                                                        IKvAudioMaster* engine)
{
    m_outputHalf = nullptr;
    CUG::AddToDspGraph(dspContainer, patchHostContainer, engine);
    if (m_outputHalf == nullptr)
    {
        return;
    }
    AddOutputHalf<Input, Output>(*this, m_outputHalf, dspContainer, patchHostContainer, engine);
}

template<class Input, class Output>
void CFeedbackDelayHalves<Input, Output>::ForgetDspObject()
{
    CUG::ForgetDspObject();
    m_outputHalf = nullptr;
}

template class CFeedbackDelayHalves<ug_feedback_delay, ug_feedback_delay_out>;
template class CFeedbackDelayHalves<ug_feedback_delay_midi, ug_feedback_delay_midi_out>;

CUG* CreateFeedbackDelayDocObject(Module_Info* moduleType)
{
    return new CFeedbackDelay(moduleType);
}

CUG* CreateFeedbackDelayMidiDocObject(Module_Info* moduleType)
{
    return new CFeedbackDelayMidi(moduleType);
}
