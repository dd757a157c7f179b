#include "shell/vst_parameter.h"

#include "engine/IDspPatchManager.h"
#include "engine/ug_base.h"
#include "shell/KvVst.h"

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
