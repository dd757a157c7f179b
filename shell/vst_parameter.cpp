#include "shell/vst_parameter.h"

#include "engine/IDspPatchManager.h"
#include "engine/dsp_patch_parameter_base.h"
#include "engine/ug_base.h"
#include "presets/PatchParameter_base.h"
#include "shell/KvVst.h"

#include <bit>

void param_info_patch::ApplyOnDsp(KvAudioMaster& /*engine*/)
{
    // Cleared before the program is read, so a program posted meanwhile posts the carrier again.
    posted.store(0, std::memory_order_release);
    const int32_t wanted = program.load(std::memory_order_acquire);
    // The host may have chosen again on its GUI thread since, and the engine has taken that choice
    // from the queue already: the earlier one must not undo it.
    if (owner && owner->IsLatestProgramChoice(wanted))
    {
        if (IDspPatchManager* manager = owner->TopDspPatchManager())
        {
            // Also records the program as the plug-in's and tells the GUI side with "pat2".
            manager->SetProgram(wanted);
        }
    }
}

void param_info_patch::PostValueToEngine(float value, KvAudioMaster& engine)
{
    program.store(static_cast<int32_t>(value), std::memory_order_release);
    int32_t expected = 0;
    if (!posted.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
    {
        return; // already waiting in the ring: it applies the program stored last
    }
    if (!engine.PostParameter(this))
    {
        posted.store(0, std::memory_order_release); // a full ring: the next change tries again
    }
}

// ------------------------------------------------------------------------------------ param_info_new

param_info_new::param_info_new(PatchParameter_base* patchParameter) : parameter(patchParameter) {}

std::wstring param_info_new::GetName()
{
    return parameter->name;
}

std::wstring param_info_new::GetDisplay()
{
    return parameter->ValueToWideText();
}

bool param_info_new::IsPersistent()
{
    return parameter->IsPersistent();
}

void param_info_new::Attach(KvVst* plugin, int32_t hostIndex)
{
    owner = plugin;
    index = hostIndex;
    parameterHandle = parameter->Handle();
    cachedValue.store(parameter->GetNormalized(-1, 0), std::memory_order_release);
    lastHostValue.store(cachedValue.load());
    parameter->vstIndex = hostIndex;
}

void param_info_new::SetValueFromHost(float value)
{
    cachedValue.store(value, std::memory_order_release);
    // A running engine takes the value from the parameter ring at the start of the next block, as it
    // does from any other thread: the queue to the audio side is read at the automator's pump times,
    // which the host's blocks do not fix, so a render would depend on the blocks that ran before.
    KvAudioMaster* engine = owner != nullptr && parameter->HasDspTwin() ? owner->App().Engine() : nullptr;
    const uint8_t wasFromDsp = parameter->fromDsp;
    if (engine != nullptr)
    {
        parameter->fromDsp = 1; // the document takes the value without queueing it to the audio side
    }
    inHostSet = true;
    parameter->SetNormalized(value);
    inHostSet = false;
    parameter->fromDsp = wasFromDsp;
    if (engine != nullptr)
    {
        // The document stored it in its current program: a program change the engine takes before the
        // ring must not move the value into another program.
        Post(value, parameter->EffectiveProgram(), false, *engine);
    }
}

void param_info_new::PostValueToEngine(float value, KvAudioMaster& engine)
{
    cachedValue.store(value, std::memory_order_release);
    // The program the host has chosen by now: one it chooses next, before the engine takes this value,
    // must not receive it.
    Post(value, owner != nullptr ? owner->getProgram() : -1, true, engine);
}

void param_info_new::Post(float value, int32_t program, bool tellGui, KvAudioMaster& engine)
{
    lastPosted.store(value, std::memory_order_release);
    if (program < 0 || program >= kPrograms)
    {
        program = 0;
    }
    // The value is stored first: a change arriving before the drain rides on the slot already taken.
    pendingValue[static_cast<size_t>(program)].store(
        (tellGui ? kTellGui : 0) | std::bit_cast<uint32_t>(value), std::memory_order_release);
    pendingPrograms[static_cast<size_t>(program / 64)].fetch_or(uint64_t{1} << (program % 64),
                                                                std::memory_order_acq_rel);
    Enqueue(engine);
}

void param_info_new::Enqueue(KvAudioMaster& engine)
{
    int32_t expected = 0;
    if (!posted.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
    {
        return;
    }
    if (!engine.PostParameter(this))
    {
        posted.store(0, std::memory_order_release); // a full ring: the next change tries again
    }
}

void param_info_new::ForgetPending()
{
    for (std::atomic<uint64_t>& bits : pendingPrograms)
    {
        bits.store(0, std::memory_order_release);
    }
}

param_info_new::PendingPrograms param_info_new::TakePending(int32_t program)
{
    PendingPrograms taken{};
    for (size_t word = 0; word < taken.size(); ++word)
    {
        uint64_t mask = ~uint64_t{0};
        if (program >= 0)
        {
            mask = static_cast<size_t>(program / 64) == word ? uint64_t{1} << (program % 64) : 0;
        }
        taken[word] = pendingPrograms[word].fetch_and(~mask, std::memory_order_acq_rel) & mask;
    }
    return taken;
}

void param_info_new::GiveBackPending(const PendingPrograms& programs, KvAudioMaster* engine)
{
    bool any = false;
    for (size_t word = 0; word < programs.size(); ++word)
    {
        if (programs[word] != 0)
        {
            pendingPrograms[word].fetch_or(programs[word], std::memory_order_acq_rel);
            any = true;
        }
    }
    if (any && engine != nullptr)
    {
        Enqueue(*engine);
    }
}

void param_info_new::ApplyOnDsp(KvAudioMaster& engine)
{
    // Cleared before the values are read, so a value posted meanwhile posts the adapter again.
    posted.store(0, std::memory_order_release);
    auto* twin = dynamic_cast<dsp_patch_parameter_base*>(engine.HandleToObject(parameterHandle));
    const bool startValue = owner != nullptr && owner->IsStartingRun();
    for (size_t word = 0; word < pendingPrograms.size(); ++word)
    {
        uint64_t waiting = pendingPrograms[word].exchange(0, std::memory_order_acq_rel);
        while (waiting != 0)
        {
            const int32_t bit = std::countr_zero(waiting);
            waiting &= waiting - 1;
            const int32_t program = static_cast<int32_t>(word) * 64 + bit;
            const uint64_t slot = pendingValue[static_cast<size_t>(program)].load(std::memory_order_acquire);
            if (twin != nullptr)
            {
                twin->SetNormalizedForProgram(std::bit_cast<float>(static_cast<uint32_t>(slot)), program,
                                              startValue, (slot & kTellGui) != 0);
            }
        }
    }
}

void param_info_new::ReportToHost(float value, bool fromDsp)
{
    // A value that is not a number never equals, so it is reported.
    if (value == cachedValue.load(std::memory_order_acquire))
    {
        return; // the echo of what the host set itself
    }
    cachedValue.store(value, std::memory_order_release);
    if (fromDsp || parameter->IsSuppressingHost())
    {
        return;
    }
    if (!parameter->AutomateDuringHostSet() && (inHostSet || !parameter->IsHostAutomatable()))
    {
        return;
    }
    if (parameter->IsPrivate() || owner == nullptr)
    {
        return;
    }
    owner->CallHost(audioMasterAutomate, index, 0, nullptr, value);
}
