#include "modules/samples_io/ug_test_tone.h"

#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info.h"
#include "core/Datatype.h"
#include "core/UPlug.h"
#include "document/InterfaceObject.h"

#include <cmath>

ug_test_tone::ug_test_tone()
{
    SetProcess(&ug_test_tone::ProcessTone);
}

ug_base* ug_test_tone::Create(Module_Info* /*info*/)
{
    return new ug_test_tone;
}

ug_base* ug_test_tone::CreateInstance()
{
    return new ug_test_tone;
}

void ug_test_tone::ListInterface(std::vector<InterfaceObject*>& list)
{
    list.push_back(
        new InterfaceObject(nullptr, 0, L"Signal Out", 1, DT_AUDIO, L"0", L"", 0, L"Output Signal", &output));
}

void ug_test_tone::OpenModule()
{
    ug_base::OpenModule();
    if (!pins.empty())
    {
        pins[0]->TransmitStreamingState(clock, UPlug::kStreaming);
    }
    phase = 0.0f;
    increment = 6283.1855f / SampleRate(); // 2 pi x 1000 in single precision
}

void ug_test_tone::OnPlugStateChange(int64_t /*time*/, UPlug* /*pin*/, int32_t /*state*/) {}

void ug_test_tone::ProcessTone(int32_t bufferOffset, int32_t sampleCount)
{
    float* out = output + bufferOffset;
    float p = phase;
    const float step = increment;
    for (int32_t i = 0; i < sampleCount; ++i)
    {
        p += step;
        out[i] = 0.5f * std::sin(p);
        if (p > 6.283185307179586)
        {
            p -= 6.2831855f;
        }
    }
    phase = p;
}

void ug_test_tone::Register(ModuleRegistry& registry)
{
    registry.RegisterModule(new Module_Info(L"1 KHz Tone", 480, 150, nullptr, &ug_test_tone::Create, 0x1100));
}
