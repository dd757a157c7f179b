#include "engine/ug_adder2.h"

#include "catalogue/InterfaceObject.h"
#include "core/Datatype.h"
#include "core/PinFlags.h"
#include "engine/UPlug.h"

#include <algorithm>
#include <iterator>

ug_adder2::ug_adder2()
{
    flags |= kFlagSumming;
}

IDspObject* ug_adder2::Create(Module_Info* /*info*/)
{
    return new ug_adder2;
}

ug_base* ug_adder2::CreateInstance()
{
    return new ug_adder2;
}

namespace
{
const LibraryPin kPins[] = {
    {L"Out", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"In", kPinInput, DT_AUDIO, L"0", L"", kPinFlagSummingInput | kPinFlagLinearInput, L""},
};
static_assert(std::size(kPins) == ug_adder2::kPinCount);
} // namespace

void ug_adder2::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace PinTable;
    PushPins(list, kPins, {BufferMember(kOut, &output)});
}

void ug_adder2::OpenModule()
{
    ug_base::OpenModule();
    inputCount = static_cast<int32_t>(pins.size()) - 1;
    streamingInputs.assign(std::max(inputCount, 0), nullptr);
}

void ug_adder2::AddInput(UPlug* source)
{
    while (source->redirect)
    {
        source = source->redirect;
    }
    UPlug* input = pins[1];
    if (!input->connections.empty())
    {
        input = new UPlug(this, *pins[1]);
        input->CreateBuffer();
        AddPlug(input);
    }
    UPlug::ConnectDirect(source, input);
}

void ug_adder2::OnPlugStateChange(int64_t time, UPlug* /*pin*/, int32_t /*state*/)
{
    const auto count = static_cast<int32_t>(pins.size()) - 1;
    if (static_cast<int32_t>(streamingInputs.size()) < count)
    {
        streamingInputs.resize(count, nullptr); // inputs added after opening
    }
    lastStreaming = -1;
    constant = 0.0f;
    for (int32_t i = 1; i <= count; ++i)
    {
        UPlug* input = pins[i];
        float* samples = input->GetSamplePtr();
        if (input->streamingState == UPlug::kStreaming && samples)
        {
            streamingInputs[++lastStreaming] = samples;
        }
        else
        {
            constant += input->GetValue();
        }
    }

    if (lastStreaming < 0)
    {
        ResetSleepCountdown();
        SetProcess(&ug_adder2::StaticOutput);
        pins[0]->TransmitStreamingState(time, UPlug::kOneShot);
    }
    else
    {
        if (constant == 0.0f)
        {
            SetProcess(&ug_adder2::SumInputs);
        }
        else
        {
            SetProcess(&ug_adder2::SumInputsPlusConstant);
        }
        pins[0]->TransmitStreamingState(time, UPlug::kStreaming);
    }
}

void ug_adder2::StaticOutput(int32_t bufferOffset, int32_t sampleCount)
{
    std::fill(output + bufferOffset, output + bufferOffset + sampleCount, constant);
    sleepCountdown -= sampleCount;
    if (sleepCountdown <= 0)
    {
        SetProcess(&ug_base::SleepProcess);
    }
}

void ug_adder2::SumInputs(int32_t bufferOffset, int32_t sampleCount)
{
    float* __restrict out = output + bufferOffset;
    const float* __restrict first = streamingInputs[0] + bufferOffset;
    for (int32_t i = 0; i < sampleCount; ++i)
    {
        out[i] = first[i];
    }
    for (int32_t k = 1; k <= lastStreaming; ++k)
    {
        const float* __restrict in = streamingInputs[k] + bufferOffset;
        for (int32_t i = 0; i < sampleCount; ++i)
        {
            out[i] += in[i];
        }
    }
}

void ug_adder2::SumInputsPlusConstant(int32_t bufferOffset, int32_t sampleCount)
{
    float* __restrict out = output + bufferOffset;
    const float* __restrict first = streamingInputs[0] + bufferOffset;
    const float c = constant;
    for (int32_t i = 0; i < sampleCount; ++i)
    {
        out[i] = first[i] + c;
    }
    for (int32_t k = 1; k <= lastStreaming; ++k)
    {
        const float* __restrict in = streamingInputs[k] + bufferOffset;
        for (int32_t i = 0; i < sampleCount; ++i)
        {
            out[i] += in[i];
        }
    }
}

ug_voice_combiner::ug_voice_combiner()
{
    flags |= kFlagVoiceBoundary;
}

IDspObject* ug_voice_combiner::Create(Module_Info* /*info*/)
{
    return new ug_voice_combiner;
}

ug_base* ug_voice_combiner::CreateInstance()
{
    return new ug_voice_combiner;
}
