#pragma once

#include "core/HandleRegistry.h"
#include "document/IPatchManager.h"
#include "platform/mfc/CObject.h"
#include "presets/IGuiHostParameter.h"
#include "presets/UserEdit.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CArchive;
class CContainer;
class IKvDocument;
class CUG;
class IPlug;
class control_mapper_sdk2_patchmem;
class PatchParameter_base;
class ug_base;
class param_info_new;
struct ParameterDescription;

// What the preset manager needs of the plug-in object (implemented by the plug-in shell).
class IPatchManagerPlugin
{
public:
    virtual ~IPatchManagerPlugin() = default;
    // The user changed a host parameter's value on the panel (UserEdit): the one change the host hears
    // of as automation. Hosts record every automation call as a user's move and mark the session
    // changed, so values the host set, programs, restored states and the audio side's values never
    // come here, nor does any other field's change (a menu opening, a learn).
    virtual void OnUserEdit(int32_t vstIndex, float normalized) = 0;
    virtual void SetPluginProgram(int32_t program) = 0;
    // Whether the program is the host's latest choice: a program the audio side reports later than
    // another choice of the host's (made meanwhile, on any thread) does not undo that choice.
    virtual bool IsLatestProgramChoice(int32_t /*program*/) { return true; }
    // audioMaster opcode 42.
    virtual void UpdateHostDisplay() = 0;
    // The program count reported to the host.
    virtual int32_t ProgramCount() = 0;
};

// Where GUI-to-DSP messages go (the application's queue; tests capture them).
class IPatchMessageSink
{
public:
    virtual ~IPatchMessageSink() = default;
    virtual bool IsDspRunning() const = 0;
    // One whole message: handle, id, payload length, payload.
    virtual void WriteMessage(int32_t handle, int32_t messageId, const std::vector<uint8_t>& payload) = 0;
};

// The GUI-side owner of a container's presets: the current program, the MIDI channel, the program
// names and every patch parameter of the modules inside the container. GUI thread only.
class CPatchManager : public CObject, public IGuiHost, public IPatchManager
{
    DECLARE_SERIAL(CPatchManager, CObject, 1)

public:
    static constexpr int32_t kChunkMagic = 852174;
    // Longest program name kept, in characters: the editor's text boxes stop there (a host shows 24).
    static constexpr size_t kMaxProgramNameLength = 4096;
    // Longest text a restored state keeps, in UTF-16 units: far above the longest drawing or text a user
    // makes, and a bound on what a damaged chunk costs in time and memory.
    static constexpr size_t kMaxRestoredTextUnits = size_t(1) << 20;

    CPatchManager();
    ~CPatchManager() override;
    CPatchManager(const CPatchManager&) = delete;
    CPatchManager& operator=(const CPatchManager&) = delete;

    // --- IGuiHost -----------------------------------------------------------------------------------
    int32_t AddClient(IGuiHostClient* client) override;
    int32_t RemoveClient(IGuiHostClient* client) override;
    int32_t GetParameterByHandle(int32_t handle, IGuiHostParameter*& out) override;
    int32_t CreateParameterIterator(int32_t moduleHandle, IGuiHostParameterIterator*& out) override;

    // --- Programs and channel -------------------------------------------------------------------------
    int32_t GetCurrentProgram() const override { return currentProgram; }
    int32_t GetMidiChannel() const { return midiChannel; }
    // The count reported to the host, held to 1 ... 128.
    int32_t GetProgramCount() const;
    void SetProgram(int32_t program) override;
    void SetProgramFromAudio(int32_t program) override;
    // The plug-in's program, which the document follows: the plug-in is not told it again, which could undo
    // a choice the host makes on another thread meanwhile.
    void FollowPluginProgram(int32_t program);
    void SetMidiChannel(int32_t channel);
    std::wstring GetProgramName(int32_t program) const override;
    void SetProgramName(const std::wstring& name, int32_t program) override;
    void CopyCurrentProgramTo(int32_t first, int32_t last) override;
    void ReapplyProgramModes();

    // --- Parameters ----------------------------------------------------------------------------------
    PatchParameter_base* FindParameter(CUG* owner, int32_t parameterId) const;
    PatchParameter_base* FindParameterByLegacyId(int32_t legacyId, uint8_t legacyFlag) const;
    PatchParameter_base* FindParameterByHandle(int32_t handle) const;
    PatchParameter_base* FindParameterByName(CUG* owner, const std::wstring& name) const;
    PatchParameter_base* FindOrCreateParameter(CUG* owner, const ParameterDescription& description) override;
    PatchParameter_base* FindOrCreateHostControlParameter(int32_t hostControlId, bool create,
                                                          CUG* module) override;
    bool ReadHostControlValue(int32_t hostControlId, CUG* module, int32_t& value) override;
    void SetParameterEnumList(CUG* owner, int32_t parameterId, const std::wstring& list) override;
    std::wstring GetParameterEnumList(CUG* owner, int32_t parameterId) override;
    void ConfigureParameter(CUG* owner, int32_t parameterId,
                            const ParameterConfiguration& configuration) override;
    PatchParameter_base* FindOrCreateHostControlParameterByName(const std::wstring& name, bool create,
                                                                CUG* module);
    // Takes ownership.
    void AddParameter(PatchParameter_base* parameter);
    void DeleteModuleParameters(CUG* module, int32_t parameterId) override;
    void RegisterParameterHandles(HandleRegistry& registry) override;
    // Every parameter in manager order.
    std::vector<PatchParameter_base*> Parameters() const;

    // --- Hub ----------------------------------------------------------------------------------------
    void OnParameterChanged(PatchParameter_base* parameter, int32_t field, int32_t voice, const void* data,
                            int32_t size);
    // A user's edit of the parameter's value in the current program reaches the host.
    void ReportUserEdit(PatchParameter_base* parameter);
    // The user changed what the state saves without a value the host records: the host is told
    // (audioMasterUpdateDisplay), which Ardour takes as the session modified. Made while the user holds
    // a control (a drag on a drawing), it is told once when the control is let go, and only when a field
    // named here (the parameter's `field` in `program`, `before` what it held before) then differs.
    void ReportUserStateChange();
    void ReportUserStateChange(PatchParameter_base* parameter, int32_t field, int32_t program,
                               const std::vector<uint8_t>& before);
    // Creates the container's audio-side manager with every parameter's twin.
    void BuildDspPatchManager(ug_base* dspContainer) override;
    // The parameters offered to the host: every one that is not private, in manager order.
    std::vector<PatchParameter_base*> CollectHostParameters() const;
    // Binds a plug that owns its GUI value (older callback interface) to its module's parameter of the
    // plug's parameter id, both ways. A plug already bound is re-bound. Nothing without such a parameter.
    void MapSdk2PinToParameter(IPlug* plug) override;
    void RunPatchCommand(int32_t command);
    int32_t LastPatchCommand() const { return lastPatchCommand; }
    void OpenAssignControllerDialog(PatchParameter_base* parameter);

    // --- Host state chunk ---------------------------------------------------------------------------
    void WriteChunk(CArchive& ar, bool currentProgramOnly) override;
    // False when the chunk was refused or ended early; what was read whole before that stays applied.
    // Raises nothing.
    bool ReadChunk(CArchive& ar, bool currentProgramOnly) override;
    bool IsRestoring() const override { return restoring > 0; }

    // Project record (load only).
    void Serialize(CArchive& ar) override;

    // --- Wiring --------------------------------------------------------------------------------------
    void SetOwnerContainer(CContainer* container) override { ownerContainer = container; }
    CContainer* GetOwnerContainer() const override { return ownerContainer; }
    void SetPlugin(IPatchManagerPlugin* pluginObject) { plugin = pluginObject; }
    void SetMessageSink(IPatchMessageSink* sink) { messageSink = sink; }
    bool IsDspRunning() const;
    // Only while the engine runs.
    void SendToDsp(int32_t handle, int32_t messageId, const std::vector<uint8_t>& payload);
    HandleRegistry& Handles();

    // A restored text was longer than kMaxRestoredTextUnits and is kept cut to it (`units` it had).
    void NoteCutText(size_t units);

    // The program names that were set.
    const std::map<int32_t, std::wstring>& ProgramNames() const { return programNames; }

private:
    // tellPlugin: the plug-in's program becomes this one too.
    void SelectProgram(int32_t program, bool tellPlugin);
    void ReadChunkBody(CArchive& ar, bool currentProgramOnly, int32_t magic);
    // The name held to kMaxProgramNameLength without the characters the names list separates with; true
    // when it differs from the program's name. Tells no one.
    bool StoreProgramName(const std::wstring& text, int32_t program);
    // Whoever shows the names hears of a change (the current program's own name too when `current`).
    void NotifyProgramNames(bool current);
    // After a restore: one message for the texts and names it cut.
    void TellCutTexts();
    // Every program in the bank chunk's form, and that form read back.
    std::vector<uint8_t> BankSnapshot();
    void RestoreBankSnapshot(std::vector<uint8_t>& snapshot);
    IKvDocument* Document() const;
    void SendIntToDsp(int32_t messageId, int32_t value);
    PatchParameter_base* CreateHostControl(int32_t hostControlId);

    int32_t currentProgram = 0;
    int32_t midiChannel = -1;
    std::map<int32_t, std::wstring> programNames;
    struct Entry
    {
        CUG* owner;
        PatchParameter_base* parameter;
    };
    std::vector<Entry> parameters; // owned; one owner's entries keep their order
    CContainer* ownerContainer = nullptr;
    std::vector<IGuiHostClient*> clients;
    IPatchManagerPlugin* plugin = nullptr;
    IPatchMessageSink* messageSink = nullptr;
    std::unique_ptr<HandleRegistry> ownRegistry;
    int32_t lastPatchCommand = 0;
    // Non-zero while a chunk or a program is being restored.
    int32_t restoring = 0;
    // Texts and names the restore under way cut, and the longest of them (characters or UTF-16 units).
    size_t cutTexts = 0;
    size_t longestCut = 0;
    // The state's changes made while a control is held, told once it is let go.
    class HeldChanges : public UserEdit::IHoldWatcher
    {
    public:
        explicit HeldChanges(CPatchManager& manager) : manager(manager) {}
        ~HeldChanges() override { UserEdit::Leave(this); }
        // The first value before the hold's changes is kept for each field.
        void Note(int32_t handle, int32_t field, int32_t program, const std::vector<uint8_t>& before);
        void OnControlLetGo() override;

    private:
        struct Change
        {
            int32_t handle;
            int32_t field;
            int32_t program;
            std::vector<uint8_t> before;
        };
        CPatchManager& manager;
        std::vector<Change> changes;
    };
    HeldChanges heldChanges{*this};
    // Declared after the client list: each mapper leaves that list when it goes.
    std::vector<std::unique_ptr<control_mapper_sdk2_patchmem>> sdk2Mappers;
};

// Iterates the parameters of one module, and of every module nested in it when it is a container.
class PmParameterIterator : public IGuiHostParameterIterator
{
public:
    PmParameterIterator(CPatchManager* manager, int32_t moduleHandle);
    int32_t First() override;
    int32_t Next() override;
    int32_t IsDone(bool& out) override;
    int32_t Current(IGuiHostParameter*& out) override;

private:
    void Skip();
    std::vector<PatchParameter_base*> list;
    int32_t moduleHandle;
    size_t position = 0;
};
