#pragma once

#include "core/MidiRingBuffer.h"
#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"
#include "platform/vst/VstAbi.h"

#include <array>
#include <cstdint>
#include <vector>

class VstPluginLoader;
class parameter_vst;

// "VST Plugin", audio side: runs a hosted VST 2 plug-in in the graph. Audio blocks go in and out
// through its repeated signal pins, MIDI in reaches the plug-in with sample offsets inside the block,
// its MIDI out leaves through "MIDI Out", and with "MIDI Automation" on, controllers assigned to its
// parameters move them instead of reaching it. The loader belongs to the document module.
class ug_vst_plugin : public ug_base
{
public:
    enum Pin
    {
        kMidiIn,
        kChannel,
        kMidiOut,
        kSignalIn,
        kSignalOut,
        kProcessReplacingFix,
        kDataAlignmentFix,
        kMidiAutomation,
        kControlsOnPanel,
        kPatchBarOnPanel,
        kPinCount,
    };

    // Samples per call with the alignment fix.
    static constexpr int32_t kChunk = 32;
    static constexpr int32_t kMidiRingBytes = 4096;
    static constexpr int32_t kMaxEventsPerCall = 256;

    static const LibraryModuleRecord kRegistration;

    ug_vst_plugin() = default;
    ug_vst_plugin(VstPluginLoader* pluginLoader, std::vector<parameter_vst*> pluginParameters);

    ug_base* CreateInstance() override { return new ug_vst_plugin(loader, parameters); }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void Close() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;
    void OnGuiNotify(int32_t code, int32_t value) override;
    void HandleEvent(DspEvent* event) override;
    void ProcessWithEvents(int32_t bufferOffset, int32_t sampleCount) override;

    // Set by the document module before the engine opens the module.
    void SetPlugin(VstPluginLoader* pluginLoader, std::vector<parameter_vst*> pluginParameters);

    // MIDI the plug-in sent while processing (through its host callback).
    void ProcessEventsFromPlugin(const VstEvents* events);

    // Rebuilds the controller lists from the parameters' assignments.
    void BuildControllerMap();

    void ProcessReplacing(int32_t offset, int32_t count);
    void ProcessAccumulating(int32_t offset, int32_t count);
    void ProcessAlignedReplacing(int32_t offset, int32_t count);
    void ProcessAlignedAccumulating(int32_t offset, int32_t count);
    void ProcessSilence(int32_t offset, int32_t count);

    int32_t InputCount() const { return static_cast<int32_t>(hostInputs.size()); }
    int32_t OutputCount() const { return static_cast<int32_t>(hostOutputs.size()); }

    int16_t channel = -1;
    bool processReplacingFix = false;
    bool dataAlignmentFix = false;
    bool midiAutomation = false;
    bool panelOptions = false;
    UPlug* midiOut = nullptr;

private:
    void StartPlugin();
    void ChooseProcessRoutine();
    bool IsMidiInputEvent(const DspEvent& event) const;
    bool PassesChannel(const uint8_t* bytes, int32_t length) const;
    bool IsAssignedController(const uint8_t* bytes, int32_t length) const;
    void HandleController(int32_t controller, int32_t value);
    void QueueMidi(int64_t time, const uint8_t* bytes, int32_t length);
    // Turns the queued MIDI due in [start, start + n) into the event list and hands it over.
    void SendEvents(int64_t start, int32_t n);
    void RunPlugin(bool replacing, float** inputs, float** outputs, int32_t n);
    void ProcessAligned(bool replacing, int32_t offset, int32_t count);

    VstPluginLoader* loader = nullptr;
    std::vector<parameter_vst*> parameters;
    std::vector<UPlug*> hostInputs;
    std::vector<UPlug*> hostOutputs;
    std::vector<float*> pluginInputs;
    std::vector<float*> pluginOutputs;
    std::vector<std::array<float, 2 * kChunk>> inputStaging;
    std::vector<std::array<float, 2 * kChunk>> outputStaging;
    std::vector<float> spareInput;
    std::vector<float> spareOutputs;
    int32_t staged = 0;
    int32_t outputReadPosition = kChunk;
    bool replacingRoutine = true;
    bool aligned = false;

    MidiRingBuffer midiQueue;
    std::vector<uint8_t> wrapBuffer;
    std::vector<uint8_t> eventList; // a VstEvents with kMaxEventsPerCall pointers
    std::vector<VstMidiEvent> midiEvents;
    std::vector<VstMidiSysexEvent> sysexEvents;

    std::array<std::vector<parameter_vst*>, 128> controllerMap;
    int16_t rpnSelect = -1;
    int16_t nrpnSelect = -1;
};
