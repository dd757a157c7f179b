#include "shell/vst_parameter.h"

#include "engine/IDspPatchManager.h"
#include "engine/dsp_patch_parameter_base.h"
#include "engine/ug_base.h"
#include "presets/PatchParameter_base.h"
#include "shell/KvVst.h"

#include <bit>

void param_info_patch::ApplyOnDsp(KvAudioMaster& /*engine*/)
{
    const int32_t wanted = program.load(std::memory_order_acquire);
    if (owner)
    {
        if (IDspPatchManager* manager = owner->TopDspPatchManager())
        {
            // Also records the program as the plug-in's and tells the GUI side with "pat2".
            manager->SetProgram(wanted);
        }
    }
    posted.store(0, std::memory_order_release);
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
        Post(value, parameter->EffectiveProgram(), *engine);
    }
}

void param_info_new::PostValueToEngine(float value, KvAudioMaster& engine)
{
    cachedValue.store(value, std::memory_order_release);
    Post(value, -1, engine);
}

void param_info_new::Post(float value, int32_t program, KvAudioMaster& engine)
{
    // The value is stored first: a change arriving before the drain rides on the slot already taken.
    const uint64_t word =
        static_cast<uint64_t>(static_cast<uint32_t>(program)) << 32 | std::bit_cast<uint32_t>(value);
    postedValue.store(word, std::memory_order_release);
    int32_t expected = 0;
    if (!posted.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
    {
        return;
    }
    if (!engine.PostParameter(this))
    {
        posted.store(0, std::memory_order_release);
    }
}

float param_info_new::PostedValue() const
{
    return std::bit_cast<float>(static_cast<uint32_t>(postedValue.load(std::memory_order_acquire)));
}

void param_info_new::ApplyOnDsp(KvAudioMaster& engine)
{
    // Cleared before the value is read, so a value posted meanwhile posts the adapter again.
    posted.store(0, std::memory_order_release);
    const uint64_t word = postedValue.load(std::memory_order_acquire);
    if (auto* twin = dynamic_cast<dsp_patch_parameter_base*>(engine.HandleToObject(parameterHandle)))
    {
        twin->SetNormalizedForProgram(std::bit_cast<float>(static_cast<uint32_t>(word)),
                                      static_cast<int32_t>(static_cast<uint32_t>(word >> 32)),
                                      owner != nullptr && owner->IsStartingRun());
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
