/*
 * Routes audio between one pin and a row of duplicated pins, in both directions: one input to a
 * chosen output, or a chosen input to one output. In both classes OpenModule counts the duplicated
 * pins, state changes pick the pin and install a process routine, and that routine runs until it
 * replaces itself or another state change does. The one-to-many side also owes silence to outputs
 * it has left, kept as a sample count per output. An input that is not streaming is copied only
 * until the sleep countdown runs out.
 */
#include "modules/samples_io/ug_switch.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/IKvAudioMaster.h"
#include "engine/UPlug.h"

#include <algorithm>
#include <iterator>

namespace
{
// Rows must stay in the order of the Pin enum, because the code uses those values as pin indexes
// and finds output k at pin k + 2. The assert below compares only the number of rows, not their
// order.
const LibraryPin kPins1ToMany[] = {
    {L"Choice", kPinInput, DT_ENUM, L"0", L"{AUTO}", 0,
     L"Chooses which output to route the input signal to.  Connect to a 'List Entry' module."},
    {L"Input", kPinInput, DT_AUDIO, L"0", L"", kPinFlagLinearInput, L""},
    {L"Spare Output", kPinOutput, DT_AUDIO, L"", L"",
     kPinFlagAutoRename | kPinFlagAutoDuplicate | kPinFlagValueFieldPin, L""},
};
static_assert(std::size(kPins1ToMany) == ug_switch::kPinCount);

const LibraryPin kPinsManyTo1[] = {
    {L"Choice", kPinInput, DT_ENUM, L"0", L"{AUTO}", 0, L""},
    {L"Output", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
    {L"Spare Input", kPinInput, DT_AUDIO, L"", L"",
     kPinFlagLinearInput | kPinFlagAutoRename | kPinFlagAutoDuplicate | kPinFlagValueFieldPin, L""},
};
static_assert(std::size(kPinsManyTo1) == ug_switch2::kPinCount);

void Copy(float* destination, const float* source, int32_t count)
{
    std::copy(source, source + count, destination);
}
} // namespace

const LibraryModuleRecord ug_switch::kRegistration = {L"Switch (1->Many)", 438, StringId::kGroupSwitches,
                                                      &ModuleFrame::Factory<ug_switch>,
                                                      kModuleFlagListsOwnPins | kModuleFlagStructureView};
const LibraryModuleRecord ug_switch2::kRegistration = {L"Switch (Many->1)", 439, StringId::kGroupSwitches,
                                                       &ModuleFrame::Factory<ug_switch2>,
                                                       kModuleFlagListsOwnPins | kModuleFlagStructureView};

// --- Switch (1->Many) ------------------------------------------------------------------------------------

ug_switch::ug_switch()
{
    flags |= kFlagSumming;
    SetProcess(&ug_switch::CopyProcess);
}

void ug_switch::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins1ToMany, {ValueMember(kChoice, &choice), BufferMember(kInput, &input)});
}

void ug_switch::OpenModule()
{
    ug_base::OpenModule();
    // The size becomes signed before Choice and Input are taken off, so a list of fewer than two
    // pins gives 0 outputs instead of a huge unsigned number. Five pins give 3 outputs.
    outputCount = std::max(static_cast<int32_t>(pins.size()) - 2, 0);
    clearCounts.assign(static_cast<size_t>(outputCount), master->BlockSize());
}

void ug_switch::SelectOutput()
{
    if (outputCount <= 0)
    {
        return;
    }
    if (selectedOutput)
    {
        // The output being left owes a full block of zeros, which ClearCopyProcess pays off. It is
        // told of a one-time change because it holds still afterwards.
        clearCounts[static_cast<size_t>(selectedPin - 2)] = master->BlockSize();
        selectedOutput->TransmitStreamingState(clock, UPlug::kOneShot);
    }
    // Out-of-range choices are clamped: with 3 outputs, choice 5 becomes output 2, which is pin 4,
    // and a negative choice becomes pin 2.
    selectedPin = std::min(std::max<int32_t>(choice, 0), outputCount - 1) + 2;
    selectedOutput = pins[static_cast<size_t>(selectedPin)];
    selectedSamples = selectedOutput->GetSamplePtr();
    // inputState stays 0 until the input first reports, and the new output is sent a one-shot in
    // that case.
    selectedOutput->TransmitStreamingState(clock, inputState == 0 ? UPlug::kOneShot : inputState);
    ResetSleepCountdown();
}

void ug_switch::OnPlugStateChange(int64_t /*time*/, UPlug* pin, int32_t state)
{
    const int32_t i = pin->index;
    if (!selectedOutput)
    {
        // Runs only while nothing is selected yet, so the outputs that were not chosen also get a
        // first state; later deselections are announced in SelectOutput.
        for (int32_t k = 0; k < outputCount; ++k)
        {
            if (k != choice)
            {
                pins[static_cast<size_t>(k + 2)]->TransmitStreamingState(clock, UPlug::kOneShot);
            }
        }
    }
    // Selection comes before the input's state is passed on, so that state reaches the newly
    // chosen output and not the one just left.
    if (i == kChoice || !selectedOutput)
    {
        SelectOutput();
    }
    if (i == kInput)
    {
        inputState = state;
        if (selectedOutput)
        {
            selectedOutput->TransmitStreamingState(clock, state);
        }
    }
    if (outputCount <= 0 || !selectedOutput)
    {
        SetProcess(&ug_base::SleepProcess);
        return;
    }
    int32_t& selectedClear = clearCounts[static_cast<size_t>(selectedPin - 2)];
    if (inputState == UPlug::kStreaming)
    {
        // Tested before the selected output's own count is set to -1, so that count alone can
        // still choose the clearing routine. This costs one call, after which ClearCopyProcess
        // finds nothing left and hands over to CopyProcess.
        const bool anyToClear =
            std::any_of(clearCounts.begin(), clearCounts.end(), [](int32_t c) { return c > 0; });
        if (anyToClear)
        {
            SetProcess(&ug_switch::ClearCopyProcess);
        }
        else
        {
            SetProcess(&ug_switch::CopyProcess);
        }
        selectedClear = -1;
    }
    else
    {
        selectedClear = master->BlockSize();
        // The last steady value still has to be written through the output buffer, so copying goes
        // on until the countdown ends.
        SetProcess(&ug_switch::ClearCopyCountdownProcess);
        ResetSleepCountdown();
    }
}

void ug_switch::CopyProcess(int32_t offset, int32_t count)
{
    if (selectedSamples)
    {
        Copy(selectedSamples + offset, input + offset, count);
    }
}

// Pays the owed silence in the pieces the engine asks for. With a block size of 96, calls of 64
// and 32 samples take a count from 96 to 32 to 0. The selected output is skipped, since
// CopyProcess writes it.
void ug_switch::ClearCopyProcess(int32_t offset, int32_t count)
{
    bool anyLeft = false;
    for (int32_t k = 0; k < outputCount; ++k)
    {
        int32_t& left = clearCounts[static_cast<size_t>(k)];
        if (left > 0 && k + 2 != selectedPin)
        {
            float* samples = pins[static_cast<size_t>(k + 2)]->GetSamplePtr();
            std::fill(samples + offset, samples + offset + count, 0.0f);
            left -= count;
            anyLeft = anyLeft || left > 0;
        }
    }
    CopyProcess(offset, count);
    // ClearCopyCountdownProcess calls this method too. Without the IsProcess test its routine
    // would be swapped for CopyProcess here and the module would not get to sleep.
    if (!anyLeft && IsProcess(static_cast<ProcessRoutine>(&ug_switch::ClearCopyProcess)))
    {
        SetProcess(&ug_switch::CopyProcess);
    }
}

void ug_switch::ClearCopyCountdownProcess(int32_t offset, int32_t count)
{
    ClearCopyProcess(offset, count);
    sleepCountdown -= count;
    if (sleepCountdown <= 0)
    {
        SetProcess(&ug_base::SleepProcess);
    }
}

void ug_switch::Resume()
{
    ug_base::Resume();
    for (int32_t& left : clearCounts)
    {
        // An unfinished clearing starts again with a whole block, while counts at 0 or below have
        // nothing owed and stay as they are.
        if (left > 0)
        {
            left = master->BlockSize();
        }
    }
}

// --- Switch (Many->1) ------------------------------------------------------------------------------------

ug_switch2::ug_switch2()
{
    flags |= kFlagSumming;
    SetProcess(&ug_switch2::CopyProcess);
}

void ug_switch2::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPinsManyTo1, {ValueMember(kChoice, &choice), BufferMember(kOutput, &output)});
}

void ug_switch2::OpenModule()
{
    ug_base::OpenModule();
    flags |= kFlagSumming;
    // Subtracting at most the size itself keeps the unsigned result from wrapping, so one pin
    // gives 0 inputs and six give 4. The upper limit is what int16_t can hold.
    inputCount =
        static_cast<int16_t>(std::clamp<size_t>(pins.size() - std::min<size_t>(pins.size(), 2), 0, 32767));
    inputStates.assign(static_cast<size_t>(inputCount), 0);
    Select();
    // A routine that reads a chosen input only once there is one.
    ChooseRoutine();
}

// Clamps the choice and announces the chosen input's state on the output, with kOneShot as the
// least. With 4 inputs, choice 7 becomes index 3, pin 5. With no inputs a positive choice becomes
// index -1, which the range test below rejects, so selectedSamples stays as it was.
void ug_switch2::Select()
{
    selectedIndex = choice < 1 ? 0 : std::min<int16_t>(choice, static_cast<int16_t>(inputCount - 1));
    int32_t s = UPlug::kOneShot;
    if (selectedIndex >= 0 && selectedIndex < inputCount)
    {
        selectedSamples = pins[static_cast<size_t>(selectedIndex + 2)]->GetSamplePtr();
        s = std::max(inputStates[static_cast<size_t>(selectedIndex)], static_cast<int32_t>(UPlug::kOneShot));
    }
    pins[kOutput]->TransmitStreamingState(clock, s);
}

void ug_switch2::ChooseRoutine()
{
    // This test must come first, because the next one indexes inputStates and CopyProcess reads
    // selectedSamples without a check.
    if (inputCount <= 0 || !selectedSamples)
    {
        SetProcess(&ug_switch2::ZeroCountdownProcess);
        ResetSleepCountdown();
    }
    else if (inputStates[static_cast<size_t>(selectedIndex)] != UPlug::kStreaming)
    {
        SetProcess(&ug_switch2::CopyCountdownProcess);
        ResetSleepCountdown();
    }
    else
    {
        SetProcess(&ug_switch2::CopyProcess);
    }
}

void ug_switch2::OnPlugStateChange(int64_t /*time*/, UPlug* pin, int32_t state)
{
    const int32_t i = pin->index;
    if (i >= 2)
    {
        if (i - 2 >= inputCount)
        {
            return;
        }
        // The state is stored for unselected inputs as well, since Select reads it when the choice
        // later moves to them.
        inputStates[static_cast<size_t>(i - 2)] = state;
        if (i - 2 != selectedIndex)
        {
            return;
        }
        pins[kOutput]->TransmitStreamingState(clock, state);
        ChooseRoutine();
    }
    else if (i == kChoice)
    {
        if (inputCount > 0)
        {
            Select();
        }
        ChooseRoutine();
    }
}

void ug_switch2::CopyProcess(int32_t offset, int32_t count)
{
    Copy(output + offset, selectedSamples + offset, count);
}

void ug_switch2::CopyCountdownProcess(int32_t offset, int32_t count)
{
    CopyProcess(offset, count);
    sleepCountdown -= count;
    if (sleepCountdown <= 0)
    {
        SetProcess(&ug_base::SleepProcess);
    }
}

void ug_switch2::ZeroCountdownProcess(int32_t offset, int32_t count)
{
    std::fill(output + offset, output + offset + count, 0.0f);
    sleepCountdown -= count;
    if (sleepCountdown <= 0)
    {
        SetProcess(&ug_base::SleepProcess);
    }
}
