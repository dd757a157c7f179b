#pragma once

#include "catalogue/ModuleRegistration.h"
#include "catalogue/PinTable.h"
#include "engine/VoiceModuleInterfaces.h"
#include "engine/ug_base.h"

#include <cstdint>
#include <vector>

class dsp_patch_parameter_base;

// "KV Patch Parameter Watcher": one input per module output bound to a patch parameter; every value
// that arrives is written into the parameter (per voice for polyphonic sources), from where it goes
// to the GUI.
class ug_patch_param_watcher : public ug_base, public IParameterWatcher
{
public:
    enum Pin
    {
        kMidiIn,
        kMidiOut,
        kVoiceId,
        kPinCount,
    };

    static constexpr int32_t kFirstInput = 3;
    static constexpr uint32_t kPolyphonicSource = 0x400;

    ug_patch_param_watcher();

    static const LibraryModuleRecord kRegistration;
    static IDspObject* Create(Module_Info* info);
    ug_base* CreateInstance() override;
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;
    ug_base* CloneModule(CloneMap& cloneMap) override;

    void AddWatchedPin(dsp_patch_parameter_base* parameter, UPlug* source) override;

    std::vector<dsp_patch_parameter_base*> watched;
    int32_t watchedVoiceId = 0;
    UPlug* midiOut = nullptr;
};
