// A polyphonic patch parameter of the top container feeding modules whose voices live in a container
// below it: each key's value reaches the clone that plays that key.

#include "engine/ConnectPins.h"
#include "engine/DspPatchManager.h"
#include "engine/dsp_patch_parameter.h"
#include "presets/PresetsTestSupport.h"
#include "support/TestVoiceModules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
using Pin = TestAudioModule::Pin;

// top (patch manager) > voice container: note source -> oscillator -> output, and a monophonic
// control output that feeds every voice's oscillator the parameter's value.
class SubContainerVoices
{
public:
    SubContainerVoices()
    {
        RegisterDspParameterTypes();
        manager = new DspPatchManager(g.top);
        g.top->SetPatchManager(manager);
        voices = g.NewContainer(g.top);
        source = g.Add<TestNoteSourceModule>(ContainerGraph::kNoteSource, voices);
        osc = g.Add(ContainerGraph::kAudio, voices);
        auto* out = g.Add<TestOutputModule>(ContainerGraph::kOutput, voices);
        ConnectPins(source->pins[Pin::kOut], osc->pins[Pin::kIn]);
        ConnectPins(osc->pins[Pin::kOut], out->pins[0]);
        auto* controls = g.Add(ContainerGraph::kAudio, voices);
        UPlug* control = new UPlug(controls, UPlug::kOutput, DT_FLOAT);
        controls->AddPlug(control);
        control->CreateBuffer();
        ConnectPins(control, osc->pins[Pin::kValue]);
        voices->SetPolyphony(4);

        parameter = static_cast<dsp_patch_parameter_float*>(manager->CreateParameterOfType(22));
        parameter->isPolyphonic = true;
        parameter->CreateStorage(1, dsp_patch_parameter_base::kKeyCount);
        parameter->SetRange(10.0f, 0.0f);
        parameter->AddPlug(control);

        g.top->FinishGraph();
        g.Run(64);
    }

    void Set(int64_t time, int32_t key, float value) { parameter->SetValue(time, key, &value, 4); }

    // The values queued on the oscillator clone of the voice.
    std::vector<float> Heard(const Voice* voice) const
    {
        std::vector<float> values;
        for (ug_base* module : voice->modules)
        {
            if (module->cloneHead != osc)
                continue;
            for (DspEvent* e = module->FirstEvent(); e != nullptr; e = e->next)
            {
                if (e->type != UET_EVENT_SETPIN || e->param1 != Pin::kValue)
                    continue;
                float v = 0.0f;
                std::memcpy(&v, e->Payload(), 4);
                values.push_back(v);
            }
        }
        return values;
    }

    ContainerGraph g;
    DspPatchManager* manager = nullptr; // owned by the top container
    ug_container* voices = nullptr;
    TestNoteSourceModule* source = nullptr;
    TestAudioModule* osc = nullptr;
    dsp_patch_parameter_float* parameter = nullptr;
};
} // namespace

TEST(PolyphonicParameterVoices, AKeysValueReachesTheSubContainerVoicePlayingItAtStartAndOnChange)
{
    SubContainerVoices p;
    p.Set(64, 60, 3.0f);
    p.Set(64, 62, 7.0f);

    Voice* at60 = p.voices->NoteOn(70, 60, 100, VoiceList::kSoftSteal, -1);
    Voice* at62 = p.voices->NoteOn(70, 62, 100, VoiceList::kSoftSteal, -1);
    ASSERT_NE(at60, nullptr);
    ASSERT_NE(at62, nullptr);
    ASSERT_NE(at60, at62);
    EXPECT_EQ(p.Heard(at60), std::vector<float>{3.0f}) << "note start sends the key's own value";
    EXPECT_EQ(p.Heard(at62), std::vector<float>{7.0f});

    // A later change reaches only the voice of its key; a key nobody plays reaches no voice.
    p.Set(80, 60, 5.0f);
    p.Set(80, 61, 9.0f);
    EXPECT_EQ(p.Heard(at60), (std::vector<float>{3.0f, 5.0f}));
    EXPECT_EQ(p.Heard(at62), std::vector<float>{7.0f});
}
