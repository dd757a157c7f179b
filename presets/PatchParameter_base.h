#pragma once

#include "core/TypedValue.h"
#include "document/CDocOb.h"
#include "presets/IGuiHostParameter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CArchive;
class CPatchManager;
class HostValueDisplay;
class CUG;
class IPlug;
class PatchStorageBase;
class PatchValueRooms;
class SharedProgramValues;
class dsp_patch_parameter_base;
class my_input_stream;
class my_output_stream;
struct ParameterDescription;

// The GUI-side half of one patch parameter: a module's value stored per program (and per MIDI key
// when polyphonic), edited through numbered fields, offered to the host and mirrored to its audio-side
// twin by queue messages. GUI thread only.
class PatchParameter_base : public ui_msg_target, public IGuiHostParameter
{
public:
    static constexpr int32_t kKeyCount = 128;
    static constexpr int32_t kProgramCount = 128;
    // Menu commands of field 4.
    static constexpr int32_t kMenuLearn = 1;
    static constexpr int32_t kMenuUnlearn = 2;
    static constexpr int32_t kMenuEdit = 3;

    PatchParameter_base();
    PatchParameter_base(CUG* owner, const ParameterDescription& description);
    ~PatchParameter_base() override;
    PatchParameter_base(const PatchParameter_base&) = delete;
    PatchParameter_base& operator=(const PatchParameter_base&) = delete;

    // --- Virtual operations -----------------------------------------------------------------------
    void OnMessage(int32_t messageId, my_input_stream& stream) override { OnDspMessage(messageId, stream); }
    virtual void OnDspMessage(int32_t messageId, my_input_stream& stream);
    virtual bool HasDspTwin() const { return true; }
    virtual void SetField(int32_t field, const void* bytes, int32_t size, int32_t voice, int32_t program);
    virtual RawBytes GetField(int32_t field, int32_t voice, int32_t program);
    virtual int32_t GetFieldSize(int32_t field, int32_t voice, int32_t program);
    // Project record (load; storing writes the newest form).
    virtual void Serialize(CArchive& ar);
    // One parameter's values block of the host state chunk (without its type id).
    virtual void SerializeChunk(CArchive& ar, int32_t program, int32_t chunkVersion, bool apply);
    virtual void WriteValueToStream(my_output_stream& stream);
    virtual void WriteMetadataToStream(my_output_stream& stream);
    virtual void ReadValuesFromStream(my_input_stream& stream);
    virtual void OnProgramChanged(int32_t program);
    virtual int32_t PersistenceTypeId() const = 0;
    virtual int32_t DspPersistenceTypeId() const = 0;
    virtual bool IsVariableSize() const = 0;
    virtual void SendMetadataToDsp() {}
    virtual bool IsAutomatableKind() const { return hostControlId < 0 || persistent; }
    virtual bool IsHostAutomatable() const { return true; }
    virtual bool AutomateDuringHostSet() const { return false; }
    virtual bool IsPrivate() const { return isPrivate; }
    virtual bool HasValue() const { return true; }
    virtual void SetNormalized(float normalized);
    virtual float GetNormalized(int32_t program, int32_t voice);
    virtual std::string ValueToText(int32_t voice, int32_t program, int32_t precision) = 0;
    virtual void CopyProgram(int32_t source, int32_t first, int32_t last);
    virtual void SetDefaultFromText(const std::wstring& text) = 0;
    virtual void FillDspParameter(dsp_patch_parameter_base* twin);
    virtual void CopyMetadataToDsp(dsp_patch_parameter_base* twin) = 0;
    virtual void NotifyFieldChanged(int32_t field, int32_t voice);
    // Datatype code of a field (-1 none).
    virtual int32_t FieldDatatype(int32_t field) const;
    // The Default field's bytes.
    virtual RawBytes DefaultBytes() const = 0;
    // Whether bytes from outside (host, chunk, project, GUI) may become a stored value: a number that is
    // not finite would reach the engine's filters and envelopes as NaN.
    virtual bool AcceptsValue(const void* bytes, int32_t size) const
    {
        (void)bytes;
        (void)size;
        return true;
    }
    // A value read from a saved state, held to what the host can set: a number the host sees stops at
    // its range's ends, as the host reads it.
    virtual void HoldRestoredValue(RawBytes& value) const { (void)value; }
    // The stored form of a normalised value; false for kinds that take none.
    virtual bool NormalizedToValueBytes(float normalized, RawBytes& bytes)
    {
        (void)normalized;
        (void)bytes;
        return false;
    }

    // --- IGuiHostParameter --------------------------------------------------------------------------
    int32_t CanBeAutomated(bool& out) override;
    int32_t IsPolyphonic(bool& out) override;
    int32_t AutomatesDuringHostSet(bool& out) override;
    int32_t IsPrivateParameter(bool& out) override;
    int32_t IsPersistentParameter(bool& out) override;
    int32_t GetHandle(int32_t& out) override;
    int32_t GetFieldDatatype(int32_t field, int32_t& out) override;
    int32_t SetFieldFace(int32_t field, int32_t voice, const void* bytes, int32_t size) override;
    int32_t GetFieldSizeFace(int32_t field, int32_t voice, int32_t& out) override;
    int32_t GetFieldFace(int32_t field, int32_t voice, std::vector<uint8_t>& out) override;
    int32_t AddWatcher(IGuiHostParameterWatcher* watcher) override;
    int32_t RemoveWatcher(IGuiHostParameterWatcher* watcher) override;

    // --- Storage and programs -------------------------------------------------------------------------
    // Deletes the stores and makes new ones (128 when polyphonic, else 1); a program count of -1 means
    // 1 for single-program parameters, else 128.
    void AllocatePatchStorage(bool fillWithDefault, int32_t programCount = -1);
    // Resizes every store for the program mode, then notifies Value and Normalized.
    void ApplyProgramMode();
    bool IsSingleProgram() const;
    int32_t EffectiveProgram() const;
    int32_t GetStoredProgramCount() const;
    int32_t GetProgramCapacity() const { return IsSingleProgram() ? 1 : kProgramCount; }
    PatchStorageBase* GetStore(int32_t voice) const;
    int32_t StoreCount() const { return static_cast<int32_t>(storage.size()); }
    // The stored bytes of (voice, program); empty when there are none.
    RawBytes GetValueBytes(int32_t voice, int32_t program) const;
    int32_t GetValueAsInt(int32_t field, int32_t voice, int32_t program);
    double GetValueAsDouble(int32_t field, int32_t voice, int32_t program);
    std::wstring GetFieldAsWideText(int32_t field, int32_t voice, int32_t program);

    // --- The shared home of a host-visible value ----------------------------------------------------------
    // Makes the home, holding every program's stored value (the host parameters' adapters ask for it).
    void ShareValues();
    SharedProgramValues* SharedValues() const { return shared.get(); }
    // Whether the audio side's twin follows the home rather than the document's messages.
    bool TwinFollowsShared() const;
    // Takes into the document every program's value written to the home since the last call.
    void FollowSharedValues();
    // The stamp of a write to the current program's value that the document has yet to take, else 0.
    uint32_t PendingSharedStamp() const;
    // Writes the document's value of the current program into the home again, under a stamp taken now
    // (GUI thread): it stands over a write made since the document's last one, and over one stamped
    // before now that lands later.
    void OutweighLaterWrite();
    // What a host is shown for a program's value, on any thread: the home's value, named by what the
    // document published last.
    std::wstring HostDisplayText(int32_t program) const;
    // A list's entries changed: each program's item now stands at another position, which the home
    // takes under the stamp of the write it came from (it is no new write). A home that holds a write
    // the document has yet to take keeps it: that write was meant for the list as it is now.
    void KeepSharedPositions();

    // --- Messages to the audio side (dropped while no engine runs) --------------------------------------
    void SendValueToDsp(int32_t program, int32_t voice, uint8_t flag);
    void SendAutomationIdToDsp();
    void SendAutomationSysexToDsp();
    void SendToDsp(int32_t messageId, const std::vector<uint8_t>& payload);

    // --- Plain accessors -------------------------------------------------------------------------------
    void SetManager(CPatchManager* owner) { manager = owner; }
    CPatchManager* GetManager() const { return manager; }
    CUG* GetOwnerModule() const { return ownerModule; }
    void SetOwnerModule(CUG* owner) { ownerModule = owner; }
    int32_t GetOwnerHandle() const;
    void SetDocumentPlug(IPlug* plug) { documentPlug = plug; }
    IPlug* GetDocumentPlug() const { return documentPlug; }
    void SetParameterId(int32_t id) { parameterId = id; }
    int32_t GetParameterId() const { return parameterId; }
    std::wstring GetLookupName() const { return lookupName; }
    // Persistent parameters come first in the host's parameter list.
    bool IsPersistent() const { return persistent != 0; }
    // What a host chunk, a program or bank file and a stored record hold: a readout (a meter's level)
    // is the audio side's value, persistent for the host's order only.
    bool IsStoredInState() const { return persistent != 0 && readout == 0; }
    bool IsPolyphonicParameter() const { return isPolyphonic != 0; }
    bool IsSuppressingHost() const { return suppressHost != 0; }

    // --- Fields ---------------------------------------------------------------------------------------
    int32_t legacyId = -1;
    uint8_t legacyFlag = 0;
    uint8_t isPrivate = 0;
    int32_t hostControlId = -1;
    int32_t automationId = -1;
    std::wstring name;
    uint8_t suppressHost = 0;
    std::vector<IGuiHostParameterWatcher*> watchers;
    CPatchManager* manager = nullptr;
    std::wstring automationSysex;
    uint8_t grab = 0;
    uint8_t fromDsp = 0;
    uint8_t ignoreProgramChange = 1;
    IPlug* documentPlug = nullptr;
    std::wstring lookupName;
    std::vector<std::unique_ptr<PatchStorageBase>> storage;
    uint8_t persistent = 1;
    CUG* ownerModule = nullptr;
    int32_t parameterId = -1;
    uint8_t isPolyphonic = 0;
    uint8_t isPolyphonicGate = 0;
    int32_t vstIndex = -1;
    uint8_t olderInterface = 0;
    // Not stored: the module's description says it at every load.
    uint8_t readout = 0;

protected:
    // Value of the current program for the voice (program -1 resolves here).
    int32_t ResolveProgram(int32_t program) const;
    bool IsCurrentOrAny(int32_t program) const;
    // A text restored longer than a patch keeps is cut to its beginning (the manager is told): true then.
    bool CutRestoredText(RawBytes& value);
    bool CutRestoredText(std::wstring& text);
    // Reads one value of the chunk form and returns its bytes.
    virtual RawBytes ReadChunkValue(CArchive& ar) = 0;
    virtual void WriteChunkValue(CArchive& ar, const RawBytes& value) = 0;
    // The type's tail of the project record.
    virtual void SerializeTail(CArchive& ar) = 0;
    void ReadBaseRecord(CArchive& ar);
    void WriteBaseRecord(CArchive& ar);
    // A value the document stored for a program becomes the latest write of the home.
    void PublishValue(int32_t program);
    // How the type names its values (range, list); a text parameter's texts are added by the base.
    virtual void DescribeHostDisplay(HostValueDisplay& display) const { (void)display; }
    // Publishes how the values are named, with the texts of one program (-1: of every program) read anew.
    void PublishHostDisplay(int32_t program);

private:
    std::unique_ptr<SharedProgramValues> shared;
    // The write each program's stored value came from.
    std::vector<uint32_t> sharedStamps;
    uint32_t sharedChanges = 0;
    bool followingShared = false;
    // A text's or blob's room on the audio side: what each program's buffer there can take, and where a
    // longer value's room is offered before it is sent.
    std::shared_ptr<PatchValueRooms> twinRooms;
    std::vector<size_t> twinRoom;
    // A consequence was refused for a later write, which the document has still to take.
    bool sharedRetake = false;
};
