/*
 * Turns any number of input signals into one two-level output that is a truth function of the
 * input bits. ScanProcess updates inputBits sample by sample, then Evaluate asks the subclass's
 * GateFunction for the result and announces it only when outputLevel differs. An input event
 * brings the scan back after sleep, and each output change restarts the countdown to sleep.
 * UpdateAudioBuffers has to size the per-input vectors before events or blocks use them.
 */
#include "modules/midi_logic/ug_logic_gate.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/UPlug.h"

#include <algorithm>
#include <iterator>

namespace
{
// Rows follow the Pin enum, output first; the assertion below checks their number but not their
// order.
const LibraryPin kPins[] = {
    {L"Output", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
    {L"Input", kPinInput, DT_AUDIO, L"", L"",
     kPinFlagAutoDuplicate | kPinFlagValueFieldPin | kPinFlagNonLinear, L""},
};
static_assert(std::size(kPins) == ug_logic_gate::kPinCount);

constexpr uint32_t kGateFlags = kModuleFlagListsOwnPins | kModuleFlagStructureView;
} // namespace

const LibraryModuleRecord ug_logic_AND::kRegistration = {L"AND Gate", 452, StringId::kGroupLogic,
                                                         &ModuleFrame::Factory<ug_logic_AND>, kGateFlags};
const LibraryModuleRecord ug_logic_NAND::kRegistration = {L"NAND Gate", 455, StringId::kGroupLogic,
                                                          &ModuleFrame::Factory<ug_logic_NAND>, kGateFlags};
const LibraryModuleRecord ug_logic_OR::kRegistration = {L"OR Gate", 453, StringId::kGroupLogic,
                                                        &ModuleFrame::Factory<ug_logic_OR>, kGateFlags};
const LibraryModuleRecord ug_logic_NOR::kRegistration = {L"NOR Gate", 357, StringId::kGroupLogic,
                                                         &ModuleFrame::Factory<ug_logic_NOR>, kGateFlags};
const LibraryModuleRecord ug_logic_XOR::kRegistration = {L"XOR Gate", 454, StringId::kGroupLogic,
                                                         &ModuleFrame::Factory<ug_logic_XOR>, kGateFlags};

bool ug_logic_AND::GateFunction() const
{
    return std::all_of(inputBits.begin(), inputBits.end(), [](bool b) { return b; });
}

bool ug_logic_NAND::GateFunction() const
{
    return std::any_of(inputBits.begin(), inputBits.end(), [](bool b) { return !b; });
}

bool ug_logic_OR::GateFunction() const
{
    return std::any_of(inputBits.begin(), inputBits.end(), [](bool b) { return b; });
}

bool ug_logic_NOR::GateFunction() const
{
    return std::none_of(inputBits.begin(), inputBits.end(), [](bool b) { return b; });
}

bool ug_logic_XOR::GateFunction() const
{
    // Odd parity: with three inputs high the count is 3 and the gate is on, with two it is off.
    return (std::count(inputBits.begin(), inputBits.end(), true) & 1) != 0;
}

ug_logic_gate::ug_logic_gate()
{
    SetProcess(&ug_logic_gate::ScanProcess);
}

void ug_logic_gate::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    // Only the output is bound here; the number of inputs varies, so ScanProcess fetches their
    // buffers itself.
    PushPins(list, kPins, {BufferMember(kOutput, &output)});
}

void ug_logic_gate::UpdateAudioBuffers()
{
    ug_base::UpdateAudioBuffers();
    // One pin is the output, so four pins give three inputs; max keeps the count from going
    // negative.
    inputCount = std::max(static_cast<int32_t>(pins.size()) - 1, 0);
    inputBits.assign(static_cast<size_t>(inputCount), false);
    inputStates.assign(static_cast<size_t>(inputCount), UPlug::kOneShot);
    inputCursors.assign(static_cast<size_t>(inputCount), nullptr);
}

void ug_logic_gate::OpenModule()
{
    ug_base::OpenModule();
    // With at least one input and all bits still low, NAND and NOR announce 0.5 here and the other
    // gates 0.
    ScheduleCallback(clock, &ug_logic_gate::EvaluateAtClock);
}

void ug_logic_gate::Evaluate(int64_t time)
{
    const float level = GateFunction() ? LogicLevels::kOn : 0.0f;
    if (level == outputLevel)
    {
        return;
    }
    outputLevel = level;
    pins[kOutput]->TransmitStreamingState(time, UPlug::kOneShot);
    ResetSleepCountdown();
    SetProcess(&ug_logic_gate::ScanProcess);
}

void ug_logic_gate::OnPlugStateChange(int64_t /*time*/, UPlug* pin, int32_t state)
{
    const int32_t i = pin->index - kFirstInput;
    // The output pin gives i = -1 and is ignored.
    if (i < 0 || i >= inputCount)
    {
        return;
    }
    // A one-shot lasts only for the event that reported it.
    for (int32_t& s : inputStates)
    {
        if (s == UPlug::kOneShot)
        {
            s = UPlug::kStatic;
        }
    }
    inputStates[static_cast<size_t>(i)] = state;
    // Relies on kStreaming comparing highest: one streaming input then marks the whole module as
    // streaming and keeps the scan awake.
    moduleInputState = *std::max_element(inputStates.begin(), inputStates.end());
    SetProcess(&ug_logic_gate::ScanProcess);
}

void ug_logic_gate::ScanProcess(int32_t offset, int32_t count)
{
    for (int32_t i = 0; i < inputCount; ++i)
    {
        const float* block = pins[static_cast<size_t>(i + kFirstInput)]->GetSamplePtr();
        inputCursors[static_cast<size_t>(i)] = block ? block + offset : nullptr;
    }
    float* out = output + offset;
    int32_t samplesSinceChange = count;
    int64_t t = clock;
    for (int32_t k = 0; k < count; ++k)
    {
        bool changed = false;
        for (int32_t i = 0; i < inputCount; ++i)
        {
            const float* cursor = inputCursors[static_cast<size_t>(i)];
            if (!cursor)
            {
                continue;
            }
            const bool bit = inputBits[static_cast<size_t>(i)];
            const bool next = LogicLevels::Hysteresis(bit, cursor[k]);
            if (next != bit)
            {
                inputBits[static_cast<size_t>(i)] = next;
                changed = true;
            }
        }
        // Evaluation waits until every input is read for this sample: when two XOR inputs swap
        // levels at once, the parity is unchanged and no pulse appears.
        if (changed)
        {
            const float before = outputLevel;
            Evaluate(t);
            if (outputLevel != before)
            {
                // Evaluate has just reset the countdown, so only samples from k on are subtracted:
                // a change at k = 60 of 64 takes off 4, no change takes off 64.
                samplesSinceChange = count - k;
            }
        }
        out[k] = outputLevel;
        ++t;
    }
    if (moduleInputState == UPlug::kStreaming)
    {
        return;
    }
    sleepCountdown -= samplesSinceChange;
    if (sleepCountdown <= 0)
    {
        SetProcess(&ug_base::SleepProcess);
    }
}
