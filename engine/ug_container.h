#pragma once

#include "catalogue/PinTable.h"
#include "engine/VoiceList.h"
#include "engine/ug_base.h"

#include <cstdint>
#include <string>

class IDspPatchManager;
class ModuleRegistry;

// The DSP object of a container: a module in its parent's graph and the owner of its own modules,
// grouped into voices. Creates the hidden modules the engine needs inside it on demand.
class ug_container : public VoiceList, public ug_base
{
public:
    enum Pin
    {
        kSpare,
        kPolyphony,
        kMidiAutomation,
        kShowControls,
        kPinCount,
    };
    // The audio side of the "Container" type's registration.
    static const LibraryPin kPins[kPinCount];

    // Hidden module types, found by id in the module registry.
    static constexpr const wchar_t* kAdderType = L"Float Adder2";
    static constexpr const wchar_t* kParamSetterType = L"KV Patch Parameter Setter";
    static constexpr const wchar_t* kDefaultSetterType = L"KV Default Setter";
    static constexpr const wchar_t* kParamWatcherType = L"KV Patch Parameter Watcher";
    static constexpr const wchar_t* kPatchAutomatorType = L"KV Patch Automator";
    static constexpr const wchar_t* kAutomatorOutputType = L"MIDI Automator Output";
    static constexpr const wchar_t* kVoiceMuteType = L"KV Voice Mute";
    static constexpr const wchar_t* kVoiceMonitorType = L"VoiceMonitor";

    ug_container();
    // Deletes the patch manager, then the pins, then the voices with their modules.
    ~ug_container() override;

    static IDspObject* CreateObject(Module_Info* info);
    ug_base* CreateInstance() override;

    // --- Modules ---------------------------------------------------------------------------------
    void AddModule(ug_base* module);
    void AddModuleToVoice(Voice* voice, ug_base* module);
    // A summing module for a second wire into an input; only audio has one ("Float Adder2").
    ug_base* CreateAdder(int32_t datatype);
    ug_base* GetParamSetter() override;
    ug_base* GetDefaultSetter() override;
    ug_base* GetParamWatcher();
    void CreatePatchAutomator();
    // A hidden module of the named type: made through its description, a child of this container in
    // its last voice, set up with a new engine handle. Null when the type is not registered.
    ug_base* CreateHiddenModule(const std::wstring& typeId);

    // The catalogue hidden types are looked up in: the one given to this container or an ancestor,
    // else the process-wide registry.
    void SetModuleRegistry(ModuleRegistry* registry) { moduleRegistry = registry; }
    ModuleRegistry& Registry() const;

    // --- Patch manager and host controls ------------------------------------------------------------
    void SetPatchManager(IDspPatchManager* manager); // takes ownership
    bool HasPatchManager() const { return patchManager != nullptr; }
    IDspPatchManager* GetPatchManager() const { return patchManager; }
    IDspPatchManager* PatchHost() override;
    bool ConnectHostControl(int32_t hostControlId, UPlug* pin) override;
    // Set by the graph builder on a container that holds a note source: per-voice host controls are
    // then served by its own voice list.
    void SetVoiceOwner(bool owner) { voiceOwner = owner; }
    bool IsVoiceOwner() const { return voiceOwner; }

    int64_t ClockForContainer(ug_base* container, int64_t time);

    // --- Graph ------------------------------------------------------------------------------------
    void SetUpContainer();
    void FinishGraph();
    // Computes every module's sort order; a feedback loop raises KvException code 1.
    void SortAll();

    // --- Virtual operations of ug_base -------------------------------------------------------------
    void HandleEvent(DspEvent* event) override;
    void OnVoiceEvent(DspEvent* event) override;
    ug_base* CloneInto(ug_base* container, CloneMap& cloneMap) override;
    void OpenModule() override;
    void Close() override;
    void OnGuiMessage(int32_t messageId, my_input_stream& stream) override;
    void SetVoiceId(int32_t voice) override;
    // The voices' polyphonic modules of a cloned container are rewired inside the clone.
    void RewireVoicesInClone(ug_base* prototype, VoiceCloneMap& cloneMap);

    ug_base* patchAutomator = nullptr;
    ug_base* automatorOutput = nullptr;
    IDspPatchManager* patchManager = nullptr;
    ug_base* paramSetter = nullptr;
    ug_base* paramWatcher = nullptr;
    ug_base* defaultSetter = nullptr;

private:
    ug_container* ParentContainer() const;

    bool voiceOwner = false;
    ModuleRegistry* moduleRegistry = nullptr;
};
