#pragma once

#include "core/TypedValue.h"
#include "engine/EventProcessor.h"
#include "engine/queues/QueClient.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IDspPatchManager;
class InterfaceObject;
class SharedProgramValues;
class PatchStorageBase;
class UPlug;
class Voice;
class my_input_stream;
class my_output_stream;
class ug_container;
struct ParameterDescription;

// The audio-thread twin of a patch parameter: a copy of every stored value (per program, and per MIDI
// key when polyphonic), delivered to the module pins it feeds as timed events. Values changed here
// travel back to the GUI as "ppc" messages when the DSP-to-GUI queue has room.
class dsp_patch_parameter_base : public dsp_msg_target, public QueClient
{
public:
    static constexpr int32_t kKeyCount = 128;
    static constexpr int32_t kNoMidiValue = 2147483647;

    dsp_patch_parameter_base();
    ~dsp_patch_parameter_base() override;
    dsp_patch_parameter_base(const dsp_patch_parameter_base&) = delete;
    dsp_patch_parameter_base& operator=(const dsp_patch_parameter_base&) = delete;

    // GUI-to-DSP messages: "ppc", "CCID", "CCSX" and "meta".
    void OnMessage(int32_t messageId, my_input_stream& stream) override;
    void OnQueMessage(int32_t messageId, my_input_stream& stream);

    // --- Typed operations -----------------------------------------------------------------------------
    // A normalised value (0 ... 1) for one key, converted by the parameter's type, then SetValue.
    virtual void OnAutomation(int64_t time, int32_t key, float normalized) = 0;
    virtual bool IsVariableSize() const = 0;
    // Byte size of one value in the fixed-size stores (0 for variable-size kinds).
    virtual int32_t ElementSize() const = 0;
    virtual void SetValueFromText(const std::wstring& text, int32_t key, int32_t program) = 0;
    virtual void ReadMetadata(my_input_stream& stream) = 0;
    // Stores the plug's current value for the effective program.
    virtual void StoreFromPlug(int32_t key, UPlug* plug) = 0;
    virtual float GetNormalized(int32_t key) = 0;
    // Host automation from the parameter ring.
    virtual void SetNormalized(float normalized) = 0;
    virtual void SetAllFromText(const std::wstring& text) = 0;
    // The value converted from a normalised one, as bytes; false for kinds that take none.
    virtual bool NormalizedToBytes(float normalized, FixedRawBytes& bytes) = 0;

    void ReadValue(my_input_stream& stream, int32_t key, int32_t program);
    void WriteValue(my_output_stream& stream, int32_t key, int32_t program);

    // --- QueClient: "ppc" back to the GUI ----------------------------------------------------------------
    int32_t MessageSize(int32_t maxPayload) override;
    void WriteMessage(my_output_stream& stream, int32_t payloadSize) override;

    // --- Set-up (GUI thread, engine stopped) ---------------------------------------------------------
    void RegisterHandle(int32_t newHandle);
    // One store per key with the given program count; the last MIDI values are reset.
    void CreateStorage(int32_t programs, int32_t keys);
    void StorePatchValue(const void* bytes, int32_t size, int32_t program, int32_t key);
    void InitFromDescription(const ParameterDescription& parameter, const InterfaceObject* pin);
    // Stores the id and lets the manager index the parameter under it.
    void SetAutomationId(int32_t id);
    // A module output that writes the parameter: watched by the container's parameter watcher.
    void ConnectPlug(UPlug* plug);
    // An output plug joins the plugs the parameter feeds; an input is handed to the watcher.
    void AddPlug(UPlug* plug);
    // The host-visible value's one home, which this twin follows; stamps: the write each program's
    // stored value came from (the document's, copied with its values).
    void FollowSharedValues(SharedProgramValues* values, const std::vector<uint32_t>& stamps);
    bool FollowsSharedValues() const { return shared != nullptr; }

    // --- Audio thread --------------------------------------------------------------------------------
    int32_t EffectiveProgram() const;
    bool IsHostTimeAutomated() const;
    // Automation: stores for the effective program; when it changed, sends and marks for the GUI.
    void SetValue(int64_t time, int32_t key, const void* bytes, int32_t size);
    // A value written by a module output (the parameter watcher): stored and marked, not sent.
    void SetValueFromModule(int32_t key, UPlug* plug);
    void SendToModules(int64_t time, Voice* voice);
    void SendToModulesAtTime(int64_t time, int32_t key);
    // A polyphonic value to the voice playing the key, looked up where each connected module lives
    // (voices often sit in a container below the patch manager's).
    void SendToVoicesOfKey(int64_t time, int32_t key);
    void OnValueChanged(bool refresh, int32_t key, bool noRestart);
    // The same with the time the modules get the value at.
    void OnValueChangedAt(int64_t time, bool refresh, int32_t key, bool noRestart);
    // Sends the new program's value at `time` (-1: the end of the current sub-block).
    void OnProgramChanged(int32_t oldProgram, int32_t newProgram, int64_t time = -1);
    void MarkForGui(bool fromHost, int32_t key);
    // Takes every program's value written to the shared home since the last call, without allocation or
    // locks. The stamp of the current program's value while the modules are still to hear it, else 0.
    uint32_t TakeSharedValues();
    // The current program's value taken last reaches the modules (at time 0 for a start value).
    void SendSharedValue(bool startValue);

    // The value bytes of a key for a program (null when there are none).
    const void* GetValueData(int32_t key, int32_t program) const;
    int32_t GetValueSize(int32_t key, int32_t program) const;
    PatchStorageBase* GetStore(int32_t key) const;
    int32_t StoreCount() const { return static_cast<int32_t>(stores.size()); }
    ug_container* Container() const;
    // The voice playing the key in the nearest container above the plug's module that has one.
    Voice* VoiceForKey(const UPlug* plug, int32_t key) const;

    // --- Fields --------------------------------------------------------------------------------------
    IDspPatchManager* manager = nullptr;
    int32_t automationId = -1;
    std::wstring sysexTemplate;
    bool isPolyphonic = false;
    bool isPolyphonicGate = false;
    int32_t hostControlId = -1;
    std::vector<std::unique_ptr<PatchStorageBase>> stores;
    bool changedHere = false;
    bool immediate = false;
    std::vector<UPlug*> connectedPlugs;
    int32_t lastMidiValues[kKeyCount];
    bool audioOnly = false;
    // The document module that made the parameter and its parameter id there (-1: none).
    int32_t ownerModuleHandle = -1;
    int32_t ownerParameterId = -1;

protected:
    // The current program's value is read from the shared home again and sent at the next block.
    void ReadSharedAgain() { sharedResend = sharedResend || shared != nullptr; }
    // Queues the parameter for the DSP-to-GUI queue.
    void RequestGuiSend();
    bool ValidKey(int32_t key) const { return key >= 0 && key < StoreCount(); }

private:
    // Sends one key's value of the effective program to one plug, converted to the plug's datatype.
    void SendValueToPlug(UPlug* plug, int64_t time, const Voice* voice, int32_t key);
    int64_t ClockForPlug(UPlug* plug, int64_t time) const;
    int32_t EntrySize(int32_t key, int32_t program) const;
    // A value made here (automation, a learned controller, a module output) becomes the latest write.
    void PublishShared(int32_t key);

    SharedProgramValues* shared = nullptr;
    std::vector<uint32_t> sharedStamps;
    uint32_t sharedChanges = 0;
    bool sharedScan = false;
    // A restored chunk asks for the values to be sent again, changed or not.
    bool sharedRefresh = false;
    bool sharedSend = false;
    bool sharedMoved = false;
    bool sharedResend = false;
    uint32_t sharedSendStamp = 0;
};
