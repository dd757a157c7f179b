/*
 * Reacts to logic edges on audio inputs and drives outputs that switch between 0 and
 * LogicLevels::kOn. A state change picks ScanProcess while an input streams; otherwise it calls
 * OnInputChange at once and lets RampProcess write the outputs. ScanProcess looks for level
 * changes sample by sample and calls OnInputChange with clock set to that sample. The counters and
 * the shift register find rising edges there with Rises, update their state and call SetOutput for
 * what changed. Once the ramps have settled and no input streams, the module sleeps.
 */
#include "modules/midi_logic/ug_logic_complex.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/IKvAudioMaster.h"
#include "engine/UPlug.h"
#include "modules/midi_logic/ug_logic_gate.h"

#include <iterator>

namespace
{
#define KV_LOGIC_IN(name)                                                                                    \
    {                                                                                                        \
        name, kPinInput, DT_AUDIO, L"", L"", kPinFlagNonLinear, L""                                          \
    }
#define KV_LOGIC_OUT(name)                                                                                   \
    {                                                                                                        \
        name, kPinOutput, DT_AUDIO, L"", L"", 0, L""                                                         \
    }

// Rows follow the order of the Pin enum, whose values the reactions use as pin indices; the assert
// checks the count alone. Outputs stand last, so output k is the pin labelled Bk.
const LibraryPin kBinaryPins[] = {
    KV_LOGIC_IN(L"Clock"), KV_LOGIC_IN(L"Reset"), KV_LOGIC_OUT(L"B0"), KV_LOGIC_OUT(L"B1"),
    KV_LOGIC_OUT(L"B2"),   KV_LOGIC_OUT(L"B3"),   KV_LOGIC_OUT(L"B4"), KV_LOGIC_OUT(L"B5"),
    KV_LOGIC_OUT(L"B6"),   KV_LOGIC_OUT(L"B7"),
};
static_assert(std::size(kBinaryPins) == ug_logic_Bin_Count::kPinCount);

const LibraryPin kStepPins[] = {
    KV_LOGIC_IN(L"Clock"),
    KV_LOGIC_IN(L"Reset"),
    {L"Out", kPinOutput, DT_AUDIO, L"", L"", kPinFlagAutoDuplicate, L""},
};
static_assert(std::size(kStepPins) == ug_logic_counter::kPinCount);

const LibraryPin kDecadePins[] = {
    KV_LOGIC_IN(L"Clock"), KV_LOGIC_IN(L"Reset"), KV_LOGIC_OUT(L"B0"), KV_LOGIC_OUT(L"B1"),
    KV_LOGIC_OUT(L"B2"),   KV_LOGIC_OUT(L"B3"),   KV_LOGIC_OUT(L"B4"), KV_LOGIC_OUT(L"B5"),
    KV_LOGIC_OUT(L"B6"),   KV_LOGIC_OUT(L"B7"),   KV_LOGIC_OUT(L"B8"), KV_LOGIC_OUT(L"B9"),
};
static_assert(std::size(kDecadePins) == 12);

const LibraryPin kShiftPins[] = {
    KV_LOGIC_IN(L"Clock"), KV_LOGIC_IN(L"Input"), KV_LOGIC_IN(L"Reset"), KV_LOGIC_OUT(L"B0"),
    KV_LOGIC_OUT(L"B1"),   KV_LOGIC_OUT(L"B2"),   KV_LOGIC_OUT(L"B3"),   KV_LOGIC_OUT(L"B4"),
    KV_LOGIC_OUT(L"B5"),   KV_LOGIC_OUT(L"B6"),   KV_LOGIC_OUT(L"B7"),   KV_LOGIC_OUT(L"B8"),
    KV_LOGIC_OUT(L"B9"),
};
static_assert(std::size(kShiftPins) == ug_logic_shift::kPinCount);

#undef KV_LOGIC_IN
#undef KV_LOGIC_OUT

constexpr uint32_t kFlags = kModuleFlagListsOwnPins | kModuleFlagStructureView;
} // namespace

const LibraryModuleRecord ug_logic_Bin_Count::kRegistration = {
    L"Binary Counter", 482, StringId::kGroupLogic, &ModuleFrame::Factory<ug_logic_Bin_Count>, kFlags};
const LibraryModuleRecord ug_logic_counter::kRegistration = {L"Step Counter", 493, StringId::kShared,
                                                             &ModuleFrame::Factory<ug_logic_counter>, kFlags};
const LibraryModuleRecord ug_logic_counter2::kRegistration = {
    L"Step Counter2", 525, StringId::kGroupLogic, &ModuleFrame::Factory<ug_logic_counter2>, kFlags};
const LibraryModuleRecord ug_logic_decade::kRegistration = {L"Decade Counter", 483, StringId::kShared,
                                                            &ModuleFrame::Factory<ug_logic_decade>, kFlags};
const LibraryModuleRecord ug_logic_shift::kRegistration = {L"Shift Register", 485, StringId::kGroupLogic,
                                                           &ModuleFrame::Factory<ug_logic_shift>, kFlags};

ug_logic_complex::ug_logic_complex()
{
    SetProcess(&ug_logic_complex::RampProcess);
}

void ug_logic_complex::UpdateAudioBuffers()
{
    ug_base::UpdateAudioBuffers();
    inputPins.clear();
    outputPins.clear();
    // Rebuilt from the pins present, since the step counter's "Out" can be duplicated. outputPins
    // maps output k to its pin: there, output 0 is pin 2.
    for (UPlug* pin : pins)
    {
        (pin->IsInput() ? inputPins : outputPins).push_back(pin->index);
    }
    inputCount = static_cast<int32_t>(inputPins.size());
    outputCount = static_cast<int32_t>(outputPins.size());
    inputBits.assign(inputPins.size(), false);
    inputCursors.assign(inputPins.size(), nullptr);
    outputRamps.assign(outputPins.size(), ValueRamp{});
    for (size_t k = 0; k < outputPins.size(); ++k)
    {
        outputRamps[k].Init(ValueRamp::kStep, 0);
        outputRamps[k].Attach(pins[static_cast<size_t>(outputPins[k])]);
    }
}

void ug_logic_complex::SetOutput(int32_t k, float level)
{
    if (k >= 0 && k < outputCount)
    {
        outputRamps[static_cast<size_t>(k)].SetTarget(clock, level);
    }
}

// Updates high on falls as well as rises but reports only low to high. The caller must keep high
// between calls, as it is the memory of both the hysteresis and the edge.
bool ug_logic_complex::Rises(int32_t pinIndex, bool& high)
{
    if (pinIndex >= static_cast<int32_t>(pins.size()))
    {
        return false;
    }
    const bool was = high;
    high = LogicLevels::Hysteresis(high, pins[static_cast<size_t>(pinIndex)]->GetValue());
    return high && !was;
}

void ug_logic_complex::OnPlugStateChange(int64_t /*time*/, UPlug* /*pin*/, int32_t /*state*/)
{
    Wake();
    // Worked out afresh over all inputs, because others may still stream when one stops.
    anyInputStreaming = false;
    for (int32_t p : inputPins)
    {
        if (pins[static_cast<size_t>(p)]->GetStreamingState() == UPlug::kStreaming)
        {
            anyInputStreaming = true;
        }
    }
    if (anyInputStreaming)
    {
        SetProcess(&ug_logic_complex::ScanProcess);
        return;
    }
    SetProcess(&ug_logic_complex::RampProcess);
    // No scan runs in this state, so the new constant has to be handled here.
    OnInputChange();
}

void ug_logic_complex::RampProcess(int32_t offset, int32_t count)
{
    bool settled = true;
    for (ValueRamp& ramp : outputRamps)
    {
        ramp.Process(offset, count);
        if (!ramp.holding || ramp.holdCount > 0)
        {
            settled = false;
        }
    }
    // ScanProcess calls this too; without the streaming test, settled outputs would replace the
    // scan with sleep and later edges would be missed.
    if (settled && !anyInputStreaming)
    {
        SetProcess(&ug_base::SleepProcess);
    }
}

void ug_logic_complex::ScanProcess(int32_t offset, int32_t count)
{
    for (size_t i = 0; i < inputPins.size(); ++i)
    {
        const float* block = pins[static_cast<size_t>(inputPins[i])]->GetSamplePtr();
        inputCursors[i] = block ? block + offset : nullptr;
    }
    const int64_t start = clock;
    int32_t rendered = 0;
    for (int32_t k = 0; k < count; ++k)
    {
        bool changed = false;
        for (size_t i = 0; i < inputPins.size(); ++i)
        {
            if (!inputCursors[i])
            {
                continue;
            }
            const bool bit = inputBits[i];
            const bool next = LogicLevels::Hysteresis(bit, inputCursors[i][k]);
            if (next != bit)
            {
                inputBits[i] = next;
                changed = true;
            }
        }
        if (changed)
        {
            // The samples before the change are written first, while the ramps still have their
            // old targets. With count 64 and changes at samples 10 and 40, the pieces are 0-9,
            // 10-39 and 40-63. Inputs that change on the same sample share one reaction.
            if (k > rendered)
            {
                RampProcess(offset + rendered, k - rendered);
                rendered = k;
            }
            clock = start + k; // the reaction reads its inputs at this sample
            OnInputChange();
        }
    }
    clock = start;
    if (count > rendered)
    {
        RampProcess(offset + rendered, count - rendered);
    }
}

void ug_logic_Bin_Count::ListInterface(std::vector<InterfaceObject*>& list)
{
    ModuleFrame::PushPins(list, kBinaryPins);
}

void ug_logic_Bin_Count::OnInputChange()
{
    const int32_t old = count;
    if (Rises(kReset, resetHigh))
    {
        count = 0;
    }
    // Rises comes first so that clockHigh is kept up while Reset is high; otherwise a clock still
    // high when Reset falls would count as a new edge. An edge at time 0 is remembered but not
    // counted, and one that coincides with Reset leaves 0.
    if (Rises(kClock, clockHigh) && !resetHigh && clock > 0)
    {
        // Never wrapped: the outputs show the low eight bits (unsigned arithmetic past 2^31).
        count = static_cast<int32_t>(static_cast<uint32_t>(count) + 1u);
    }
    if (count == old)
    {
        return;
    }
    for (int32_t k = 0; k < 8; ++k)
    {
        const bool bit = ((static_cast<uint32_t>(count) >> k) & 1u) != 0;
        // Only bits that differ are sent: 3 to 4 turns B0 and B1 off and B2 on, while 255 to 256
        // turns all eight off.
        if (bit != (((static_cast<uint32_t>(old) >> k) & 1u) != 0))
        {
            SetOutput(k, bit ? LogicLevels::kOn : 0.0f);
        }
    }
}

void ug_logic_counter::ListInterface(std::vector<InterfaceObject*>& list)
{
    ModuleFrame::PushPins(list, kStepPins);
}

void ug_logic_counter::OpenModule()
{
    ug_base::OpenModule();
    // Clock and Reset are the two pins left out. SetOutput ignores indices outside outputCount, so
    // UpdateAudioBuffers must have run by now for the first step to light.
    stepCount = static_cast<int32_t>(pins.size()) - 2;
    if (outputCount > 0)
    {
        SetOutput(0, LogicLevels::kOn);
    }
}

void ug_logic_counter::OnInputChange()
{
    const int32_t old = step;
    if (Rises(kReset, resetHigh))
    {
        step = 0;
    }
    if (Rises(kClock, clockHigh) && !resetHigh && ClockCounts())
    {
        ++step;
        // With four outputs step runs 0, 1, 2, 3 and back to 0. With one it returns to 0 at once,
        // equals old and leaves the output on.
        if (step >= stepCount)
        {
            step = 0;
        }
    }
    if (step != old)
    {
        SetOutput(old, 0.0f);
        SetOutput(step, LogicLevels::kOn);
    }
}

void ug_logic_decade::ListInterface(std::vector<InterfaceObject*>& list)
{
    ModuleFrame::PushPins(list, kDecadePins);
}

void ug_logic_shift::ListInterface(std::vector<InterfaceObject*>& list)
{
    ModuleFrame::PushPins(list, kShiftPins);
}

void ug_logic_shift::OnInputChange()
{
    const uint32_t old = shiftBits;
    if (Rises(kReset, resetHigh))
    {
        shiftBits = 0;
    }
    // Called for its update of dataHigh before Clock is read, so data that changes on the same
    // sample as the clock edge is the bit shifted in.
    Rises(kInput, dataHigh);
    // Reset clears on its rising edge alone and does not hold the clock off: if both rise
    // together, the register is emptied and then takes in the data bit.
    if (Rises(kClock, clockHigh))
    {
        shiftBits = (shiftBits << 1) | (dataHigh ? 1u : 0u);
    }
    if (shiftBits == old)
    {
        return;
    }
    // Bits past the last output stay in shiftBits until they leave bit 31; the limit of 32 is
    // there because a shift by 32 or more is undefined. From 0101 with data high comes 1011: B1
    // and B3 go on, B2 goes off.
    for (int32_t i = 0; i < outputCount && i < 32; ++i)
    {
        const bool bit = ((shiftBits >> i) & 1u) != 0;
        if (bit != (((old >> i) & 1u) != 0))
        {
            SetOutput(i, bit ? LogicLevels::kOn : 0.0f);
        }
    }
}
