#pragma once

#include "catalogue/ModuleRegistration.h"
#include "catalogue/PinTable.h"
#include "engine/ug_base.h"

#include <cstdint>
#include <vector>

class IVstIoOwner;

// "VST Input": hands the host's input channels and MIDI to the graph. The plug-in gives it the host's
// buffer pointers before every block; each audio pin copies its channel sub-block by sub-block.
class ug_vst_in : public ug_base
{
public:
    enum Pin
    {
        kMidiOut,
        kAudio,
        kPinCount,
    };

    ug_vst_in();
    ~ug_vst_in() override;

    static IDspObject* Create(Module_Info* info);
    ug_base* CreateInstance() override;
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void Close() override;

    // Before every host block (audio thread). Entries past the host's channel count read channel 0.
    void SetBuffers(float* const* host, int32_t count);

    void CopyFromHost(int32_t bufferOffset, int32_t sampleCount);

    // The plug the "MIDI Out" pin is wired through; the plug-in sends the host's MIDI from it.
    UPlug* const* MidiOutVariable() const { return &midiOut; }
    int32_t AudioPinCount() const { return static_cast<int32_t>(hostPointers.size()); }

    static const LibraryModuleRecord kRegistration;

    UPlug* midiOut = nullptr;
    std::vector<const float*> hostPointers;
    std::vector<float*> pinBuffers;
    int32_t stride = 1;
    IVstIoOwner* owner = nullptr;
};
