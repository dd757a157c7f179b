/*
 * Watches an audio input for a rising edge and posts a command text to a launcher when one comes.
 * State changes lead either to ProcessBlock, which scans a streaming input sample by sample, or
 * straight to CheckTrigger for a steady one. CheckTrigger alone flips triggerOn, so both paths
 * share one hysteresis. OpenModule starts the launcher before a trigger can post to it.
 */
#include "modules/samples_io/ug_system_command.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/IKvAudioMaster.h"
#include "engine/UPlug.h"
#include "modules/midi_logic/ug_logic_gate.h"
#include "modules/samples_io/CommandLauncher.h"

#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"Trigger in", kPinInput, DT_AUDIO, L"0", L"", kPinFlagNonLinear,
     L"Whenever this input exceeds 3.33 Volts, the DOS command is executed."},
    {L"Command", kPinInput, DT_TEXT, L"", L"", 0, L"The DOS command to execute."},
};
static_assert(std::size(kPins) == ug_system_command::kPinCount);

} // namespace

const LibraryModuleRecord ug_system_command::kRegistration = {
    L"OS Command", 510, StringId::kGroupSpecial, &ModuleFrame::Factory<ug_system_command>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView};

// --- ug_system_command ------------------------------------------------------------------------------------

void ug_system_command::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins, {BufferMember(kTriggerIn, &triggerSamples), ValueMember(kCommand, &command)});
}

void ug_system_command::OnPlugStateChange(int64_t /*time*/, UPlug* pin, int32_t state)
{
    Wake();
    // A new command text only wakes the module; it is used at the next trigger.
    if (pin->index != kTriggerIn)
    {
        return;
    }
    inputState = state;
    if (state == UPlug::kStreaming)
    {
        SetProcess(&ug_system_command::ProcessBlock);
        ResetSleepCountdown();
    }
    else
    {
        CheckTrigger();
    }
}

void ug_system_command::CheckTrigger()
{
    const float v = pins[kTriggerIn]->GetValue();
    // Two thresholds keep a wavering input from firing repeatedly. For 0, 4, 3, 1, 4 volts the
    // command runs at the first 4, the 3 changes nothing, the 1 re-arms and the last 4 runs it
    // again.
    if (triggerOn && v < LogicLevels::kLow)
    {
        triggerOn = false;
    }
    else if (!triggerOn && v > LogicLevels::kHigh)
    {
        triggerOn = true;
        RunCommand();
    }
    else
    {
        return;
    }
    SetProcess(&ug_system_command::ProcessBlock);
    ResetSleepCountdown();
}

void ug_system_command::OpenModule()
{
    ug_base::OpenModule();
    CommandLauncher::Instance().Start();
}

void ug_system_command::RunCommand()
{
    // The launcher's worker starts it; a full queue drops it, as a command that fails to start would.
    CommandLauncher::Instance().Post(command);
}

void ug_system_command::ProcessBlock(int32_t offset, int32_t count)
{
    const int64_t start = clock;
    const float* in = triggerSamples + offset;
    for (int32_t k = 0; k < count; ++k)
    {
        const float x = in[k];
        // Uses the same thresholds as CheckTrigger and must change together with it. A NaN fails
        // both comparisons and so counts as no crossing.
        const bool inRun = triggerOn ? !(x < LogicLevels::kLow) : !(x > LogicLevels::kHigh);
        if (!inRun)
        {
            // CheckTrigger acts at the time of the crossing sample, so the clock is moved there
            // and put back after the loop.
            clock = start + k;
            CheckTrigger();
        }
    }
    clock = start;
    if (inputState < UPlug::kStreaming)
    {
        sleepCountdown -= count;
        if (sleepCountdown <= 0)
        {
            SetProcess(&ug_base::SleepProcess);
        }
    }
}
