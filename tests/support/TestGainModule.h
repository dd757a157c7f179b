#pragma once

#include "catalogue/InterfaceObject.h"
#include "core/Datatype.h"
#include "engine/UPlug.h"
#include "engine/ug_base.h"

#include <algorithm>

// Out = In x Gain, written the way library modules are: the input states pick the process routine,
// the output's state is transmitted, and the static routine holds the output for one more internal
// block before the module sleeps.
class TestGainModule : public ug_base
{
public:
    enum Pin
    {
        kIn,
        kGain,
        kOut,
    };

    ug_base* CreateInstance() override { return new TestGainModule; }

    void ListInterface(std::vector<InterfaceObject*>& list) override
    {
        list.push_back(new InterfaceObject(nullptr, 0, L"In", 0, DT_AUDIO, L"0", L"", 0, L"", &in));
        list.push_back(new InterfaceObject(&gain, 0, L"Gain", 0, DT_FLOAT, L"10", L"", 0, L"", nullptr));
        list.push_back(new InterfaceObject(nullptr, 0, L"Out", 1, DT_AUDIO, L"0", L"", 0, L"", &out));
    }

    void OnPlugStateChange(int64_t time, UPlug* /*pin*/, int32_t /*state*/) override
    {
        ++stateChanges;
        if (pins[kIn]->streamingState == UPlug::kStreaming)
        {
            SetProcess(&TestGainModule::ProcessStreaming);
            pins[kOut]->TransmitStreamingState(time, UPlug::kStreaming);
        }
        else
        {
            ResetSleepCountdown();
            SetProcess(&TestGainModule::ProcessStatic);
            pins[kOut]->TransmitStreamingState(time, UPlug::kOneShot);
        }
    }

    void ProcessStreaming(int32_t offset, int32_t count)
    {
        samplesWritten += count;
        for (int32_t i = offset; i < offset + count; ++i)
        {
            out[i] = in[i] * gain;
        }
    }

    void ProcessStatic(int32_t offset, int32_t count)
    {
        samplesWritten += count;
        const float value = (in ? in[offset] : 0.0f) * gain;
        std::fill(out + offset, out + offset + count, value);
        sleepCountdown -= count;
        if (sleepCountdown <= 0)
        {
            SetProcess(&ug_base::SleepProcess);
        }
    }

    float* in = nullptr;
    float* out = nullptr;
    float gain = 1.0f;
    int32_t stateChanges = 0;
    int64_t samplesWritten = 0;
};
