/*
 * Adds up audio inputs into one output buffer with the cheapest routine for what the inputs are
 * doing. OnPlugStateChange sorts the inputs into streaming ones, whose sample pointers go into
 * streamingInputs, and steady ones, whose values are added into constant, and from that it picks
 * the process routine. The routines look at this state alone, so it has to be worked out again
 * whenever an input changes. The voice combiner reuses all of it and differs in its registration
 * and in being a voice boundary.
 */
#include "engine/ug_adder2.h"

#include "catalogue/InterfaceObject.h"
#include "core/Datatype.h"
#include "core/PinFlags.h"
#include "core/StringIds.h"
#include "engine/Float4.h"
#include "engine/UPlug.h"

#include <algorithm>
#include <cstring>
#include <iterator>

ug_adder2::ug_adder2()
{
    flags |= kFlagSumming;
}

// kModuleFlagListsOwnPins makes ug_base::SetupFromModuleInfo build the pins from ListInterface.
const LibraryModuleRecord ug_adder2::kRegistration = {
    L"Float Adder2", 155, StringId::kShared, &ug_adder2::Create, kModuleFlagListsOwnPins | kModuleFlagSystem};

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
    // Only the output is bound to a member. The number of inputs varies, so their buffers are
    // looked up pin by pin in OnPlugStateChange.
    PushPins(list, kPins, {BufferMember(kOut, &output)});
}

void ug_adder2::OpenModule()
{
    ug_base::OpenModule();
    // All pins but the output are inputs. An empty pin list gives -1, which std::max keeps from
    // turning into a huge vector size.
    inputCount = static_cast<int32_t>(pins.size()) - 1;
    streamingInputs.assign(std::max(inputCount, 0), nullptr);
}

void ug_adder2::AddInput(UPlug* source)
{
    source = source->FollowRedirects();
    UPlug* input = pins[1];
    if (!input->connections.empty())
    {
        // The copy is appended, so the inputs stay at index 1 and up without a gap, which
        // OnPlugStateChange counts on.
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
    // Worked out afresh from all inputs, so constant gathers no rounding error from repeated
    // changes. lastStreaming is the index of the last valid pointer; entries after it may be old
    // and must not be read. Inputs that are streaming, steady at 0.25 and streaming give
    // lastStreaming 1 and constant 0.25.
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
        // A whole block has to be filled with the constant before the module may sleep, because
        // the buffer still holds earlier samples.
        ResetSleepCountdown();
        SetProcess(&ug_adder2::StaticOutput);
        pins[0]->TransmitStreamingState(time, UPlug::kOneShot);
    }
    else
    {
        // Also true when steady inputs cancel out, such as 0.5 and -0.5.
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
    // With a block of 96 samples run in sub-blocks of 32, the countdown goes 64, 32, 0, and the
    // sleep routine takes over after the third call.
    sleepCountdown -= sampleCount;
    if (sleepCountdown <= 0)
    {
        SetProcess(&ug_base::SleepProcess);
    }
}

namespace
{
// out[i] = ((start[i] + in_1[i]) + in_2[i]) + ..., the inputs added in pin order as one input at a time
// would, but sixteen samples at a time held in registers while the inputs go by, so the output is not
// stored and read back once per input. The constant is added to the first input only when there is one
// (adding +0 would turn a -0 sum into +0).
template<bool kPlusConstant>
void Sum(float* out, const float* const* inputs, int32_t last, int32_t offset, int32_t count, float constant)
{
    using namespace Float4;
    // One index runs through all three loops: 103 samples go as six groups of sixteen, one group
    // of four and three single samples.
    int32_t i = 0;
    const V4 c = Splat(constant);
    for (; i + 16 <= count; i += 16)
    {
        const float* first = inputs[0] + offset + i;
        V4 a = Load(first);
        V4 b = Load(first + 4);
        V4 d = Load(first + 8);
        V4 e = Load(first + 12);
        if constexpr (kPlusConstant)
        {
            a += c;
            b += c;
            d += c;
            e += c;
        }
        for (int32_t k = 1; k <= last; ++k)
        {
            const float* in = inputs[k] + offset + i;
            a += Load(in);
            b += Load(in + 4);
            d += Load(in + 8);
            e += Load(in + 12);
        }
        Store(out + i, a);
        Store(out + i + 4, b);
        Store(out + i + 8, d);
        Store(out + i + 12, e);
    }
    for (; i + 4 <= count; i += 4)
    {
        V4 a = Load(inputs[0] + offset + i);
        if constexpr (kPlusConstant)
        {
            a += c;
        }
        for (int32_t k = 1; k <= last; ++k)
        {
            a += Load(inputs[k] + offset + i);
        }
        Store(out + i, a);
    }
    for (; i < count; ++i)
    {
        float a = inputs[0][offset + i];
        if constexpr (kPlusConstant)
        {
            a += constant;
        }
        for (int32_t k = 1; k <= last; ++k)
        {
            a += inputs[k][offset + i];
        }
        out[i] = a;
    }
}
} // namespace

void ug_adder2::SumInputs(int32_t bufferOffset, int32_t sampleCount)
{
    if (lastStreaming == 0)
    {
        // One input (one voice playing into a voice combiner): the sum is that input, bit for bit.
        std::memmove(output + bufferOffset, streamingInputs[0] + bufferOffset,
                     static_cast<size_t>(sampleCount) * sizeof(float));
        return;
    }
    // The output pointer is already moved to the offset, while the inputs are passed unmoved and
    // Sum adds the offset to each.
    Sum<false>(output + bufferOffset, streamingInputs.data(), lastStreaming, bufferOffset, sampleCount, 0.0f);
}

void ug_adder2::SumInputsPlusConstant(int32_t bufferOffset, int32_t sampleCount)
{
    Sum<true>(output + bufferOffset, streamingInputs.data(), lastStreaming, bufferOffset, sampleCount,
              constant);
}

ug_voice_combiner::ug_voice_combiner()
{
    // The voice and flag walks in ug_base stop at a module with this flag, so what follows the
    // combiner is not drawn into the voices before it.
    flags |= kFlagVoiceBoundary;
}

const LibraryModuleRecord ug_voice_combiner::kRegistration = {
    L"Voice Combiner", 518, StringId::kGroupSpecial, &ug_voice_combiner::Create,
    kModuleFlagListsOwnPins | kModuleFlagStructureView};

IDspObject* ug_voice_combiner::Create(Module_Info* /*info*/)
{
    return new ug_voice_combiner;
}

// Overridden again because CloneModule makes its clones through it: without this a cloned combiner
// would be a plain adder.
ug_base* ug_voice_combiner::CreateInstance()
{
    return new ug_voice_combiner;
}
