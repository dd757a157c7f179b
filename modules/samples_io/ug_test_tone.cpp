/*
 * Writes a sine by adding a fixed phase step per sample and carrying the phase from block to
 * block. OpenModule must run first, as it derives the step from the sample rate.
 */
#include "modules/samples_io/ug_test_tone.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/UPlug.h"

#include <cmath>
#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"Signal Out", kPinOutput, DT_AUDIO, L"0", L"", 0, L"Output Signal"},
};
static_assert(std::size(kPins) == ug_test_tone::kPinCount);
} // namespace

const LibraryModuleRecord ug_test_tone::kRegistration = {L"1 KHz Tone", 480, StringId::kGroupDiagnostic,
                                                         &ModuleFrame::Factory<ug_test_tone>,
                                                         kModuleFlagListsOwnPins | kModuleFlagStructureView};

ug_test_tone::ug_test_tone()
{
    SetProcess(&ug_test_tone::ProcessTone);
}

void ug_test_tone::ListInterface(std::vector<InterfaceObject*>& list)
{
    ModuleFrame::PushPins(list, kPins, {ModuleFrame::BufferMember(kSignalOut, &output)});
}

void ug_test_tone::OpenModule()
{
    ug_base::OpenModule();
    if (!pins.empty())
    {
        pins[kSignalOut]->TransmitStreamingState(clock, UPlug::kStreaming);
    }
    phase = 0.0f;
    // At 48000 Hz the step is about 0.1309, which makes 48 samples a cycle.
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
        // The smallest float above this limit is 6.2831855, so the subtraction cannot leave a
        // negative phase. Taking off one turn is enough while the step is below a full turn.
        if (p > 6.283185307179586)
        {
            p -= 6.2831855f;
        }
    }
    phase = p;
}
