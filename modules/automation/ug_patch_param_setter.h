#pragma once

#include "catalogue/ModuleRegistration.h"
#include "catalogue/PinTable.h"
#include "engine/VoiceModuleInterfaces.h"
#include "engine/ug_base.h"

#include <cstdint>
#include <vector>

// "KV Patch Parameter Setter": one output per module input bound to a patch parameter or a host
// control. The producer of the value (audio-side parameter, voice list, patch manager) sends through
// that output; values travel as ordinary pin events. Also starts notes that waited for a voice.
class ug_patch_param_setter : public ug_base, public IParameterSetter
{
public:
    enum Pin
    {
        kMidiIn,
        kMidiOut,
        kPinCount,
    };

    static constexpr int32_t kFirstOutput = 2;

    ug_patch_param_setter();

    static const LibraryModuleRecord kRegistration;
    static IDspObject* Create(Module_Info* info);
    ug_base* CreateInstance() override;
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void HandleEvent(DspEvent* event) override;
    ug_base* CloneModule(CloneMap& cloneMap) override;

    // The input is marked as the kind of binding it gets (plug flag 0x80 for a parameter, 0x100 for a
    // host control), which also decides whom its output is handed to and how a clone registers it again.
    UPlug* AddParameterOutput(int32_t parameterHandle, UPlug* input) override;
    UPlug* AddHostControlOutput(int32_t hostControlId, UPlug* input) override;
    // The output that feeds the input: shared by the inputs of one key that take their value from it
    // alone (plug flag 0x100).
    UPlug* AddOutput(int32_t key, UPlug* input);
    // Only the polyphonic modules of that voice wired from the output receive the data.
    void SendToVoice(int64_t time, int32_t outputIndex, int32_t voice, int32_t size, const void* bytes);

    // One key per output from pin 2 on: a parameter handle or a host-control id.
    std::vector<int32_t> keys;
    UPlug* midiOut = nullptr;
};
